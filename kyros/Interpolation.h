#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace kyros {

// Thrown by the lookups below when a precondition is broken (an axis of fewer than two
// entries, a value list shorter than its axis, a non-positive grid step, an interval of zero
// width): going on would read outside the table or divide by zero. Callers that own the tables
// check them first with their own messages; this is the last guard.
class InterpolationError : public std::runtime_error {
public:
    explicit InterpolationError(const char* reason)
        : std::runtime_error(std::string("Interpolation Error: ") + reason), reason_(reason)
    {
    }
    // The reason without the prefix; a static text.
    const char* Reason() const noexcept { return reason_; }

private:
    const char* reason_;
};

namespace detail {

[[noreturn]] inline void InterpolationPrecondition(const char* reason)
{
    throw InterpolationError(reason);
}

template <typename T>
void CheckAxis(const std::vector<T>& x, std::size_t valueCount)
{
    if (x.size() < 2) {
        InterpolationPrecondition("axis has fewer than two entries");
    }
    if (valueCount < x.size()) {
        InterpolationPrecondition("value list is shorter than its axis");
    }
}

// The value at fraction t of the way from y0 to y1 (t outside [0, 1] extrapolates).
template <typename T>
T Lerp(T y0, T y1, T t)
{
    return y0 * (T(1) - t) + y1 * t;
}

// Linear through (x[i-1], y[i-1]) and (x[i], y[i]), also beyond either end.
template <typename T>
T InterpolateInterval(const std::vector<T>& x, const std::vector<T>& y, std::size_t i, T v)
{
    const T width = x[i] - x[i - 1];
    if (width == T(0)) {
        InterpolationPrecondition("two neighbouring axis entries are equal");
    }
    const T t = (v - x[i - 1]) / width;
    return Lerp(y[i - 1], y[i], t);
}

}  // namespace detail

// Upper index i of the interval [i - 1, i] used for v: the first entry beyond v in the
// axis direction, clamped to the first and last interval. An axis whose first two entries
// are equal counts as descending. A value equal to an inner entry x[k] uses the interval
// that begins at k. The axis needs at least two entries.
template <typename T>
int FindIndex(const std::vector<T>& x, T v)
{
    const std::size_t size = x.size();
    if (size < 2) {
        detail::InterpolationPrecondition("axis has fewer than two entries");
    }
    std::size_t i = 0;
    if (x[1] > x[0]) {
        while (i < size && !(v < x[i])) {
            ++i;
        }
    } else {
        while (i < size && !(x[i] < v)) {
            ++i;
        }
    }
    if (i < 1) {
        i = 1;
    }
    if (i >= size) {
        i = size - 1;
    }
    return static_cast<int>(i);
}

// True when the axis has at least two entries, none of them NaN, and keeps the direction of
// its first two entries throughout (equal neighbours allowed): FindIndexSorted then gives
// FindIndex's result.
template <typename T>
bool IsMonotoneAxis(const std::vector<T>& x)
{
    if (x.size() < 2) {
        return false;
    }
    const bool ascending = x[1] > x[0];
    for (std::size_t k = 1; k < x.size(); ++k) {
        if (ascending ? !(x[k] >= x[k - 1]) : !(x[k] <= x[k - 1])) {
            return false;
        }
    }
    return true;
}

// FindIndex by binary search, for an axis that IsMonotoneAxis accepts. The search narrows a
// window that holds the first entry beyond v without branching on the comparisons.
template <typename T>
int FindIndexSorted(const std::vector<T>& x, T v)
{
    const std::size_t size = x.size();
    const bool ascending = x[1] > x[0];
    const auto passed = [ascending, v](T entry) { return ascending ? !(v < entry) : !(entry < v); };
    const T* base = x.data();
    std::size_t count = size;
    while (count > 1) {
        const std::size_t half = count / 2;
        base = passed(base[half - 1]) ? base + half : base;
        count -= half;
    }
    std::size_t i = static_cast<std::size_t>(base - x.data()) + (passed(*base) ? 1 : 0);
    if (i < 1) {
        i = 1;
    }
    if (i >= size) {
        i = size - 1;
    }
    return static_cast<int>(i);
}

// y at v, linear between neighbours and extrapolated along the end intervals (no clamping).
template <typename T>
T LinearInterpolation(const std::vector<T>& x, const std::vector<T>& y, T v)
{
    detail::CheckAxis(x, y.size());
    const std::size_t i = static_cast<std::size_t>(FindIndex(x, v));
    return detail::InterpolateInterval(x, y, i, v);
}

// Bilinear in table[row of a][column of b], extrapolating along both axes like the 1-D form.
template <typename T>
T LinearInterpolation(const std::vector<T>& a, const std::vector<T>& b,
                      const std::vector<std::vector<T>>& table, T va, T vb)
{
    detail::CheckAxis(a, table.size());
    const std::size_t i = static_cast<std::size_t>(FindIndex(a, va));
    const T f0 = LinearInterpolation(b, table[i - 1], vb);
    const T f1 = LinearInterpolation(b, table[i], vb);
    const T width = a[i] - a[i - 1];
    if (width == T(0)) {
        detail::InterpolationPrecondition("two neighbouring axis entries are equal");
    }
    const T t = (va - a[i - 1]) / width;
    return detail::Lerp(f0, f1, t);
}

// The 1-D form for an axis on a uniform grid of spacing step: the interval comes from one
// division instead of a search. The index is clamped as a floating-point number before it
// becomes an integer, so values far outside the grid (or not a number) stay in range.
template <typename T>
T LinearInterpolationFast(const std::vector<T>& x, const std::vector<T>& y, T v, T step)
{
    detail::CheckAxis(x, y.size());
    if (!(step > T(0)) || !std::isfinite(step)) {
        detail::InterpolationPrecondition("grid step is not a positive number");
    }
    const std::size_t size = x.size();
    const T q = std::ceil((v - x[0]) / step);
    std::size_t i;
    if (!(q > T(0))) {
        i = 1;
    } else if (q >= static_cast<T>(size)) {
        i = size - 1;
    } else {
        i = static_cast<std::size_t>(q);
    }
    return detail::InterpolateInterval(x, y, i, v);
}

}  // namespace kyros
