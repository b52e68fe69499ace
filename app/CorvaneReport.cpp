#include "app/CorvaneReport.h"

#include "CorvaneVersion.h"

#include "app/Corvane.h"
#include "app/LibHaruCreator.h"
#include "app/Utilities.h"

#include <hpdf.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kPageMargin = 36;
// The signature block sits this far above the bottom margin: just over the footer band.
const int kSignatureRise = 60;
const int kSignatureLineLength = 200;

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

// The patient text and the plan label come from the plan file: nothing in them may name
// another folder or make a name the file system cannot hold.
std::string FileNamePart(std::string text)
{
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr) {
            c = '_';
        }
    }
    return text;
}

std::string ChannelCount(const kyros::BrachyApplicator& applicator)
{
    return std::to_string(applicator.channels.size());
}

// A channel's control points come in pairs, one pair per dwell; a trailing odd point is
// no dwell.
std::size_t DwellCount(const kyros::BrachyChannel& channel)
{
    return channel.controlPoints.size() / 2;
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
            dwells += DwellCount(channel);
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
        const auto& points = channel.controlPoints;
        for (std::size_t k = 1; k < points.size(); k += 2) {
            const auto& position = points[k].position;
            // The pair's share of the channel's cumulative time weight, in seconds.
            const double dwellTimeS = (points[k].cumulativeTimeWeight - points[k - 1].cumulativeTimeWeight) /
                                      channel.finalCumulativeTimeWeight * channel.channelTotalTime;
            rows.push_back({std::to_string(channel.channelNumber), std::to_string((k - 1) / 2 + 1),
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

void error_handler(unsigned long /*error*/, unsigned long /*detail*/, void* /*userData*/)
{
    // libharu has already recorded error and detail on the document; see the header.
}

void Corvane::PrintPDF(int index)
{
    const std::vector<std::string> planLabels = GetPlanFields();
    const std::vector<std::string> planValues = GetPlanInfo();
    std::vector<std::string> sourceLabels = GetSourceFields();
    std::vector<std::string> sourceValues = GetSourceInfo(index);
    const auto points = GetDosePoints();
    const Table results = GetCalculationResults();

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

    const std::string fileName = GetReportPath() + "/" + FileNamePart(planValues.at(0)) + " - " +
                                 FileNamePart(generalPlanModule.rtPlanLabel.GetValue()) + " Calculation.pdf";

    writer.AddPage();
    writer.SetFont(14, true);
    writer.AddText(std::string(CORVANE_PRODUCT_NAME) + " Calculation", true);

    writer.MoveY(-10);
    writer.SetFont(9, false);
    writer.AddFieldValueList(planLabels, planValues);

    AddHeading(writer, -10, "Check Source");
    writer.AddFieldValueList(sourceLabels, sourceValues);

    AddHeading(writer, -10, "Dose Point(s)");
    writer.AddTable(DoseTable(points, results, rowCount));
    writer.MoveY(-4);
    writer.AddText("All positions are in mm, radius in cm, doses in cGy; pass/fail threshold is " +
                       FixedNumberString(GetPassFailThreshold(), 2) + "%.",
                   false);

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
        writer.AddText(ApplicatorText(applicator) + " (" + ChannelCount(applicator) + " channels)", false);
        writer.MoveY(-8);
        writer.SetFont(9, false);
        writer.AddTable(ChannelTable(applicator));
    }
    writer.AddFooter();

    HPDF_SaveToFile(pdf, fileName.c_str());
    if (HPDF_GetError(pdf) != HPDF_OK && HPDF_GetError(pdf) != HPDF_FILE_OPEN_ERROR) {
        // The file was opened and is incomplete: a truncated report must not look like a report.
        std::remove(fileName.c_str());
    }
    ThrowIfLibHaruError(pdf);
}
