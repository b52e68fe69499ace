#pragma once

// The plan dose as the engine first computed it: every control point pair walked for every
// point, two evaluations per dwell, each with its own dose rate. The engine's fast path must
// give the same numbers and the same errors. With a shortest step of kZeroLengthMm it is the
// walk from before short dwells were dwells.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kyros/BrachyDoseTG43.h"
#include "kyros/PlanChecks.h"
#include "kyros/RadioactiveDecay.h"

namespace plan_dose_reference {

constexpr double kZeroLengthMm = 1e-5;
// A segment with dwell time shorter than this is a dwell at its midpoint, and control points
// closer than this to a dwell give it no axis.
constexpr double kShortestStepMm = 0.1;
constexpr double kZeroWeight = 1e-5;
constexpr double kMmPerEvaluationPoint = 2.0;
constexpr int kEvaluationsOfZeroLengthSegment = 2;
constexpr double kSecondsPerHour = 3600.0;
constexpr double kMmPerCm = 10.0;
constexpr double kDegreesPerRadian = 57.29577951308232;

const std::string kErrorPrefix = "BrachyDoseTG43 Error: ";

inline std::string PointText(const kyros::Vec3<double>& pointMm)
{
    std::ostringstream text;
    text << "dose point (" << pointMm.x << ", " << pointMm.y << ", " << pointMm.z << ") mm";
    return text.str();
}

inline std::string ChannelText(const kyros::BrachyApplicator& applicator, const kyros::BrachyChannel& channel)
{
    std::ostringstream text;
    text << "channel " << channel.channelNumber << " of applicator " << applicator.applicationSetupNumber;
    return text.str();
}

// TG-43 measures theta from the source's tip. DICOM's Control Point Relative Position is the
// distance from the distal-most source position, so the tip of a source stepping from a to b
// points toward the control point with the smaller relative position; planning systems list
// control points from the distal end outward, so equal (or absent) positions point back at a.
inline kyros::Vec3<double> AxisTowardDistalEnd(const kyros::BrachyControlPoint& a, const kyros::BrachyControlPoint& b)
{
    if (b.controlPointRelativePosition < a.controlPointRelativePosition) {
        return b.position - a.position;
    }
    return a.position - b.position;
}

// A dwell's axis: the chord from the previous distinct position to the next one, or the
// one-sided chord at either end; false when no control point of the channel is distinct.
inline bool DwellAxis(const std::vector<kyros::BrachyControlPoint>& controlPoints, std::size_t dwell,
                      double shortestStepMm, kyros::Vec3<double>& axis)
{
    const kyros::Vec3<double>& here = controlPoints[dwell].position;
    std::size_t previous = dwell;
    while (previous > 0 && (controlPoints[previous - 1].position - here).Magnitude() < shortestStepMm) {
        --previous;
    }
    std::size_t next = dwell;
    while (next + 1 < controlPoints.size() && (controlPoints[next + 1].position - here).Magnitude() < shortestStepMm) {
        ++next;
    }
    if (previous == 0 && next + 1 == controlPoints.size()) {
        return false;
    }
    const kyros::BrachyControlPoint& from = previous > 0 ? controlPoints[previous - 1] : controlPoints[dwell];
    const kyros::BrachyControlPoint& to =
        next + 1 < controlPoints.size() ? controlPoints[next + 1] : controlPoints[dwell];
    axis = AxisTowardDistalEnd(from, to);
    return true;
}

inline kyros::BrachyDoseTG43::CalcStats ReferencePlanDose(const kyros::BrachyDoseTG43& engine, double airKermaStrength,
                                                          std::tm referenceDateTime, kyros::BrachyPlan plan,
                                                          kyros::Vec3<double> point, bool useLineSource,
                                                          double shortestStepMm = kShortestStepMm)
{
    if (plan.sources.empty()) {
        throw std::runtime_error(kErrorPrefix + "plan has no sources");
    }
    if (plan.applicators.empty()) {
        throw std::runtime_error(kErrorPrefix + "plan has no applicators");
    }
    const bool hasChannels = std::any_of(plan.applicators.begin(), plan.applicators.end(),
                                         [](const kyros::BrachyApplicator& a) { return !a.channels.empty(); });
    if (!hasChannels) {
        throw std::runtime_error(kErrorPrefix + "plan has no channels");
    }
    kyros::RequirePlanFitForDose(plan, engine.nuclide);

    kyros::BrachyDoseTG43::CalcStats stats;
    stats.dose = 0.0;
    stats.minDistance = 30.0;
    stats.maxDistance = -0.1;
    stats.meanDistance = 0.0;
    stats.minAngle = 200.0;
    stats.maxAngle = -0.1;
    stats.meanAngle = 0.0;
    long evaluationCount = 0;

    // The check source decays from its own reference time to the plan source's.
    kyros::Radionuclide radionuclide(engine.nuclide);
    if (radionuclide.symbol.empty()) {
        throw std::runtime_error(kErrorPrefix + "nuclide \"" + engine.nuclide +
                                 "\" of the source data is not in the nuclide table");
    }
    stats.decayFactor = radionuclide.DecayFactor(referenceDateTime, plan.sources[0].sourceStrengthReferenceDateTime);
    stats.airKermaStrength = airKermaStrength;
    stats.nuclide = engine.nuclide;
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
    const double decayedStrength = stats.decayedAirKermaStrength;
    const double halfActiveLengthMm = engine.sourceLength * kMmPerCm / 2.0;

    for (const kyros::BrachyApplicator& applicator : plan.applicators) {
        for (const kyros::BrachyChannel& channel : applicator.channels) {
            const std::vector<kyros::BrachyControlPoint>& controlPoints = channel.controlPoints;
            if (controlPoints.size() < 2) {
                throw std::runtime_error(kErrorPrefix + "every channel must have at least two control points");
            }
            if (controlPoints[0].cumulativeTimeWeight > kZeroWeight) {
                throw std::runtime_error(kErrorPrefix + "first control point in channel must have zero weight");
            }

            // A channel whose control points all sit at one position has no axis and uses the
            // point-source model.
            bool hasDirection = false;
            for (std::size_t c = 1; c < controlPoints.size() && !hasDirection; ++c) {
                hasDirection = (controlPoints[c].position - controlPoints[c - 1].position).Magnitude() >= kZeroLengthMm;
            }
            const bool lineModel = useLineSource && hasDirection;
            kyros::Vec3<double> direction;

            double previousWeight = 0.0;
            for (std::size_t c = 1; c < controlPoints.size(); ++c) {
                const kyros::BrachyControlPoint& from = controlPoints[c - 1];
                const kyros::BrachyControlPoint& to = controlPoints[c];

                const double weightStep = to.cumulativeTimeWeight - previousWeight;
                previousWeight = to.cumulativeTimeWeight;
                double dwellTimeSeconds = 0.0;
                if (weightStep != 0.0) {
                    if (channel.finalCumulativeTimeWeight == 0.0) {
                        throw std::runtime_error(kErrorPrefix + ChannelText(applicator, channel) +
                                                 " has a final cumulative time weight of 0 while its weights rise");
                    }
                    dwellTimeSeconds = (weightStep / channel.finalCumulativeTimeWeight) * channel.channelTotalTime;
                }

                const kyros::Vec3<double> segment = to.position - from.position;
                const double segmentLengthMm = segment.Magnitude();
                // A count beyond int (or a length that is not finite) cannot be converted; such a
                // segment would otherwise drop out of the sum unnoticed.
                const double roundedHalfLength = std::round(segmentLengthMm / kMmPerEvaluationPoint);
                if (!(roundedHalfLength < std::numeric_limits<int>::max())) {
                    std::ostringstream text;
                    text << kErrorPrefix << ChannelText(applicator, channel) << " has a segment of length "
                         << segmentLengthMm << " mm between control points " << c - 1 << " and " << c
                         << ", too long to evaluate";
                    throw std::runtime_error(text.str());
                }
                const bool dwell = segmentLengthMm < kZeroLengthMm ||
                                   (dwellTimeSeconds != 0.0 && segmentLengthMm < shortestStepMm);
                const int evaluations =
                    dwell ? kEvaluationsOfZeroLengthSegment : static_cast<int>(roundedHalfLength) + 1;
                const double hoursPerEvaluation = (dwellTimeSeconds / kSecondsPerHour) / evaluations;
                const kyros::Vec3<double> step = dwell ? kyros::Vec3<double>() : segment / double(evaluations);
                // A short dwell sits at its midpoint, which the first evaluation point below is.
                const kyros::Vec3<double> start =
                    dwell && segmentLengthMm >= kZeroLengthMm ? from.position + segment / 2.0 : from.position;
                bool segmentLineModel = lineModel;
                if (lineModel) {
                    if (dwell || segmentLengthMm <= kZeroLengthMm) {
                        segmentLineModel = DwellAxis(controlPoints, c - 1, shortestStepMm, direction);
                    } else {
                        direction = AxisTowardDistalEnd(from, to);
                    }
                    direction.Normalize();
                }

                for (int i = 0; i < evaluations; ++i) {
                    // Midpoints of equal sub-segments: a moving source is integrated by the midpoint rule.
                    const double share = i + 0.5;
                    const kyros::Vec3<double> source(start.x + step.x * share, start.y + step.y * share,
                                                     start.z + step.z * share);
                    const kyros::Vec3<double> toPoint = point - source;
                    const double distanceMm = toPoint.Magnitude();
                    const double distanceCm = distanceMm / kMmPerCm;

                    stats.meanDistance += distanceCm;
                    if (distanceCm > stats.maxDistance) {
                        stats.maxDistance = distanceCm;
                    }
                    if (distanceCm < stats.minDistance) {
                        stats.minDistance = distanceCm;
                    }
                    ++evaluationCount;

                    // A point on the source position has no polar angle.
                    double thetaDegrees = 0.0;
                    if (segmentLineModel && distanceMm >= kZeroLengthMm) {
                        const double cosine = Dot(toPoint, direction) / (direction.Magnitude() * distanceMm);
                        thetaDegrees = std::acos(std::clamp(cosine, -1.0, 1.0)) * kDegreesPerRadian;
                        stats.meanAngle += thetaDegrees;
                        if (thetaDegrees > stats.maxAngle) {
                            stats.maxAngle = thetaDegrees;
                        }
                        if (thetaDegrees < stats.minAngle) {
                            stats.minAngle = thetaDegrees;
                        }
                    }

                    // A transit without dwell time adds nothing and needs no dose rate.
                    if (hoursPerEvaluation == 0.0) {
                        continue;
                    }
                    if (distanceMm < kZeroLengthMm) {
                        throw std::runtime_error(kErrorPrefix + PointText(point) + " lies on a dwell position of " +
                                                 ChannelText(applicator, channel));
                    }
                    double rate = 0.0;
                    if (segmentLineModel) {
                        const double alongAxisMm = Dot(toPoint, direction);
                        const double offAxisSquaredMm2 = distanceMm * distanceMm - alongAxisMm * alongAxisMm;
                        if (offAxisSquaredMm2 < kZeroLengthMm * kZeroLengthMm &&
                            std::abs(alongAxisMm) <= halfActiveLengthMm) {
                            throw std::runtime_error(kErrorPrefix + PointText(point) +
                                                     " lies inside the source, on its axis within half the active "
                                                     "length, at a dwell position of " +
                                                     ChannelText(applicator, channel));
                        }
                        if (engine.anisotropyFunction.empty()) {
                            throw std::runtime_error(kErrorPrefix + ChannelText(applicator, channel) +
                                                     " needs the line-source model, but the source data file has no "
                                                     "anisotropy angle rows");
                        }
                        rate = engine.CalcDoseRateLine(decayedStrength, distanceCm, thetaDegrees);
                    } else {
                        if (engine.anisotropyFactor.empty()) {
                            throw std::runtime_error(kErrorPrefix + ChannelText(applicator, channel) +
                                                     " needs the point-source model, but the source data file has no "
                                                     "\"point\" anisotropy row");
                        }
                        rate = engine.CalcDoseRatePoint(decayedStrength, distanceCm);
                    }
                    const double doseCGy = rate * hoursPerEvaluation;
                    if (!std::isfinite(doseCGy)) {
                        throw std::runtime_error(kErrorPrefix + "the dose at " + PointText(point) + " from " +
                                                 ChannelText(applicator, channel) + " is not a finite number");
                    }
                    stats.dose += doseCGy;
                }
            }
        }
    }

    stats.meanDistance = stats.meanDistance / evaluationCount;
    stats.meanAngle = stats.meanAngle / evaluationCount;
    if (!std::isfinite(stats.dose) || !std::isfinite(stats.meanDistance) || !std::isfinite(stats.meanAngle)) {
        throw std::runtime_error(kErrorPrefix + "the calculation at " + PointText(point) +
                                 " gave a number that is not finite");
    }
    return stats;
}

}  // namespace plan_dose_reference
