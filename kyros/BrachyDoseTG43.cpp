#include "kyros/BrachyDoseTG43.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "kyros/FileIO.h"
#include "kyros/GeometryFactor.h"
#include "kyros/Interpolation.h"
#include "kyros/TextForm.h"

namespace kyros {

const char* const kSourceDataUnopened = "BrachyDoseTG43 Error: bad ifstream";

namespace {

const char* const kHeaderFormat = "BrachyDoseTG43 Error: file header format incorrect";
const char* const kRadialFormat = "BrachyDoseTG43 Error: radial dose function file format incorrect";
const char* const kRadialMissing = "BrachyDoseTG43 Error: radial dose function data missing";
const char* const kAnisotropyFormat = "BrachyDoseTG43 Error: anisotropy function file format incorrect";
const char* const kAnisotropyMissing = "BrachyDoseTG43 Error: anisotropy function data missing";

const char* const kRadialEndMarker = "end radial dose function data";
const char* const kAnisotropyEndMarker = "end anisotropy function data";

// PreCompute refuses grids beyond these sizes instead of exhausting memory; a step too small
// to advance the grid values would otherwise never end.
const std::size_t kMaxGridPoints = 1000000;
const std::size_t kMaxTableCells = 20000000;

// The error paths below build their texts only when they throw, so the lookups allocate
// nothing on the way to a result.
[[noreturn]] void ThrowEngineError(const std::string& what)
{
    throw std::runtime_error("BrachyDoseTG43 Error: " + what);
}

// No source data file has a line near this long; a longer one (a damaged file, an endless
// line in a fetched body) is refused before it fills memory.
constexpr std::size_t kMaxLineLength = 65536;
// A refusal shows this much of the line it names: a whole table row of any real file.
constexpr std::size_t kShownLineLength = 500;

// The lines of a source data file, counted from 1, each at most kMaxLineLength characters. A
// CR before the LF belongs to the line end, so CR LF and LF files read alike. Refusals name
// the file and the line.
class DataFileLines {
public:
    DataFileLines(std::istream& in, const std::string& path) : in(in), path(path) {}

    // The next line; false at the end of the file. A read error (not the end of the file) is
    // reported like a file that cannot be opened.
    bool Next()
    {
        text.clear();
        std::streambuf& buffer = *in.rdbuf();
        bool any = false;
        for (;;) {
            const std::streambuf::int_type c = buffer.sbumpc();
            if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
                break;
            }
            any = true;
            if (c == '\n') {
                break;
            }
            if (text.size() == kMaxLineLength) {
                ThrowEngineError(path + " line " + std::to_string(number + 1) + " is longer than " +
                                 std::to_string(kMaxLineLength) + " characters; no source data file has such a line");
            }
            text.push_back(std::streambuf::traits_type::to_char_type(c));
        }
        if (!any) {
            return false;
        }
        ++number;
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        return true;
    }

    const std::string& Text() const { return text; }
    int Number() const { return number; }

    // The format error of the current line.
    [[noreturn]] void Refuse(const char* error) const
    {
        const std::string shown = text.size() > kShownLineLength ? text.substr(0, kShownLineLength) + "..." : text;
        throw std::runtime_error(std::string(error) + ": " + path + " line " + std::to_string(number) + ": \"" +
                                 shown + "\"");
    }

    // The file ended before the line that closes its last section: it was cut off.
    [[noreturn]] void RefuseCutOff(const char* error, const char* endLine) const
    {
        if (number == 0) {
            throw std::runtime_error(std::string(error) + ": " + path + " is empty");
        }
        throw std::runtime_error(std::string(error) + ": " + path + " ends after line " + std::to_string(number) +
                                 " without the line \"" + endLine + "\"; the file is cut off");
    }

    // The next line, which must be there.
    void Require(const char* error, const char* endLine)
    {
        if (!Next()) {
            RefuseCutOff(error, endLine);
        }
    }

private:
    std::istream& in;
    const std::string& path;
    std::string text;
    int number = 0;
};

// What may follow a number in its field.
enum class After {
    Blanks,        // nothing but blanks: a table cell
    BlanksOrUnit,  // or a blank and a unit text, "1.109 cGy/h/U": a header value
};

// A decimal number at the start of the text: leading blanks skipped, exponent accepted.
// Independent of the C and C++ locales (the windows may set one with a decimal comma). Text
// without a number, numbers that are not finite or out of the range of a double, and numbers
// followed by more than `after` allows give false: "1,1165" or "0x1p0" would otherwise read as
// 1 and 0.
bool ParseNumber(const std::string& text, After after, double& value)
{
    const char* first = text.data();
    const char* const last = text.data() + text.size();
    while (first != last && IsBlank(*first)) {
        ++first;
    }
    if (first != last && *first == '+' && first + 1 != last && first[1] != '-' && first[1] != '+') {
        ++first;
    }
    double parsed = 0.0;
    const std::from_chars_result result = std::from_chars(first, last, parsed, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(parsed)) {
        return false;
    }
    const char* rest = result.ptr;
    if (rest != last && !IsBlank(*rest)) {
        return false;
    }
    while (rest != last && IsBlank(*rest)) {
        ++rest;
    }
    if (rest != last) {
        // A unit starts with neither a digit nor what could continue a number: "1 1165" and
        // "1 .5" are damaged numbers, not units.
        const bool numberLike = (*rest >= '0' && *rest <= '9') || *rest == '.' || *rest == ',' || *rest == '+' ||
                                *rest == '-';
        if (after == After::Blanks || numberLike) {
            return false;
        }
    }
    value = parsed;
    return true;
}

double ParseOrRefuse(const DataFileLines& lines, const std::string& text, const char* error,
                     After after = After::Blanks)
{
    double value = 0.0;
    if (!ParseNumber(text, after, value)) {
        lines.Refuse(error);
    }
    return value;
}

// The lookups need every radius list strictly ascending and the angle list strictly
// monotonic; swapped or repeated rows would be interpolated across silently. Checked as each
// value is read, so that the refusal names its line.
void RequireNextInOrder(const DataFileLines& lines, const std::vector<double>& values, bool descendingAllowed,
                        const char* error)
{
    const std::size_t k = values.size() - 1;
    if (k == 0) {
        return;
    }
    const bool descending = descendingAllowed && values[1] < values[0];
    if (!(descending ? values[k] < values[k - 1] : values[k] > values[k - 1])) {
        lines.Refuse(error);
    }
}

// Lines 3 to 10 of the header: the value starts at the second character after the first
// colon (the one after it, conventionally a blank, is skipped whatever it is).
std::string HeaderValue(const DataFileLines& lines)
{
    const std::string& line = lines.Text();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 2 >= line.size()) {
        lines.Refuse(kHeaderFormat);
    }
    return line.substr(colon + 2);
}

void RequireFinite(double value, const char* name)
{
    if (!std::isfinite(value)) {
        ThrowEngineError(std::string(name) + " is not a finite number");
    }
}

void RequireLookupRadius(double r)
{
    RequireFinite(r, "the distance r");
    if (r < 0.0) {
        ThrowEngineError("the distance r = " + GeneralNumberText(r) + " cm is negative");
    }
}

void RequireDoseRateRadius(double r)
{
    RequireFinite(r, "the distance r");
    if (!(r > 0.0)) {
        ThrowEngineError("the distance r = " + GeneralNumberText(r) +
                         " cm is not positive; the dose rate has no value at the source centre");
    }
}

void RequireAxis(const std::vector<double>& axis, std::size_t valueCount, const char* table,
                 const char* axisName)
{
    if (axis.size() < 2) {
        ThrowEngineError(std::string("the ") + table + " table has fewer than two " + axisName);
    }
    if (valueCount < axis.size()) {
        ThrowEngineError(std::string("the ") + table + " table has fewer values than " + axisName);
    }
}

[[noreturn]] void ThrowInterpolationError(const char* table, const InterpolationError& error)
{
    ThrowEngineError(std::string("the ") + table + " table cannot be interpolated (" + error.Reason() + ")");
}

double RequireFiniteValue(double value, const char* table, double r)
{
    if (!std::isfinite(value)) {
        ThrowEngineError(std::string("the ") + table + " is not a finite number at r = " + GeneralNumberText(r) +
                         " cm");
    }
    return value;
}

// One of the 1-D tables at r: a search over the tabulated radii, or one division on the
// uniform grid left by PreCompute (step > 0).
double Lookup1D(const std::vector<double>& radii, const std::vector<double>& values, double r, bool onGrid,
                double step, const char* table)
{
    RequireLookupRadius(r);
    RequireAxis(radii, values.size(), table, "radii");
    double value = 0.0;
    try {
        value =
            onGrid ? LinearInterpolationFast(radii, values, r, step) : LinearInterpolation(radii, values, r);
    } catch (const InterpolationError& error) {
        ThrowInterpolationError(table, error);
    }
    return RequireFiniteValue(value, table, r);
}

const char* const kRadialLineName = "radial dose function g_L(r)";
const char* const kRadialPointName = "radial dose function g_P(r)";
const char* const kAnisotropyFactorName = "anisotropy factor phi_an(r)";
const char* const kAnisotropyFunctionName = "anisotropy function F(r, theta)";

double LookupAnisotropyFactor(const BrachyDoseTG43& engine, double r, bool onGrid, double step)
{
    if (engine.anisotropyFactor.empty()) {
        RequireLookupRadius(r);
        ThrowEngineError(
            "the source data has no anisotropy factor (no \"point\" row); the point-source model "
            "cannot be used with it");
    }
    return Lookup1D(engine.anisotropyRadii, engine.anisotropyFactor, r, onGrid, step, kAnisotropyFactorName);
}

double LookupAnisotropyFunction(const BrachyDoseTG43& engine, double r, double theta)
{
    RequireLookupRadius(r);
    RequireFinite(theta, "the angle theta");
    if (engine.anisotropyAngles.empty()) {
        ThrowEngineError(
            "the source data has no anisotropy function (no angle rows); the line-source model "
            "cannot be used with it");
    }
    RequireAxis(engine.anisotropyAngles, engine.anisotropyFunction.size(), kAnisotropyFunctionName, "angles");
    RequireAxis(engine.anisotropyRadii, engine.anisotropyRadii.size(), kAnisotropyFunctionName, "radii");
    double value = 0.0;
    try {
        value = LinearInterpolation(engine.anisotropyAngles, engine.anisotropyRadii,
                                    engine.anisotropyFunction, theta, r);
    } catch (const InterpolationError& error) {
        ThrowInterpolationError(kAnisotropyFunctionName, error);
    }
    if (!std::isfinite(value)) {
        ThrowEngineError(std::string("the ") + kAnisotropyFunctionName + " is not a finite number at r = " +
                         GeneralNumberText(r) + " cm, theta = " + GeneralNumberText(theta) + " degrees");
    }
    return value;
}

// Grid from first in steps of step, each value the previous one plus the step, while it
// does not exceed last.
std::vector<double> UniformGrid(double first, double last, double step, const char* name)
{
    std::vector<double> grid;
    for (double value = first; value <= last; value += step) {
        if (grid.size() == kMaxGridPoints) {
            ThrowEngineError(std::string("PreCompute: the ") + name + " grid would exceed " +
                             GeneralNumberText(static_cast<double>(kMaxGridPoints)) + " values");
        }
        grid.push_back(value);
    }
    if (grid.empty()) {
        grid.push_back(first);
    }
    return grid;
}

// Where the values of the file being read stand in it, so that a refusal of a value names its
// line. One line per entry of the engine's radius and angle lists; a row r = 0 that the reader
// put in front carries the line of the row it repeats.
struct ValueLines {
    int doseRateConstant = 0;
    int sourceLength = 0;
    std::vector<int> radialRows;
    int columnHeader = 0;
    std::vector<int> angleRows;
    std::vector<std::vector<bool>> filledCells;  // per angle row, per radius: a "-" of the file
    int pointRow = 0;
};

// The range of a quantity that every published TG-43 source meets: a value outside is damage
// (a slipped decimal point, a column shifted) that would give plausible but wrong doses.
struct Bounds {
    double lowest;
    bool lowestAllowed;  // whether the lowest value itself lies inside
    double highest;
    const char* symbol;
    const char* unit;

    bool Contain(double value) const
    {
        return (lowestAllowed ? value >= lowest : value > lowest) && value <= highest;
    }

    std::string Text() const
    {
        const std::string lower = ShortestNumberText(lowest) + (lowestAllowed ? " <= " : " < ") + symbol;
        return std::isinf(highest) ? lower : lower + " <= " + ShortestNumberText(highest) + unit;
    }
};

const Bounds kDoseRateConstantBounds{0.5, true, 1.5, "Lambda", " cGy/(h U)"};
const Bounds kRadialDoseBounds{0.0, true, 3.0, "g", ""};
const Bounds kAnisotropyFunctionBounds{0.0, false, 2.0, "F", ""};
// A "-" cell lies inside or at the source, where the straight line through the two values to
// its right may climb above the bound of F (consensus data: 2.1 at r = 0 cm, theta = 20 degrees);
// it only must not fall below 0.
const Bounds kFilledAnisotropyBounds{0.0, true, std::numeric_limits<double>::infinity(), "F", ""};
const Bounds kAnisotropyFactorBounds{0.0, false, 2.0, "phi_an", ""};

// Values that describe a source: every value within the bounds of its quantity, and the
// tables normalised: g_L(1 cm), g_P(1 cm) and F(1 cm, 90 degrees), as the lookups give them
// whether or not the tables hold those nodes, within 1 % of 1. A refusal names the file, the
// line, the quantity, the value and the bound; the format errors keep their fixed texts and
// come first.
class PhysicalValues {
public:
    PhysicalValues(const std::string& path, const ValueLines& lines) : path(path), lines(lines) {}

    void DoseRateConstant(double value) const
    {
        if (!kDoseRateConstantBounds.Contain(value)) {
            Refuse(LineText(lines.doseRateConstant),
                   "the dose rate constant " + ShortestNumberText(value) + kDoseRateConstantBounds.unit + " is " +
                       Outside(kDoseRateConstantBounds));
        }
    }

    // 0 stands for a point source.
    void SourceLength(double value) const
    {
        const std::string where = LineText(lines.sourceLength);
        if (!std::isfinite(value) || value < 0.0 || !(value < kMaxSourceLengthCm)) {
            Refuse(where, "the source length " + ShortestNumberText(value) + " cm is not at least 0 and below " +
                              ShortestNumberText(kMaxSourceLengthCm) + " cm");
        }
        if (value != 0.0 && !std::isnormal(value)) {
            Refuse(where, "the source length " + ShortestNumberText(value) + " cm is too small to compute with");
        }
    }

    // One value per radius, each on the line of its row (rowLines) or all on one line.
    void RadialTable(const char* quantity, const Bounds& bounds, const std::vector<double>& radii,
                     const std::vector<double>& values, const std::vector<int>& rowLines, int line = 0) const
    {
        const std::size_t count = std::min(radii.size(), values.size());
        for (std::size_t n = 0; n < count; ++n) {
            const std::size_t k = ColumnInOrder(n, count);
            InBounds(rowLines.empty() ? line : rowLines[k], quantity, bounds, values[k], radii[k], "");
        }
    }

    void AnisotropyTable(const std::vector<double>& angles, const std::vector<double>& radii,
                         const std::vector<std::vector<double>>& rows) const
    {
        for (std::size_t a = 0; a < angles.size() && a < rows.size(); ++a) {
            const std::size_t count = std::min(radii.size(), rows[a].size());
            for (std::size_t n = 0; n < count; ++n) {
                const std::size_t k = ColumnInOrder(n, count);
                const double value = rows[a][k];
                const bool filled = lines.filledCells[a][k];
                const Bounds& bounds = filled ? kFilledAnisotropyBounds : kAnisotropyFunctionBounds;
                // The angle's text is built only where it is needed.
                if (!bounds.Contain(value)) {
                    const std::string where = ", theta = " + ShortestNumberText(angles[a]) + " degrees" +
                                              (filled ? " (filled in for \"-\")" : "");
                    InBounds(lines.angleRows[a], kAnisotropyFunctionName, bounds, value, radii[k], where);
                }
            }
        }
    }

    void Normalised(const BrachyDoseTG43& engine) const
    {
        const std::vector<double>& radii = engine.radialDistances;
        if (radii.back() < kReferenceRadiusCm) {
            Refuse(LineText(lines.radialRows.back()),
                   "the radial dose function ends at r = " + ShortestNumberText(radii.back()) +
                       " cm and does not reach 1 cm, where g_L(r) and g_P(r) are 1 by definition: it is not "
                       "normalised");
        }
        const std::string radialLines = LinesAround(radii, lines.radialRows, kReferenceRadiusCm);
        const double gLine = Lookup1D(radii, engine.radialDoseLine, kReferenceRadiusCm, false, 0.0, kRadialLineName);
        NearOne(radialLines, kRadialLineName, gLine, "");
        const double gPoint =
            Lookup1D(radii, engine.radialDosePoint, kReferenceRadiusCm, false, 0.0, kRadialPointName);
        NearOne(radialLines, kRadialPointName, gPoint, "");
        if (engine.anisotropyAngles.empty()) {
            return;  // point-source data only: phi_an is not normalised
        }
        const std::vector<double>& angles = engine.anisotropyAngles;
        const std::string notNormalised =
            ", where F(1 cm, 90 degrees) is 1 by definition: it is not normalised";
        if (engine.anisotropyRadii.back() < kReferenceRadiusCm) {
            Refuse(LineText(lines.columnHeader), std::string("the ") + kAnisotropyFunctionName + " ends at r = " +
                                                     ShortestNumberText(engine.anisotropyRadii.back()) +
                                                     " cm and does not reach 1 cm" + notNormalised);
        }
        const double lowAngle = std::fmin(angles.front(), angles.back());
        const double highAngle = std::fmax(angles.front(), angles.back());
        if (!(lowAngle <= kReferenceAngleDegrees && kReferenceAngleDegrees <= highAngle)) {
            Refuse("lines " + std::to_string(lines.angleRows.front()) + " to " + std::to_string(lines.angleRows.back()),
                   std::string("the ") + kAnisotropyFunctionName + " has angles from " + ShortestNumberText(lowAngle) +
                       " to " + ShortestNumberText(highAngle) + " degrees only and does not reach 90 degrees" +
                       notNormalised);
        }
        // A single angle row (at 90 degrees, as it must be here) has no angle axis to interpolate along.
        const double f = angles.size() == 1 ? Lookup1D(engine.anisotropyRadii, engine.anisotropyFunction.front(),
                                                       kReferenceRadiusCm, false, 0.0, kAnisotropyFunctionName)
                                            : LookupAnisotropyFunction(engine, kReferenceRadiusCm,
                                                                       kReferenceAngleDegrees);
        NearOne(LinesAround(angles, lines.angleRows, kReferenceAngleDegrees), kAnisotropyFunctionName, f,
                ", theta = 90 degrees");
    }

private:
    static constexpr double kMaxSourceLengthCm = 5.0;
    static constexpr double kReferenceRadiusCm = 1.0;
    static constexpr double kReferenceAngleDegrees = 90.0;

    // The columns 1, 2, ..., then 0: where the reader put the radius 0 in front, its value repeats
    // the next one, and a refusal names the radius that the file gives.
    static std::size_t ColumnInOrder(std::size_t n, std::size_t count) { return (n + 1) % count; }

    static std::string LineText(int line) { return "line " + std::to_string(line); }

    // The line of the node at v, or the two lines whose values the lookup joins there.
    static std::string LinesAround(const std::vector<double>& axis, const std::vector<int>& axisLines, double v)
    {
        if (axis.size() < 2) {
            return LineText(axisLines.front());
        }
        const std::size_t i = static_cast<std::size_t>(FindIndex(axis, v));
        if (axis[i - 1] == v || axisLines[i - 1] == axisLines[i]) {
            return LineText(axisLines[i - 1]);
        }
        if (axis[i] == v) {
            return LineText(axisLines[i]);
        }
        return "lines " + std::to_string(axisLines[i - 1]) + " and " + std::to_string(axisLines[i]);
    }

    [[noreturn]] void Refuse(const std::string& where, const std::string& what) const
    {
        ThrowEngineError(path + " " + where + ": " + what);
    }

    static std::string Outside(const Bounds& bounds)
    {
        return "outside " + bounds.Text() + ", which every published source meets";
    }

    void InBounds(int line, const char* quantity, const Bounds& bounds, double value, double r,
                  const std::string& angle) const
    {
        if (!bounds.Contain(value)) {
            Refuse(LineText(line), std::string("the ") + quantity + " at r = " + ShortestNumberText(r) + " cm" + angle +
                                       " is " + ShortestNumberText(value) + ", " + Outside(bounds));
        }
    }

    void NearOne(const std::string& where, const char* quantity, double value, const std::string& angle) const
    {
        if (!(value >= 0.99 && value <= 1.01)) {
            Refuse(where, std::string("the ") + quantity + " at r = 1 cm" + angle + " is " +
                              ShortestNumberText(value) + ", not within 1 % of 1 (its value there by definition)");
        }
    }

    const std::string& path;
    const ValueLines& lines;
};

void RequirePhysicalValues(const BrachyDoseTG43& engine, const std::string& path, const ValueLines& lines)
{
    const PhysicalValues check(path, lines);
    check.DoseRateConstant(engine.doseRateConstant);
    check.SourceLength(engine.sourceLength);
    check.RadialTable(kRadialLineName, kRadialDoseBounds, engine.radialDistances, engine.radialDoseLine,
                      lines.radialRows);
    check.RadialTable(kRadialPointName, kRadialDoseBounds, engine.radialDistances, engine.radialDosePoint,
                      lines.radialRows);
    check.AnisotropyTable(engine.anisotropyAngles, engine.anisotropyRadii, engine.anisotropyFunction);
    check.RadialTable(kAnisotropyFactorName, kAnisotropyFactorBounds, engine.anisotropyRadii,
                      engine.anisotropyFactor, {}, lines.pointRow);
    check.Normalised(engine);
}

// Header: title, underline, then eight "label: value" lines.
void ReadHeader(DataFileLines& lines, BrachyDoseTG43& engine, ValueLines& valueLines)
{
    for (int lineNumber = 1; lineNumber <= 10; ++lineNumber) {
        lines.Require(kHeaderFormat, kRadialEndMarker);
        if (lineNumber < 3) {
            continue;
        }
        const std::string value = HeaderValue(lines);
        switch (lineNumber) {
        case 3: engine.version = value; break;
        case 4: engine.reference = value; break;
        case 5: engine.sourceType = value; break;
        case 6: engine.nuclide = value; break;
        case 7: engine.vendor = value; break;
        case 8: engine.model = value; break;
        case 9:
            engine.doseRateConstant = ParseOrRefuse(lines, value, kHeaderFormat, After::BlanksOrUnit);
            valueLines.doseRateConstant = lines.Number();
            break;
        case 10:
            engine.sourceLength = ParseOrRefuse(lines, value, kHeaderFormat, After::BlanksOrUnit);
            valueLines.sourceLength = lines.Number();
            break;
        }
    }
}

// Radial dose function: three free lines, then rows "r, g_L, g_P" up to the end line, which
// must be there: a file cut off within its tables would otherwise load.
void ReadRadialSection(DataFileLines& lines, BrachyDoseTG43& engine, ValueLines& valueLines)
{
    for (int n = 0; n < 3; ++n) {
        lines.Require(kRadialFormat, kRadialEndMarker);
    }
    std::vector<std::string> fields;
    for (;;) {
        lines.Require(kRadialFormat, kRadialEndMarker);
        if (lines.Text().find(kRadialEndMarker) != std::string::npos) {
            break;
        }
        fields.clear();
        LineRead(lines.Text(), ',', fields);
        // Exactly r, g_L and g_P: a decimal comma would shift the values into the wrong columns.
        if (fields.size() != 3) {
            lines.Refuse(kRadialFormat);
        }
        engine.radialDistances.push_back(ParseOrRefuse(lines, fields[0], kRadialFormat));
        engine.radialDoseLine.push_back(ParseOrRefuse(lines, fields[1], kRadialFormat));
        engine.radialDosePoint.push_back(ParseOrRefuse(lines, fields[2], kRadialFormat));
        valueLines.radialRows.push_back(lines.Number());
        if (engine.radialDistances.front() < 0.0) {
            lines.Refuse(kRadialFormat);
        }
        RequireNextInOrder(lines, engine.radialDistances, false, kRadialFormat);
    }
    if (engine.radialDistances.empty()) {
        lines.Refuse(kRadialMissing);
    }
    // The table continues flat from the first tabulated radius to the source centre.
    if (engine.radialDistances.front() != 0.0) {
        engine.radialDistances.insert(engine.radialDistances.begin(), 0.0);
        engine.radialDoseLine.insert(engine.radialDoseLine.begin(), engine.radialDoseLine.front());
        engine.radialDosePoint.insert(engine.radialDosePoint.begin(), engine.radialDosePoint.front());
        valueLines.radialRows.insert(valueLines.radialRows.begin(), valueLines.radialRows.front());
    }
    if (engine.radialDistances.size() < 2) {
        lines.Refuse(kRadialFormat);
    }
}

// One angle row's values from the last column down: a "-" is filled along the line through
// the values to its right (extrapolated inward for short distances).
void ReadAngleRow(const DataFileLines& lines, const std::vector<std::string>& fields,
                  const std::vector<double>& fileRadii, std::vector<double>& values)
{
    const std::size_t valueCount = fileRadii.size();
    for (std::size_t k = valueCount; k-- > 0;) {
        const std::string& field = fields[k + 1];
        if (field != "-") {
            values[k] = ParseOrRefuse(lines, field, kAnisotropyFormat);
            continue;
        }
        if (valueCount - 1 - k < 2) {
            lines.Refuse(kAnisotropyFormat);
        }
        const std::vector<double> radiiToTheRight(fileRadii.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                                  fileRadii.end());
        const std::vector<double> valuesToTheRight(values.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                                   values.end());
        double filled = 0.0;
        try {
            filled = LinearInterpolation(radiiToTheRight, valuesToTheRight, fileRadii[k]);
        } catch (const InterpolationError&) {
            lines.Refuse(kAnisotropyFormat);
        }
        if (!std::isfinite(filled)) {
            lines.Refuse(kAnisotropyFormat);
        }
        values[k] = filled;
    }
}

// The column header "label, r1, r2, ...": the radii of the file, and the engine's radii with
// a 0 in front where the file starts further out.
std::vector<double> ReadColumnRadii(const DataFileLines& lines, std::size_t& columnCount, BrachyDoseTG43& engine)
{
    std::vector<std::string> fields;
    LineRead(lines.Text(), ',', fields);
    if (fields.size() <= 2) {
        lines.Refuse(kAnisotropyFormat);
    }
    columnCount = fields.size();
    std::vector<double> fileRadii;
    for (std::size_t k = 1; k < columnCount; ++k) {
        fileRadii.push_back(ParseOrRefuse(lines, fields[k], kAnisotropyFormat));
        if (fileRadii.front() < 0.0) {
            lines.Refuse(kAnisotropyFormat);
        }
        RequireNextInOrder(lines, fileRadii, false, kAnisotropyFormat);
    }
    if (fileRadii.front() != 0.0) {
        engine.anisotropyRadii.push_back(0.0);
    }
    engine.anisotropyRadii.insert(engine.anisotropyRadii.end(), fileRadii.begin(), fileRadii.end());
    return fileRadii;
}

// Anisotropy function: three free lines, the column header, then rows "theta, F(r1, theta),
// ..." and at most one "point, phi_an(r1), ..." up to the end line, which must be there.
void ReadAnisotropySection(DataFileLines& lines, BrachyDoseTG43& engine, ValueLines& valueLines)
{
    for (int n = 0; n < 4; ++n) {
        lines.Require(kAnisotropyFormat, kAnisotropyEndMarker);
    }
    std::size_t columnCount = 0;
    const std::vector<double> fileRadii = ReadColumnRadii(lines, columnCount, engine);
    valueLines.columnHeader = lines.Number();
    const bool addZeroRadius = fileRadii.front() != 0.0;
    std::vector<double> values(fileRadii.size());
    std::vector<std::string> fields;
    bool havePointRow = false;
    for (;;) {
        lines.Require(kAnisotropyFormat, kAnisotropyEndMarker);
        if (lines.Text().find(kAnisotropyEndMarker) != std::string::npos) {
            break;
        }
        fields.clear();
        LineRead(lines.Text(), ',', fields);
        // One value for every column of the header, no more: a decimal comma would shift the
        // row's values into the wrong columns.
        if (fields.size() != columnCount) {
            lines.Refuse(kAnisotropyFormat);
        }
        const bool pointRow = fields[0] == "point";
        if (pointRow) {
            if (havePointRow) {
                lines.Refuse(kAnisotropyFormat);
            }
            havePointRow = true;
            valueLines.pointRow = lines.Number();
            for (std::size_t k = 0; k < values.size(); ++k) {
                values[k] = ParseOrRefuse(lines, fields[k + 1], kAnisotropyFormat);
            }
        } else {
            engine.anisotropyAngles.push_back(ParseOrRefuse(lines, fields[0], kAnisotropyFormat));
            valueLines.angleRows.push_back(lines.Number());
            RequireNextInOrder(lines, engine.anisotropyAngles, true, kAnisotropyFormat);
            ReadAngleRow(lines, fields, fileRadii, values);
            std::vector<bool> filled(addZeroRadius ? 1 : 0, fields[1] == "-");
            for (std::size_t k = 1; k < columnCount; ++k) {
                filled.push_back(fields[k] == "-");
            }
            valueLines.filledCells.push_back(std::move(filled));
        }
        std::vector<double> row;
        row.reserve(engine.anisotropyRadii.size());
        if (addZeroRadius) {
            row.push_back(values.front());
        }
        row.insert(row.end(), values.begin(), values.end());
        if (pointRow) {
            engine.anisotropyFactor = std::move(row);
        } else {
            engine.anisotropyFunction.push_back(std::move(row));
        }
    }
    if (engine.anisotropyFactor.empty() && engine.anisotropyFunction.empty()) {
        lines.Refuse(kAnisotropyMissing);
    }
}

}  // namespace

double GeometryFactorTG43(double r, double theta, double sourceLength)
{
    RequireFinite(r, "the distance r");
    RequireFinite(theta, "the angle theta");
    if (!(sourceLength > 0.0) || !std::isfinite(sourceLength)) {
        ThrowEngineError("the source length L = " + GeneralNumberText(sourceLength) +
                         " cm is not positive; the line-source geometry factor needs L > 0");
    }
    if (!(r > 0.0)) {
        ThrowEngineError("the distance r = " + GeneralNumberText(r) +
                         " cm is not positive; the dose rate has no value at the source centre");
    }
    const double halfLength = sourceLength / 2.0;
    const double reference = detail::GeometryFactorReference(sourceLength);
    double factor = 0.0;
    if (theta == 0.0 || theta == 180.0) {
        if (!(r > halfLength)) {
            ThrowEngineError("the point lies on the source axis within half the active length (r = " +
                             GeneralNumberText(r) + " cm, L = " + GeneralNumberText(sourceLength) +
                             " cm); the line-source dose rate has no value there");
        }
        factor = (1.0 / (r * r - sourceLength * sourceLength / 4.0)) / reference;
    } else {
        factor = detail::GeometryFactorOffAxis(r, theta, sourceLength, reference);
    }
    if (!std::isfinite(factor)) {
        ThrowEngineError("the line-source geometry factor is not a finite number at r = " + GeneralNumberText(r) +
                         " cm, theta = " + GeneralNumberText(theta) +
                         " degrees, L = " + GeneralNumberText(sourceLength) + " cm");
    }
    return factor;
}

BrachyDoseTG43::BrachyDoseTG43()
{
    SetDefaults();
}

BrachyDoseTG43::~BrachyDoseTG43() = default;

void BrachyDoseTG43::SetDefaults()
{
    dataLoaded = false;
    precomputed = false;
    radialStep = 0.0;
    angleStep = 0.0;
    doseRateConstant = 0.0;
    sourceLength = 0.0;
    reference = "NA";
    sourceType = "NA";
    nuclide = "NA";
    vendor = "NA";
    model = "NA";
}

void BrachyDoseTG43::ClearData()
{
    SetDefaults();
    radialDistances.clear();
    radialDoseLine.clear();
    radialDosePoint.clear();
    anisotropyAngles.clear();
    anisotropyRadii.clear();
    anisotropyFunction.clear();
    anisotropyFactor.clear();
}

void BrachyDoseTG43::LoadData(std::string path)
{
    ClearData();
    // Only a regular file is a data file: a folder cannot be read, a device or pipe might
    // never end or block the opening itself.
    std::error_code statusError;
    if (!std::filesystem::is_regular_file(path, statusError)) {
        throw std::runtime_error(kSourceDataUnopened);
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        throw std::runtime_error(kSourceDataUnopened);
    }
    LoadData(file, path);
}

void BrachyDoseTG43::LoadData(std::istream& in, const std::string& path)
{
    ClearData();
    DataFileLines lines(in, path);
    ValueLines valueLines;
    ReadHeader(lines, *this, valueLines);
    ReadRadialSection(lines, *this, valueLines);
    ReadAnisotropySection(lines, *this, valueLines);
    RequirePhysicalValues(*this, path, valueLines);
    dataLoaded = true;
}

void BrachyDoseTG43::WriteData(std::string path)
{
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        ThrowEngineError("cannot write the source data file \"" + path + "\"");
    }
    file.imbue(std::locale::classic());
    const auto writeJoined = [&file](const std::vector<double>& list) {
        for (std::size_t k = 0; k < list.size(); ++k) {
            if (k > 0) {
                file << ',';
            }
            file << list[k];
        }
    };
    file << "TG-43 Brachytherapy Source Data\n";
    file << "-------------------------------\n";
    file << "Reference: " << reference << '\n';
    file << "Source Type: " << sourceType << '\n';
    file << "Nuclide: " << nuclide << '\n';
    file << "Vendor: " << vendor << '\n';
    file << "Model: " << model << '\n';
    file << "Dose Rate Constant: " << doseRateConstant << '\n';
    file << "Source Length (cm): " << sourceLength << '\n';
    file << '\n';
    file << "Radial Dose Function\n";
    file << "--------------------\n";
    for (std::size_t k = 0; k < radialDistances.size(); ++k) {
        file << radialDistances[k] << ',' << (k < radialDoseLine.size() ? radialDoseLine[k] : 0.0) << ','
             << (k < radialDosePoint.size() ? radialDosePoint[k] : 0.0) << '\n';
    }
    file << '\n';
    file << "Anisotropy Function\n";
    file << "-------------------\n";
    writeJoined(anisotropyRadii);
    file << '\n';
    for (std::size_t k = 0; k < anisotropyAngles.size(); ++k) {
        file << anisotropyAngles[k];
        if (k < anisotropyFunction.size()) {
            for (double value : anisotropyFunction[k]) {
                file << ',' << value;
            }
        }
        file << '\n';
    }
    file << "point,";
    writeJoined(anisotropyFactor);
    file << '\n';
    file.close();
    if (!file) {
        ThrowEngineError("cannot write the source data file \"" + path + "\"");
    }
}

std::string BrachyDoseTG43::GetVersion() const
{
    return version;
}

std::string BrachyDoseTG43::GetModelName() const
{
    return model;
}

std::string BrachyDoseTG43::GetVendorName() const
{
    return vendor;
}

std::string BrachyDoseTG43::GetNuclideName() const
{
    return nuclide;
}

double BrachyDoseTG43::GetSourceLength() const
{
    return sourceLength;
}

double BrachyDoseTG43::GetDoseRateConstant() const
{
    return doseRateConstant;
}

// g continues beyond its table along its last two entries; a falling line would cross zero
// and give a negative dose far away.
double BrachyDoseTG43::GetRadialDoseFunctionPoint(double r) const
{
    return std::max(0.0, Lookup1D(radialDistances, radialDosePoint, r, precomputed, radialStep, kRadialPointName));
}

double BrachyDoseTG43::GetRadialDoseFunctionLine(double r) const
{
    return std::max(0.0, Lookup1D(radialDistances, radialDoseLine, r, precomputed, radialStep, kRadialLineName));
}

double BrachyDoseTG43::GetAnisotropyFunctionPoint(double r) const
{
    return LookupAnisotropyFactor(*this, r, precomputed, radialStep);
}

double BrachyDoseTG43::GetAnisotropyFunctionLine(double r, double theta) const
{
    return LookupAnisotropyFunction(*this, r, theta);
}

double BrachyDoseTG43::CalcDoseRatePoint(double airKermaStrength, double r) const
{
    RequireDoseRateRadius(r);
    const double radialDose = GetRadialDoseFunctionPoint(r);
    const double anisotropy = GetAnisotropyFunctionPoint(r);
    const double rate = doseRateConstant * airKermaStrength * (1.0 / (r * r)) * radialDose * anisotropy;
    if (!std::isfinite(rate)) {
        ThrowEngineError("the point-source dose rate is not a finite number at r = " + GeneralNumberText(r) +
                         " cm (Sk = " + GeneralNumberText(airKermaStrength) + " U, dose rate constant " +
                         GeneralNumberText(doseRateConstant) + ")");
    }
    return rate;
}

double BrachyDoseTG43::CalcDoseRateLine(double airKermaStrength, double r, double theta) const
{
    RequireDoseRateRadius(r);
    const double geometry = GeometryFactorTG43(r, theta, sourceLength);
    const double radialDose = GetRadialDoseFunctionLine(r);
    const double anisotropy = GetAnisotropyFunctionLine(r, theta);
    const double rate = doseRateConstant * airKermaStrength * geometry * radialDose * anisotropy;
    if (!std::isfinite(rate)) {
        ThrowEngineError("the line-source dose rate is not a finite number at r = " + GeneralNumberText(r) +
                         " cm, theta = " + GeneralNumberText(theta) +
                         " degrees (Sk = " + GeneralNumberText(airKermaStrength) + " U, dose rate constant " +
                         GeneralNumberText(doseRateConstant) + ")");
    }
    return rate;
}

void BrachyDoseTG43::PreCompute(double newRadialStep, double newAngleStep)
{
    if (!dataLoaded) {
        return;
    }
    if (!(newRadialStep > 0.0) || !std::isfinite(newRadialStep) || !(newAngleStep > 0.0) ||
        !std::isfinite(newAngleStep)) {
        ThrowEngineError("PreCompute needs positive grid steps (radial step " + GeneralNumberText(newRadialStep) +
                         " cm, angle step " + GeneralNumberText(newAngleStep) + " degrees)");
    }
    RequireAxis(radialDistances, radialDoseLine.size(), kRadialLineName, "radii");
    RequireAxis(radialDistances, radialDosePoint.size(), kRadialPointName, "radii");

    // Everything is resampled from the tabulated (searched) form into new tables, which
    // replace the old ones only when all are built: a failure leaves the engine as it was,
    // and a second call resamples the first grid correctly.
    const std::vector<double> radii =
        UniformGrid(radialDistances.front(), radialDistances.back(), newRadialStep, "radial");
    std::vector<double> angles;
    if (!anisotropyAngles.empty()) {
        // A descending angle list gets an ascending grid over the same range.
        const double low = std::fmin(anisotropyAngles.front(), anisotropyAngles.back());
        const double high = std::fmax(anisotropyAngles.front(), anisotropyAngles.back());
        angles =
            anisotropyAngles.size() < 2 ? anisotropyAngles : UniformGrid(low, high, newAngleStep, "angle");
    }
    if (angles.size() > kMaxTableCells / radii.size()) {
        ThrowEngineError("PreCompute: the anisotropy function grid would exceed " +
                         GeneralNumberText(static_cast<double>(kMaxTableCells)) + " values");
    }

    std::vector<double> doseLine(radii.size());
    std::vector<double> dosePoint(radii.size());
    std::vector<double> factor(anisotropyFactor.empty() ? 0 : radii.size());
    for (std::size_t k = 0; k < radii.size(); ++k) {
        dosePoint[k] = Lookup1D(radialDistances, radialDosePoint, radii[k], false, 0.0, kRadialPointName);
        doseLine[k] = Lookup1D(radialDistances, radialDoseLine, radii[k], false, 0.0, kRadialLineName);
        if (!factor.empty()) {
            factor[k] = LookupAnisotropyFactor(*this, radii[k], false, 0.0);
        }
    }
    std::vector<std::vector<double>> function(angles.size(), std::vector<double>(radii.size()));
    if (angles.size() == 1) {
        // A single angle row has no angle axis to interpolate along; it is resampled along r.
        if (anisotropyFunction.empty()) {
            ThrowEngineError(std::string("the ") + kAnisotropyFunctionName + " table has no rows");
        }
        for (std::size_t k = 0; k < radii.size(); ++k) {
            function[0][k] = Lookup1D(anisotropyRadii, anisotropyFunction.front(), radii[k], false, 0.0,
                                      kAnisotropyFunctionName);
        }
    } else {
        for (std::size_t a = 0; a < angles.size(); ++a) {
            for (std::size_t k = 0; k < radii.size(); ++k) {
                function[a][k] = LookupAnisotropyFunction(*this, radii[k], angles[a]);
            }
        }
    }

    radialStep = newRadialStep;
    angleStep = newAngleStep;
    radialDistances = radii;
    anisotropyRadii = radii;
    radialDoseLine = std::move(doseLine);
    radialDosePoint = std::move(dosePoint);
    anisotropyFactor = std::move(factor);
    anisotropyAngles = std::move(angles);
    anisotropyFunction = std::move(function);
    precomputed = true;
}

}  // namespace kyros
