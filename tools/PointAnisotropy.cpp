// Writes the "point" row of a TG-43 source data file: the 1-D anisotropy factor
//
//     phi_an(r) = integral over theta from 0 to pi of D(r, theta) sin(theta) d theta / (2 D(r, 90 deg)),
//
// with D the line-source dose rate of the same file (G_L, g_L and F as the engine reads and
// interpolates them), at every radius of the file's anisotropy table. With it the point-source
// model gives, at each of those radii, the 4 pi average of the line-source dose rate.
//
// Numerical method: F is linear in theta between the tabulated angles, so each interval
// between neighbouring angles is integrated on its own, split into kSubintervals equal parts,
// each by kGaussNodes-point Gauss-Legendre quadrature (no node falls on the axis, where the
// geometry factor of a radius of half the active length is singular). The program repeats the
// sum with twice the parts and reports the largest relative change; for the shipped files it
// stays below 1e-9, far below the six significant digits written.
//
// The point model interpolates phi_an linearly between the anisotropy radii; so that it holds
// at every radius of the file, each radius of the radial table that lies inside the anisotropy
// table's range but is not one of its columns is first added as a column, its F the straight
// line between the neighbouring columns (a "-" where the cell on its left is one). That is
// the value the reader interpolates there anyway, so the line-source model does not change
// beyond the sixth significant digit written.
//
// Usage: corvane_point_anisotropy <source data file>...
// Each file is rewritten in place: columns added as above, its "point" row replaced (or added
// before the end marker of the anisotropy section) and the anisotropy section's title line
// stating the method. Running it again changes nothing. Not run by the build: the shipped
// files hold its output.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kyros/BrachyDoseTG43.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerDegree = kPi / 180.0;
constexpr int kSubintervals = 64;
constexpr int kGaussNodes = 8;

// Nodes and weights of 8-point Gauss-Legendre quadrature on [-1, 1].
constexpr double kNodes[kGaussNodes] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                                        -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                                        0.7966664774136267,  0.9602898564975363};
constexpr double kWeights[kGaussNodes] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                                          0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                                          0.2223810344533745, 0.1012285362903763};

const char* const kEndMarker = "end anisotropy function data";
const char* const kTitle =
    "Anisotropy Function F(r,theta) (theta = 0 at the source tip); \"point\" row: phi_an(r) = integral of "
    "D(r,theta) sin(theta) over theta from 0 to 180 deg / (2 D(r,90 deg)), D the line-source dose rate of this "
    "file (G_L, g_L, F), by 8-point Gauss-Legendre quadrature on 64 parts of every interval between tabulated "
    "angles (relative error below 1e-9)";

double SphereIntegral(const kyros::BrachyDoseTG43& engine, double rCm, int parts)
{
    const std::vector<double>& angles = engine.anisotropyAngles;
    double sum = 0.0;
    for (std::size_t i = 1; i < angles.size(); ++i) {
        const double width = (angles[i] - angles[i - 1]) / parts;
        for (int p = 0; p < parts; ++p) {
            const double centre = angles[i - 1] + (p + 0.5) * width;
            for (int k = 0; k < kGaussNodes; ++k) {
                const double thetaDeg = centre + 0.5 * width * kNodes[k];
                sum += kWeights[k] * 0.5 * width * kRadiansPerDegree * engine.CalcDoseRateLine(1.0, rCm, thetaDeg) *
                       std::sin(thetaDeg * kRadiansPerDegree);
            }
        }
    }
    return sum;
}

std::string Number(double value)
{
    std::ostringstream text;
    text << value;  // six significant digits, as the rest of the file
    return text.str();
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

struct Layout {
    std::vector<std::string> lines;
    std::size_t header = 0;  // index of the anisotropy column header line
    std::size_t end = 0;     // index of the anisotropy end marker
};

Layout ReadLayout(const std::string& path)
{
    Layout layout;
    layout.lines = ReadLines(path);
    const auto& lines = layout.lines;
    const auto radialEnd = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("end radial dose function data") != std::string::npos;
    });
    const auto end = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.find(kEndMarker) != std::string::npos; });
    // The column header follows the three free lines after the radial section's end marker.
    if (radialEnd == lines.end() || end == lines.end() || end - radialEnd < 5) {
        throw std::runtime_error(path + ": unexpected layout of the source data file");
    }
    layout.header = static_cast<std::size_t>(radialEnd - lines.begin()) + 4;
    layout.end = static_cast<std::size_t>(end - lines.begin());
    return layout;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) {
        out << line << '\n';
    }
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool IsPointRow(const std::string& line)
{
    return line.rfind("point,", 0) == 0;
}

// Adds the radial table's radii that the anisotropy table lacks inside its range.
void AddRadialRadii(const std::string& path)
{
    kyros::BrachyDoseTG43 engine;
    engine.LoadData(path);
    Layout layout = ReadLayout(path);
    // A "point" row is written afresh once the columns are complete.
    const auto first = layout.lines.begin() + static_cast<std::ptrdiff_t>(layout.header);
    const auto last = layout.lines.begin() + static_cast<std::ptrdiff_t>(layout.end);
    layout.end -= static_cast<std::size_t>(std::count_if(first, last, IsPointRow));
    layout.lines.erase(std::remove_if(first, last, IsPointRow), last);
    for (double rCm : engine.radialDistances) {
        std::vector<std::string> header = Split(layout.lines[layout.header]);
        std::vector<double> radii;
        for (std::size_t j = 1; j < header.size(); ++j) {
            radii.push_back(std::stod(header[j]));
        }
        if (rCm <= radii.front() || rCm >= radii.back() || std::find(radii.begin(), radii.end(), rCm) != radii.end()) {
            continue;
        }
        const std::size_t right = static_cast<std::size_t>(std::upper_bound(radii.begin(), radii.end(), rCm) - radii.begin());
        const double share = (rCm - radii[right - 1]) / (radii[right] - radii[right - 1]);
        const std::size_t field = right + 1;  // field index of the column on the right
        for (std::size_t i = layout.header; i < layout.end; ++i) {
            std::vector<std::string> fields = Split(layout.lines[i]);
            if (fields.size() <= field) {
                throw std::runtime_error(path + ": anisotropy row shorter than its header: " + layout.lines[i]);
            }
            std::string cell = Number(rCm);
            if (i != layout.header) {
                const std::string& leftCell = fields[field - 1];
                const std::string& rightCell = fields[field];
                if (leftCell == "-") {
                    cell = "-";
                } else if (rightCell == "-") {
                    throw std::runtime_error(path + ": a value left of a \"-\" in row " + layout.lines[i]);
                } else {
                    cell = Number((1.0 - share) * std::stod(leftCell) + share * std::stod(rightCell));
                }
            }
            fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(field), cell);
            std::string line = fields[0];
            for (std::size_t j = 1; j < fields.size(); ++j) {
                line += "," + fields[j];
            }
            layout.lines[i] = line;
        }
    }
    WriteLines(path, layout.lines);
}

void WritePointRow(const std::string& path)
{
    AddRadialRadii(path);
    kyros::BrachyDoseTG43 engine;
    engine.LoadData(path);
    if (engine.anisotropyAngles.size() < 2 || engine.anisotropyAngles.front() != 0.0 ||
        engine.anisotropyAngles.back() != 180.0) {
        throw std::runtime_error(path + ": the anisotropy table must run from 0 to 180 degrees");
    }

    Layout layout = ReadLayout(path);
    const std::vector<std::string> header = Split(layout.lines[layout.header]);
    std::string row = "point";
    double largestChange = 0.0;
    for (std::size_t j = 1; j < header.size(); ++j) {
        const double rCm = std::stod(header[j]);
        const double reference = engine.CalcDoseRateLine(1.0, rCm, 90.0);
        const double integral = SphereIntegral(engine, rCm, kSubintervals);
        const double finer = SphereIntegral(engine, rCm, 2 * kSubintervals);
        largestChange = std::max(largestChange, std::abs(finer / integral - 1.0));
        row += "," + Number(integral / (2.0 * reference));
    }

    layout.lines[layout.header - 2] = kTitle;
    const auto begin = layout.lines.begin() + static_cast<std::ptrdiff_t>(layout.header);
    const auto end = layout.lines.begin() + static_cast<std::ptrdiff_t>(layout.end);
    const auto point = std::find_if(begin, end, IsPointRow);
    if (point != end) {
        *point = row;
    } else {
        layout.lines.insert(end, row);
    }
    WriteLines(path, layout.lines);
    std::cout << path << ": " << header.size() - 1 << " radii, " << row
              << " (largest relative change with twice the parts " << largestChange << ")\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <source data file>...\n";
        return 2;
    }
    try {
        for (int i = 1; i < argc; ++i) {
            WritePointRow(argv[i]);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
