/*
 * Tests Corvane's dose check, which computes each dose point's dose from the whole plan with a
 * decayed check source, compares it with the planned dose and keeps the results aligned with the
 * points. The DoseCheck fixture writes plans into a ProgramFolder, reads them with ReadPlanFile
 * and adds check sources. CalculateDose then fills calcStats and doseDifferences, and
 * GetCalculationResults returns them as rows. Other tests start Corvane in a shipped program
 * folder to see how refusals are made and the last results kept: data files left out or changed
 * since start-up, check sources of another isotope, engine failures and failed plan reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "app/Utilities.h"
#include "tests/app/PlanCheckFixture.h"
#include "tests/kyros/PlanDoseReference.h"
#include "tests/support/CalendarRecord.h"

namespace {

using namespace plan_check_test;
using corvane_test::CalendarRecord;

using Rows = std::vector<std::vector<std::string>>;

// The plan source of PlanContent is referenced at 15 July 2024, 12:00:00: a check source
// referenced then decays by a factor of 1.
const std::tm kPlanReference = CalendarRecord(2024, 7, 15, 12, 0, 0);

// The opening of the refusal for a data file that differs from the one start-up checked. Tests
// compare only this prefix, through rfind(…, 0).
const std::string kChangedSinceStartUp = "Corvane Error: the source data file ./SourceData/TestHDR.txt changed since "
                                         "start-up;";

// The window's rule: a point passes when its difference lies strictly inside the threshold.
bool Passes(double differencePercent, double thresholdPercent)
{
    // Both comparisons are false for NaN, so a point without a difference fails at any threshold,
    // even 1e300.
    return -thresholdPercent < differencePercent && differencePercent < thresholdPercent;
}

class DoseCheck : public testing::Test {
protected:
    // A plan of three points around the channel, planned 5, 4 and 6 Gy.
    static PlanContent ThreePoints()
    {
        PlanContent content;
        // Coordinates are DICOM text in mm and planned doses are in Gy. The check compares against
        // 100 times the planned dose, in cGy.
        content.points = {{"1", "20\\0\\2.5", "5"}, {"2", "0\\15\\-10", "4"}, {"3", "-10\\-10\\30", "6"}};
        return content;
    }

    void Load(const PlanContent& content, const std::string& name = "RP.dcm")
    {
        // WritePlan returns the path it wrote, so the plan read is the one just written into the
        // program folder.
        model.ReadPlanFile(WritePlan(program.Path(name), content));
    }

    // Strength in U for which point j gets the dose wanted: the dose is proportional to the
    // strength, so one check at 1000 U sets the scale.
    double StrengthForDose(int j, double doseCGy)
    {
        // This sets check source 0 to 1000 U and runs a check, so a plan and a check source must
        // already be loaded. Example: if 1000 U gives 400 cGy at point j, then 512.3 cGy needs
        // 1000 × 512.3 / 400 = 1280.75 U.
        model.userSources.at(0).airKermaStrength = 1000.0;
        model.CalculateDose(0);
        return 1000.0 * doseCGy / model.calcStats.at(j).dose;
    }

    Corvane model;
    ProgramFolder program{model};
};

TEST_F(DoseCheck, NoResultsGiveNA)
{
    // Before any check, every decay cell reads NA and there are no result rows.
    EXPECT_EQ(model.GetDecayResults(), (std::vector<std::string>{"NA", "NA", "NA", "NA"}));
    EXPECT_TRUE(model.GetCalculationResults().empty());
}

TEST_F(DoseCheck, DifferenceOfComputedFromPlannedDose)
{
    PlanContent content;
    // Planned at 5.0 Gy, so the computed dose is compared with 500 cGy.
    content.points = {{"1", "20\\0\\2.5", "5.0"}};
    Load(content);
    model.AddUserSource(CheckSource(1000, kPlanReference));

    struct Case {
        double doseCGy;
        std::string doseCell;
        std::string differenceCell;
        double differencePercent;
    };
    // For 512.3 cGy the difference is (512.3 − 500) / 500 × 100 = 2.46 %. 499.98 cGy is −0.004 %:
    // its difference cell keeps the sign as "-0.00" while its dose cell rounds to "500.0".
    const Case cases[] = {
        {512.3, "512.3", "2.46", 2.46},
        {500.0 * (1.0 - 0.00004), "500.0", "-0.00", -0.004},  // just below the planned dose
        {450.0, "450.0", "-10.00", -10.0},
        {500.0, "500.0", "0.00", 0.0},
    };
    for (const Case& c : cases) {
        // The rescaled strength gives the wanted dose only up to rounding, hence EXPECT_NEAR below
        // rather than exact equality.
        model.userSources[0].airKermaStrength = StrengthForDose(0, c.doseCGy);
        model.CalculateDose(0);
        const Rows rows = model.GetCalculationResults();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], c.doseCell);
        EXPECT_EQ(rows[0][1], c.differenceCell) << "dose " << c.doseCGy;
        EXPECT_NEAR(model.doseDifferences[0], c.differencePercent, 1e-9);
    }
}

TEST_F(DoseCheck, DecayOfTheCheckSourceToThePlanReference)
{
    Load(ThreePoints());
    // 10.5 days before the plan source's reference, within one season (no clock change).
    model.AddUserSource(CheckSource(40700, CalendarRecord(2024, 7, 5, 0, 0, 0)));
    model.CalculateDose(0);

    // From 5 July 00:00 to 15 July 12:00 is 10.5 days. 0.5^(10.5 / 74) = 0.9063, and 40700 ×
    // 0.9063 = 36887.62 U: the isotope, the interval, the factor and the decayed strength.
    EXPECT_EQ(model.GetDecayResults(),
              (std::vector<std::string>{"Ir-192 (74.00 days)", "10.50 days", "0.9063", "36887.62"}));
    for (const kyros::BrachyDoseTG43::CalcStats& stats : model.calcStats) {
        // Each point's stats keep the entered strength beside the decayed one.
        EXPECT_DOUBLE_EQ(stats.airKermaStrength, 40700);
        EXPECT_NEAR(stats.decayedAirKermaStrength, 40700 * std::pow(0.5, 10.5 / 74.0), 1e-6);
    }
}

TEST_F(DoseCheck, EachPointIsComputedFromTheWholePlanWithTheLineSource)
{
    Load(ThreePoints());
    const std::tm checkReference = CalendarRecord(2024, 6, 1, 8, 0, 0);
    model.AddUserSource(CheckSource(41000, checkReference));
    model.CalculateDose(0);
    ASSERT_EQ(model.calcStats.size(), 3u);
    ASSERT_EQ(model.doseDifferences.size(), 3u);

    // An engine loaded with the same data file serves as the reference. The last argument of
    // CalcDoseBrachyPlan chooses the line source (true) or the point source (false).
    kyros::BrachyDoseTG43 engine;
    engine.LoadData("./SourceData/TestHDR.txt");
    const Rows rows = model.GetCalculationResults();
    for (std::size_t j = 0; j < 3; ++j) {
        const kyros::ReferenceDosePoint& point = model.dosePoints[j];
        const kyros::BrachyDoseTG43::CalcStats line =
            engine.CalcDoseBrachyPlan(41000, checkReference, model.plan, point.position, true);
        const kyros::BrachyDoseTG43::CalcStats pointSource =
            engine.CalcDoseBrachyPlan(41000, checkReference, model.plan, point.position, false);
        // The model's dose equals the line-source dose and differs from the point-source dose,
        // which shows the model uses the line source.
        EXPECT_DOUBLE_EQ(model.calcStats[j].dose, line.dose) << "point " << j;
        EXPECT_NE(model.calcStats[j].dose, pointSource.dose) << "point " << j;
        // Planned Gy times 100 gives cGy, the unit of the computed dose.
        const double planned = 100.0 * point.targetPrescriptionDose;
        EXPECT_DOUBLE_EQ(model.doseDifferences[j], (line.dose - planned) / planned * 100.0);

        // Result columns: 0 is the dose, 2 the mean distance and 3 the mean angle, each with one
        // decimal; column 1 holds the difference.
        EXPECT_EQ(rows[j][0], FixedNumberString(line.dose, 1));
        EXPECT_EQ(rows[j][2], FixedNumberString(line.meanDistance, 1));
        EXPECT_EQ(rows[j][3], FixedNumberString(line.meanAngle, 1));
    }
    // The radius column is in cm: point 1 lies 2 cm from the channel.
    EXPECT_EQ(rows[0][2], "2.0");
}

TEST_F(DoseCheck, PointWithoutPlannedDoseHasNoDifferenceAndNeverPasses)
{
    PlanContent content;
    // A planned dose of 0 and one left out both give no difference: the value is NaN and the cell
    // shows NA.
    content.points = {{"1", "20\\0\\2.5", "0"}, {"2", "0\\15\\-10", std::nullopt}, {"3", "-10\\-10\\30", "6"}};
    Load(content);
    model.AddUserSource(CheckSource(40700, kPlanReference));
    model.CalculateDose(0);

    const Rows rows = model.GetCalculationResults();
    ASSERT_EQ(rows.size(), 3u);
    for (int j : {0, 1}) {
        EXPECT_EQ(rows[j][1], "NA") << "point " << j;
        EXPECT_TRUE(std::isnan(model.doseDifferences[j])) << "point " << j;
        EXPECT_FALSE(Passes(model.doseDifferences[j], 5.0));
        EXPECT_FALSE(Passes(model.doseDifferences[j], 1e300));
        EXPECT_NE(rows[j][0], "NA");  // the computed dose is still shown
    }
    EXPECT_NE(rows[2][1], "NA");
    EXPECT_TRUE(std::isfinite(model.doseDifferences[2]));
}

TEST_F(DoseCheck, RemovePointKeepsPointsAndResultsAligned)
{
    Load(ThreePoints());
    model.AddUserSource(CheckSource(40700, kPlanReference));
    model.CalculateDose(0);
    const auto pointsBefore = model.GetDosePoints();
    const Rows rowsBefore = model.GetCalculationResults();
    ASSERT_EQ(rowsBefore.size(), 3u);

    // Indices below 0, or at or beyond the point count, are ignored and change nothing.
    for (int outside : {-1, 3, 1000}) {
        model.RemovePoint(outside);
        EXPECT_EQ(model.GetDosePoints(), pointsBefore) << outside;
        EXPECT_EQ(model.GetCalculationResults(), rowsBefore) << outside;
    }

    // Removing point index 1 removes its result as well, so the later point and its row move up
    // together.
    model.RemovePoint(1);
    const auto points = model.GetDosePoints();
    const Rows rows = model.GetCalculationResults();
    ASSERT_EQ(points.size(), 2u);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(model.doseDifferences.size(), 2u);
    EXPECT_EQ(points[0], pointsBefore[0]);
    EXPECT_EQ(rows[0], rowsBefore[0]);
    EXPECT_EQ(points[1], pointsBefore[2]);  // point 3 moved to row 1 with its own result
    EXPECT_EQ(rows[1], rowsBefore[2]);
    // The plan itself keeps all its points.
    EXPECT_EQ(model.plan.referenceDosePoints.size(), 3u);
}

TEST_F(DoseCheck, RemovePointBeyondTheResultsOfAnEarlierPlan)
{
    PlanContent one;
    one.points = {{"1", "20\\0\\2.5", "5"}};
    Load(one);
    model.AddUserSource(CheckSource(40700, kPlanReference));
    model.CalculateDose(0);
    const Rows rowsBefore = model.GetCalculationResults();

    // The next plan has three points while one result remains from the last check.
    Load(ThreePoints(), "second.dcm");
    // Loading a plan keeps the last check's results: here one row while the new plan has three
    // points.
    ASSERT_EQ(model.GetCalculationResults(), rowsBefore);
    // Index 2 lies beyond the single result, so only the point is removed and the row stays.
    model.RemovePoint(2);
    EXPECT_EQ(model.dosePoints.size(), 2u);
    EXPECT_EQ(model.GetCalculationResults(), rowsBefore);
    // Index 0 has a result, so removing that point empties both result lists.
    model.RemovePoint(0);
    EXPECT_EQ(model.dosePoints.size(), 1u);
    EXPECT_TRUE(model.calcStats.empty());
    EXPECT_TRUE(model.doseDifferences.empty());
}

// A check source whose model start-up left out is refused with the model and the reason, not
// as a file that cannot be opened; the results of the last check stay.
TEST(DoseCheckOfALeftOutModel, NamesTheModelAndTheStartUpReason)
{
    // A shipped folder, from which Initialize loads the data files it names.
    ShippedProgramFolder program;
    const std::string path = "./SourceData/GammaMedPlusPDR.txt";
    std::string text = corvane_test::ReadFileBytes(path);
    // Cutting the PDR file at its end marker makes start-up leave that model out. The refusal then
    // quotes the line count of the cut text, one line per newline.
    text.erase(text.find("end anisotropy function data"));
    corvane_test::WriteFileBytes(path, text);
    Corvane model;
    model.Initialize();
    PlanContent content;
    content.points = {{"1", "20\\0\\2.5", "5"}};
    model.ReadPlanFile(WritePlan(program.Path("Plans/RP.dcm"), content));
    // Source 0 uses a model that loaded and source 1 the model left out. Checking source 0 gives
    // the results that must survive.
    model.AddUserSource(CheckSource(40700, kPlanReference, "GammaMed Plus HDR"));
    model.AddUserSource(CheckSource(40700, kPlanReference, "GammaMed Plus PDR"));
    model.CalculateDose(0);
    const Rows rowsBefore = model.GetCalculationResults();

    const std::string refusal =
        "Corvane Error: the source model \"GammaMed Plus PDR\" of the check source was left out at start-up: "
        "cannot read " + path + ": BrachyDoseTG43 Error: anisotropy function file format incorrect: " + path +
        " ends after line " + std::to_string(std::count(text.begin(), text.end(), '\n')) +
        " without the line \"end anisotropy function data\"; the file is cut off";
    // The check and the source summary both give the start-up reason instead of opening the file
    // again.
    EXPECT_EQ(ErrorOf([&] { model.CalculateDose(1); }), refusal);
    EXPECT_EQ(ErrorOf([&] { model.GetSourceInfo(1); }), refusal);
    EXPECT_EQ(model.GetCalculationResults(), rowsBefore);
}

// A data file replaced while the program runs (a file server's sync, a hand copy) has passed
// none of start-up's checks: it never changes a result, a summary or the isotope rule.
TEST(DoseCheckOfAReplacedDataFile, IsRefusedNamingTheFile)
{
    ShippedProgramFolder program;
    Corvane model;
    model.Initialize();
    PlanContent content;
    content.points = {{"1", "20\\0\\2.5", "5"}, {"2", "0\\15\\-10", "4"}};
    model.ReadPlanFile(WritePlan(program.Path("Plans/RP.dcm"), content));
    model.AddUserSource(CheckSource(40700, kPlanReference, "Flexisource Ir-192"));
    // The summary and rows taken with the file start-up checked must come back once that file is
    // restored.
    const std::vector<std::string> summaryBefore = model.GetSourceInfo(0);
    model.CalculateDose(0);
    const Rows rowsBefore = model.GetCalculationResults();

    const std::string path = "./SourceData/FlexisourceIr192.txt";
    const std::string checked = corvane_test::ReadFileBytes(path);
    const std::string refusal = "Corvane Error: the source data file " + path +
                                " changed since start-up; a source data file is used only as start-up checked it "
                                "(its model, version and values): restart Corvane to check and use the file now "
                                "there";
    // Another model's data, and the same model's with one value changed.
    std::string oneValue = checked;
    // Only one value is altered, so the file differs from the checked one in a single number.
    oneValue.replace(oneValue.find("1.1125"), 6, "1.1126");
    for (const std::string& replacement :
         {corvane_test::ReadFileBytes("./SourceData/GammaMedPlusPDR.txt"), oneValue}) {
        corvane_test::WriteFileBytes(path, replacement);
        // Either replacement refuses the check and the summary alike, and leaves the last results
        // in place.
        EXPECT_EQ(ErrorOf([&] { model.CalculateDose(0); }), refusal);
        EXPECT_EQ(ErrorOf([&] { model.GetSourceInfo(0); }), refusal);
        EXPECT_EQ(model.GetCalculationResults(), rowsBefore);
    }
    EXPECT_EQ(model.SourceIsotopeError("Co-60", "Flexisource Ir-192"), "");  // not judged by such a file

    // The file start-up checked, put back, serves again.
    corvane_test::WriteFileBytes(path, checked);
    // With the checked bytes back, the check runs again and matches its earlier results and
    // summary.
    model.CalculateDose(0);
    EXPECT_EQ(model.GetCalculationResults(), rowsBefore);
    EXPECT_EQ(model.GetSourceInfo(0), summaryBefore);
}

TEST_F(DoseCheck, FailedDataFileLoadKeepsTheLastResults)
{
    Load(ThreePoints());
    model.AddUserSource(CheckSource(40700, kPlanReference));
    model.CalculateDose(0);
    const Rows rowsBefore = model.GetCalculationResults();
    const std::vector<std::string> decayBefore = model.GetDecayResults();

    // A model label with no loaded file fails as a file that cannot be opened.
    model.AddUserSource(CheckSource(40700, kPlanReference, "Unavailable Model"));
    EXPECT_EQ(ErrorOf([&] { model.CalculateDose(1); }), "BrachyDoseTG43 Error: bad ifstream");
    // A file damaged since start-up, or whose values describe no source, or gone: each is
    // refused as a file that changed, naming it.
    for (const char* damage : {"damaged", "no source", "removed"}) {
        SCOPED_TRACE(damage);
        // Three damages to source 0's data file: text that is no source data, data describing no
        // source, and the file removed.
        if (std::string(damage) == "removed") {
            std::filesystem::remove("SourceData/TestHDR.txt");
        } else {
            corvane_test::WriteFileBytes("SourceData/TestHDR.txt", std::string(damage) == "damaged"
                                                                       ? std::string("damaged\n")
                                                                       : SourceDataText("V", "M", "-1.109"));
        }
        EXPECT_EQ(ErrorOf([&] { model.CalculateDose(0); }).rfind(kChangedSinceStartUp, 0), 0u);
    }

    // None of the failures above touched the results or the decay cells of the first check.
    EXPECT_EQ(model.GetCalculationResults(), rowsBefore);
    EXPECT_EQ(model.GetDecayResults(), decayBefore);
    EXPECT_EQ(model.doseDifferences.size(), 3u);
}

// A check source written by hand in Preferences.ini may name another isotope than its model's
// nuclide, whose decay and dose it would get. The file still loads, source and all; the source
// is refused where it is used, with Add Source's text, and the last results stay.
TEST_F(DoseCheck, CheckSourceOfAnotherIsotopeThanItsModelIsRefusedWhereUsed)
{
    Load(ThreePoints());
    const struct {
        std::string isotope;
        bool refused;
    } cases[] = {{"Ir-192", false}, {"Iridium-192", false}, {"Co-60", true}, {"I-131", true}, {"ir-192", true}};
    std::string preferences = "Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // One Preferences line per case, with ids QA0 to QA4, all at the plan reference time and
        // with the test model.
        preferences += "Source = QA" + std::to_string(i) + "," + cases[i].isotope +
                       ",40700,07/15/2024 12:00:00," + ProgramFolder::kModelLabel + "\n";
    }
    corvane_test::WriteFileBytes("Preferences.ini", preferences);
    model.preferencesFile = "Preferences.ini";
    // Loading accepts every line and gives no warning, because the isotope is judged only where a
    // source is used.
    ASSERT_NO_THROW(model.LoadUserPreferences());
    ASSERT_EQ(model.GetNumUserSources(), std::size(cases));
    EXPECT_TRUE(model.startupWarnings.empty());
    // Source 0 (QA0, Ir-192) gives the rows that every refused source must leave in place.
    model.CalculateDose(0);
    const Rows rowsBefore = model.GetCalculationResults();
    const std::vector<std::string> summary = model.GetSourceInfo(0);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.isotope);
        const int index = static_cast<int>(i);
        EXPECT_EQ(model.GetUserSource(index).isotope, c.isotope);
        const std::string id = "QA" + std::to_string(i);
        const std::string refusal = "Error: The isotope " + c.isotope + " is not the nuclide of the source model " +
                                    "Test HDR (Ir-192); check source \"" + id +
                                    "\" cannot be used: correct its line in Preferences.ini or add the source again";
        EXPECT_EQ(ErrorOf([&] { model.GetSourceInfo(index); }), c.refused ? refusal : "no error");
        EXPECT_EQ(ErrorOf([&] { model.CalculateDose(index); }), c.refused ? refusal : "no error");
        // The sentence Add Source shows for the same pair.
        const std::string addSource = model.SourceIsotopeError(c.isotope, ProgramFolder::kModelLabel);
        EXPECT_EQ(addSource.empty(), !c.refused);
        // Add Source's sentence up to "; " must open the refusal. An empty sentence passes
        // trivially, since rfind of an empty string at 0 returns 0.
        EXPECT_EQ(refusal.rfind(addSource.substr(0, addSource.find("; ")), 0), 0u);
        // checkedSource keeps the last source that was used. QA1 is the last one accepted, so it
        // stays for QA2 to QA4.
        EXPECT_EQ(model.checkedSource.id, c.refused ? "QA1" : id);
        EXPECT_EQ(model.GetCalculationResults(), rowsBefore);
        // Accepted sources share the same strength and reference time, so their summary equals
        // QA0's.
        if (!c.refused) {
            EXPECT_EQ(model.GetSourceInfo(index), summary);
        }
    }
}

TEST_F(DoseCheck, EngineFailureKeepsTheEarlierPointsAligned)
{
    PlanContent content = ThreePoints();
    // Placed on the second dwell position, the second point makes the engine throw, and only the
    // first point's result is kept.
    content.points[1].coordinatesMm = "0\\0\\5";  // on the second dwell position
    Load(content);
    model.AddUserSource(CheckSource(40700, kPlanReference));
    const std::string error = ErrorOf([&] { model.CalculateDose(0); });
    EXPECT_EQ(error.rfind("BrachyDoseTG43 Error: ", 0), 0u) << error;
    ASSERT_EQ(model.calcStats.size(), 1u);
    ASSERT_EQ(model.doseDifferences.size(), 1u);

    // A plan error comes at the first point and leaves no result.
    PlanContent noSources = ThreePoints();
    // A plan without sources also resets the decay cells to NA.
    noSources.sources.clear();
    Load(noSources, "nosources.dcm");
    EXPECT_EQ(ErrorOf([&] { model.CalculateDose(0); }), "BrachyDoseTG43 Error: plan has no sources");
    EXPECT_TRUE(model.calcStats.empty());
    EXPECT_TRUE(model.doseDifferences.empty());
    EXPECT_EQ(model.GetDecayResults(), (std::vector<std::string>{"NA", "NA", "NA", "NA"}));
}

// Enough points that every core gets several; point j sits on a spiral around the channel.
PlanContent ManyPoints(int count)
{
    PlanContent content;
    for (int j = 0; j < count; ++j) {
        // Point j lies at angle 0.7 j rad and radius 8 + 0.5 j mm, rising 0.9 mm per point from z
        // = −20, planned at 2.0 + 0.1 j Gy. Point 63 is at radius 39.5 mm and z = 36.7 mm, planned
        // at 8.3 Gy.
        const double angle = 0.7 * j;
        const double radius = 8.0 + 0.5 * j;
        std::ostringstream coordinates;
        coordinates << radius * std::cos(angle) << "\\" << radius * std::sin(angle) << "\\" << -20.0 + 0.9 * j;
        content.points.push_back({std::to_string(j + 1), coordinates.str(), std::to_string(2.0 + 0.1 * j)});
    }
    return content;
}

TEST_F(DoseCheck, PointsSpreadOverTheCoresKeepTheirOwnResults)
{
    Load(ManyPoints(64));
    const std::tm checkReference = CalendarRecord(2024, 6, 1, 8, 0, 0);
    model.AddUserSource(CheckSource(41000, checkReference));
    kyros::BrachyDoseTG43 engine;
    engine.LoadData("./SourceData/TestHDR.txt");

    // Three runs of the same check must give the same per-point results each time.
    for (int run = 0; run < 3; ++run) {
        model.CalculateDose(0);
        ASSERT_EQ(model.calcStats.size(), 64u);
        ASSERT_EQ(model.doseDifferences.size(), 64u);
        for (std::size_t j = 0; j < 64; ++j) {
            const kyros::ReferenceDosePoint& point = model.dosePoints[j];
            const kyros::BrachyDoseTG43::CalcStats alone =
                engine.CalcDoseBrachyPlan(41000, checkReference, model.plan, point.position, true);
            const kyros::BrachyDoseTG43::CalcStats reference = plan_dose_reference::ReferencePlanDose(
                engine, 41000, checkReference, model.plan, point.position, true);
            const kyros::BrachyDoseTG43::CalcStats& kept = model.calcStats[j];
            // Exact equality with the single-point calculation shows that each result lands in its
            // own point's slot.
            EXPECT_EQ(kept.dose, alone.dose) << "point " << j;
            EXPECT_EQ(kept.meanDistance, alone.meanDistance) << "point " << j;
            EXPECT_EQ(kept.meanAngle, alone.meanAngle) << "point " << j;
            // The reference implementation must agree to within 1e-12, relative.
            EXPECT_NEAR(kept.dose, reference.dose, 1e-12 * reference.dose) << "point " << j;
            EXPECT_NEAR(kept.meanAngle, reference.meanAngle, 1e-12 * reference.meanAngle) << "point " << j;
            const double planned = 100.0 * point.targetPrescriptionDose;
            // The difference is exact as well, computed from the single-point dose.
            EXPECT_EQ(model.doseDifferences[j], (alone.dose - planned) / planned * 100.0) << "point " << j;
        }
    }
}

TEST_F(DoseCheck, FirstFailingPointOfManyIsReported)
{
    struct Case {
        std::vector<int> failing;    // points moved onto a dwell position
        std::string firstPosition;   // DICOM text of the dwell under the first of them
        std::string otherPosition;   // of the dwell under the others
        std::string error;           // names the first of them
    };
    // The first failing point is the lowest index, not the first one listed. For {40, 7}, point 7
    // sits on (0, 0, 5) and is named; point 40, on (0, 0, 0), is not. With a single failing point,
    // the other position goes unused.
    const std::vector<Case> cases = {
        {{23, 41, 50}, "0\\0\\0", "0\\0\\5", "dose point (0, 0, 0) mm"},
        {{0, 63}, "0\\0\\0", "0\\0\\5", "dose point (0, 0, 0) mm"},
        {{63}, "0\\0\\0", "", "dose point (0, 0, 0) mm"},
        {{40, 7}, "0\\0\\5", "0\\0\\0", "dose point (0, 0, 5) mm"},
    };
    // One check source serves every case, and each case reads its plan under its own file name.
    model.AddUserSource(CheckSource(40700, kPlanReference));
    for (const Case& c : cases) {
        PlanContent content = ManyPoints(64);
        const int first = *std::min_element(c.failing.begin(), c.failing.end());
        for (int j : c.failing) {
            content.points[j].coordinatesMm = j == first ? c.firstPosition : c.otherPosition;
        }
        Load(content, "failing" + std::to_string(first) + ".dcm");
        // Five runs per case: the error and the kept results must be the same in every run.
        for (int run = 0; run < 5; ++run) {
            SCOPED_TRACE("first failing point " + std::to_string(first) + ", run " + std::to_string(run));
            const std::string error = ErrorOf([&] { model.CalculateDose(0); });
            EXPECT_EQ(error.rfind("BrachyDoseTG43 Error: " + c.error, 0), 0u) << error;
            // The number of kept results equals the first failing index, and each kept dose is
            // finite.
            ASSERT_EQ(model.calcStats.size(), static_cast<std::size_t>(first));
            ASSERT_EQ(model.doseDifferences.size(), static_cast<std::size_t>(first));
            for (int j = 0; j < first; ++j) {
                EXPECT_TRUE(std::isfinite(model.calcStats[j].dose)) << "point " << j;
            }
        }
    }
}

TEST_F(DoseCheck, PlanWithoutPointsClearsTheResults)
{
    Load(ThreePoints());
    model.AddUserSource(CheckSource(40700, kPlanReference));
    model.CalculateDose(0);
    ASSERT_EQ(model.calcStats.size(), 3u);

    Load(PlanContent{}, "nopoints.dcm");
    EXPECT_EQ(model.calcStats.size(), 3u);  // loading a plan leaves the results
    // Checking a plan without points empties every result list.
    model.CalculateDose(0);
    EXPECT_TRUE(model.calcStats.empty());
    EXPECT_TRUE(model.doseDifferences.empty());
    EXPECT_TRUE(model.GetCalculationResults().empty());
}

// A file that fails to read leaves no plan: nothing of the previous plan, its modules, its
// points or its check stays, and the dose check refuses until a plan is read.
TEST_F(DoseCheck, FailedReadPlanFileLeavesNoPlan)
{
    Load(ThreePoints());
    model.AddUserSource(CheckSource(40700, kPlanReference));
    model.CalculateDose(0);
    const std::vector<std::string> infoBefore = model.GetPlanInfo();
    const auto pointsBefore = model.GetDosePoints();
    const Rows rowsBefore = model.GetCalculationResults();

    // Four unreadable inputs: a missing file, a text file, a CT image and a plan whose source date
    // has seven digits. The bad-date plan also carries another patient name, which must not
    // remain.
    corvane_test::WriteFileBytes(program.Path("notes.txt"), "not a DICOM file\n");
    PlanContent badDate = ThreePoints();
    badDate.patientName = "OTHER^NAME";
    badDate.sources[0].date = "2024071";  // seven digits: no DICOM date

    struct Case {
        std::string path;
        std::string errorStart;
        std::string errorEnd;
    };
    const Case cases[] = {
        {program.Path("missing.dcm"), "Error reading DICOM file. DCMTK Error: ",
         " (file \"" + program.Path("missing.dcm") + "\")"},
        {program.Path("notes.txt"), "Error: \"" + program.Path("notes.txt") + "\" is not a DICOM file: ",
         "does not read as DICOM data"},
        {WriteCtImage(program.Path("CT.dcm")), "Error: \"" + program.Path("CT.dcm") + "\" is not a DICOM RT Plan: it is ",
         "Modality CT"},
        {WritePlan(program.Path("baddate.dcm"), badDate), "Error", ""},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf([&] { model.ReadPlanFile(c.path); });
        // The error must start with errorStart and end with errorEnd; an empty errorEnd matches
        // any error.
        EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << c.path << ": " << error;
        EXPECT_TRUE(error.size() >= c.errorEnd.size() &&
                    error.compare(error.size() - c.errorEnd.size(), c.errorEnd.size(), c.errorEnd) == 0)
            << c.path << ": " << error;
        // After each failure no trace of the earlier plan remains, and the check refuses to run.
        EXPECT_FALSE(model.HasPlan()) << c.path;
        EXPECT_EQ(model.GetPlanInfo(), (std::vector<std::string>{"NA", "NA", "NA, NA", "NA", "NA"})) << c.path;
        EXPECT_EQ(model.patientModule.patientName.GetValue(), "") << c.path;
        EXPECT_EQ(model.patientModule.patientID.GetValue(), "") << c.path;
        EXPECT_EQ(model.generalPlanModule.rtPlanLabel.GetValue(), "") << c.path;
        EXPECT_TRUE(model.GetDosePoints().empty()) << c.path;
        EXPECT_TRUE(model.plan.referenceDosePoints.empty()) << c.path;
        EXPECT_TRUE(model.plan.sources.empty()) << c.path;
        EXPECT_TRUE(model.plan.applicators.empty()) << c.path;
        EXPECT_TRUE(model.GetCalculationResults().empty()) << c.path;
        EXPECT_EQ(model.GetDecayResults(), std::vector<std::string>(4, "NA")) << c.path;
        EXPECT_EQ(ErrorOf([&] { model.CalculateDose(0); }), "Error: No plan loaded (open a plan first)") << c.path;

        // The same plan read again is checked as before.
        Load(ThreePoints());
        // Rereading the first plan restores its info and points, and its check gives the earlier
        // rows, so a failed read does not disturb the next one.
        EXPECT_EQ(model.GetPlanInfo(), infoBefore);
        EXPECT_EQ(model.GetDosePoints(), pointsBefore);
        model.CalculateDose(0);
        EXPECT_EQ(model.GetCalculationResults(), rowsBefore);
    }
}

}  // namespace
