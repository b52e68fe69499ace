#pragma once

#include <cmath>

// The arithmetic of the line-source geometry factor, shared by the checked public form and the
// plan dose loop, which checks its inputs once per plan.
namespace kyros::detail {

constexpr double kDegreesToRadians = 0.017453292519943295;

// G_L(1 cm, 90 deg) = 2 arctan(L/2) / L.
inline double GeometryFactorReference(double sourceLength)
{
    const double halfLength = sourceLength / 2.0;
    return (std::atan2(halfLength, 1.0) - std::atan2(-halfLength, 1.0)) / sourceLength;
}

// G_L(r, theta) divided by the reference value, for theta off the axis (not 0 or 180 degrees).
inline double GeometryFactorOffAxis(double r, double theta, double sourceLength, double reference)
{
    const double halfLength = sourceLength / 2.0;
    const double radians = theta * kDegreesToRadians;
    const double s = std::sin(radians);
    const double c = std::cos(radians);
    // Angle subtended by the active length at the point.
    const double beta = std::atan2(r * c + halfLength, r * s) - std::atan2(r * c - halfLength, r * s);
    return (beta / ((sourceLength * r) * s)) / reference;
}

}  // namespace kyros::detail
