// The build's demonstration files, made here by the same program the build runs: the plan and
// the preferences file holding the check source "Demo". The check source passes the plan at
// every point, and a preferences file that is already there is never replaced.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "app/Utilities.h"
#include "tests/app/PlanCheckFixture.h"
#include "tests/support/DemoTool.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::ReadFileBytes;
using corvane_test::RunDemoTool;
using corvane_test::TempDir;
using corvane_test::WriteFileBytes;

const std::string kDemoSourceLine = "Source = Demo,Ir-192,40700,07/01/2025 10:00:00,Flexisource Ir-192\n";

// What a first start writes into a folder without a preferences file.
std::string FirstStartPreferences()
{
    plan_check_test::ShippedProgramFolder program;
    Corvane model;
    model.Initialize();
    return ReadFileBytes(program.Path("Preferences.ini"));
}

TEST(DemoPreferences, AreTheFirstStartFileWithTheDemoCheckSource)
{
    const std::string firstStart = FirstStartPreferences();
    ASSERT_EQ(firstStart, "Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n");

    TempDir folder{"corvane-demo-preferences"};
    const std::string path = folder.Path() + "/Preferences.ini";
    ASSERT_EQ(RunDemoTool({"--preferences", path}), 0);
    EXPECT_EQ(ReadFileBytes(path), firstStart + kDemoSourceLine);
    // Nothing but the file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

TEST(DemoPreferences, AFileAlreadyThereIsKeptByteForByte)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"edited by the user", "Plan Path = /data/plans\r\nReport Path = ./Reports\r\nPass Fail Threshold = 3"
                               "\r\nSource = Demo,Ir-192,38000.5,07/01/2025 10:00:00,Flexisource Ir-192"},
        {"every check source removed", "Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder{"corvane-demo-preferences"};
        const std::string path = folder.Path() + "/Preferences.ini";
        ASSERT_EQ(RunDemoTool({"--preferences", path}), 0);
        WriteFileBytes(path, c.bytes);
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(RunDemoTool({"--preferences", path}), 0);
            EXPECT_EQ(ReadFileBytes(path), c.bytes);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
    }
}

TEST(DemoPreferences, AFolderThatCannotBeWrittenIsAnError)
{
    EXPECT_NE(RunDemoTool({"--preferences", "/nonexistent-corvane-folder/Preferences.ini"}), 0);
    EXPECT_FALSE(fs::exists("/nonexistent-corvane-folder"));
}

// A first start in a program folder as the build prepares it: the plan and the check source
// agree on strength and reference time, so the decay factor is one and every point passes.
TEST(DemoPreferences, DemoCheckSourcePassesTheDemonstrationPlanEverywhere)
{
    plan_check_test::ShippedProgramFolder program;
    ASSERT_EQ(RunDemoTool({CORVANE_DEMO_TABLE, program.Path("Plans/DemoPlan.dcm")}), 0);
    ASSERT_EQ(RunDemoTool({"--preferences", program.Path("Preferences.ini")}), 0);
    fs::create_directory(program.Path("Reports"));

    Corvane model;
    model.Initialize();
    ASSERT_EQ(model.GetNumUserSources(), 1u);
    const UserSource demo = model.GetUserSource(0);
    EXPECT_EQ(demo.id, "Demo");
    EXPECT_NE(model.GetSourceModelFileName(demo.sourceModelLabel), "NA") << demo.sourceModelLabel;

    model.ReadPlanFile(model.GetPlanPath() + "/DemoPlan.dcm");
    ASSERT_EQ(model.plan.sources.size(), 1u);
    const kyros::BrachySource& planSource = model.plan.sources[0];
    EXPECT_EQ(demo.isotope, planSource.sourceIsotopeName);
    EXPECT_EQ(demo.airKermaStrength, planSource.referenceAirKermaRate);
    EXPECT_EQ(DateTimeString(demo.referenceDateTime), DateTimeString(planSource.sourceStrengthReferenceDateTime));

    model.CalculateDose(0);
    EXPECT_EQ(model.GetDecayResults().at(2), "1.0000");
    ASSERT_EQ(model.doseDifferences.size(), 5u);
    for (double difference : model.doseDifferences) {
        EXPECT_LT(std::abs(difference), 0.5);
    }

    model.PrintPDF(0);
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(program.Path("Reports"))) {
        reports.push_back(entry.path());
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].filename(), "DEMO, PLAN (DEMO-1) - Demonstration Calculation.pdf");
}

}  // namespace
