#pragma once

#include <ctime>
#include <string>
#include <tuple>
#include <vector>

namespace kyros {

// Built-in nuclide table: full name, symbol, half-life, half-life unit.
extern const std::vector<std::tuple<std::string, std::string, double, std::string>> RadionuclideList;

// One nuclide with its half-life, and the decay of a source between two times.
class Radionuclide {
public:
    // Looks the text up in RadionuclideList by full name or symbol (exact match). Without a
    // match symbol and halfLifeUnits stay empty and halfLife stays NaN.
    explicit Radionuclide(std::string nuclideName);
    Radionuclide(std::string fullName, std::string nuclideSymbol, double halfLifeValue,
                 std::string halfLifeUnit);

    // Decay over a time given in halfLifeUnits; 1.0 for any other unit text.
    double DecayFactor(double time, std::string timeUnits) const;
    // Decay from start to end (local calendar times); sets elapsedTime in halfLifeUnits,
    // negative when the end is earlier.
    double DecayFactor(std::tm start, std::tm end);

    double GetHalfLife() const { return halfLife; }
    double GetElapsedTime() const { return elapsedTime; }
    std::string GetHalfLifeUnits() const { return halfLifeUnits; }
    std::string GetElapsedTimeUnits() const { return elapsedTimeUnits; }

    std::string name;
    std::string symbol;
    double halfLife;
    std::string halfLifeUnits;  // "hours", "days" or "years"
    double elapsedTime;
    std::string elapsedTimeUnits;
};

}  // namespace kyros
