/*
 * Builds brachytherapy DICOM RT Plan files with DCMTK and computes a check dose from an along-away
 * table. WriteBrachyPlan fills the dataset top-down: identifiers, one dose reference per point,
 * one fraction group, one source, and one application setup holding a channel item per
 * PlanChannel, whose dwells become pairs of control points. Nothing is saved until every item is
 * built. ReadConsensusTable parses a CSV into column nodes, row nodes and values.
 * AlongAwayDoseRate looks values up at exact nodes, and AlongAwayDoseGy sums strength times rate
 * times dwell hours over every dwell. DCMTK, parsing and geometry failures all surface as
 * std::runtime_error.
 */
#include "tools/PlanWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace planwriter {

namespace {

constexpr double kMmPerCm = 10.0;
constexpr double kSecondsPerHour = 3600.0;
// Converts the summed centigray to the gray that AlongAwayDoseGy returns.
constexpr double kCGyPerGy = 100.0;
// Offsets closer than this to a node (cm) are on it; positions pass through decimal text.
constexpr double kNodeToleranceCm = 1e-6;
// A channel is straight when no dwell lies farther than this from the line of its ends (mm).
constexpr double kStraightToleranceMm = 1e-6;
// A DICOM decimal string holds at most 16 characters.
constexpr std::size_t kDecimalStringLength = 16;

// Turns a refused value into an exception naming the tag as "(gggg,eeee)", so the write stops at
// the first bad attribute.
void Put(DcmItem& item, const DcmTagKey& tag, const std::string& value)
{
    const OFCondition status = item.putAndInsertString(tag, value.c_str());
    if (status.bad()) {
        throw std::runtime_error("cannot put " + std::string(tag.toString().c_str()) + ": " + status.text());
    }
}

DcmItem& AddItem(DcmItem& parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    // Position -2 appends a new item at the end of the sequence, creating the sequence if needed,
    // so each call adds an item rather than reusing one.
    if (parent.findOrCreateSequenceItem(sequence, item, -2).bad() || item == nullptr) {
        throw std::runtime_error("cannot add an item to " + std::string(sequence.toString().c_str()));
    }
    return *item;
}

// The most digits that fit a decimal string.
std::string Decimal(double value)
{
    // Tries precision 15 down to 1 and keeps the first text of at most 16 characters: 1/3 at
    // precision 15 is "0.333333333333333" (17 characters), so precision 14 gives
    // "0.33333333333333".
    for (int digits = 15; digits > 0; --digits) {
        std::ostringstream text;
        text.precision(digits);
        text << value;
        if (text.str().size() <= kDecimalStringLength) {
            return text.str();
        }
    }
    throw std::runtime_error("cannot write " + std::to_string(value) + " as a decimal string");
}

std::string Integer(std::size_t value)
{
    return std::to_string(value);
}

std::string Uid()
{
    // A DICOM UID holds at most 64 characters, which fits in the 100-byte buffer.
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    return uid;
}

std::string DateText(const std::tm& t)
{
    char text[40];
    // tm_year counts from 1900 and tm_mon from 0, so both are offset to give a YYYYMMDD text.
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

std::string TimeText(const std::tm& t)
{
    char text[40];
    std::snprintf(text, sizeof text, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string PositionText(const Position& p)
{
    // Backslashes separate the values of a multi-valued DICOM attribute, giving "x\y\z".
    return Decimal(p.x) + "\\" + Decimal(p.y) + "\\" + Decimal(p.z);
}

Position Minus(const Position& a, const Position& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

double Dot(const Position& a, const Position& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double Length(const Position& a)
{
    return std::sqrt(Dot(a, a));
}

// Channel numbers in messages are 1-based, as they are in the plan.
void CheckChannel(const PlanChannel& channel, std::size_t number)
{
    if (channel.dwellPositionsMm.size() != channel.dwellSeconds.size()) {
        throw std::runtime_error("channel " + Integer(number) + " has " + Integer(channel.dwellPositionsMm.size()) +
                                 " dwell positions but " + Integer(channel.dwellSeconds.size()) + " dwell times");
    }
    if (channel.dwellPositionsMm.empty()) {
        throw std::runtime_error("channel " + Integer(number) + " has no dwell position");
    }
}

double ChannelSeconds(const PlanChannel& channel)
{
    return std::accumulate(channel.dwellSeconds.begin(), channel.dwellSeconds.end(), 0.0);
}

void AddChannel(DcmItem& setup, const PlanChannel& channel, std::size_t number)
{
    // Checked before this channel's item is added; a throw abandons the whole plan because
    // saveFile is never reached.
    CheckChannel(channel, number);
    const double totalSeconds = ChannelSeconds(channel);
    DcmItem& item = AddItem(setup, DCM_ChannelSequence);
    Put(item, DCM_ChannelNumber, Integer(number));
    Put(item, DCM_ChannelTotalTime, Decimal(totalSeconds));
    Put(item, DCM_SourceMovementType, "STEPWISE");
    // Two control points per dwell, so three dwells give 6 points with indices 0 to 5.
    Put(item, DCM_NumberOfControlPoints, Integer(2 * channel.dwellPositionsMm.size()));
    Put(item, DCM_ReferencedSourceNumber, "1");
    // Equals the last control point's cumulative weight, so the weights end at the channel's total
    // seconds.
    Put(item, DCM_FinalCumulativeTimeWeight, Decimal(totalSeconds));

    // Each dwell is two control points at one position; the weight counts seconds and the
    // relative position the distance from the distal end.
    const Position& distal = channel.dwellPositionsMm.front();
    // Example: dwells of 5 s at the distal end and 3 s at 5 mm from it give weights 0, 5, 5, 8 and
    // relative positions 0, 0, 5, 5.
    double weight = 0.0;
    std::size_t index = 0;
    for (std::size_t i = 0; i < channel.dwellPositionsMm.size(); ++i) {
        const Position& position = channel.dwellPositionsMm[i];
        const std::string relative = Decimal(Length(Minus(position, distal)));
        for (int end = 0; end < 2; ++end) {
            // The first point of a pair carries the weight before the dwell, the second the weight
            // after it.
            if (end == 1) {
                weight += channel.dwellSeconds[i];
            }
            DcmItem& controlPoint = AddItem(item, DCM_BrachyControlPointSequence);
            Put(controlPoint, DCM_ControlPointIndex, Integer(index++));
            Put(controlPoint, DCM_ControlPointRelativePosition, relative);
            Put(controlPoint, DCM_ControlPoint3DPosition, PositionText(position));
            Put(controlPoint, DCM_CumulativeTimeWeight, Decimal(weight));
        }
    }
}

// Succeeds when the text begins with a readable number, leading whitespace skipped; empty text is
// rejected.
bool IsNumber(const std::string& text, double& value)
{
    std::istringstream in(text);
    in >> value;
    return !text.empty() && !in.fail();
}

std::vector<std::string> SplitRow(const std::string& line)
{
    // Starting with one empty field means a line without commas gives one field, "1,,2" gives
    // three, and a trailing comma gives an empty last field.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

// Returns the first node within the tolerance, by linear search; what names the axis, "along" or
// "away", in the error message.
std::size_t NodeIndex(const std::vector<double>& nodes, double value, const char* what)
{
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (std::abs(nodes[i] - value) < kNodeToleranceCm) {
            return i;
        }
    }
    std::ostringstream text;
    text << what << " " << value << " cm is not a node of the along-away table";
    throw std::runtime_error(text.str());
}

}  // namespace

void WriteBrachyPlan(const PlanContent& plan, const std::string& path)
{
    DcmFileFormat file;
    DcmDataset& d = *file.getDataset();
    Put(d, DCM_SOPClassUID, UID_RTPlanStorage);
    Put(d, DCM_SOPInstanceUID, Uid());
    Put(d, DCM_StudyInstanceUID, Uid());
    Put(d, DCM_SeriesInstanceUID, Uid());
    Put(d, DCM_FrameOfReferenceUID, Uid());
    Put(d, DCM_Modality, "RTPLAN");
    Put(d, DCM_PatientName, plan.patientName);
    Put(d, DCM_PatientID, plan.patientId);
    Put(d, DCM_RTPlanLabel, plan.planLabel);
    Put(d, DCM_RTPlanDate, plan.planDate);
    Put(d, DCM_RTPlanTime, plan.planTime);
    Put(d, DCM_RTPlanGeometry, "PATIENT");

    // Dose reference numbers start at 1 in point order.
    for (std::size_t j = 0; j < plan.points.size(); ++j) {
        DcmItem& reference = AddItem(d, DCM_DoseReferenceSequence);
        Put(reference, DCM_DoseReferenceNumber, Integer(j + 1));
        Put(reference, DCM_DoseReferenceStructureType, "COORDINATES");
        Put(reference, DCM_DoseReferencePointCoordinates, PositionText(plan.points[j].positionMm));
        Put(reference, DCM_TargetPrescriptionDose, Decimal(plan.points[j].plannedDoseGy));
    }

    DcmItem& group = AddItem(d, DCM_FractionGroupSequence);
    Put(group, DCM_FractionGroupNumber, "1");
    Put(group, DCM_NumberOfFractionsPlanned, "1");
    Put(group, DCM_NumberOfBeams, "0");
    Put(group, DCM_NumberOfBrachyApplicationSetups, "1");
    // Refers to application setup number 1, the only setup, written below.
    DcmItem& referencedSetup = AddItem(group, DCM_ReferencedBrachyApplicationSetupSequence);
    Put(referencedSetup, DCM_ReferencedBrachyApplicationSetupNumber, "1");

    Put(d, DCM_BrachyTreatmentTechnique, "INTRACAVITARY");
    Put(d, DCM_BrachyTreatmentType, "HDR");
    Put(AddItem(d, DCM_TreatmentMachineSequence), DCM_TreatmentMachineName, "Afterloader");

    DcmItem& source = AddItem(d, DCM_SourceSequence);
    Put(source, DCM_SourceNumber, "1");
    Put(source, DCM_SourceType, "LINE");
    Put(source, DCM_SourceIsotopeName, plan.isotope);
    Put(source, DCM_SourceStrengthUnits, "AIR_KERMA_RATE");
    Put(source, DCM_ReferenceAirKermaRate, Decimal(plan.airKermaStrengthU));
    Put(source, DCM_SourceStrengthReferenceDate, DateText(plan.sourceReference));
    Put(source, DCM_SourceStrengthReferenceTime, TimeText(plan.sourceReference));

    DcmItem& setup = AddItem(d, DCM_ApplicationSetupSequence);
    Put(setup, DCM_ApplicationSetupType, "FLEXIBLE");
    Put(setup, DCM_ApplicationSetupNumber, "1");
    // What the channels deliver at 1 m, in microgray: strength times the whole time in hours.
    double totalSeconds = 0.0;
    for (const PlanChannel& channel : plan.channels) {
        totalSeconds += ChannelSeconds(channel);
    }
    // U is µGy m² per hour, so, for example, 40800 U over 300 s gives 40800 × 300 / 3600 = 3400
    // µGy.
    Put(setup, DCM_TotalReferenceAirKerma, Decimal(plan.airKermaStrengthU * totalSeconds / kSecondsPerHour));
    for (std::size_t c = 0; c < plan.channels.size(); ++c) {
        AddChannel(setup, plan.channels[c], c + 1);
    }

    // The file is written only here, so an exception thrown earlier creates nothing at path.
    const OFCondition status = file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
    if (status.bad()) {
        throw std::runtime_error("cannot write " + path + ": " + status.text());
    }
}

ConsensusTable ReadConsensusTable(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    ConsensusTable table;
    std::string line;
    if (!std::getline(in, line)) {
        throw std::runtime_error(path + " is empty");
    }
    const std::vector<std::string> header = SplitRow(line);
    // The first header field is the corner cell and is skipped; the rest become the column nodes.
    for (std::size_t j = 1; j < header.size(); ++j) {
        double value = 0.0;
        if (!IsNumber(header[j], value)) {
            throw std::runtime_error(path + ": column " + Integer(j + 1) + " of the first row is not a number");
        }
        table.columns.push_back(value);
    }
    std::size_t lineNumber = 1;
    while (std::getline(in, line)) {
        ++lineNumber;
        // Blank lines, including a lone carriage return, are skipped rather than rejected.
        if (line.empty() || line == "\r") {
            continue;
        }
        const std::vector<std::string> fields = SplitRow(line);
        // Every row needs the header's field count, so each row has exactly one value per column.
        if (fields.size() != header.size()) {
            throw std::runtime_error(path + ": line " + Integer(lineNumber) + " has " + Integer(fields.size()) +
                                     " fields, the first row " + Integer(header.size()));
        }
        std::vector<double> row;
        for (std::size_t j = 0; j < fields.size(); ++j) {
            double value = 0.0;
            if (!IsNumber(fields[j], value)) {
                throw std::runtime_error(path + ": line " + Integer(lineNumber) + ", field " + Integer(j + 1) +
                                         " is not a number");
            }
            row.push_back(value);
        }
        // The first field is the row's node, and the remaining fields line up with columns.
        table.rows.push_back(row.front());
        table.values.emplace_back(row.begin() + 1, row.end());
    }
    // A header with only the corner cell, or no data rows, is rejected, so every lookup has at
    // least one node on each axis.
    if (table.columns.empty() || table.rows.empty()) {
        throw std::runtime_error(path + " holds no table");
    }
    return table;
}

double AlongAwayDoseRate(const ConsensusTable& alongAway, double zCm, double yCm)
{
    // Both offsets must hit nodes exactly within tolerance; the result is values[row][column].
    const std::size_t row = NodeIndex(alongAway.rows, zCm, "along");
    const std::size_t column = NodeIndex(alongAway.columns, yCm, "away");
    return alongAway.values[row][column];
}

double AlongAwayDoseGy(const ConsensusTable& alongAway, double airKermaStrengthU,
                       const std::vector<PlanChannel>& channels, Position pointMm)
{
    double doseCGy = 0.0;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const PlanChannel& channel = channels[c];
        CheckChannel(channel, c + 1);
        const std::vector<Position>& positions = channel.dwellPositionsMm;
        // A single dwell gives no direction, and two distinct points are needed to define the
        // source axis.
        if (positions.size() < 2) {
            throw std::runtime_error("channel " + Integer(c + 1) + " needs two positions to give the source axis");
        }
        // The tip points from the proximal end toward the distal end.
        Position tip = Minus(positions.front(), positions.back());
        const double spanMm = Length(tip);
        // Normalised so that dot products with the tip give distances in mm along the axis.
        tip = {tip.x / spanMm, tip.y / spanMm, tip.z / spanMm};
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const Position offset = Minus(positions[i], positions.front());
            const double along = Dot(offset, tip);
            // Perpendicular distance of the dwell from the axis through the distal end, by
            // Pythagoras; max guards against a slightly negative value from rounding.
            if (std::sqrt(std::max(0.0, Dot(offset, offset) - along * along)) > kStraightToleranceMm) {
                throw std::runtime_error("channel " + Integer(c + 1) + " is not straight");
            }
            const Position toPoint = Minus(pointMm, positions[i]);
            const double zMm = Dot(toPoint, tip);
            // For a point 20 mm along the tip and 10 mm off the axis, z = 2 cm and y = 1 cm go to
            // the table lookup.
            const double yMm = std::sqrt(std::max(0.0, Dot(toPoint, toPoint) - zMm * zMm));
            const double rate = AlongAwayDoseRate(alongAway, zMm / kMmPerCm, yMm / kMmPerCm);
            // cGy per hour per U times U times hours gives cGy: 40000 U at rate 1.0 for 36 s adds
            // 40000 × 36 / 3600 = 400 cGy.
            doseCGy += airKermaStrengthU * rate * channel.dwellSeconds[i] / kSecondsPerHour;
        }
    }
    return doseCGy / kCGyPerGy;
}

}  // namespace planwriter
