#include "app/CorvaneReport.h"

#include "CorvaneVersion.h"

#include "app/Corvane.h"
#include "app/FitText.h"
#include "app/LibHaruCreator.h"
#include "app/Utilities.h"
#include "update/WholeFile.h"

#include <hpdf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kPageMargin = 36;
// The signature block sits this far above the bottom margin: just over the footer band.
const int kSignatureRise = 60;
const int kSignatureLineLength = 200;
// What a report's temporary file is named for (see WholeFile).
const char* const kReportKind = "report";

using Table = std::vector<std::vector<std::string>>;

// The check source as the report would describe it: every stored field.
bool SameCheckSource(const UserSource& a, const UserSource& b)
{
    return a.id == b.id && a.isotope == b.isotope && a.airKermaStrength == b.airKermaStrength &&
           DateTimeString(a.referenceDateTime) == DateTimeString(b.referenceDateTime) &&
           a.sourceModelLabel == b.sourceModelLabel;
}

// Frees the document on every path out of PrintPDF.
class DocumentOwner {
public:
    explicit DocumentOwner(HPDF_Doc document) : document(document) {}
    ~DocumentOwner() { HPDF_Free(document); }
    DocumentOwner(const DocumentOwner&) = delete;
    DocumentOwner& operator=(const DocumentOwner&) = delete;

    HPDF_Doc document;
};

// Direction and invisible formatting characters in UTF-8: U+200B-U+200F, U+202A-U+202E,
// U+2060-U+2064, U+2066-U+2069 and U+FEFF. A file browser obeys them, so a name holding
// U+202E can show "...fdp.exe" as "...exe.pdf".
bool IsHiddenFormatCharacter(const std::string& text, std::size_t at)
{
    if (text.size() - at < 3) {
        return false;
    }
    const auto b0 = static_cast<unsigned char>(text[at]);
    const auto b1 = static_cast<unsigned char>(text[at + 1]);
    const auto b2 = static_cast<unsigned char>(text[at + 2]);
    if (b0 == 0xEF) {
        return b1 == 0xBB && b2 == 0xBF;
    }
    if (b0 != 0xE2) {
        return false;
    }
    return (b1 == 0x80 && ((b2 >= 0x8B && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE))) ||
           (b1 == 0x81 && ((b2 >= 0xA0 && b2 <= 0xA4) || (b2 >= 0xA6 && b2 <= 0xA9)));
}

// The patient text and the plan label come from the plan file: nothing in them may name
// another folder, make a name the file system cannot hold, or make the name show as another.
std::string FileNamePart(const std::string& text)
{
    std::string part;
    part.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHiddenFormatCharacter(text, i)) {
            i += 2;
            continue;
        }
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        part += byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr ? '_' : c;
    }
    return part;
}

// The text in at most maxBytes bytes, by the rule that shortens every text that does not
// fit: marked with "...", keeping its last keepTail bytes when they fit.
std::string ShortenBytes(const std::string& text, std::size_t maxBytes, std::size_t keepTail)
{
    return FitTextToWidth(text, static_cast<double>(maxBytes), keepTail,
                          [](const std::string& piece) { return static_cast<double>(piece.size()); });
}

// "<patient> - <label> Calculation.pdf", or for a later copy of the same name
// "<patient> - <label> Calculation (<copy>).pdf", its patient and label parts shortened so that
// the name fits the file system's 255 bytes; the patient part keeps its ID (the last idBytes
// bytes of the patient text), so that the reports of two patients stay apart.
std::string ReportFileName(const std::string& patient, std::size_t idBytes, const std::string& label, int copy)
{
    const std::string separator = " - ";
    const std::string ending = " Calculation" + (copy > 1 ? " (" + std::to_string(copy) + ")" : "") + ".pdf";
    const std::size_t maxNameBytes = 255;
    const std::size_t room = maxNameBytes - separator.size() - ending.size();
    const std::string idPart = FileNamePart(patient.substr(patient.size() - idBytes));
    std::string patientPart = FileNamePart(patient.substr(0, patient.size() - idBytes)) + idPart;
    idBytes = idPart.size();
    std::string labelPart = FileNamePart(label);
    if (patientPart.size() + labelPart.size() > room) {
        // The label gives way to the patient text down to a third of the room.
        const std::size_t labelRoom = std::max(patientPart.size() < room ? room - patientPart.size() : 0, room / 3);
        labelPart = ShortenBytes(labelPart, labelRoom, 0);
        patientPart = ShortenBytes(patientPart, room - labelPart.size(), idBytes);
    }
    return patientPart + separator + labelPart + ending;
}

// The report as libharu renders it, whole, in memory.
std::string RenderedReport(HPDF_Doc pdf)
{
    HPDF_SaveToStream(pdf);
    ThrowIfLibHaruError(pdf);
    std::string bytes(HPDF_GetStreamSize(pdf), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    const HPDF_STATUS status = HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
    ThrowIfLibHaruError(pdf);
    if ((status != HPDF_OK && status != HPDF_STREAM_EOF) || size != bytes.size()) {
        throw std::runtime_error(LibHaruErrorText(status, 0));
    }
    return bytes;
}

// The failure of a step of writing the report: libharu's code for that step with the system's
// error number, then the report's full path and the reason.
std::runtime_error CannotWrite(unsigned long code, const WholeFile& file, const std::string& errorText)
{
    return std::runtime_error(LibHaruErrorText(code, static_cast<unsigned long>(file.ErrorNumber())) + ": " +
                              errorText);
}

// The most copies of one report name that are tried before printing gives up.
const int kMostReportCopies = 10000;

// Writes the report whole under a temporary name in the report folder, then gives it the first
// free name of nameFor(1), nameFor(2), ... Placing never replaces a file, so neither an earlier
// report nor one that another print places at the same moment is lost. On any failure nothing
// is left, neither under a report's name nor under the temporary one.
std::string WriteReport(const std::string& bytes, const std::function<std::string(int)>& nameFor)
{
    WholeFile file;
    std::string errorText;
    if (!file.Open(nameFor(1), kReportKind, errorText, WholeFile::Mode::ofNewFile)) {
        throw CannotWrite(HPDF_FILE_OPEN_ERROR, file, errorText);
    }
    if (!file.Write(bytes.data(), bytes.size(), errorText) || !file.Finish(errorText)) {
        throw CannotWrite(HPDF_FILE_IO_ERROR, file, errorText);
    }
    for (int copy = 1; copy <= kMostReportCopies; ++copy) {
        const std::string name = nameFor(copy);
        switch (file.PlaceNew(name, errorText)) {
        case WholeFile::Placed::placed:
            return name;
        case WholeFile::Placed::failed:
            throw std::runtime_error("Error: " + errorText);
        case WholeFile::Placed::taken:
            break;
        }
    }
    throw std::runtime_error("Error: cannot write the report: \"" + FullPath(nameFor(1)) + "\" and " +
                             std::to_string(kMostReportCopies - 1) + " numbered copies of it exist");
}

// The report's note on the points that Remove Point took out of this check.
std::vector<std::string> RemovedPointLines(const std::vector<std::pair<std::string, std::string>>& removed)
{
    if (removed.empty()) {
        return {};
    }
    std::vector<std::string> lines{"Dose points removed from this check since the plan was opened (not calculated):"};
    for (const auto& [label, plannedDose] : removed) {
        lines.push_back(label + ", Plan Dose " + plannedDose + " cGy");
    }
    return lines;
}

std::string ChannelCount(const kyros::BrachyApplicator& applicator)
{
    return std::to_string(applicator.channels.size());
}

struct Dwell {
    std::size_t point;  // the control point that closes the dwell
    double timeS;
};

// A control point whose cumulative weight rises over the previous one closes a dwell at its
// position with that step's share of the channel time; a step that does not rise (a transit,
// a repeated point) is no dwell.
std::vector<Dwell> Dwells(const kyros::BrachyChannel& channel)
{
    std::vector<Dwell> dwells;
    const auto& points = channel.controlPoints;
    for (std::size_t k = 1; k < points.size(); ++k) {
        const double step = points[k].cumulativeTimeWeight - points[k - 1].cumulativeTimeWeight;
        if (step > 0.0) {
            dwells.push_back({k, step / channel.finalCumulativeTimeWeight * channel.channelTotalTime});
        }
    }
    return dwells;
}

std::string ApplicatorText(const kyros::BrachyApplicator& applicator)
{
    return std::to_string(applicator.applicationSetupNumber) + ": " + applicator.applicationSetupType;
}

Table DoseTable(const std::vector<std::pair<std::string, std::string>>& points, const Table& results,
                std::size_t rowCount)
{
    Table rows{{"ID: (X, Y, Z)", "Plan Dose", "Calc. Dose", "Diff. (%)", "Radius", "Theta (deg)"}};
    for (std::size_t i = 0; i < rowCount; ++i) {
        std::vector<std::string> row{points[i].first, points[i].second};
        row.insert(row.end(), results[i].begin(), results[i].end());
        rows.push_back(std::move(row));
    }
    return rows;
}

Table ApplicatorTable(const std::vector<kyros::BrachyApplicator>& applicators)
{
    Table rows{{"ID: Type", "Channels", "Dwells", "Total Time (s)"}};
    for (const auto& applicator : applicators) {
        std::size_t dwells = 0;
        double totalTimeS = 0.0;
        for (const auto& channel : applicator.channels) {
            dwells += Dwells(channel).size();
            totalTimeS += channel.channelTotalTime;
        }
        rows.push_back({ApplicatorText(applicator), ChannelCount(applicator), std::to_string(dwells),
                        FixedNumberString(totalTimeS, 2)});
    }
    return rows;
}

Table ChannelTable(const kyros::BrachyApplicator& applicator)
{
    Table rows{{"Channel", "Dwell", "Dwell Position (X, Y, Z)", "Dwell Time (s)"}};
    for (const auto& channel : applicator.channels) {
        const std::vector<Dwell> dwells = Dwells(channel);
        for (std::size_t d = 0; d < dwells.size(); ++d) {
            const auto& position = channel.controlPoints[dwells[d].point].position;
            const double dwellTimeS = dwells[d].timeS;
            rows.push_back({std::to_string(channel.channelNumber), std::to_string(d + 1),
                            "(" + FixedNumberString(position.x, 2) + ", " + FixedNumberString(position.y, 2) +
                                ", " + FixedNumberString(position.z, 2) + ")",
                            std::isfinite(dwellTimeS) ? FixedNumberString(dwellTimeS, 2) : "NA"});
        }
    }
    return rows;
}

// A section heading of the first page: the move above it, the heading in 10-point bold, and the
// section's content to follow 8 points lower in 9-point regular.
void AddHeading(LibHaruCreator& writer, int moveAbove, const std::string& heading)
{
    writer.MoveY(moveAbove);
    writer.SetFont(10, true);
    writer.AddText(heading, false);
    writer.MoveY(-8);
    writer.SetFont(9, false);
}

}  // namespace

void Corvane::RemoveCutOffReports() const
{
    RemoveCutOffWrites(reportPath, kReportKind);
}

void error_handler(unsigned long /*error*/, unsigned long /*detail*/, void* /*userData*/)
{
    // libharu has already recorded error and detail on the document; see the header.
}

std::string Corvane::PrintPDF(int index)
{
    const std::vector<std::string> planLabels = GetPlanFields();
    const std::vector<std::string> planValues = GetPlanInfo();
    std::vector<std::string> sourceLabels = GetSourceFields();
    std::vector<std::string> sourceValues = GetSourceInfo(index);
    const auto points = GetDosePoints();
    const Table results = GetCalculationResults();

    RequirePlan();
    if (points.empty()) {
        throw std::runtime_error("Error: No dose point data (load plan first)");
    }
    if (results.empty()) {
        throw std::runtime_error("Error: No dose calculation data (calculate dose first)");
    }
    // Results kept from the check of an earlier plan, or of a check that stopped part way,
    // must not be printed beside this plan's points.
    const std::size_t rowCount = doseDifferences.size();
    if (rowCount != points.size() || results.size() != points.size() || checkedPlanSerial != planSerial) {
        throw std::runtime_error(
            "Error: Dose calculation data does not match the dose points (calculate dose again)");
    }
    if (!SameCheckSource(GetUserSource(index), checkedSource)) {
        throw std::runtime_error(
            "Error: Dose calculation data does not match the selected check source (calculate dose again)");
    }

    // The decay is the same for every point of one check.
    const kyros::BrachyDoseTG43::CalcStats& decay = calcStats.front();
    sourceLabels.push_back("Treatment Strength");
    sourceValues.push_back(FixedNumberString(decay.decayedAirKermaStrength, 2) + " U (" +
                           FixedNumberString(decay.elapsedTime, 2) + " " + decay.elapsedTimeUnits +
                           " from reference date)");

    HPDF_Doc pdf = HPDF_New(error_handler, nullptr);
    if (pdf == nullptr) {
        throw std::runtime_error("Error: cannot create PdfDoc object");
    }
    DocumentOwner owner(pdf);

    LibHaruCreator writer(&pdf);
    writer.SetVersion(versionText);
    writer.SetPageMargin(kPageMargin);

    // The patient text ends in the ID, which stays whole wherever the text is shortened.
    const std::string& patientText = planValues.at(0);
    const std::size_t idBytes = PatientIdBytes(patientText, patientModule.patientID.GetValue());
    writer.SetPatient(patientText, idBytes);
    const std::string reportPath = GetReportPath();
    const std::string planLabel = generalPlanModule.rtPlanLabel.GetValue();
    const auto fileNameFor = [&](int copy) {
        return reportPath + "/" + ReportFileName(patientText, idBytes, planLabel, copy);
    };

    writer.AddPage();
    writer.SetFont(14, true);
    writer.AddText(std::string(CORVANE_PRODUCT_NAME) + " Calculation", true);

    writer.MoveY(-10);
    writer.SetFont(9, false);
    std::vector<std::string> shownPlanValues = planValues;
    shownPlanValues[0] = writer.FitText(patientText, writer.ValueRoom(planLabels), idBytes);
    writer.AddFieldValueList(planLabels, shownPlanValues);

    AddHeading(writer, -10, "Check Source");
    writer.AddFieldValueList(sourceLabels, sourceValues);

    AddHeading(writer, -10, "Dose Point(s)");
    writer.AddTable(DoseTable(points, results, rowCount));
    writer.MoveY(-4);
    writer.AddText("All positions are in mm, radius in cm, doses in cGy; pass/fail threshold is " +
                       FixedNumberString(GetPassFailThreshold(), 2) + "%.",
                   false);
    for (const std::string& line : RemovedPointLines(GetRemovedPoints())) {
        writer.AddText(writer.FitText(line, writer.TextRoom()), false);
    }

    AddHeading(writer, -20, "Applicator Information");
    writer.AddTable(ApplicatorTable(plan.applicators));

    // The signature block stands at the foot of a page, on the next one when the cursor is
    // already below it.
    const int signatureY = static_cast<int>(writer.GetPageMargin() + kSignatureRise);
    if (static_cast<float>(signatureY) > writer.GetY()) {
        writer.AddFooter();
        writer.AddPage();
    }
    writer.SetY(signatureY);
    writer.AddFieldValueList({"Calculated By", "Reviewed By"}, kSignatureLineLength);

    writer.AddFooter();
    writer.AddPage();
    writer.SetFont(10, true);
    writer.AddText("Applicator Channels", false);
    writer.MoveY(-12);
    for (const auto& applicator : plan.applicators) {
        writer.SetFont(9, true);
        // A type too long for the line gives way to the channel count.
        const std::string count = " (" + ChannelCount(applicator) + " channels)";
        writer.AddText(writer.FitText(ApplicatorText(applicator) + count, writer.TextRoom(), count.size()), false);
        writer.MoveY(-8);
        writer.SetFont(9, false);
        writer.AddTable(ChannelTable(applicator));
    }
    writer.AddFooter();
    writer.FinishFooters();

    return FullPath(WriteReport(RenderedReport(pdf), fileNameFor));
}
