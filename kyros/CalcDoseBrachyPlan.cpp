#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kyros/BrachyDoseTG43.h"
#include "kyros/Calendar.h"
#include "kyros/GeometryFactor.h"
#include "kyros/Interpolation.h"
#include "kyros/PlanChecks.h"
#include "kyros/RadioactiveDecay.h"

namespace kyros {

namespace {

constexpr double kZeroLengthMm = 1e-5;
constexpr double kZeroWeight = 1e-5;
constexpr double kMmPerEvaluationPoint = 2.0;
constexpr int kEvaluationsOfZeroLengthSegment = 2;
constexpr double kMmPerCm = 10.0;
constexpr double kDegreesPerRadian = 57.29577951308232;

const std::string kErrorPrefix = "BrachyDoseTG43 Error: ";

std::string PointText(const Vec3<double>& pointMm)
{
    std::ostringstream text;
    text << "dose point (" << pointMm.x << ", " << pointMm.y << ", " << pointMm.z << ") mm";
    return text.str();
}

// TG-43 measures theta from the source's tip. DICOM's Control Point Relative Position is the
// distance from the distal-most source position, so the tip of a source stepping from a to b
// points toward the control point with the smaller relative position; planning systems list
// control points from the distal end outward, so equal (or absent) positions point back at a.
Vec3<double> AxisTowardDistalEnd(const BrachyControlPoint& a, const BrachyControlPoint& b)
{
    if (b.controlPointRelativePosition < a.controlPointRelativePosition) {
        return b.position - a.position;
    }
    return a.position - b.position;
}

// A dwell lies on the channel between its neighbouring source positions: its axis is the chord
// from the previous distinct position to the next one (a central difference, parallel to the
// tangent of a circular arc of equal steps), or the one-sided chord at either end. False when
// every control point of the channel is the dwell's own position: the dwell has no axis.
bool DwellAxis(const std::vector<BrachyControlPoint>& controlPoints, std::size_t dwell, Vec3<double>& axis)
{
    const Vec3<double>& here = controlPoints[dwell].position;
    std::size_t previous = dwell;
    while (previous > 0 && (controlPoints[previous - 1].position - here).Magnitude() < kShortestStepMm) {
        --previous;
    }
    std::size_t next = dwell;
    while (next + 1 < controlPoints.size() && (controlPoints[next + 1].position - here).Magnitude() < kShortestStepMm) {
        ++next;
    }
    if (previous == 0 && next + 1 == controlPoints.size()) {
        return false;
    }
    const BrachyControlPoint& from = previous > 0 ? controlPoints[previous - 1] : controlPoints[dwell];
    const BrachyControlPoint& to = next + 1 < controlPoints.size() ? controlPoints[next + 1] : controlPoints[dwell];
    axis = AxisTowardDistalEnd(from, to);
    return true;
}

// Linear in the interval that ends at index i; false for an interval of zero width.
bool InterpolateAt(const std::vector<double>& x, const std::vector<double>& y, std::size_t i, double v,
                   double& value)
{
    const double width = x[i] - x[i - 1];
    if (width == 0.0) {
        return false;
    }
    value = detail::Lerp(y[i - 1], y[i], (v - x[i - 1]) / width);
    return std::isfinite(value);
}

std::size_t IntervalOf(const std::vector<double>& x, double v)
{
    return static_cast<std::size_t>(FindIndexSorted(x, v));
}

}  // namespace

BrachyDoseTG43::CalcStats BrachyDoseTG43::CalcDoseBrachyPlan(double airKermaStrength, std::tm referenceDateTime,
                                                             const BrachyPlan& plan, Vec3<double> point,
                                                             bool useLineSource) const
{
    return PlanDose(*this, airKermaStrength, referenceDateTime, plan, useLineSource).At(point);
}

BrachyDoseTG43::PlanDose::PlanDose(const BrachyDoseTG43& engine, double airKermaStrength, std::tm referenceDateTime,
                                   const BrachyPlan& plan, bool useLineSource)
    : engine(engine)
{
    const std::string& nuclide = engine.nuclide;
    if (plan.sources.empty()) {
        throw std::runtime_error(kErrorPrefix + "plan has no sources");
    }
    if (plan.applicators.empty()) {
        throw std::runtime_error(kErrorPrefix + "plan has no applicators");
    }
    const bool hasChannels = std::any_of(plan.applicators.begin(), plan.applicators.end(),
                                         [](const BrachyApplicator& a) { return !a.channels.empty(); });
    if (!hasChannels) {
        throw std::runtime_error(kErrorPrefix + "plan has no channels");
    }
    RequirePlanFitForDose(plan, nuclide);

    CalcStats stats;
    stats.dose = 0.0;
    stats.minDistance = 30.0;
    stats.maxDistance = -0.1;
    stats.meanDistance = 0.0;
    stats.minAngle = 200.0;
    stats.maxAngle = -0.1;
    stats.meanAngle = 0.0;

    // The check source decays from its own reference time to the plan source's.
    Radionuclide radionuclide(nuclide);
    if (radionuclide.symbol.empty()) {
        throw std::runtime_error(kErrorPrefix + "nuclide \"" + nuclide +
                                 "\" of the source data is not in the nuclide table");
    }
    stats.decayFactor = radionuclide.DecayFactor(referenceDateTime, plan.sources[0].sourceStrengthReferenceDateTime);
    stats.airKermaStrength = airKermaStrength;
    stats.nuclide = nuclide;
    stats.halfLife = radionuclide.GetHalfLife();
    stats.halfLifeUnits = radionuclide.GetHalfLifeUnits();
    stats.elapsedTime = radionuclide.GetElapsedTime();
    stats.elapsedTimeUnits = radionuclide.GetElapsedTimeUnits();
    stats.decayedAirKermaStrength = stats.decayFactor * airKermaStrength;
    if (!std::isfinite(stats.decayedAirKermaStrength)) {
        std::ostringstream text;
        text << kErrorPrefix << "decayed air-kerma strength is not a finite number (strength " << airKermaStrength
             << " U, elapsed time " << stats.elapsedTime << " " << stats.elapsedTimeUnits << ")";
        throw std::runtime_error(text.str());
    }
    initial = stats;
    halfActiveLengthMm = engine.sourceLength * kMmPerCm / 2.0;

    // Tables that pass these checks are read directly; any other goes through the public
    // lookups, which report what is wrong with them.
    const bool radialAxis = !engine.precomputed && IsMonotoneAxis(engine.radialDistances);
    const bool anisotropyAxis = !engine.precomputed && IsMonotoneAxis(engine.anisotropyRadii);
    const bool lengthUsable = engine.sourceLength > 0.0 && std::isfinite(engine.sourceLength);
    bool rowsComplete = engine.anisotropyFunction.size() >= engine.anisotropyAngles.size();
    for (std::size_t a = 0; rowsComplete && a < engine.anisotropyAngles.size(); ++a) {
        rowsComplete = engine.anisotropyFunction[a].size() >= engine.anisotropyRadii.size();
    }
    lineTablesChecked = radialAxis && anisotropyAxis && lengthUsable && rowsComplete &&
                        engine.radialDoseLine.size() >= engine.radialDistances.size() &&
                        IsMonotoneAxis(engine.anisotropyAngles);
    pointTablesChecked = radialAxis && anisotropyAxis &&
                         engine.radialDosePoint.size() >= engine.radialDistances.size() &&
                         engine.anisotropyFactor.size() >= engine.anisotropyRadii.size();
    geometryReference = lengthUsable ? detail::GeometryFactorReference(engine.sourceLength) : 0.0;

    std::size_t segmentCount = 0;
    for (const BrachyApplicator& applicator : plan.applicators) {
        for (const BrachyChannel& channel : applicator.channels) {
            segmentCount += channel.controlPoints.empty() ? 0 : channel.controlPoints.size() - 1;
        }
    }
    segments.reserve(segmentCount);

    // The segments of every channel in walk order. A channel error ends the list: the walk
    // reaches it only after the segments before it, whose point-dependent errors come first.
    for (const BrachyApplicator& applicator : plan.applicators) {
        for (const BrachyChannel& channel : applicator.channels) {
            const std::vector<BrachyControlPoint>& controlPoints = channel.controlPoints;
            if (controlPoints.size() < 2) {
                failure = kErrorPrefix + "every channel must have at least two control points";
                return;
            }
            if (controlPoints[0].cumulativeTimeWeight > kZeroWeight) {
                failure = kErrorPrefix + "first control point in channel must have zero weight";
                return;
            }

            // A channel whose control points all sit at one position has no axis and uses the
            // point-source model.
            bool hasDirection = false;
            for (std::size_t c = 1; c < controlPoints.size() && !hasDirection; ++c) {
                hasDirection = (controlPoints[c].position - controlPoints[c - 1].position).Magnitude() >= kZeroLengthMm;
            }
            const bool lineModel = useLineSource && hasDirection;
            Vec3<double> direction;

            double previousWeight = 0.0;
            for (std::size_t c = 1; c < controlPoints.size(); ++c) {
                const BrachyControlPoint& from = controlPoints[c - 1];
                const BrachyControlPoint& to = controlPoints[c];

                const double weightStep = to.cumulativeTimeWeight - previousWeight;
                previousWeight = to.cumulativeTimeWeight;
                double dwellTimeSeconds = 0.0;
                if (weightStep != 0.0) {
                    if (channel.finalCumulativeTimeWeight == 0.0) {
                        failure = kErrorPrefix + ChannelName(applicator, channel) +
                                  " has a final cumulative time weight of 0 while its weights rise";
                        return;
                    }
                    dwellTimeSeconds = (weightStep / channel.finalCumulativeTimeWeight) * channel.channelTotalTime;
                }

                const Vec3<double> segment = to.position - from.position;
                const double segmentLengthMm = segment.Magnitude();
                // A count beyond int (or a length that is not finite) cannot be converted; such a
                // segment would otherwise drop out of the sum unnoticed.
                const double roundedHalfLength = std::round(segmentLengthMm / kMmPerEvaluationPoint);
                if (!(roundedHalfLength < std::numeric_limits<int>::max())) {
                    std::ostringstream text;
                    text << kErrorPrefix << ChannelName(applicator, channel) << " has a segment of length "
                         << segmentLengthMm << " mm between control points " << c - 1 << " and " << c
                         << ", too long to evaluate";
                    failure = text.str();
                    return;
                }
                Segment s;
                // A segment shorter than a step with dwell time is a dwell, and such a neighbour
                // gives no dwell its axis (DwellAxis); a 20 nm chord would otherwise turn the source.
                const bool shortDwell = dwellTimeSeconds != 0.0 && segmentLengthMm < kShortestStepMm;
                s.zeroLength = segmentLengthMm < kZeroLengthMm || shortDwell;
                s.evaluations = s.zeroLength ? kEvaluationsOfZeroLengthSegment : static_cast<int>(roundedHalfLength) + 1;
                s.hoursPerEvaluation = (dwellTimeSeconds / kSecondsPerHour) / s.evaluations;
                s.step = s.zeroLength ? Vec3<double>() : segment / double(s.evaluations);
                // A short dwell sits halfway between its two control points.
                s.start = s.zeroLength && segmentLengthMm >= kZeroLengthMm ? from.position + segment / 2.0 : from.position;
                s.lineModel = lineModel;
                if (lineModel) {
                    if (s.zeroLength || segmentLengthMm <= kZeroLengthMm) {
                        s.lineModel = DwellAxis(controlPoints, c - 1, direction);
                    } else {
                        direction = AxisTowardDistalEnd(from, to);
                    }
                    if (s.lineModel) {
                        direction.Normalize();
                    } else {
                        direction = Vec3<double>();  // a point-model dwell: no angle
                    }
                }
                s.axis = direction;
                s.axisMagnitude = direction.Magnitude();
                s.applicationSetupNumber = applicator.applicationSetupNumber;
                s.channelNumber = channel.channelNumber;
                segments.push_back(s);
            }
        }
    }
}

bool BrachyDoseTG43::PlanDose::LineRate(double r, double theta, double& rate) const
{
    // The axis branch of the geometry factor and everything out of the ordinary go the checked way.
    if (!lineTablesChecked || !(r > 0.0) || !std::isfinite(r) || !std::isfinite(theta) || theta == 0.0 ||
        theta == 180.0) {
        return false;
    }
    const double geometry = detail::GeometryFactorOffAxis(r, theta, engine.sourceLength, geometryReference);
    if (!std::isfinite(geometry)) {
        return false;
    }
    double radialDose = 0.0;
    if (!InterpolateAt(engine.radialDistances, engine.radialDoseLine, IntervalOf(engine.radialDistances, r), r,
                       radialDose)) {
        return false;
    }
    radialDose = std::max(0.0, radialDose);  // as the public lookup: g never below 0
    // F(r, theta): along r in the two angle rows around theta (one radial interval for both),
    // then along theta.
    const std::vector<double>& radii = engine.anisotropyRadii;
    const std::vector<double>& angles = engine.anisotropyAngles;
    const std::size_t a = IntervalOf(angles, theta);
    const std::size_t k = IntervalOf(radii, r);
    double below = 0.0;
    double above = 0.0;
    if (!InterpolateAt(radii, engine.anisotropyFunction[a - 1], k, r, below) ||
        !InterpolateAt(radii, engine.anisotropyFunction[a], k, r, above)) {
        return false;
    }
    const double angleWidth = angles[a] - angles[a - 1];
    if (angleWidth == 0.0) {
        return false;
    }
    const double anisotropy = detail::Lerp(below, above, (theta - angles[a - 1]) / angleWidth);
    if (!std::isfinite(anisotropy)) {
        return false;
    }
    rate = engine.doseRateConstant * initial.decayedAirKermaStrength * geometry * radialDose * anisotropy;
    return std::isfinite(rate);
}

bool BrachyDoseTG43::PlanDose::PointRate(double r, double& rate) const
{
    if (!pointTablesChecked || !(r > 0.0) || !std::isfinite(r)) {
        return false;
    }
    double radialDose = 0.0;
    double anisotropy = 0.0;
    if (!InterpolateAt(engine.radialDistances, engine.radialDosePoint, IntervalOf(engine.radialDistances, r), r,
                       radialDose) ||
        !InterpolateAt(engine.anisotropyRadii, engine.anisotropyFactor, IntervalOf(engine.anisotropyRadii, r), r,
                       anisotropy)) {
        return false;
    }
    radialDose = std::max(0.0, radialDose);
    rate = engine.doseRateConstant * initial.decayedAirKermaStrength * (1.0 / (r * r)) * radialDose * anisotropy;
    return std::isfinite(rate);
}

BrachyDoseTG43::CalcStats BrachyDoseTG43::PlanDose::At(const Vec3<double>& point) const
{
    CalcStats stats = initial;
    long evaluationCount = 0;
    const double decayedStrength = initial.decayedAirKermaStrength;

    // One evaluation at source position S, counted `repeats` times: a dwell's evaluations all
    // sit at one position, so the second adds the same numbers again without recomputing them.
    const auto evaluate = [&](const Segment& segment, const Vec3<double>& source, int repeats) {
        const Vec3<double> toPoint = point - source;
        const double distanceMm = toPoint.Magnitude();
        const double distanceCm = distanceMm / kMmPerCm;

        for (int n = 0; n < repeats; ++n) {
            stats.meanDistance += distanceCm;
        }
        if (distanceCm > stats.maxDistance) {
            stats.maxDistance = distanceCm;
        }
        if (distanceCm < stats.minDistance) {
            stats.minDistance = distanceCm;
        }
        evaluationCount += repeats;

        // A point on the source position has no polar angle.
        double thetaDegrees = 0.0;
        const double alongAxisMm = Dot(toPoint, segment.axis);
        if (segment.lineModel && distanceMm >= kZeroLengthMm) {
            const double cosine = alongAxisMm / (segment.axisMagnitude * distanceMm);
            thetaDegrees = std::acos(std::clamp(cosine, -1.0, 1.0)) * kDegreesPerRadian;
            for (int n = 0; n < repeats; ++n) {
                stats.meanAngle += thetaDegrees;
            }
            if (thetaDegrees > stats.maxAngle) {
                stats.maxAngle = thetaDegrees;
            }
            if (thetaDegrees < stats.minAngle) {
                stats.minAngle = thetaDegrees;
            }
        }

        // A transit without dwell time adds nothing and needs no dose rate.
        if (segment.hoursPerEvaluation == 0.0) {
            return;
        }
        if (distanceMm < kZeroLengthMm) {
            throw std::runtime_error(kErrorPrefix + PointText(point) + " lies on a dwell position of " +
                                     ChannelName(segment.applicationSetupNumber, segment.channelNumber));
        }
        double rate = 0.0;
        if (segment.lineModel) {
            const double offAxisSquaredMm2 = distanceMm * distanceMm - alongAxisMm * alongAxisMm;
            if (offAxisSquaredMm2 < kZeroLengthMm * kZeroLengthMm && std::abs(alongAxisMm) <= halfActiveLengthMm) {
                throw std::runtime_error(kErrorPrefix + PointText(point) +
                                         " lies inside the source, on its axis within half the active "
                                         "length, at a dwell position of " +
                                         ChannelName(segment.applicationSetupNumber, segment.channelNumber));
            }
            if (engine.anisotropyFunction.empty()) {
                throw std::runtime_error(kErrorPrefix +
                                         ChannelName(segment.applicationSetupNumber, segment.channelNumber) +
                                         " needs the line-source model, but the source data file has no "
                                         "anisotropy angle rows");
            }
            if (!LineRate(distanceCm, thetaDegrees, rate)) {
                rate = engine.CalcDoseRateLine(decayedStrength, distanceCm, thetaDegrees);
            }
        } else {
            if (engine.anisotropyFactor.empty()) {
                throw std::runtime_error(kErrorPrefix +
                                         ChannelName(segment.applicationSetupNumber, segment.channelNumber) +
                                         " needs the point-source model, but the source data file has no "
                                         "\"point\" anisotropy row");
            }
            if (!PointRate(distanceCm, rate)) {
                rate = engine.CalcDoseRatePoint(decayedStrength, distanceCm);
            }
        }
        const double doseCGy = rate * segment.hoursPerEvaluation;
        if (!std::isfinite(doseCGy)) {
            throw std::runtime_error(kErrorPrefix + "the dose at " + PointText(point) + " from " +
                                     ChannelName(segment.applicationSetupNumber, segment.channelNumber) +
                                     " is not a finite number");
        }
        for (int n = 0; n < repeats; ++n) {
            stats.dose += doseCGy;
        }
    };

    for (const Segment& segment : segments) {
        if (segment.zeroLength) {
            evaluate(segment, segment.start, segment.evaluations);
            continue;
        }
        for (int i = 0; i < segment.evaluations; ++i) {
            // Midpoints of equal sub-segments: a moving source is integrated by the midpoint rule.
            const double share = i + 0.5;
            const Vec3<double> source(segment.start.x + segment.step.x * share,
                                      segment.start.y + segment.step.y * share,
                                      segment.start.z + segment.step.z * share);
            evaluate(segment, source, 1);
        }
    }
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }

    stats.meanDistance = stats.meanDistance / evaluationCount;
    stats.meanAngle = stats.meanAngle / evaluationCount;
    if (!std::isfinite(stats.dose) || !std::isfinite(stats.meanDistance) || !std::isfinite(stats.meanAngle)) {
        throw std::runtime_error(kErrorPrefix + "the calculation at " + PointText(point) +
                                 " gave a number that is not finite");
    }
    return stats;
}

}  // namespace kyros
