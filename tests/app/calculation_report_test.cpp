#include "app/Corvane.h"
#include "app/CorvaneReport.h"
#include "app/LibHaruCreator.h"
#include "kyros/TextEncoding.h"

#include "tests/app/PlanCheckFixture.h"
#include "tests/support/CalendarRecord.h"
#include "tests/support/PdfReadBack.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

#include <hpdf.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using corvane_test::PdfContent;
using corvane_test::PdfLayoutText;
using corvane_test::PdfLine;
using corvane_test::PdfPageContent;
using corvane_test::PdfTextRun;
using corvane_test::PdfWords;

const double kTolerance = 1e-3;

kyros::BrachyControlPoint ControlPoint(double x, double y, double z, double weight)
{
    kyros::BrachyControlPoint point;
    point.position = {x, y, z};
    point.cumulativeTimeWeight = weight;
    return point;
}

kyros::BrachyChannel Channel(int number, double totalTimeS, double finalWeight,
                             std::vector<kyros::BrachyControlPoint> points)
{
    kyros::BrachyChannel channel;
    channel.channelNumber = number;
    channel.channelTotalTime = totalTimeS;
    channel.finalCumulativeTimeWeight = finalWeight;
    channel.controlPoints = std::move(points);
    return channel;
}

kyros::BrachyApplicator Applicator(int number, std::string type, std::vector<kyros::BrachyChannel> channels)
{
    kyros::BrachyApplicator applicator;
    applicator.applicationSetupNumber = number;
    applicator.applicationSetupType = std::move(type);
    applicator.channels = std::move(channels);
    return applicator;
}

kyros::ReferenceDosePoint DosePoint(int number, double x, double y, double z, double plannedGy)
{
    kyros::ReferenceDosePoint point;
    point.doseReferenceNumber = number;
    point.position = {x, y, z};
    point.targetPrescriptionDose = plannedGy;
    return point;
}

kyros::BrachyDoseTG43::CalcStats Result(double doseCGy, double radiusCm, double thetaDeg)
{
    kyros::BrachyDoseTG43::CalcStats stats;
    stats.dose = doseCGy;
    stats.meanDistance = radiusCm;
    stats.meanAngle = thetaDeg;
    stats.nuclide = "Ir-192";
    stats.halfLife = 73.83;
    stats.halfLifeUnits = "days";
    stats.elapsedTime = 3;
    stats.elapsedTimeUnits = "days";
    stats.decayFactor = 0.9722;
    stats.decayedAirKermaStrength = 4.5;
    return stats;
}

const PdfTextRun* FindRun(const PdfPageContent& page, const std::string& text)
{
    const auto found = std::find_if(page.texts.begin(), page.texts.end(),
                                    [&](const PdfTextRun& run) { return run.text == text; });
    return found == page.texts.end() ? nullptr : &*found;
}

// The text run, which must be on the page.
const PdfTextRun& TextRun(const PdfPageContent& page, const std::string& text)
{
    const PdfTextRun* run = FindRun(page, text);
    if (run == nullptr) {
        throw std::runtime_error("no text run \"" + text + "\" on the page");
    }
    return *run;
}

int CountRuns(const PdfPageContent& page, const std::string& text)
{
    return static_cast<int>(std::count_if(page.texts.begin(), page.texts.end(),
                                          [&](const PdfTextRun& run) { return run.text == text; }));
}

int CountLines(const PdfPageContent& page, double x1, double y1, double x2, double y2)
{
    return static_cast<int>(std::count_if(page.lines.begin(), page.lines.end(), [&](const PdfLine& line) {
        return std::fabs(line.x1 - x1) < kTolerance && std::fabs(line.y1 - y1) < kTolerance &&
               std::fabs(line.x2 - x2) < kTolerance && std::fabs(line.y2 - y2) < kTolerance;
    }));
}

// The cells of the table rows on a page, read back as rows of text runs that share a baseline,
// left to right, for the runs that start at or right of x = 40 (the cells of a 36-point margin).
std::vector<std::vector<std::string>> TableRows(const PdfPageContent& page, double fromY, double toY)
{
    std::vector<const PdfTextRun*> runs;
    for (const auto& run : page.texts) {
        if (run.y <= fromY && run.y >= toY && run.x >= 40 - kTolerance) {
            runs.push_back(&run);
        }
    }
    std::stable_sort(runs.begin(), runs.end(), [](const PdfTextRun* a, const PdfTextRun* b) {
        return a->y != b->y ? a->y > b->y : a->x < b->x;
    });
    std::vector<std::vector<std::string>> rows;
    double baseline = std::numeric_limits<double>::quiet_NaN();
    for (const PdfTextRun* run : runs) {
        if (!(run->y == baseline)) {
            rows.emplace_back();
            baseline = run->y;
        }
        rows.back().push_back(run->text);
    }
    return rows;
}

// Exactly one footer on the page: the rule at 46 across the writing area, the version text at
// the left and the print time ending at the right margin, both on the baseline 36.
std::string ExpectOneFooter(const PdfPageContent& page)
{
    EXPECT_EQ(CountLines(page, 36, 46, 576, 46), 1);
    EXPECT_EQ(CountRuns(page, "Corvane v1.0.3"), 1);
    const PdfTextRun& version = TextRun(page, "Corvane v1.0.3");
    EXPECT_NEAR(version.x, 36, kTolerance);
    EXPECT_NEAR(version.y, 36, kTolerance);
    std::string printed;
    int printedCount = 0;
    for (const auto& run : page.texts) {
        if (run.text.rfind("Printed: ", 0) == 0) {
            ++printedCount;
            printed = run.text;
            EXPECT_NEAR(run.y, 36, kTolerance);
        }
    }
    EXPECT_EQ(printedCount, 1);
    EXPECT_TRUE(std::regex_match(printed, std::regex("Printed: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                                     "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")))
        << printed;
    return printed;
}

// The runs of a footer: the version, the print time, the patient text and the page number.
const std::size_t kFooterRuns = 4;

// The patient text of every page's footer, after checking that page N of M shows "Page N of M"
// at the right of the footer's second line, the patient text at its left, and that no two words
// of the footer meet.
std::vector<std::string> FooterPatients(const std::string& report)
{
    const auto pages = PdfContent(report);
    const auto words = PdfWords(report);
    EXPECT_EQ(words.size(), pages.size());
    std::vector<std::string> patients;
    for (std::size_t p = 0; p < pages.size() && p < words.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const std::string number = "Page " + std::to_string(p + 1) + " of " + std::to_string(pages.size());
        EXPECT_EQ(std::count_if(pages[p].texts.begin(), pages[p].texts.end(),
                                [](const PdfTextRun& run) { return run.text.rfind("Page ", 0) == 0; }),
                  1);
        const PdfTextRun* numberRun = FindRun(pages[p], number);
        if (numberRun == nullptr) {
            ADD_FAILURE() << "no \"" << number << "\"";
            patients.emplace_back();
            continue;
        }
        EXPECT_LT(numberRun->y, 36) << "below the version and the print time";
        std::vector<std::string> lineStarts;
        for (const auto& run : pages[p].texts) {
            if (run.y == numberRun->y && std::fabs(run.x - 36) < kTolerance) {
                lineStarts.push_back(run.text);
            }
        }
        EXPECT_EQ(lineStarts.size(), 1u);
        patients.push_back(lineStarts.empty() ? "" : lineStarts[0]);
        std::vector<corvane_test::PdfWord> footer;
        std::copy_if(words[p].words.begin(), words[p].words.end(), std::back_inserter(footer),
                     [](const corvane_test::PdfWord& word) { return word.yBottom < 46; });
        EXPECT_EQ(corvane_test::OverlappingWords(footer), std::vector<std::string>{});
    }
    return patients;
}

// A program folder of its own (the working directory) with the data file of one source
// model, a report folder and one check source of that model.
class CalculationReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories("Reports");
        model.preferencesFile = "Preferences.ini";
        model.AddUserSource(
            plan_check_test::CheckSource(40712.3456, corvane_test::CalendarRecord(2026, 12, 14, 9, 5, 3)));
        model.SetReportPath("./Reports");
        model.SetPassFailThreshold(5.0);
    }

    // A checked plan with three applicators: two channels with dwells (one of them closing
    // with an odd control point that still rises), a channel of one control point, and no channels.
    void LoadCheckedPlan()
    {
        model.patientModule.patientName.value = "DOE^JANE";
        model.patientModule.patientID.value = "12345";
        model.generalPlanModule.rtPlanLabel.value = "Cervix 1";
        model.plan.treatmentMachineName = "HDR1";
        model.plan.brachyTreatmentTechnique = "INTRACAVITARY";
        model.plan.brachyTreatmentType = "HDR";
        kyros::BrachySource source;
        source.sourceIsotopeName = "Ir-192";
        source.sourceType = "CYLINDER";
        source.referenceAirKermaRate = 40712.345;
        source.sourceStrengthReferenceDateTime = corvane_test::CalendarRecord(2024, 2, 29, 14, 30, 5);
        model.plan.sources = {source};
        kyros::FractionGroup group;
        group.numberOfFractionsPlanned = 4;
        group.brachyApplicationSetupDoses = {7.0};
        model.plan.fractionGroups = {group};
        model.plan.applicators = {
            Applicator(1, "TANDEM",
                       {Channel(1, 100, 1.0,
                                {ControlPoint(1, 2, 3, 0), ControlPoint(1, 2, 3, 0.25),
                                 ControlPoint(1, 2, 8.126, 0.25), ControlPoint(1, 2, 8.126, 0.75),
                                 ControlPoint(1, 2, 13, 1.0)}),
                        Channel(2, 20, 20,
                                {ControlPoint(-4, 0, 0, 0), ControlPoint(-4, 0, 0, 5), ControlPoint(-4, 0, 5, 5),
                                 ControlPoint(-4.556, 0, 5, 20)})}),
            Applicator(2, "OVOID", {Channel(3, 0, 0, {ControlPoint(0, 0, 0, 0)})}),
            Applicator(3, "EMPTY", {}),
        };
        model.dosePoints = {DosePoint(1, 12.34, -5, 100, 7.0), DosePoint(2, 0, 0, 0, 6.5)};
        model.plan.referenceDosePoints = model.dosePoints;
        model.calcStats = {Result(712.3, 2.34, 45.67), Result(646.7, 1.04, 90)};
        model.doseDifferences = {1.757, -0.508};
        model.checkedSource = model.GetUserSource(0);
    }

    std::string ReportFile() const { return "Reports/DOE, JANE (12345) - Cervix 1 Calculation.pdf"; }

    std::vector<std::string> ReportFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator("Reports")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Prints the checked plan under these names into an emptied report folder.
    void PrintAs(const std::string& patientName, const std::string& patientId, const std::string& planLabel)
    {
        fs::remove_all("Reports");
        fs::create_directories("Reports");
        model.patientModule.patientName.value = patientName;
        model.patientModule.patientID.value = patientId;
        model.generalPlanModule.rtPlanLabel.value = planLabel;
        model.PrintPDF(0);
    }

    std::string PrintError() { return PrintErrorFor(0); }

    std::string PrintErrorFor(int index)
    {
        try {
            model.PrintPDF(index);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no error";
    }

    // Reads the real plan of that folder of the shared plans and adds, as check source 1, one of
    // the plan source's strength and reference time on the shipped model of the plan's source.
    // False when the plan is absent.
    bool ReadRealPlan(const std::string& folder, const std::string& modelLabel, const std::string& dataFile)
    {
        const fs::path planFile = fs::path(CORVANE_SHARED_DATA) / "plans" / folder / "RP.dcm";
        if (!fs::is_regular_file(planFile)) {
            return false;
        }
        fs::copy_file(planFile, "RP.dcm");
        SourceDataModel shipped;
        shipped.label = modelLabel;
        shipped.fileName = dataFile;
        shipped.version = "1.1";
        shipped.available = true;
        model.sourceModels.push_back(shipped);
        const fs::path shippedData = fs::path(CORVANE_SOURCE_DIR) / "resources" / "SourceData" / dataFile;
        plan_check_test::PutSourceData(model, shipped.fileName, corvane_test::ReadFileBytes(shippedData.string()));

        model.ReadPlanFile("RP.dcm");
        if (model.plan.sources.empty()) {
            ADD_FAILURE() << folder << ": the plan has no source";
            return true;
        }
        model.AddUserSource(plan_check_test::CheckSource(model.plan.sources[0].referenceAirKermaRate,
                                                         model.plan.sources[0].sourceStrengthReferenceDateTime,
                                                         modelLabel));
        return true;
    }

    Corvane model;
    plan_check_test::ProgramFolder program{model};
};

TEST_F(CalculationReportTest, FirstPageHoldsTheSummariesTablesAndSignatureBlock)
{
    LoadCheckedPlan();
    model.PrintPDF(0);
    EXPECT_EQ(ReportFolder(), std::vector<std::string>{"DOE, JANE (12345) - Cervix 1 Calculation.pdf"});

    const auto pages = PdfContent(ReportFile());
    ASSERT_EQ(pages.size(), 2u);
    const PdfPageContent& page = pages[0];
    EXPECT_EQ(page.width, 612);
    EXPECT_EQ(page.height, 792);

    // Title: 14-point bold, centred, below the top of the writing area at 756.
    const PdfTextRun& title = TextRun(page, "Corvane Calculation");
    EXPECT_EQ(title.font, "DejaVuSans-Bold,Bold");
    EXPECT_EQ(title.size, 14);
    EXPECT_NEAR(title.y, 742, kTolerance);
    const auto words = PdfWords(ReportFile());
    const auto& firstWords = words[0].words;
    const auto titleWord = std::find_if(firstWords.begin(), firstWords.end(),
                                        [](const corvane_test::PdfWord& w) { return w.text == "Calculation"; });
    ASSERT_NE(titleWord, firstWords.end());
    EXPECT_NEAR((title.x + titleWord->xMax) / 2, 306, kTolerance) << "centred on the page";

    // The plan summary, 15 points a row, after a 10-point gap.
    const std::vector<std::pair<std::string, double>> planRows = {
        {"Patient Name (ID): DOE, JANE (12345)", 723},
        {"Plan Label (Technique): Cervix 1 (INTRACAVITARY HDR)", 708},
        {"Plan Machine/Source: HDR1, Ir-192 (CYLINDER)", 693},
        {"Plan Strength (Date/Time): 40712.3 U (02/29/2024 14:30:05)", 678},
        {"Plan Prescription: 700 cGy x 4 fractions", 663},
    };
    for (const auto& [text, baseline] : planRows) {
        const PdfTextRun& run = TextRun(page, text);
        EXPECT_NEAR(run.y, baseline, kTolerance) << text;
        EXPECT_EQ(run.font, "DejaVuSans,Book") << text;
        EXPECT_EQ(run.size, 9) << text;
    }

    const PdfTextRun& checkSource = TextRun(page, "Check Source");
    EXPECT_NEAR(checkSource.y, 637, kTolerance);
    EXPECT_EQ(checkSource.font, "DejaVuSans-Bold,Bold");
    EXPECT_EQ(checkSource.size, 10);
    const std::vector<std::pair<std::string, double>> sourceRows = {
        {"Vendor/Model (Nuclide): V M (Ir-192)", 620},
        {"Dose Rate Constant (cGy/hr U): 1.109", 605},
        {"Source Length (cm): 0.36", 590},
        {"Reference Strength (Date/Time): 40712.35 U (12/14/2026 09:05:03)", 575},
        {"Treatment Strength: 4.50 U (3.00 days from reference date)", 560},
    };
    for (const auto& [text, baseline] : sourceRows) {
        EXPECT_NEAR(TextRun(page, text).y, baseline, kTolerance) << text;
    }
    // One label column for the five rows, "Treatment Strength" included.
    EXPECT_NEAR(TextRun(page, "Reference Strength (Date/Time): 40712.35 U (12/14/2026 09:05:03)").x, 36, kTolerance);

    const PdfTextRun& dosePoints = TextRun(page, "Dose Point(s)");
    EXPECT_NEAR(dosePoints.y, 534, kTolerance);
    EXPECT_EQ(dosePoints.font, "DejaVuSans-Bold,Bold");
    // The dose table: rows of 16 points from 526 down, baselines 4 above each row's bottom.
    EXPECT_EQ(TableRows(page, 514, 478),
              (std::vector<std::vector<std::string>>{
                  {"ID: (X, Y, Z)", "Plan Dose", "Calc. Dose", "Diff. (%)", "Radius", "Theta (deg)"},
                  {"1: (12.3, -5.0, 100.0)", "700.0", "712.3", "1.76", "2.3", "45.7"},
                  {"2: (0.0, 0.0, 0.0)", "650.0", "646.7", "-0.51", "1.0", "90.0"},
              }));
    EXPECT_NEAR(TextRun(page, "ID: (X, Y, Z)").y, 514, kTolerance);
    EXPECT_NEAR(TextRun(page, "2: (0.0, 0.0, 0.0)").y, 482, kTolerance);
    const PdfTextRun& note =
        TextRun(page, "All positions are in mm, radius in cm, doses in cGy; pass/fail threshold is 5.00%.");
    EXPECT_NEAR(note.y, 465, kTolerance);
    EXPECT_NEAR(note.x, 36, kTolerance);

    const PdfTextRun& applicators = TextRun(page, "Applicator Information");
    EXPECT_NEAR(applicators.y, 435, kTolerance);
    EXPECT_EQ(TableRows(page, 415, 367),
              (std::vector<std::vector<std::string>>{
                  {"ID: Type", "Channels", "Dwells", "Total Time (s)"},
                  {"1: TANDEM", "2", "5", "120.00"},
                  {"2: OVOID", "1", "0", "0.00"},
                  {"3: EMPTY", "0", "0", "0.00"},
              }));

    // The signature block at the foot of the page, just above the footer band.
    const PdfTextRun& calculated = TextRun(page, "Calculated By: ");
    const PdfTextRun& reviewed = TextRun(page, "Reviewed By: ");
    EXPECT_NEAR(calculated.y, 87, kTolerance);
    EXPECT_NEAR(reviewed.y, 72, kTolerance);
    EXPECT_EQ(calculated.font, "DejaVuSans,Book");
    EXPECT_EQ(calculated.size, 9);
    const auto ruleOf = [&](double y) {
        return std::count_if(page.lines.begin(), page.lines.end(), [&](const PdfLine& line) {
            return std::fabs(line.y1 - y) < kTolerance && std::fabs(line.y2 - y) < kTolerance &&
                   std::fabs(line.x2 - line.x1 - 200) < kTolerance;
        });
    };
    EXPECT_EQ(ruleOf(85), 1) << "a 200-point line to sign on";
    EXPECT_EQ(ruleOf(70), 1);

    const std::string printed = ExpectOneFooter(pages[0]);
    EXPECT_EQ(ExpectOneFooter(pages[1]), printed) << "the same print time on every page";
    EXPECT_EQ(FooterPatients(ReportFile()), std::vector<std::string>(2, "DOE, JANE (12345)"));
}

TEST_F(CalculationReportTest, ChannelPagesListEveryDwellNumberedPerChannel)
{
    LoadCheckedPlan();
    // A channel whose final weight is 0 has no defined dwell times.
    model.plan.applicators.push_back(
        Applicator(4, "RING", {Channel(7, 30, 0, {ControlPoint(0, 0, 0, 0), ControlPoint(0, 0, 1, 1)})}));
    model.PrintPDF(0);

    const auto pages = PdfContent(ReportFile());
    ASSERT_EQ(pages.size(), 2u);
    const PdfPageContent& page = pages[1];
    EXPECT_EQ(FindRun(pages[0], "Applicator Channels"), nullptr);
    EXPECT_EQ(FindRun(page, "Calculated By: "), nullptr);

    const PdfTextRun& heading = TextRun(page, "Applicator Channels");
    EXPECT_NEAR(heading.y, 746, kTolerance) << "the channel section starts at the top of a new page";
    EXPECT_EQ(heading.font, "DejaVuSans-Bold,Bold");
    EXPECT_EQ(heading.size, 10);

    const PdfTextRun& tandem = TextRun(page, "1: TANDEM (2 channels)");
    EXPECT_NEAR(tandem.y, 725, kTolerance);
    EXPECT_EQ(tandem.font, "DejaVuSans-Bold,Bold");
    EXPECT_EQ(tandem.size, 9);
    EXPECT_EQ(TextRun(page, "Channel").font, "DejaVuSans,Book");
    EXPECT_NEAR(TextRun(page, "Channel").y, 705, kTolerance) << "header row from 717 down to 701";
    EXPECT_EQ(TableRows(page, 705, 625),
              (std::vector<std::vector<std::string>>{
                  {"Channel", "Dwell", "Dwell Position (X, Y, Z)", "Dwell Time (s)"},
                  {"1", "1", "(1.00, 2.00, 3.00)", "25.00"},
                  {"1", "2", "(1.00, 2.00, 8.13)", "50.00"},
                  {"1", "3", "(1.00, 2.00, 13.00)", "25.00"},
                  {"2", "1", "(-4.00, 0.00, 0.00)", "5.00"},
                  {"2", "2", "(-4.56, 0.00, 5.00)", "15.00"},
              }));

    // The next applicator follows its predecessor's table with no gap.
    const PdfTextRun& ovoid = TextRun(page, "2: OVOID (1 channels)");
    EXPECT_NEAR(ovoid.y, 621 - 9, kTolerance);
    // Below each applicator's line: 8 points, then the header row with its baseline 20 points lower.
    const PdfTextRun& empty = TextRun(page, "3: EMPTY (0 channels)");
    EXPECT_NEAR(empty.y, ovoid.y - 8 - 16 - 9, kTolerance);
    EXPECT_EQ(TableRows(page, ovoid.y - 20, empty.y).size(), 1u) << "only the header";
    EXPECT_EQ(TableRows(page, empty.y - 20, empty.y - 20).size(), 1u);
    const PdfTextRun& ring = TextRun(page, "4: RING (1 channels)");
    EXPECT_NEAR(ring.y, empty.y - 8 - 16 - 9, kTolerance);
    EXPECT_EQ(TableRows(page, ring.y - 36, ring.y - 36),
              (std::vector<std::vector<std::string>>{{"7", "1", "(0.00, 0.00, 1.00)", "NA"}}));
    EXPECT_EQ(CountRuns(page, "Channel"), 4) << "one channel table per applicator";

    const auto text = PdfLayoutText(ReportFile());
    ASSERT_EQ(text.size(), 2u);
    EXPECT_NE(text[0].find("4: RING"), std::string::npos);
    EXPECT_NE(text[1].find("4: RING (1 channels)"), std::string::npos);
    ExpectOneFooter(page);
}

TEST_F(CalculationReportTest, PlanWithoutApplicatorsKeepsBothHeadingsAndTheHeaderRow)
{
    LoadCheckedPlan();
    model.plan.applicators.clear();
    model.PrintPDF(0);

    const auto pages = PdfContent(ReportFile());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(TableRows(pages[0], 415, 100),
              (std::vector<std::vector<std::string>>{{"ID: Type", "Channels", "Dwells", "Total Time (s)"}}));
    EXPECT_NEAR(TextRun(pages[0], "Calculated By: ").y, 87, kTolerance);
    // The channel page holds its heading and the footer only.
    EXPECT_NEAR(TextRun(pages[1], "Applicator Channels").y, 746, kTolerance);
    EXPECT_EQ(pages[1].texts.size(), 1 + kFooterRuns);
    ExpectOneFooter(pages[1]);
}

// The index of the one page that shows the text run, or -1.
int PageOf(const std::vector<PdfPageContent>& pages, const std::string& text)
{
    int found = -1;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        for (int count = CountRuns(pages[p], text); count > 0; --count) {
            EXPECT_EQ(found, -1) << "\"" << text << "\" more than once";
            found = static_cast<int>(p);
        }
    }
    return found;
}

TEST_F(CalculationReportTest, SignatureBlockStandsAtTheFootOfThePageWhereItFits)
{
    LoadCheckedPlan();
    model.dosePoints.resize(1);
    model.calcStats.resize(1);
    model.doseDifferences.resize(1);
    // With one dose point the applicator table's header row ends at 427, and n applicator rows
    // end at 427 - 16 n: 107 for 20 rows (the block fits below), 91 for 21 (it does not).
    for (const int applicatorCount : {20, 21}) {
        SCOPED_TRACE(std::to_string(applicatorCount) + " applicators");
        model.plan.applicators.clear();
        for (int a = 1; a <= applicatorCount; ++a) {
            model.plan.applicators.push_back(Applicator(a, "A" + std::to_string(a), {}));
        }
        const std::string report = model.PrintPDF(0);
        const auto pages = PdfContent(report);
        const bool ownPage = applicatorCount == 21;

        const std::string lastRow = std::to_string(applicatorCount) + ": A" + std::to_string(applicatorCount);
        EXPECT_NEAR(TextRun(pages[0], lastRow).y, ownPage ? 95 : 111, kTolerance);
        const int signaturePage = PageOf(pages, "Calculated By: ");
        ASSERT_EQ(signaturePage, ownPage ? 1 : 0);
        EXPECT_EQ(PageOf(pages, "Reviewed By: "), signaturePage);
        EXPECT_NEAR(TextRun(pages[signaturePage], "Calculated By: ").y, 87, kTolerance);
        EXPECT_NEAR(TextRun(pages[signaturePage], "Reviewed By: ").y, 72, kTolerance);
        if (ownPage) {
            // The block stands alone above the footer, the page above it empty.
            EXPECT_EQ(pages[signaturePage].texts.size(), 2 + kFooterRuns);
        }
        ASSERT_EQ(PageOf(pages, "Applicator Channels"), signaturePage + 1) << "the channel section follows";
        EXPECT_NEAR(TextRun(pages[signaturePage + 1], "Applicator Channels").y, 746, kTolerance);

        const std::string printed = ExpectOneFooter(pages[0]);
        for (std::size_t p = 1; p < pages.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            EXPECT_EQ(ExpectOneFooter(pages[p]), printed);
        }
        EXPECT_EQ(FooterPatients(report), std::vector<std::string>(pages.size(), "DOE, JANE (12345)"));
    }
}

TEST_F(CalculationReportTest, LongTablesRunOverPagesWithOneFooterEach)
{
    LoadCheckedPlan();
    model.dosePoints.clear();
    model.calcStats.clear();
    model.doseDifferences.clear();
    for (int i = 1; i <= 60; ++i) {
        model.dosePoints.push_back(DosePoint(i, i, 0, 0, 7.0));
        model.calcStats.push_back(Result(700 + i, 1, 90));
        model.doseDifferences.push_back(i / 7.0);
    }
    // One channel of 60 dwells of 1 s each, dwell d at z = d - 1.
    std::vector<kyros::BrachyControlPoint> points;
    for (int k = 0; k < 120; ++k) {
        points.push_back(ControlPoint(0, 0, k / 2, k / 2 + k % 2));
    }
    model.plan.applicators = {Applicator(1, "NEEDLE", {Channel(1, 60, 60, points)})};
    model.PrintPDF(0);

    const auto pages = PdfContent(ReportFile());
    ASSERT_EQ(pages.size(), 4u);
    const std::string printed = ExpectOneFooter(pages[0]);
    for (std::size_t p = 1; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        EXPECT_EQ(ExpectOneFooter(pages[p]), printed);
    }
    EXPECT_EQ(FooterPatients(ReportFile()), std::vector<std::string>(4, "DOE, JANE (12345)"));
    // The dose table breaks after row 28 (its bottom at 62) and goes on from the top of page 2
    // without repeating its header; the signature block then fits on page 2.
    EXPECT_NEAR(TextRun(pages[0], "28: (28.0, 0.0, 0.0)").y, 66, kTolerance);
    EXPECT_NEAR(TextRun(pages[1], "29: (29.0, 0.0, 0.0)").y, 744, kTolerance);
    EXPECT_EQ(CountRuns(pages[1], "ID: (X, Y, Z)"), 0);
    EXPECT_EQ(PageOf(pages, "Calculated By: "), 1);
    // The channel section starts on page 3 and its 60 dwells run onto page 4.
    EXPECT_EQ(PageOf(pages, "Applicator Channels"), 2);
    const auto text = PdfLayoutText(ReportFile());
    ASSERT_EQ(text.size(), 4u);
    for (int dwell = 1; dwell <= 60; ++dwell) {
        const std::regex row("(^|\\n)\\s*1\\s+" + std::to_string(dwell) + "\\s+\\(0\\.00, 0\\.00, " +
                             std::to_string(dwell - 1) + "\\.00\\)\\s+1\\.00\\s*\\n");
        EXPECT_TRUE(std::regex_search(text[dwell <= 40 ? 2 : 3], row)) << "dwell " << dwell;
    }
}

TEST_F(CalculationReportTest, MissingDataIsReportedBeforeAnyFileIsWritten)
{
    // No plan loaded.
    EXPECT_EQ(PrintError(), "Error: No plan loaded (open a plan first)");

    // A check source whose data file cannot be read: its error comes first.
    UserSource unavailable = model.GetUserSource(0);
    unavailable.sourceModelLabel = "Unknown Model";
    model.AddUserSource(unavailable);
    try {
        model.PrintPDF(1);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("BrachyDoseTG43 Error: ", 0), 0u) << error.what();
    }

    // A plan loaded but not calculated.
    LoadCheckedPlan();
    model.calcStats.clear();
    model.doseDifferences.clear();
    EXPECT_EQ(PrintError(), "Error: No dose calculation data (calculate dose first)");

    // Every dose point removed after the check.
    LoadCheckedPlan();
    model.RemovePoint(0);
    model.RemovePoint(0);
    EXPECT_EQ(PrintError(), "Error: No dose point data (load plan first)");

    // Results of an earlier check of three points, after a plan of two points was opened.
    LoadCheckedPlan();
    model.calcStats.push_back(Result(500, 1, 90));
    model.doseDifferences.push_back(0.1);
    EXPECT_EQ(PrintError(), "Error: Dose calculation data does not match the dose points (calculate dose again)");

    EXPECT_TRUE(ReportFolder().empty());
}

// Results are printed only beside the plan and the check source they were computed for.
TEST_F(CalculationReportTest, ResultsOfAnotherPlanOrCheckSourceAreRefused)
{
    const std::string mismatchedPoints =
        "Error: Dose calculation data does not match the dose points (calculate dose again)";
    const std::string mismatchedSource =
        "Error: Dose calculation data does not match the selected check source (calculate dose again)";
    plan_check_test::PlanContent content;
    content.points = {{"1", "0\\20\\0", std::string("5")}, {"2", "0\\0\\30", std::string("5")}};
    const std::string first = plan_check_test::WritePlan("first.dcm", content);
    content.points = {{"1", "0\\25\\0", std::string("5")}, {"2", "0\\0\\40", std::string("5")}};
    const std::string second = plan_check_test::WritePlan("second.dcm", content);

    model.ReadPlanFile(first);
    model.CalculateDose(0);
    model.PrintPDF(0);
    ASSERT_EQ(ReportFolder().size(), 1u);
    fs::remove_all("Reports");
    fs::create_directories("Reports");

    // Another plan of as many points: the kept results belong to the first one.
    model.ReadPlanFile(second);
    EXPECT_EQ(PrintError(), mismatchedPoints);
    model.CalculateDose(0);

    // Another check source selected, or the checked one changed since.
    model.AddUserSource(plan_check_test::CheckSource(20000, corvane_test::CalendarRecord(2026, 12, 14, 9, 5, 3)));
    EXPECT_EQ(PrintErrorFor(1), mismatchedSource);
    model.UpdateUserSourceStrength(0, 40000, corvane_test::CalendarRecord(2026, 12, 14, 9, 5, 3));
    EXPECT_EQ(PrintError(), mismatchedSource);

    // A check that stopped part way: the second point lies on a dwell position.
    content.points = {{"1", "0\\20\\0", std::string("5")}, {"2", "0\\0\\0", std::string("5")}};
    model.ReadPlanFile(plan_check_test::WritePlan("third.dcm", content));
    EXPECT_THROW(model.CalculateDose(0), std::runtime_error);
    ASSERT_EQ(model.calcStats.size(), 1u);
    EXPECT_EQ(PrintError(), mismatchedPoints);

    EXPECT_TRUE(ReportFolder().empty());
}

// A folder in which this process cannot create files, with the error number of the refused
// open; no folder when there is none. Permissions do not stop root, but sysfs refuses new files
// to everyone.
struct RefusingFolder {
    std::string path;
    int error = 0;
};

RefusingFolder FolderThatRefusesNewFiles()
{
    fs::create_directories("ReadOnly");
    fs::permissions("ReadOnly", fs::perms::owner_read | fs::perms::owner_exec);
    for (const std::string& folder : {fs::absolute("ReadOnly").string(), std::string("/sys")}) {
        const std::string probe = folder + "/probe";
        std::FILE* file = std::fopen(probe.c_str(), "wb");
        if (file == nullptr && (errno == EACCES || errno == EROFS)) {
            return {folder, errno};
        }
        if (file != nullptr) {
            std::fclose(file);
            std::remove(probe.c_str());
        }
    }
    return {};
}

// The kept libharu text, then the report's full path and the reason the open failed; no
// folder is made and no file is left.
TEST_F(CalculationReportTest, ReportFolderThatCannotTakeTheFileIsNamedWithTheReason)
{
    LoadCheckedPlan();
    const std::string name = "/DOE, JANE (12345) - Cervix 1 Calculation.pdf";
    const std::string here = fs::current_path().string();
    const std::string missing = "1017, detail = 2";
    const struct {
        std::string reportPath;
        std::string shownFolder;
        std::string codeAndDetail;
        std::string reason;
    } cases[] = {
        {"./Missing", here + "/Missing", missing, "No such file or directory"},
        {"Missing/./deeper", here + "/Missing/deeper", missing, "No such file or directory"},
        {here + "/Missing", here + "/Missing", missing, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reportPath);
        model.SetReportPath(c.reportPath);
        EXPECT_EQ(PrintError(), "LibHaru PDF Error: code = " + c.codeAndDetail + ": cannot write \"" +
                                    c.shownFolder + name + "\": " + c.reason);
    }
    EXPECT_FALSE(fs::exists("Missing"));

    const RefusingFolder readOnly = FolderThatRefusesNewFiles();
    if (!readOnly.path.empty()) {
        model.SetReportPath(readOnly.path);
        char detail[16];
        std::snprintf(detail, sizeof detail, "%X", static_cast<unsigned>(readOnly.error));
        EXPECT_EQ(PrintError(), "LibHaru PDF Error: code = 1017, detail = " + std::string(detail) +
                                    ": cannot write \"" + readOnly.path + name + "\": " +
                                    std::strerror(readOnly.error));
    }
    EXPECT_TRUE(fs::is_empty("ReadOnly"));
    fs::permissions("ReadOnly", fs::perms::owner_all);
    EXPECT_TRUE(ReportFolder().empty());

    // The model is unchanged and the next print with a folder succeeds.
    model.SetReportPath("./Reports");
    model.PrintPDF(0);
    EXPECT_EQ(ReportFolder().size(), 1u);
    if (readOnly.path.empty()) {
        GTEST_SKIP() << "no folder here refuses new files: the read-only case was not run";
    }
}

// A write that fails part way (the file size limit stands in for a full disk) names the report's
// full path and the reason, and leaves neither a report nor its temporary file.
TEST_F(CalculationReportTest, FailedWriteLeavesNoTruncatedReport)
{
    LoadCheckedPlan();
    std::string error;
    {
        const corvane_test::ScopedFileSizeLimit limit(2000);
        error = PrintError();
    }
    EXPECT_EQ(error, "LibHaru PDF Error: code = 1016, detail = 1B: cannot write \"" + fs::current_path().string() +
                         "/" + ReportFile() + "\": File too large");
    EXPECT_TRUE(ReportFolder().empty()) << "the incomplete file is removed";
}

// In a mount namespace of this process's own (with a user namespace where the process may not
// make one alone), mounts a tmpfs of diskBytes on folder; "" when mounted, else why not.
std::string MountSmallDisk(const std::string& folder, std::size_t diskBytes)
{
    const uid_t user = ::getuid();
    const gid_t group = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return std::string("unshare: ") + std::strerror(errno);
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << user << " " << user << " 1";
        std::ofstream("/proc/self/gid_map") << group << " " << group << " 1";
    }
    // Private first, so that the tmpfs never shows in the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("mount: ") + std::strerror(errno);
    }
    const std::string size = "size=" + std::to_string(diskBytes);
    if (::mount("corvane-test", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        return std::string("mount: ") + std::strerror(errno);
    }
    return "";
}

// Runs work in a child process with a tmpfs of diskBytes on folder (MountSmallDisk): the
// machine's mounts stay as they are, and the tmpfs ends with the child. Returns work's text,
// or "not mounted: <why>" where the system refuses the namespace or the mount.
std::string OnSmallDisk(const std::string& folder, std::size_t diskBytes, const std::function<std::string()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        return std::string("not mounted: pipe: ") + std::strerror(errno);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const std::string refused = MountSmallDisk(folder, diskBytes);
        const std::string answer = refused.empty() ? work() : "not mounted: " + refused;
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t written = ::write(channel[1], answer.data() + done, answer.size() - done);
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

// A report folder on a disk too small for the report, as a clinic's full disk: never announced
// as printed, the error names the report's full path and the reason, and no file is left. The
// smaller disk takes all of the report but its last page, where the final flush fails.
TEST_F(CalculationReportTest, ReportThatDoesNotFitTheDiskIsRefusedAndLeavesNoFile)
{
    LoadCheckedPlan();
    const std::string whole = model.PrintPDF(0);
    const std::size_t reportBytes = fs::file_size(whole);
    fs::remove(whole);
    const std::size_t page = 4096;
    const struct {
        const char* what;
        std::size_t diskBytes;
    } cases[] = {
        {"a quarter of the report", reportBytes / 4 / page * page},
        {"all but the last page of it", (reportBytes - 1) / page * page},
    };
    fs::create_directories("Small");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = OnSmallDisk("Small", c.diskBytes, [&] {
            model.SetReportPath("./Small");
            std::string text = PrintError();
            for (const auto& entry : fs::directory_iterator("Small")) {
                text += "\nleft: " + entry.path().filename().string();
            }
            return text;
        });
        std::cout << c.what << ": a report of " << reportBytes << " bytes on a disk of " << c.diskBytes << " bytes"
                  << std::endl;
        if (answer.rfind("not mounted: ", 0) == 0) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << answer
                         << "); FailedWriteLeavesNoTruncatedReport stands in for a full disk";
        }
        EXPECT_EQ(answer, "LibHaru PDF Error: code = 1016, detail = 1C: cannot write \"" +
                              fs::current_path().string() +
                              "/Small/DOE, JANE (12345) - Cervix 1 Calculation.pdf\": No space left on device");
    }
    EXPECT_TRUE(fs::is_empty("Small"));
    EXPECT_TRUE(ReportFolder().empty());
}

// A report gets the mode the user's umask gives a new file (0644 under 022), so that colleagues
// and archiving scripts can read it; an earlier report's mode is not taken over.
TEST_F(CalculationReportTest, ReportsTakeTheModeTheUmaskGivesANewFile)
{
    LoadCheckedPlan();
    corvane_test::WriteFileBytes(ReportFile(), "an earlier report, private");
    fs::permissions(ReportFile(), fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {027, 0640}, {077, 0600}}) {
        const corvane_test::ScopedUmask umask(mask);
        const std::string written = model.PrintPDF(0);
        struct stat status{};
        ASSERT_EQ(::stat(written.c_str(), &status), 0) << written;
        EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << "umask " << mask << ": " << written;
    }
    EXPECT_EQ(ReportFolder().size(), 4u);
}

// A taken name is left as it is, also when it is a link: the report is never written through it.
TEST_F(CalculationReportTest, TakenNameThatIsALinkIsLeftAlone)
{
    LoadCheckedPlan();
    fs::create_directories("Elsewhere");
    corvane_test::WriteFileBytes("Elsewhere/target.txt", "kept");
    fs::create_symlink(fs::absolute("Elsewhere/target.txt"), ReportFile());
    const std::string written = model.PrintPDF(0);
    EXPECT_EQ(written, fs::absolute("Reports/DOE, JANE (12345) - Cervix 1 Calculation (2).pdf").string());
    EXPECT_TRUE(fs::is_symlink(ReportFile()));
    EXPECT_EQ(corvane_test::ReadFileBytes("Elsewhere/target.txt"), "kept");
}

TEST_F(CalculationReportTest, FileNameIsPatientAndPlanLabelInsideTheReportFolder)
{
    LoadCheckedPlan();
    const struct {
        const char* patientName;
        std::string planLabel;
        const char* fileName;
    } cases[] = {
        {"DOE^JANE", "Cervix 1", "DOE, JANE (12345) - Cervix 1 Calculation.pdf"},
        {"DOE^JANE", "../../etc/x", "DOE, JANE (12345) - .._.._etc_x Calculation.pdf"},
        {"A/B^C\\D", "a:b*c?d\"e<f>g|h", "A_B, C_D (12345) - a_b_c_d_e_f_g_h Calculation.pdf"},
        {"DOE^JANE", std::string("tab\there\nline\x7f" "end"), "DOE, JANE (12345) - tab_here_line_end Calculation.pdf"},
        {"DOE^JANE", "..", "DOE, JANE (12345) - .. Calculation.pdf"},
        // A name of one component is shown with the ID; an empty label stays empty.
        {"DOE", "", "DOE (12345) -  Calculation.pdf"},
        {"", "Cervix 1", "NA (12345) - Cervix 1 Calculation.pdf"},
        {"Müller^Jörg", "Plan ä", "Müller, Jörg (12345) - Plan ä Calculation.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        PrintAs(c.patientName, "12345", c.planLabel);
        EXPECT_EQ(ReportFolder(), std::vector<std::string>{c.fileName});
    }
    // Only the report folder and the fixture's own entries exist in the program folder.
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(".")) {
        top.push_back(entry.path().filename().string());
    }
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Reports", "SourceData"}));
}

// UTF-8 of a character of the Basic Multilingual Plane from U+0800 on.
std::string Utf8(char32_t c)
{
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

std::string Utf8(std::initializer_list<std::pair<char32_t, char32_t>> ranges)
{
    std::string text;
    for (const auto& [first, last] : ranges) {
        for (char32_t c = first; c <= last; ++c) {
            text += Utf8(c);
        }
    }
    return text;
}

// Direction and invisible formatting characters would let a file browser show another name
// ("...fdp.exe" as "...exe.pdf"): the file name leaves them out, before it is shortened, and
// keeps everything else; the report's text keeps the name as stored.
TEST_F(CalculationReportTest, FileNameLeavesOutDirectionAndInvisibleFormatCharacters)
{
    LoadCheckedPlan();
    const std::string hidden =
        Utf8({{0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF}});
    ASSERT_EQ(hidden.size(), 20u * 3);
    // Their neighbours, and U+2065 between them, are other characters.
    const std::string neighbours =
        Utf8({{0x200A, 0x200A}, {0x2010, 0x2010}, {0x2029, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
              {0x2065, 0x2065}, {0x206A, 0x206A}, {0xFEFE, 0xFEFE}});
    const std::string rlo = Utf8(0x202E);
    const std::string e = "\xC3\xA9";
    std::string longName;
    for (int i = 0; i < 300; ++i) longName += e;
    const struct {
        std::string name;
        std::string id;
        std::string label;
        std::string fileName;
        bool readBack;  // the whole patient text stands in the report
    } cases[] = {
        {"DOE^JANE", "12345", "Plan" + rlo + "fdp.exe", "DOE, JANE (12345) - Planfdp.exe Calculation.pdf", true},
        {"DO" + hidden + "E^JA" + hidden + "NE", "123" + hidden + "45", "Cer" + hidden + "vix",
         "DOE, JANE (12345) - Cervix Calculation.pdf", true},
        {"DOE" + neighbours + "^JANE", "12345", "Plan " + e + " \xE5\xB1\xB1" + neighbours,
         "DOE" + neighbours + ", JANE (12345) - Plan " + e + " \xE5\xB1\xB1" + neighbours + " Calculation.pdf", true},
        {"DOE^JANE", "12345", hidden, "DOE, JANE (12345) -  Calculation.pdf", true},
        // Left out first, the label needs no shortening; the ID stays whole after the "...".
        {longName + "^X", "MRN" + Utf8(0x2066) + "-7" + Utf8(0x2069), "Cervix 1" + hidden + hidden,
         longName.substr(0, 216) + "... (MRN-7) - Cervix 1 Calculation.pdf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        PrintAs(c.name, c.id, c.label);
        ASSERT_EQ(ReportFolder(), std::vector<std::string>{c.fileName});
        if (c.readBack) {
            const auto pages = PdfContent("Reports/" + c.fileName);
            EXPECT_NE(FindRun(pages[0], "Patient Name (ID): " + model.GetPlanInfo()[0]), nullptr);
            EXPECT_NE(FindRun(pages[0], "Plan Label (Technique): " + c.label + " (INTRACAVITARY HDR)"), nullptr);
        }
    }
}

// Printing again never replaces a report: each print takes the next free name, "(2)", "(3)", ...,
// and returns the full path of the file it wrote.
TEST_F(CalculationReportTest, PrintingAgainKeepsEveryReport)
{
    LoadCheckedPlan();
    const std::string first = model.PrintPDF(0);
    const std::string firstBytes = corvane_test::ReadFileBytes(ReportFile());
    model.calcStats[0].dose = 800.04;
    model.doseDifferences[0] = 14.29;
    model.SetPassFailThreshold(2.5);
    const std::string second = model.PrintPDF(0);
    const std::string third = model.PrintPDF(0);

    const std::string base = "DOE, JANE (12345) - Cervix 1 Calculation";
    EXPECT_EQ(ReportFolder(), (std::vector<std::string>{base + " (2).pdf", base + " (3).pdf", base + ".pdf"}));
    const std::string folder = fs::current_path().string() + "/Reports/";
    EXPECT_EQ(first, folder + base + ".pdf");
    EXPECT_EQ(second, folder + base + " (2).pdf");
    EXPECT_EQ(third, folder + base + " (3).pdf");
    EXPECT_EQ(corvane_test::ReadFileBytes(ReportFile()), firstBytes) << "the first report is unchanged";

    const auto firstText = PdfLayoutText(first);
    EXPECT_NE(firstText[0].find("1.76"), std::string::npos);
    EXPECT_NE(firstText[0].find("pass/fail threshold is 5.00%."), std::string::npos);
    const auto secondText = PdfLayoutText(second);
    ASSERT_EQ(secondText.size(), 2u);
    EXPECT_NE(secondText[0].find("800.0"), std::string::npos);
    EXPECT_NE(secondText[0].find("14.29"), std::string::npos);
    EXPECT_NE(secondText[0].find("pass/fail threshold is 2.50%."), std::string::npos);
}

// Anonymised plans that share one patient text and label keep one report each, also when a
// file with a later number is already there.
TEST_F(CalculationReportTest, NumberedNamesSkipEveryTakenName)
{
    LoadCheckedPlan();
    model.patientModule.patientName.value = "UNKNOWN";
    model.patientModule.patientID.value = "UNKNOWN";
    const std::string base = "Reports/UNKNOWN (UNKNOWN) - Cervix 1 Calculation";
    corvane_test::WriteFileBytes(base + " (2).pdf", "someone else's");
    EXPECT_EQ(model.PrintPDF(0), fs::absolute(base + ".pdf").string());
    EXPECT_EQ(model.PrintPDF(0), fs::absolute(base + " (3).pdf").string());
    EXPECT_EQ(corvane_test::ReadFileBytes(base + " (2).pdf"), "someone else's");
    EXPECT_EQ(ReportFolder().size(), 3u) << "no temporary file is left";
}

// Points taken out with Remove Point are named in the report's notes with their planned dose;
// reading another plan starts the list anew.
TEST_F(CalculationReportTest, ReportAfterRemovePointNamesThePoint)
{
    LoadCheckedPlan();
    model.dosePoints.push_back(DosePoint(3, 1.25, -2, 30, 9.5));
    model.calcStats.push_back(Result(1500, 0.5, 12));
    model.doseDifferences.push_back(57.89);
    model.RemovePoint(2);
    const std::string written = model.PrintPDF(0);

    const auto pages = PdfContent(written);
    const PdfTextRun& note =
        TextRun(pages[0], "Dose points removed from this check since the plan was opened (not calculated):");
    const PdfTextRun& point = TextRun(pages[0], "3: (1.2, -2.0, 30.0), Plan Dose 950.0 cGy");
    EXPECT_NEAR(note.x, 36, kTolerance);
    EXPECT_NEAR(point.y, note.y - 9, kTolerance) << "one line below the heading of the note";
    const PdfTextRun& units = TextRun(pages[0], "All positions are in mm, radius in cm, doses in cGy; "
                                                "pass/fail threshold is 5.00%.");
    EXPECT_LT(note.y, units.y) << "below the units note";
    EXPECT_EQ(CountRuns(pages[0], "3: (1.2, -2.0, 30.0)"), 0) << "no row of the dose table";
    EXPECT_EQ(PdfLayoutText(written)[0].find("57.89"), std::string::npos);

    // Without a removal the report has no such note.
    model.removedPoints.clear();
    const auto without = PdfContent(model.PrintPDF(0));
    EXPECT_EQ(FindRun(without[0], "3: (1.2, -2.0, 30.0), Plan Dose 950.0 cGy"), nullptr);
}

// A real plan end to end: read, checked with a check source of the plan source's strength and
// reference time on the shipped model of its source, and printed. A point without a planned
// dose keeps "NA" as its difference.
TEST_F(CalculationReportTest, RealPlanReportShowsTheCheckAsTheWindowsShowIt)
{
    if (!ReadRealPlan("hdr-vaginal-cylinder", "Flexisource Ir-192", "FlexisourceIr192.txt")) {
        GTEST_SKIP() << "reference plan hdr-vaginal-cylinder is absent from " << CORVANE_SHARED_DATA;
    }
    ASSERT_EQ(model.GetNumUserSources(), 2u);
    model.dosePoints[2].targetPrescriptionDose = 0;
    model.CalculateDose(1);
    model.PrintPDF(1);

    const auto planInfo = model.GetPlanInfo();
    const std::string fileName =
        planInfo[0] + " - " + model.generalPlanModule.rtPlanLabel.GetValue() + " Calculation.pdf";
    ASSERT_EQ(ReportFolder(), std::vector<std::string>{fileName});
    const std::string report = "Reports/" + fileName;
    const auto pages = PdfContent(report);
    ASSERT_GE(pages.size(), 2u);

    // The report's tables are the windows' tables, row for row.
    const auto points = model.GetDosePoints();
    const auto results = model.GetCalculationResults();
    ASSERT_EQ(points.size(), 16u);
    std::vector<std::vector<std::string>> doseRows{
        {"ID: (X, Y, Z)", "Plan Dose", "Calc. Dose", "Diff. (%)", "Radius", "Theta (deg)"}};
    for (std::size_t i = 0; i < points.size(); ++i) {
        doseRows.push_back({points[i].first, points[i].second, results[i][0], results[i][1], results[i][2],
                            results[i][3]});
    }
    const double doseTableTop = TextRun(pages[0], "Dose Point(s)").y - 8 - 12;
    EXPECT_EQ(TableRows(pages[0], doseTableTop, doseTableTop - 16 * 16), doseRows);
    EXPECT_EQ(doseRows[3][1], "0.0");
    EXPECT_EQ(doseRows[3][3], "NA") << "no planned dose, no difference";
    for (std::size_t i = 1; i < doseRows.size(); ++i) {
        if (i != 3) {
            EXPECT_LT(std::fabs(std::stod(doseRows[i][3])), 0.5) << doseRows[i][0];
        }
    }
    for (const auto& [label, value] : std::vector<std::pair<std::string, std::string>>{
             {"Patient Name (ID)", planInfo[0]},
             {"Plan Label (Technique)", planInfo[1]},
             {"Plan Strength (Date/Time)", planInfo[3]},
             {"Treatment Strength", "19393.11 U (0.00 days from reference date)"}}) {
        EXPECT_NE(FindRun(pages[0], label + ": " + value), nullptr) << label;
    }

    // One applicator of one channel with six dwells; the channel page lists them 1 to 6 and
    // their times add up to the channel's total time.
    ASSERT_EQ(model.plan.applicators.size(), 1u);
    const auto& applicator = model.plan.applicators[0];
    ASSERT_EQ(applicator.channels.size(), 1u);
    const auto& channel = applicator.channels[0];
    const std::string applicatorCell =
        std::to_string(applicator.applicationSetupNumber) + ": " + applicator.applicationSetupType;
    const double applicatorTop = TextRun(pages[0], "Applicator Information").y - 8 - 12;
    char totalTime[32];
    std::snprintf(totalTime, sizeof totalTime, "%.2f", channel.channelTotalTime);
    EXPECT_EQ(TableRows(pages[0], applicatorTop - 16, applicatorTop - 16),
              (std::vector<std::vector<std::string>>{{applicatorCell, "1", "6", totalTime}}));

    const int channelPage = PageOf(pages, "Applicator Channels");
    ASSERT_GE(channelPage, 1);
    EXPECT_NE(FindRun(pages[channelPage], applicatorCell + " (1 channels)"), nullptr);
    const auto dwellRows = TableRows(pages[channelPage], 705 - 16, 705 - 16 * 6);
    ASSERT_EQ(dwellRows.size(), 6u);
    double summedTimeS = 0;
    for (std::size_t d = 0; d < dwellRows.size(); ++d) {
        ASSERT_EQ(dwellRows[d].size(), 4u);
        EXPECT_EQ(dwellRows[d][0], std::to_string(channel.channelNumber));
        EXPECT_EQ(dwellRows[d][1], std::to_string(d + 1));
        const auto& position = channel.controlPoints[2 * d + 1].position;
        char positionText[96];
        std::snprintf(positionText, sizeof positionText, "(%.2f, %.2f, %.2f)", position.x, position.y, position.z);
        EXPECT_EQ(dwellRows[d][2], positionText);
        summedTimeS += std::stod(dwellRows[d][3]);
    }
    EXPECT_NEAR(summedTimeS, channel.channelTotalTime, 0.03);

    const std::string printed = ExpectOneFooter(pages[0]);
    for (std::size_t p = 1; p < pages.size(); ++p) {
        EXPECT_EQ(ExpectOneFooter(pages[p]), printed);
    }
    EXPECT_EQ(FooterPatients(report), std::vector<std::string>(pages.size(), planInfo[0]));
}

// The tandem and ovoids plan end to end: each page of its report names the patient as the plan
// summary does and is numbered, the channel pages included.
TEST_F(CalculationReportTest, RealPlanReportNamesThePatientAndNumbersEveryPage)
{
    if (!ReadRealPlan("hdr-tandem-ovoids", "GammaMed Plus HDR", "GammaMedPlusHDR.txt")) {
        GTEST_SKIP() << "reference plan hdr-tandem-ovoids is absent from " << CORVANE_SHARED_DATA;
    }
    ASSERT_EQ(model.GetNumUserSources(), 2u);
    model.CalculateDose(1);
    const std::string report = model.PrintPDF(1);

    const std::string patient = model.GetPlanInfo()[0];
    const auto pages = PdfContent(report);
    ASSERT_GE(pages.size(), 2u);
    EXPECT_NE(FindRun(pages[0], "Patient Name (ID): " + patient), nullptr) << "the first row shows " << patient;
    EXPECT_EQ(FooterPatients(report), std::vector<std::string>(pages.size(), patient));
    EXPECT_GE(PageOf(pages, "Applicator Channels"), 1);
    const auto text = PdfLayoutText(report);
    ASSERT_EQ(text.size(), pages.size());
    for (std::size_t p = 0; p < text.size(); ++p) {
        const std::string number = "Page " + std::to_string(p + 1) + " of " + std::to_string(pages.size());
        EXPECT_NE(text[p].find(number), std::string::npos) << text[p];
    }
}

TEST(CalculationReportErrorHandler, ReturnsAndLeavesTheErrorRecordedOnTheDocument)
{
    corvane_test::TempDir folder("corvane-report");
    HPDF_Doc pdf = HPDF_New(error_handler, nullptr);
    ASSERT_NE(pdf, nullptr);
    HPDF_AddPage(pdf);
    HPDF_SaveToFile(pdf, (folder.Path() + "/Missing/report.pdf").c_str());
    EXPECT_EQ(HPDF_GetError(pdf), 0x1017u);
    EXPECT_EQ(HPDF_GetErrorDetail(pdf), 2u);
    try {
        ThrowIfLibHaruError(pdf);
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "LibHaru PDF Error: code = 1017, detail = 2");
    }
    HPDF_Free(pdf);
}

TEST_F(CalculationReportTest, OneComponentPatientsWithTheSameLabelGetTheirOwnReports)
{
    LoadCheckedPlan();
    model.patientModule.patientName.value = "Smith";
    for (const char* id : {"MRN-0043", "MRN-0044"}) {
        model.patientModule.patientID.value = id;
        model.PrintPDF(0);
    }
    EXPECT_EQ(ReportFolder(), (std::vector<std::string>{"Smith (MRN-0043) - Cervix 1 Calculation.pdf",
                                                        "Smith (MRN-0044) - Cervix 1 Calculation.pdf"}));
}

// The same names written in UTF-8 and in Latin-1 read as the same text and print as they are.
TEST_F(CalculationReportTest, TextsOfEitherCharacterSetPrintAsTheyAre)
{
    const struct {
        const char* characterSet;
        std::string name;
        std::string label;
    } files[] = {
        {"ISO_IR 192", "M\xC3\xBCller^J\xC3\xBCrgen", "Plan \xC3\xA9t\xC3\xA9"},
        {"ISO_IR 100", "M\xFCller^J\xFCrgen", "Plan \xE9t\xE9"},
    };
    const std::string patientText = "M\xC3\xBCller, J\xC3\xBCrgen (12345)";
    const std::string label = "Plan \xC3\xA9t\xC3\xA9";
    for (const auto& file : files) {
        SCOPED_TRACE(file.characterSet);
        fs::remove_all("Reports");
        fs::create_directories("Reports");
        plan_check_test::PlanContent content;
        content.characterSet = file.characterSet;
        content.patientName = file.name;
        content.label = file.label;
        content.points = {{"1", "0\\0\\10", std::string("7")}};
        model.ReadPlanFile(plan_check_test::WritePlan("RP.dcm", content));
        EXPECT_EQ(model.GetPlanInfo()[0], patientText);
        EXPECT_EQ(model.GetPlanInfo()[1], label + " (INTRACAVITARY HDR)");
        model.CalculateDose(0);
        model.PrintPDF(0);

        const std::string report = "Reports/" + patientText + " - " + label + " Calculation.pdf";
        ASSERT_EQ(ReportFolder(), std::vector<std::string>{patientText + " - " + label + " Calculation.pdf"});
        const auto text = PdfLayoutText(report);
        ASSERT_EQ(text.size(), 2u);
        EXPECT_NE(text[0].find("Patient Name (ID): " + patientText), std::string::npos) << text[0];
        EXPECT_NE(text[0].find("Plan Label (Technique): " + label + " (INTRACAVITARY HDR)"), std::string::npos);
        const auto pages = PdfContent(report);
        EXPECT_EQ(TextRun(pages[0], "Patient Name (ID): " + patientText).font, "DejaVuSans,Book");
        // The value's underline spans the value as the embedded font measures it.
        const auto words = PdfWords(report);
        const auto jurgen = std::find_if(words[0].words.begin(), words[0].words.end(),
                                         [](const corvane_test::PdfWord& word) { return word.text == "(12345)"; });
        ASSERT_NE(jurgen, words[0].words.end());
        EXPECT_TRUE(std::any_of(pages[0].lines.begin(), pages[0].lines.end(), [&](const PdfLine& line) {
            return std::fabs(line.x2 - jurgen->xMax) < 0.01 && line.y1 == line.y2;
        })) << "no underline ends at " << jurgen->xMax;
    }
}

// Every word and every rule on every page stays inside the 36-point margins.
void ExpectInsideThePage(const std::string& report)
{
    for (const auto& page : PdfWords(report)) {
        for (const auto& word : page.words) {
            EXPECT_GE(word.xMin, 36 - 0.01) << word.text.substr(0, 40);
            EXPECT_LE(word.xMax, 576 + 0.01) << word.text.substr(0, 40);
        }
    }
    for (const auto& page : PdfContent(report)) {
        for (const auto& line : page.lines) {
            EXPECT_LE(std::max(line.x1, line.x2), 576 + 0.01);
        }
    }
}

TEST_F(CalculationReportTest, TextsThatDoNotFitAreShortenedInsideThePage)
{
    LoadCheckedPlan();
    // The longest legal name (two components of 64 characters with the caret) and ID.
    const std::string id = "ID" + std::string(62, '7');
    model.patientModule.patientName.value = std::string(31, 'W') + "^" + std::string(30, 'M');
    model.patientModule.patientID.value = id;
    model.generalPlanModule.rtPlanLabel.value = std::string(16, 'W');
    model.PrintPDF(0);
    const std::string legal = "Reports/" + std::string(31, 'W') + ", " + std::string(30, 'M') + " (" + id +
                              ") - " + std::string(16, 'W') + " Calculation.pdf";
    ASSERT_TRUE(fs::is_regular_file(legal));
    ExpectInsideThePage(legal);
    const auto text = PdfLayoutText(legal);
    EXPECT_EQ(text.size(), 2u);
    const std::regex patientLine("Patient Name \\(ID\\): W+\\.\\.\\. \\(" + id + "\\)");
    EXPECT_TRUE(std::regex_search(text[0], patientLine)) << "the name gives way, the ID stays whole\n" << text[0];

    // Texts far beyond what DICOM allows, and a threshold beyond any percentage.
    fs::remove_all("Reports");
    fs::create_directories("Reports");
    const std::string huge(10000, 'W');
    model.patientModule.patientName.value = huge + "^" + huge;
    model.generalPlanModule.rtPlanLabel.value = huge;
    model.plan.treatmentMachineName = huge;
    model.plan.applicators[0].applicationSetupType = huge;
    model.SetPassFailThreshold(1.79e308);
    model.PrintPDF(0);
    const std::vector<std::string> names = ReportFolder();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_LE(names[0].size(), 255u);
    EXPECT_NE(names[0].find("... (" + id + ") - WWW"), std::string::npos) << names[0];
    EXPECT_EQ(names[0].substr(names[0].size() - 19), "... Calculation.pdf");
    const std::string report = "Reports/" + names[0];
    ExpectInsideThePage(report);
    const auto pages = PdfContent(report);
    ASSERT_EQ(pages.size(), 2u) << "one line per value: the page breaks stay";
    const std::string note = "All positions are in mm, radius in cm, doses in cGy; pass/fail threshold is 17";
    EXPECT_TRUE(std::any_of(pages[0].texts.begin(), pages[0].texts.end(), [&](const PdfTextRun& run) {
        return run.text.rfind(note, 0) == 0 && run.text.size() > 3 && run.text.substr(run.text.size() - 3) == "...";
    }));
    EXPECT_EQ(TableRows(pages[0], TextRun(pages[0], "ID: Type").y - 16, TextRun(pages[0], "ID: Type").y - 16)[0][1],
              "2")
        << "the narrow columns keep their text";
    EXPECT_TRUE(std::any_of(pages[1].texts.begin(), pages[1].texts.end(), [](const PdfTextRun& run) {
        const std::string end = "W... (2 channels)";
        return run.text.rfind("1: WWW", 0) == 0 && run.text.size() > end.size() &&
               run.text.substr(run.text.size() - end.size()) == end;
    })) << "the applicator's line keeps its channel count";
}

// A patient name of 64 characters, the most DICOM allows, in every footer: whole where it fits,
// else cut at its end by the rule that cuts the first row, the ID whole.
TEST_F(CalculationReportTest, FootersShowALongPatientNameWithItsIdWhole)
{
    LoadCheckedPlan();
    const struct {
        const char* what;
        std::string name;
        std::string shownName;
        std::string id;
        bool fits;
    } cases[] = {
        {"fits", "Vandenberghe-Oosterhuis^Maximiliana Anastasia Josephine Elisabet",
         "Vandenberghe-Oosterhuis, Maximiliana Anastasia Josephine Elisabet", "MRN-0043217", true},
        {"too wide, with the longest ID", std::string(40, 'W') + "^" + std::string(23, 'M'),
         std::string(40, 'W') + ", " + std::string(23, 'M'), "ID" + std::string(62, '7'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.name.size(), 64u);
        PrintAs(c.name, c.id, "Cervix 1");
        const std::string patient = c.shownName + " (" + c.id + ")";
        const std::string report = "Reports/" + patient + " - Cervix 1 Calculation.pdf";
        ASSERT_TRUE(fs::is_regular_file(report));
        const std::vector<std::string> footers = FooterPatients(report);
        ASSERT_EQ(footers.size(), 2u);
        EXPECT_EQ(footers[1], footers[0]);
        if (c.fits) {
            EXPECT_EQ(footers[0], patient);
            EXPECT_NE(FindRun(PdfContent(report)[0], "Patient Name (ID): " + patient), nullptr);
        } else {
            const std::string kept = "... (" + c.id + ")";
            ASSERT_GT(footers[0].size(), kept.size());
            EXPECT_EQ(footers[0].substr(footers[0].size() - kept.size()), kept) << footers[0];
            const std::string shownName = footers[0].substr(0, footers[0].size() - kept.size());
            EXPECT_EQ(patient.rfind(shownName, 0), 0u) << shownName;
            EXPECT_GE(shownName.size(), 5u) << shownName;
        }
        ExpectInsideThePage(report);
    }
}

TEST_F(CalculationReportTest, CjkNameWithTheLongestIdGivesAReportNameThatFits)
{
    LoadCheckedPlan();
    std::string family;
    std::string given;
    for (int i = 0; i < 32; ++i) family += "\xE5\xB1\xB1";  // U+5C71
    for (int i = 0; i < 31; ++i) given += "\xE7\x94\xB0";   // U+7530
    const std::string id(64, '9');
    model.patientModule.patientName.value = family + "^" + given;
    model.patientModule.patientID.value = id;
    model.generalPlanModule.rtPlanLabel.value = "Plan \xC3\xA9t\xC3\xA9";
    model.PrintPDF(0);
    const std::vector<std::string> names = ReportFolder();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_LE(names[0].size(), 255u);
    EXPECT_EQ(kyros::ValidUtf8(names[0]), names[0]) << "cut on a character boundary";
    EXPECT_EQ(names[0].rfind(family.substr(0, 30), 0), 0u);
    EXPECT_NE(names[0].find("... (" + id + ") - Plan \xC3\xA9t\xC3\xA9 Calculation.pdf"), std::string::npos);
    ExpectInsideThePage("Reports/" + names[0]);

    // A numbered copy of the longest name is shortened the same way, keeping the ID and the number.
    const std::string copy = fs::path(model.PrintPDF(0)).filename().string();
    EXPECT_LE(copy.size(), 255u);
    EXPECT_EQ(kyros::ValidUtf8(copy), copy);
    EXPECT_NE(copy.find("... (" + id + ") - Plan \xC3\xA9t\xC3\xA9 Calculation (2).pdf"), std::string::npos) << copy;
    EXPECT_EQ(ReportFolder().size(), 2u);
}

TEST_F(CalculationReportTest, LeadingTransitControlPointChangesNoDwellRow)
{
    LoadCheckedPlan();
    const std::vector<kyros::BrachyControlPoint> dwells = {
        ControlPoint(0, 0, 0, 0), ControlPoint(0, 0, 0, 0.25), ControlPoint(0, 0, 5, 0.25),
        ControlPoint(0, 0, 5, 0.75), ControlPoint(0, 0, 10, 0.75), ControlPoint(0, 0, 10, 1)};
    std::vector<kyros::BrachyControlPoint> withTransit = dwells;
    withTransit.insert(withTransit.begin(), ControlPoint(0, 0, -60, 0));

    std::vector<std::vector<std::vector<std::string>>> printed;
    for (const auto& points : {dwells, withTransit}) {
        model.plan.applicators = {Applicator(1, "TANDEM", {Channel(1, 80, 1, points)})};
        model.PrintPDF(0);
        const auto pages = PdfContent(ReportFile());
        ASSERT_EQ(pages.size(), 2u);
        const double applicatorTop = TextRun(pages[0], "ID: Type").y;
        auto rows = TableRows(pages[0], applicatorTop, applicatorTop - 16);
        const auto channelRows = TableRows(pages[1], TextRun(pages[1], "Channel").y, 50);
        rows.insert(rows.end(), channelRows.begin(), channelRows.end());
        printed.push_back(rows);
    }
    EXPECT_EQ(printed[0], (std::vector<std::vector<std::string>>{
                              {"ID: Type", "Channels", "Dwells", "Total Time (s)"},
                              {"1: TANDEM", "1", "3", "80.00"},
                              {"Channel", "Dwell", "Dwell Position (X, Y, Z)", "Dwell Time (s)"},
                              {"1", "1", "(0.00, 0.00, 0.00)", "20.00"},
                              {"1", "2", "(0.00, 0.00, 5.00)", "40.00"},
                              {"1", "3", "(0.00, 0.00, 10.00)", "20.00"},
                          }));
    EXPECT_EQ(printed[1], printed[0]);
}

}  // namespace
