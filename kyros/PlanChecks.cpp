#include "kyros/PlanChecks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "kyros/RadioactiveDecay.h"
#include "kyros/TextForm.h"

namespace kyros {

namespace {

// Cumulative time weights agree when they differ by no more than this share of the larger.
constexpr double kWeightRounding = 1e-6;
// A plan source half-life this far (relative) from the nuclide's is another nuclide's.
constexpr double kHalfLifeTolerance = 0.02;
// The longest segment of a channel whose plan gives no Channel Length.
constexpr double kLongestSegmentWithoutChannelLengthMm = 10000.0;
constexpr double kWeightFirstControlPointLimit = 1e-5;

[[noreturn]] void Refuse(const std::string& what)
{
    throw std::runtime_error("BrachyDoseTG43 Error: " + what);
}

// Letters and digits only, lower case: "Ir-192", "ir 192" and "IR192" read alike.
std::string Letters(const std::string& name)
{
    std::string folded;
    for (const unsigned char c : name) {
        if (std::isalnum(c)) {
            folded.push_back(static_cast<char>(std::tolower(c)));
        }
    }
    return folded;
}

double DaysPer(const std::string& unit)
{
    if (unit == "hours") {
        return 1.0 / 24.0;
    }
    if (unit == "years") {
        return 365.0;
    }
    return unit == "days" ? 1.0 : std::nan("");
}

// The nuclide of the table that the name names (symbol or full name, case and punctuation
// aside), or "" when it names none.
std::string NuclideNamed(const std::string& name)
{
    const std::string folded = Letters(name);
    for (const auto& row : RadionuclideList) {
        if (!folded.empty() && (folded == Letters(std::get<0>(row)) || folded == Letters(std::get<1>(row)))) {
            return std::get<1>(row);
        }
    }
    return "";
}

// The check source stands in for the plan source; the decay and every dose rate are the data
// file's nuclide's. Only the first plan source enters the calculation.
void RequireSameNuclide(const BrachySource& source, const std::string& dataNuclide)
{
    const Radionuclide nuclide(dataNuclide);
    if (nuclide.symbol.empty()) {
        return;  // the dose calculation reports a nuclide it does not know
    }
    const std::string named = NuclideNamed(source.sourceIsotopeName);
    const bool otherName = !named.empty() && named != nuclide.symbol;
    const double halfLifeDays = nuclide.halfLife * DaysPer(nuclide.halfLifeUnits);
    const double planHalfLifeDays = source.sourceIsotopeHalfLife;
    const bool otherHalfLife = planHalfLifeDays > 0.0 && std::isfinite(halfLifeDays) &&
                               std::abs(planHalfLifeDays - halfLifeDays) > kHalfLifeTolerance * halfLifeDays;
    if (!otherName && !otherHalfLife) {
        return;
    }
    std::ostringstream text;
    text << "the plan source, Source Isotope Name (300A,0226) \"" << source.sourceIsotopeName << "\" with ";
    if (planHalfLifeDays > 0.0) {
        text << "Source Isotope Half Life (300A,0228) " << planHalfLifeDays << " days";
    } else {
        text << "no Source Isotope Half Life (300A,0228)";
    }
    text << ", is not the nuclide of the source data, \"" << dataNuclide << "\" with a half-life of "
         << nuclide.halfLife << " " << nuclide.halfLifeUnits;
    if (nuclide.halfLifeUnits != "days") {
        text << " (" << halfLifeDays << " days)";
    }
    text << "; the check source cannot stand for it";
    Refuse(text.str());
}

void RequireSegmentsWithinChannel(const BrachyApplicator& applicator, const BrachyChannel& channel)
{
    const bool lengthGiven = channel.channelLength > 0.0;
    const double longestMm = lengthGiven ? channel.channelLength : kLongestSegmentWithoutChannelLengthMm;
    const std::vector<BrachyControlPoint>& points = channel.controlPoints;
    for (std::size_t c = 1; c < points.size(); ++c) {
        const double lengthMm = (points[c].position - points[c - 1].position).Magnitude();
        if (!(lengthMm <= longestMm)) {
            std::ostringstream text;
            text << "the segment between control points " << c - 1 << " and " << c << " of " << ChannelName(applicator, channel) << " is " << lengthMm
                 << " mm long, longer than ";
            if (lengthGiven) {
                text << "its Channel Length (300A,0284) of " << longestMm << " mm";
            } else {
                text << longestMm << " mm (the plan gives no Channel Length (300A,0284))";
            }
            Refuse(text.str());
        }
    }
}

// Each step of the cumulative weight is a share of the channel's time: a weight that falls
// gives a negative time, a last weight away from the final one shares out more or less than
// the channel's total time.
void RequireRisingWeights(const BrachyApplicator& applicator, const BrachyChannel& channel)
{
    const std::vector<BrachyControlPoint>& points = channel.controlPoints;
    const double finalWeight = channel.finalCumulativeTimeWeight;
    const double rounding = kWeightRounding * std::abs(finalWeight);
    // The walk takes its first step from 0, whatever the first control point holds.
    for (std::size_t c = 1; c < points.size(); ++c) {
        const double before = c == 1 ? 0.0 : points[c - 1].cumulativeTimeWeight;
        const double after = points[c].cumulativeTimeWeight;
        if (before - after > rounding) {
            std::ostringstream text;
            text << "the Cumulative Time Weight (300A,02D6) of " << ChannelName(applicator, channel) << " falls from "
                 << before;
            if (c == 1) {
                text << " at the start of the channel";
            } else {
                text << " at control point " << c - 1;
            }
            text << " to " << after << " at control point " << c
                 << "; the weights of a channel must not fall";
            Refuse(text.str());
        }
    }
    // A final weight of 0 is the dose calculation's to report when the weights rise.
    const double lastWeight = points.back().cumulativeTimeWeight;
    if (finalWeight != 0.0 &&
        std::abs(lastWeight - finalWeight) > kWeightRounding * std::max(std::abs(lastWeight), std::abs(finalWeight))) {
        std::ostringstream text;
        text << "the last Cumulative Time Weight (300A,02D6) of " << ChannelName(applicator, channel) << ", "
             << lastWeight << " at control point " << points.size() - 1
             << ", differs from its Final Cumulative Time Weight (300A,02C8) of " << finalWeight;
        Refuse(text.str());
    }
}

// The weights share out the channel's time: a negative time makes every dwell of the channel
// subtract dose.
void RequireTimeNotNegative(const BrachyApplicator& applicator, const BrachyChannel& channel)
{
    if (channel.channelTotalTime < 0.0 && channel.finalCumulativeTimeWeight != 0.0) {
        std::ostringstream text;
        text << "the Channel Total Time (300A,0286) of " << ChannelName(applicator, channel) << " is "
             << channel.channelTotalTime << " s; the time of a channel must not be negative";
        Refuse(text.str());
    }
}

// A STEPWISE or FIXED source dwells where two consecutive control points share a position and
// moves between dwells without dose. Time on a longer segment is damage (a coordinate or
// weight zeroed, a control point removed) that a moving source would turn into plausible
// doses. A weight step within rounding carries no time worth the name.
void RequireStationaryDwells(const BrachyApplicator& applicator, const BrachyChannel& channel)
{
    const std::string type = Trimmed(channel.sourceMovementType);
    const double finalWeight = channel.finalCumulativeTimeWeight;
    if ((type != "STEPWISE" && type != "FIXED") || finalWeight == 0.0) {
        return;
    }
    const std::vector<BrachyControlPoint>& points = channel.controlPoints;
    const double rounding = kWeightRounding * std::abs(finalWeight);
    for (std::size_t c = 1; c < points.size(); ++c) {
        // As the dose walk: the first step is taken from 0.
        const double before = c == 1 ? 0.0 : points[c - 1].cumulativeTimeWeight;
        const double weightStep = points[c].cumulativeTimeWeight - before;
        const double timeSeconds = weightStep / finalWeight * channel.channelTotalTime;
        const double lengthMm = (points[c].position - points[c - 1].position).Magnitude();
        if (std::abs(weightStep) <= rounding || timeSeconds == 0.0 || lengthMm < kShortestStepMm) {
            continue;
        }
        std::ostringstream text;
        text << ChannelName(applicator, channel) << " is " << type << ", but its control points " << c - 1
             << " and " << c << " lie " << lengthMm << " mm apart and the weights give the source " << timeSeconds
             << " s between them; a " << type << " source dwells only where two control points share a position";
        Refuse(text.str());
    }
}

}  // namespace

std::string ChannelName(int applicationSetupNumber, int channelNumber)
{
    std::ostringstream text;
    text << "channel " << channelNumber << " of applicator " << applicationSetupNumber;
    return text.str();
}

std::string ChannelName(const BrachyApplicator& applicator, const BrachyChannel& channel)
{
    return ChannelName(applicator.applicationSetupNumber, channel.channelNumber);
}

void RequirePlanFitForDose(const BrachyPlan& plan, const std::string& dataNuclide)
{
    if (!plan.sources.empty()) {
        RequireSameNuclide(plan.sources[0], dataNuclide);
    }
    for (const BrachyApplicator& applicator : plan.applicators) {
        for (const BrachyChannel& channel : applicator.channels) {
            if (channel.controlPoints.size() < 2 ||
                channel.controlPoints[0].cumulativeTimeWeight > kWeightFirstControlPointLimit) {
                continue;
            }
            RequireSegmentsWithinChannel(applicator, channel);
            RequireRisingWeights(applicator, channel);
            RequireTimeNotNegative(applicator, channel);
            RequireStationaryDwells(applicator, channel);
        }
    }
}

}  // namespace kyros
