/*
 * Checks kyros::Vec3<double> with exact equality, one component at a time. A default vector is
 * zero and assignment copies all three components. Magnitude and Normalize follow Euclidean
 * length, and a zero vector normalizes to NaN. Dot and the +, - and scalar / operators work per
 * component and leave their operands unchanged.
 */
#include "kyros/Vec3.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using V = kyros::Vec3<double>;

void ExpectVector(const V& v, double x, double y, double z)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

TEST(Vec3, NewVectorIsZeroAndAssignmentCopiesAllComponents)
{
    ExpectVector(V(), 0, 0, 0);
    V target;
    target = V(1.5, -2.5, 3.5);
    ExpectVector(target, 1.5, -2.5, 3.5);
}

TEST(Vec3, MagnitudeNormalizeAndDot)
{
    // The 3-4-12 triple has the integer length 13 (9 + 16 + 144 = 169), so exact equality can hold
    // with either sign.
    EXPECT_EQ(V(3, 4, 12).Magnitude(), 13.0);
    EXPECT_EQ(V(-3, -4, -12).Magnitude(), 13.0);

    V v(0, 0, 2);
    v.Normalize();
    ExpectVector(v, 0, 0, 1);
    V w(3, 4, 12);
    w.Normalize();
    ExpectVector(w, 3.0 / 13.0, 4.0 / 13.0, 12.0 / 13.0);

    // 1*4 + 2*5 + 3*6 = 32, and orthogonal axes give 0.
    EXPECT_EQ(kyros::Dot(V(1, 2, 3), V(4, 5, 6)), 32.0);
    EXPECT_EQ(kyros::Dot(V(1, 0, 0), V(0, 1, 0)), 0.0);

    // A zero vector has no direction: its components become NaN, which callers guard against.
    V zero;
    zero.Normalize();
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));
}

TEST(Vec3, SumDifferenceAndDivisionWorkComponentByComponent)
{
    const V a(1, 2, 3);
    const V b(10, 20, 30);
    ExpectVector(a + b, 11, 22, 33);
    ExpectVector(b - a, 9, 18, 27);
    ExpectVector(a - b, -9, -18, -27);
    ExpectVector(b / 10.0, 1, 2, 3);
    ExpectVector(a, 1, 2, 3);  // operands unchanged
}

}  // namespace
