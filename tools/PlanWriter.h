#pragma once

// Writes brachytherapy DICOM RT Plans of straight stepping-source channels whose reference
// points carry a planned dose summed from a published along-away table, so that a plan
// check can be compared with a value found without the TG-43 formalism.

#include <ctime>
#include <string>
#include <vector>

namespace planwriter {

struct Position {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Dwell positions (mm) listed from the channel's distal end outward, with their dwell times (s).
struct PlanChannel {
    std::vector<Position> dwellPositionsMm;
    std::vector<double> dwellSeconds;
};

struct PlanPoint {
    Position positionMm;
    double plannedDoseGy = 0.0;
};

struct PlanContent {
    std::string patientName = "TEST^PLAN";
    std::string patientId = "PLAN-1";
    std::string planLabel = "Test plan";
    std::string planDate = "20250723";  // YYYYMMDD
    std::string planTime = "083000";    // HHMMSS
    std::string isotope = "Ir-192";
    double airKermaStrengthU = 0.0;
    std::tm sourceReference{};  // local time; seconds, minutes, hours, day, month 0-11, years since 1900
    std::vector<PlanChannel> channels;
    std::vector<PlanPoint> points;
};

// Writes the plan as a DICOM RT Plan file (one source, one application setup holding every
// channel, one COORDINATES dose reference per point). Throws std::runtime_error when a channel's
// lists differ in length or the file cannot be written.
void WriteBrachyPlan(const PlanContent& plan, const std::string& path);

// A table with a corner cell, a first row of column values and rows headed by their own value,
// as the consensus sheets are exported to CSV.
struct ConsensusTable {
    std::vector<double> columns;
    std::vector<double> rows;
    std::vector<std::vector<double>> values;  // values[row][column]
};

// Throws std::runtime_error when the file cannot be read or holds no such table.
ConsensusTable ReadConsensusTable(const std::string& path);

// Dose rate per unit air-kerma strength (cGy per hour per U) at a point z cm along the
// source axis (+z toward the source tip) and y cm away from it, from an along-away table
// read by ReadConsensusTable. Only nodes of the table are accepted: no interpolation enters
// the value. Throws std::runtime_error for a point off the nodes.
double AlongAwayDoseRate(const ConsensusTable& alongAway, double zCm, double yCm);

// Dose (Gy) at a point from every dwell of the straight channels at the given strength, each
// dwell's rate taken at a node of the along-away table. The source tip of a channel points
// toward its distal end. Throws std::runtime_error for a channel that is not straight or has
// fewer than two positions, and for a point whose offset from a dwell is not a node.
double AlongAwayDoseGy(const ConsensusTable& alongAway, double airKermaStrengthU,
                       const std::vector<PlanChannel>& channels, Position pointMm);

}  // namespace planwriter
