/*
 * Holds a small nuclide table and computes radioactive decay as 0.5 raised to elapsed time over
 * half-life. A Radionuclide gets its half-life either from the table or from explicit values. It
 * then either decays over a time given in its own unit, or over a span between two calendar times.
 * The second form converts seconds into the half-life unit and keeps the elapsed time for the
 * getters.
 */
#include "kyros/RadioactiveDecay.h"

#include <cmath>
#include <limits>
#include <utility>

#include "kyros/Calendar.h"

namespace kyros {

// The unit text in each row must be one of the texts DecayFactor converts to, or calendar decay is
// computed in seconds.
const std::vector<std::tuple<std::string, std::string, double, std::string>> RadionuclideList = {
    {"Cobalt-60", "Co-60", 5.25, "years"},
    {"Iodine-131", "I-131", 8.0, "days"},
    {"Iridium-192", "Ir-192", 74.0, "days"},
};

namespace {

// NaN marks a value not yet known; any decay computed from it is NaN too.
constexpr double kNotSet = std::numeric_limits<double>::quiet_NaN();
constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerYear = 365.0 * kSecondsPerDay;  // decay years have no leap days

}  // namespace

Radionuclide::Radionuclide(std::string nuclideName)
    : halfLife(kNotSet), elapsedTime(kNotSet)
{
    for (const auto& row : RadionuclideList) {
        // Either form matches, so "Ir-192" and "Iridium-192" both give 74.0 days.
        if (nuclideName == std::get<0>(row) || nuclideName == std::get<1>(row)) {
            name = std::get<0>(row);
            symbol = std::get<1>(row);
            halfLife = std::get<2>(row);
            halfLifeUnits = std::get<3>(row);
            return;
        }
    }
}

Radionuclide::Radionuclide(std::string fullName, std::string nuclideSymbol, double halfLifeValue,
                           std::string halfLifeUnit)
    : name(std::move(fullName)),
      symbol(std::move(nuclideSymbol)),
      halfLife(halfLifeValue),
      halfLifeUnits(std::move(halfLifeUnit)),
      elapsedTime(kNotSet)
{
}

double Radionuclide::DecayFactor(double time, std::string timeUnits) const
{
    // Units are never converted here. For example, a time of 24 in "hours" against a half-life in
    // "days" gives 1.0, not a decay.
    if (timeUnits != halfLifeUnits) {
        return 1.0;
    }
    // For Ir-192 at 74 days this gives 0.5, and at 37 days about 0.707.
    return std::pow(0.5, time / halfLife);
}

double Radionuclide::DecayFactor(std::tm start, std::tm end)
{
    // mktime reads the tm values as local time and may normalise them. It acts on this function's
    // by-value copies, so the caller's tm values stay as passed.
    const std::time_t startTime = std::mktime(&start);
    const std::time_t endTime = std::mktime(&end);
    double elapsed = std::difftime(endTime, startTime);  // seconds
    // A unit text other than these three leaves elapsed in seconds while halfLife stays in its own
    // unit.
    if (halfLifeUnits == "hours") {
        elapsed /= kSecondsPerHour;
    } else if (halfLifeUnits == "days") {
        elapsed /= kSecondsPerDay;
    } else if (halfLifeUnits == "years") {
        elapsed /= kSecondsPerYear;
    }
    // Stored so GetElapsedTime and GetElapsedTimeUnits report the span of the most recent calendar
    // call.
    elapsedTime = elapsed;
    elapsedTimeUnits = halfLifeUnits;
    return std::pow(0.5, elapsedTime / halfLife);
}

}  // namespace kyros
