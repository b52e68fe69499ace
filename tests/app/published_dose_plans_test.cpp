// End to end with nothing outside the repository: RT Plans written here whose planned doses
// come from the published consensus tables of tests/data, read with ReadPlanFile and checked
// with a check source of the plan's strength and reference time on every shipped model.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "kyros/BrachyDoseTG43.h"
#include "tests/app/PlanCheckFixture.h"
#include "tests/support/CalendarRecord.h"
#include "tools/PlanWriter.h"

namespace {

namespace fs = std::filesystem;
using planwriter::PlanChannel;
using planwriter::PlanContent;
using planwriter::Position;

constexpr double kAgreementPercent = 0.5;
constexpr double kPi = 3.14159265358979323846;
const double kStrengthU = 40700.0;
const std::tm kReference = corvane_test::LocalTime(2025, 7, 23, 8, 30);

const fs::path kConsensus = fs::path(CORVANE_TEST_DATA) / "tg43";

struct ShippedModel {
    std::string label;  // as the manifest lists it
    std::string stem;   // prefix of the consensus tables
};

const std::vector<ShippedModel> kModels = {
    {"GammaMed Plus HDR", "192ir-hdr_gammamed_plus"},
    {"GammaMed Plus PDR", "192ir-pdr_gammamed_plus"},
    {"microSelectron mHDR-v2 / mPDR-v2", "192ir-pdr_nucletron-mpdr-v2"},
    {"Flexisource Ir-192", "192ir-hdr-flexisource"},
    {"VariSource VS2000", "192ir-hdr-vs2000"},
    {"SPEC M-19", "192ir-hdr-m-19"},
};

void PrintTo(const ShippedModel& model, std::ostream* out)
{
    *out << model.label;
}

Position Along(Position from, Position unit, double lengthMm)
{
    return {from.x + unit.x * lengthMm, from.y + unit.y * lengthMm, from.z + unit.z * lengthMm};
}

// A straight channel of five dwells 5 mm apart on a slanted axis. The tip points from the
// proximal end toward the distal dwell at kDistal; kAside is perpendicular to the axis.
const Position kDistal{10.0, 20.0, 30.0};
const Position kTip{-2.0 / 3.0, 1.0 / 3.0, -2.0 / 3.0};
const Position kAside{1.0 / std::sqrt(5.0), 2.0 / std::sqrt(5.0), 0.0};

PlanChannel StraightChannel()
{
    PlanChannel channel;
    const std::vector<double> seconds = {12.0, 20.0, 30.5, 20.0, 8.25};
    for (std::size_t k = 0; k < seconds.size(); ++k) {
        channel.dwellPositionsMm.push_back(Along(kDistal, kTip, -5.0 * k));
        channel.dwellSeconds.push_back(seconds[k]);
    }
    return channel;
}

// A point zCm along the axis from the distal dwell (toward the tip) and yCm away from it: with
// dwells 0.5 cm apart and z from -2 to 0 cm, every dwell sees it on a node of the table.
Position NodePoint(double zCm, double yCm)
{
    return Along(Along(kDistal, kTip, 10.0 * zCm), kAside, 10.0 * yCm);
}

PlanContent PlanOf(std::vector<PlanChannel> channels)
{
    PlanContent plan;
    plan.airKermaStrengthU = kStrengthU;
    plan.sourceReference = kReference;
    plan.channels = std::move(channels);
    return plan;
}

// Reads, checks with a check source of the plan's strength and reference time, and returns
// the differences in percent.
std::vector<double> CheckPlan(const PlanContent& plan, const std::string& modelLabel)
{
    plan_check_test::ShippedProgramFolder program;
    planwriter::WriteBrachyPlan(plan, program.Path("Plans/plan.dcm"));
    Corvane model;
    model.Initialize();
    model.ReadPlanFile("./Plans/plan.dcm");
    EXPECT_EQ(model.GetDosePoints().size(), plan.points.size());
    model.AddUserSource(plan_check_test::CheckSource(kStrengthU, kReference, modelLabel));
    model.CalculateDose(0);
    EXPECT_EQ(model.GetDecayResults().at(2), "1.0000");
    return model.doseDifferences;
}

// The planned doses take no value the table does not hold: a point off its nodes, a bent
// channel and a channel without an axis are refused.
TEST(PublishedDosePlanWriter, RefusesWhatTheTableCannotGive)
{
    const auto table = planwriter::ReadConsensusTable((kConsensus / (kModels[3].stem + "__along_away_QA.csv")).string());
    EXPECT_NEAR(planwriter::AlongAwayDoseRate(table, 0.0, 1.0), 1.1125, 1e-12);
    PlanChannel bent = StraightChannel();
    bent.dwellPositionsMm[2] = Along(bent.dwellPositionsMm[2], kAside, 1.0);
    PlanChannel single;
    single.dwellPositionsMm = {kDistal};
    single.dwellSeconds = {10.0};
    PlanChannel unequal = StraightChannel();
    unequal.dwellSeconds.pop_back();
    struct Case {
        std::string name;
        std::vector<PlanChannel> channels;
        Position point;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"point between rows", {StraightChannel()}, NodePoint(-0.25, 1.0), "along -0.25 cm is not a node"},
        {"point between columns", {StraightChannel()}, NodePoint(-1.0, 1.2), "away 1.2 cm is not a node"},
        {"bent channel", {bent}, NodePoint(-1.0, 1.0), "channel 1 is not straight"},
        {"one position", {StraightChannel(), single}, NodePoint(-1.0, 1.0), "channel 2 needs two positions"},
        {"times and positions differ", {unequal}, NodePoint(-1.0, 1.0), "has 5 dwell positions but 4 dwell times"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            planwriter::AlongAwayDoseGy(table, kStrengthU, c.channels, c.point);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

class PublishedDosePlan : public testing::TestWithParam<ShippedModel> {};

TEST_P(PublishedDosePlan, StraightChannelAgreesWithTheAlongAwayTable)
{
    const ShippedModel& shipped = GetParam();
    const auto table = planwriter::ReadConsensusTable((kConsensus / (shipped.stem + "__along_away_QA.csv")).string());
    PlanContent plan = PlanOf({StraightChannel()});
    struct Node {
        double zCm;
        double yCm;
    };
    const std::vector<Node> nodes = {{0.0, 0.5}, {-1.0, 1.0}, {-2.0, 2.0}, {-0.5, 3.0}, {-1.5, 5.0}, {-1.0, 7.0},
                                     {0.0, 1.5}, {-2.0, 0.75}};
    for (const Node& node : nodes) {
        const Position point = NodePoint(node.zCm, node.yCm);
        plan.points.push_back({point, planwriter::AlongAwayDoseGy(table, kStrengthU, plan.channels, point)});
    }

    const std::vector<double> differences = CheckPlan(plan, shipped.label);
    ASSERT_EQ(differences.size(), nodes.size());
    std::cout << shipped.label << ", differences (%):";
    for (double difference : differences) {
        std::cout << " " << difference;
    }
    std::cout << "\n";
    for (std::size_t j = 0; j < nodes.size(); ++j) {
        EXPECT_LT(std::abs(differences[j]), kAgreementPercent)
            << "point at z = " << nodes[j].zCm << " cm, y = " << nodes[j].yCm << " cm";
    }
}

INSTANTIATE_TEST_SUITE_P(ShippedModels, PublishedDosePlan, testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<ShippedModel>& info) {
                             std::string name;
                             for (char c : info.param.label) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

double GlAt(const fs::path& path, double rCm)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto comma = line.find(',');
        if (std::stod(line.substr(0, comma)) == rCm) {
            return std::stod(line.substr(comma + 1));
        }
    }
    ADD_FAILURE() << "no g_L at " << rCm << " cm in " << path;
    return 0.0;
}

// The 4 pi average of the published line-source dose rate per unit strength at a radius of the
// tables, F taken linearly between its tabulated angles, by the midpoint rule.
double SphereAverageRate(const std::string& stem, double lambda, double lengthCm, double rCm)
{
    const auto F = planwriter::ReadConsensusTable((kConsensus / (stem + "__F.csv")).string());
    std::size_t column = 0;
    while (column < F.columns.size() && F.columns[column] != rCm) {
        ++column;
    }
    EXPECT_LT(column, F.columns.size()) << "no F column at " << rCm << " cm";
    const int parts = 200;
    double sum = 0.0;
    for (std::size_t i = 1; i < F.rows.size(); ++i) {
        const double width = (F.rows[i] - F.rows[i - 1]) / parts;
        for (int p = 0; p < parts; ++p) {
            const double share = (p + 0.5) / parts;
            const double thetaDeg = F.rows[i - 1] + (p + 0.5) * width;
            const double anisotropy = (1.0 - share) * F.values[i - 1][column] + share * F.values[i][column];
            sum += kyros::GeometryFactorTG43(rCm, thetaDeg, lengthCm) * anisotropy *
                   std::sin(thetaDeg * kPi / 180.0) * width * kPi / 180.0;
        }
    }
    return lambda * GlAt(kConsensus / (stem + "__gL.csv"), rCm) * sum / 2.0;
}

// A channel of one dwell (all its control points at one position) beside a normal channel: the
// one dwell is checked with the point-source model, which gives the 4 pi average of the line
// source, and the whole plan agrees with the published data.
TEST(PublishedDosePlanOneDwell, OneDwellChannelBesideANormalChannel)
{
    const ShippedModel flexisource = kModels[3];
    const double lambda = 1.1125, lengthCm = 0.35, oneDwellSeconds = 45.0;
    const auto table =
        planwriter::ReadConsensusTable((kConsensus / (flexisource.stem + "__along_away_QA.csv")).string());

    struct Case {
        double zCm;
        double yCm;
        double oneDwellRadiusCm;
    };
    const std::vector<Case> cases = {{-1.0, 2.0, 2.0}, {0.0, 1.0, 1.0}, {-2.0, 3.0, 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("one dwell " + std::to_string(c.oneDwellRadiusCm) + " cm from the point");
        const Position point = NodePoint(c.zCm, c.yCm);
        PlanChannel oneDwell;
        oneDwell.dwellPositionsMm = {Along(point, kAside, 10.0 * c.oneDwellRadiusCm)};
        oneDwell.dwellSeconds = {oneDwellSeconds};
        PlanContent plan = PlanOf({StraightChannel(), oneDwell});
        const double oneDwellGy = kStrengthU * oneDwellSeconds / 3600.0 *
                                  SphereAverageRate(flexisource.stem, lambda, lengthCm, c.oneDwellRadiusCm) / 100.0;
        const double straightGy = planwriter::AlongAwayDoseGy(table, kStrengthU, {StraightChannel()}, point);
        ASSERT_GT(oneDwellGy, 0.2 * straightGy) << "the one dwell must weigh in the sum";
        plan.points.push_back({point, straightGy + oneDwellGy});

        const std::vector<double> differences = CheckPlan(plan, flexisource.label);
        ASSERT_EQ(differences.size(), 1u);
        EXPECT_LT(std::abs(differences[0]), kAgreementPercent);
        std::cout << "one dwell at " << c.oneDwellRadiusCm << " cm: difference " << differences[0] << " %\n";
    }
}

// The build writes a demonstration plan into the program folder; checked on the model of its
// source with a check source of its own strength and reference time, it passes everywhere.
TEST(DemonstrationPlan, ProgramFolderPlanIsCheckedWithinTheAgreement)
{
    const fs::path demo = fs::path(CORVANE_PROGRAM_DIR) / "Plans" / "DemoPlan.dcm";
    ASSERT_TRUE(fs::is_regular_file(demo)) << "program folder not prepared: " << demo;
    plan_check_test::ShippedProgramFolder program;
    fs::copy_file(demo, program.Path("Plans/DemoPlan.dcm"));
    Corvane model;
    model.Initialize();
    model.ReadPlanFile("./Plans/DemoPlan.dcm");
    const std::vector<std::string> info = model.GetPlanInfo();
    EXPECT_EQ(info.at(0), "DEMO, PLAN (DEMO-1)");
    EXPECT_EQ(info.at(1), "Demonstration (INTRACAVITARY HDR)");
    EXPECT_EQ(info.at(3), "40700 U (07/01/2025 10:00:00)");
    ASSERT_EQ(model.GetDosePoints().size(), 5u);

    const kyros::BrachySource& source = model.plan.sources.at(0);
    model.AddUserSource(
        plan_check_test::CheckSource(source.referenceAirKermaRate, source.sourceStrengthReferenceDateTime,
                                     "Flexisource Ir-192"));
    model.CalculateDose(0);
    ASSERT_EQ(model.doseDifferences.size(), 5u);
    for (double difference : model.doseDifferences) {
        EXPECT_LT(std::abs(difference), kAgreementPercent);
    }
}

}  // namespace
