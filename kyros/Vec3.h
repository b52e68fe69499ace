/*
 * A small 3-component vector whose components are public, with free functions for dot product,
 * sum, difference and division by a scalar. All operations return new vectors except Normalize,
 * which changes the vector in place.
 */
#pragma once

#include <cmath>

namespace kyros {

// 3-D vector; plan geometry stores millimetres in it.
template <typename T>
class Vec3 {
public:
    T x;
    T y;
    T z;

    Vec3() : x(0), y(0), z(0) {}
    Vec3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
    Vec3(const Vec3& other) = default;

    void operator=(const Vec3& other)
    {
        x = other.x;
        y = other.y;
        z = other.z;
    }

    // For example, (3, 4, 0) gives 5.
    T Magnitude() const { return std::sqrt(x * x + y * y + z * z); }

    // A zero vector gives NaN components; callers test the magnitude first.
    void Normalize()
    {
        const T length = Magnitude();
        x /= length;
        y /= length;
        z /= length;
    }
};

template <typename T>
T Dot(const Vec3<T>& a, const Vec3<T>& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <typename T>
Vec3<T> operator+(const Vec3<T>& a, const Vec3<T>& b)
{
    return Vec3<T>(a.x + b.x, a.y + b.y, a.z + b.z);
}

template <typename T>
Vec3<T> operator-(const Vec3<T>& a, const Vec3<T>& b)
{
    return Vec3<T>(a.x - b.x, a.y - b.y, a.z - b.z);
}

template <typename T>
Vec3<T> operator/(const Vec3<T>& a, const T& s)
{
    // T is deduced from both arguments, so a Vec3<double> divided by an int literal such as 2 does
    // not compile, while 2.0 does.
    return Vec3<T>(a.x / s, a.y / s, a.z / s);
}

}  // namespace kyros
