/*
 * Runs one parameterized test per reference plan under the shared data folder, skipping any plan
 * whose file is absent. Each run copies the plan into a shipped program folder and checks, in
 * order, the strength row of the plan info, the planned dose cells and the decay row. It then
 * checks every calculated difference against the agreement bound. The check source is built from
 * the first plan source, so the calculation runs with zero elapsed time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "tests/app/PlanCheckFixture.h"

// End to end on plans exported by planning systems: the plan is read, checked with a check
// source of the plan source's own strength and reference time (no decay) on the shipped
// model of the plan's source, and every reference point must agree with the planned dose.

namespace {

namespace fs = std::filesystem;

// Bound on the absolute percent difference per point; the check is strict, so exactly 0.5 fails.
constexpr double kAgreementPercent = 0.5;

struct RealPlan {
    const char* folder;
    const char* sourceModelLabel;
    const char* strengthRow;
    // Compared as exact strings with the second field of GetDosePoints, so the text must match to
    // the digit, e.g. "600.2" and not "600.20".
    std::vector<std::string> plannedDoseCells;  // cGy, in the plan's point order
};

// Lets gtest name a failing parameter by its folder instead of dumping the struct's bytes.
void PrintTo(const RealPlan& plan, std::ostream* out)
{
    *out << plan.folder;
}

class RealPlanCheck : public testing::TestWithParam<RealPlan> {};

TEST_P(RealPlanCheck, EveryReferencePointAgreesWithThePlannedDose)
{
    const RealPlan& expected = GetParam();
    const fs::path planFile = fs::path(CORVANE_SHARED_DATA) / "plans" / expected.folder / "RP.dcm";
    // The shared data sits outside the repository, so a missing plan skips the run instead of
    // failing it.
    if (!fs::is_regular_file(planFile)) {
        GTEST_SKIP() << "reference plan " << planFile << " is absent";
    }

    plan_check_test::ShippedProgramFolder program;
    // ReadPlanFile below is given the relative path "./Plans/RP.dcm", so the copy is placed under
    // the program folder's Plans.
    fs::copy_file(planFile, program.Path("Plans/RP.dcm"));

    Corvane model;
    model.Initialize();
    model.ReadPlanFile("./Plans/RP.dcm");
    EXPECT_EQ(model.GetPlanInfo().at(3), expected.strengthRow);

    const std::vector<std::pair<std::string, std::string>> points = model.GetDosePoints();
    ASSERT_EQ(points.size(), expected.plannedDoseCells.size());
    for (std::size_t j = 0; j < points.size(); ++j) {
        EXPECT_EQ(points[j].second, expected.plannedDoseCells[j]) << points[j].first;
    }

    // Guards the sources[0] reads that follow.
    ASSERT_FALSE(model.plan.sources.empty());
    UserSource check;
    check.id = "plan strength";
    check.isotope = "Ir-192";
    check.airKermaStrength = model.plan.sources[0].referenceAirKermaRate;
    check.referenceDateTime = model.plan.sources[0].sourceStrengthReferenceDateTime;
    check.sourceModelLabel = expected.sourceModelLabel;
    model.AddUserSource(check);
    ASSERT_EQ(model.GetSourceInfo(0).size(), 4u);
    model.CalculateDose(0);

    const std::vector<std::string> decay = model.GetDecayResults();
    // The same strength and reference time as the plan give 0.00 days elapsed and a decay factor
    // of exactly 1.0000.
    EXPECT_EQ(decay[1], "0.00 days");
    EXPECT_EQ(decay[2], "1.0000");

    const std::vector<std::vector<std::string>> rows = model.GetCalculationResults();
    ASSERT_EQ(rows.size(), points.size());
    ASSERT_EQ(model.doseDifferences.size(), points.size());
    std::cout << expected.folder << " with " << expected.sourceModelLabel << ":\n";
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const double difference = model.doseDifferences[j];
        std::cout << "  point " << std::left << std::setw(28) << points[j].first << " planned " << points[j].second
                  << " cGy, calculated " << rows[j][0] << " cGy, difference " << std::showpos << std::fixed
                  << std::setprecision(3) << difference << std::noshowpos << " %\n";
        // A NaN would fail the bound below anyway; this check names it as not finite.
        EXPECT_TRUE(std::isfinite(difference)) << points[j].first;
        EXPECT_LT(std::abs(difference), kAgreementPercent)
            << points[j].first << ": planned " << points[j].second << ", calculated " << rows[j][0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    SharedPlans, RealPlanCheck,
    testing::Values(RealPlan{"hdr-tandem-ovoids", "GammaMed Plus HDR", "40700 U (03/20/2018 00:00:00)",
                             {"600.2", "613.6"}},
                    RealPlan{"hdr-vaginal-cylinder", "Flexisource Ir-192", "19393.1 U (07/23/2025 08:30:00)",
                             {"464.0", "538.1", "501.9", "479.2", "507.4", "518.2", "506.2", "485.0", "465.8",
                              "539.1", "502.2", "478.2", "506.6", "517.4", "505.6", "486.9"}}),
    [](const testing::TestParamInfo<RealPlan>& info) {
        // Test names may hold only letters, digits and underscores, so "hdr-tandem-ovoids" becomes
        // "hdr_tandem_ovoids".
        std::string name = info.param.folder;
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        return name;
    });

}  // namespace
