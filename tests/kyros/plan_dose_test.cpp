#include "kyros/BrachyDoseTG43.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "kyros/DcmtkRead.h"
#include "tests/kyros/PlanDoseReference.h"
#include "tests/kyros/SourceDataTestFiles.h"
#include "tests/support/CalendarRecord.h"
#include "tests/support/TempDir.h"

namespace {

using corvane_test::LocalTime;
using kyros::BrachyApplicator;
using kyros::BrachyChannel;
using kyros::BrachyControlPoint;
using kyros::BrachyDoseTG43;
using kyros::BrachyPlan;
using kyros::BrachySource;
using kyros::Vec3;

constexpr double kPi = 3.14159265358979323846;

const std::tm kPlanReference = LocalTime(2025, 7, 23, 8, 30);

// A made-up source with g = F = phi_an = 1 everywhere, so doses follow from geometry alone.
struct FlatModel {
    std::string nuclide = "Ir-192";
    bool pointRow = true;
    bool angleRows = true;
};

std::string FlatSourceData(const FlatModel& m)
{
    std::string text =
        "Flat test source\n"
        "----------------\n"
        "Version: 1.0\n"
        "Reference: none\n"
        "Source Type: HDR\n"
        "Nuclide: " + m.nuclide + "\n"
        "Vendor: Corvane tests\n"
        "Model: Flat\n"
        "Dose Rate Constant: 1.1\n"
        "Source Length (cm): 0.35\n"
        "\n"
        "Radial Dose Function\n"
        "r (cm),gL,gP\n"
        "0,1,1\n"
        "10,1,1\n"
        "100,1,1\n"
        "end radial dose function data\n"
        "\n"
        "Anisotropy Function\n"
        "-------------------\n"
        "theta (deg) / r (cm),0,10,100\n";
    if (m.angleRows) {
        text += "0,1,1,1\n90,1,1,1\n180,1,1,1\n";
    }
    if (m.pointRow) {
        text += "point,1,1,1\n";
    }
    return text + "end anisotropy function data\n";
}

// Flexisource Ir-192, consensus data (Perez-Calatayud et al., Med. Phys. 39 (2012) 2904):
// the whole g_L table and a subset of the F rows. The consensus gives no g_P and no phi_an, so
// the file has no "point" row and repeats g_L in the g_P column. F at 0.25 cm is left to the
// reader's fill rule, as the sheet's value there is the same extrapolation.
const char* const kFlexisourceData =
    "Flexisource Ir-192 HDR\n"
    "----------------------\n"
    "Version: 2012\n"
    "Reference: Perez-Calatayud et al., Med. Phys. 39 (2012) 2904-2929\n"
    "Source Type: HDR\n"
    "Nuclide: Ir-192\n"
    "Vendor: Elekta\n"
    "Model: Flexisource\n"
    "Dose Rate Constant: 1.1125 cGy/(h U)\n"
    "Source Length (cm): 0.35\n"
    "\r\n"
    "Radial Dose Function\r\n"
    "r (cm),gL,gL\r\n"
    "0.25,0.9911,0.9911\r\n"
    "0.5,0.9965,0.9965\r\n"
    "0.75,0.9983,0.9983\r\n"
    "1.0,1.0,1.0\r\n"
    "1.5,1.0017,1.0017\r\n"
    "2.0,1.0037,1.0037\r\n"
    "3.0,1.0051,1.0051\r\n"
    "4.0,1.0034,1.0034\r\n"
    "5.0,0.9987,0.9987\r\n"
    "6.0,0.9912,0.9912\r\n"
    "8.0,0.968,0.968\r\n"
    "10.0,0.9349,0.9349\r\n"
    "end radial dose function data\r\n"
    "\r\n"
    "Anisotropy Function\r\n"
    "-------------------\r\n"
    "theta (deg) / r (cm),0.25,0.5,1.0,2.0,3.0,4.0,5.0,7.5,10.0\r\n"
    "0,-,0.6535,0.6166,0.6256,0.6469,0.6715,0.6947,0.7382,0.7741\r\n"
    "5,-,0.6652,0.6528,0.6758,0.6982,0.7185,0.7369,0.7745,0.8024\r\n"
    "10,-,0.7312,0.7245,0.7442,0.7625,0.7801,0.7941,0.8207,0.8407\r\n"
    "20,-,0.8496,0.8446,0.851,0.8609,0.8703,0.8777,0.8892,0.8984\r\n"
    "30,-,0.9126,0.9044,0.9108,0.9169,0.9207,0.9222,0.9323,0.9355\r\n"
    "40,-,0.9511,0.9435,0.9477,0.9512,0.953,0.955,0.9583,0.9606\r\n"
    "50,-,0.9718,0.9687,0.9713,0.9731,0.9754,0.9783,0.9784,0.98\r\n"
    "60,-,0.9841,0.9822,0.9848,0.9873,0.9898,0.9903,0.9894,0.989\r\n"
    "70,-,0.9933,0.9926,0.9937,0.9962,0.997,0.998,0.9954,0.9964\r\n"
    "80,-,0.9995,0.9953,0.9996,0.9998,1.0004,1.0009,1.0021,1.0012\r\n"
    "90,-,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0\r\n"
    "100,-,0.9975,0.9954,0.9981,1.0003,1.0042,1.002,0.9986,0.9993\r\n"
    "120,-,0.986,0.9846,0.9842,0.9848,0.9883,0.9896,0.9873,0.9878\r\n"
    "140,-,0.95,0.9452,0.9489,0.9521,0.9552,0.9587,0.9606,0.9625\r\n"
    "150,-,0.9146,0.9075,0.9137,0.9186,0.9222,0.9247,0.9318,0.937\r\n"
    "160,-,0.8405,0.8445,0.8525,0.8613,0.8713,0.8776,0.8901,0.898\r\n"
    "170,-,0.71515,0.7239,0.7414,0.7596,0.7758,0.7912,0.8175,0.8377\r\n"
    "175,-,0.6196,0.6305,0.6523,0.6784,0.7007,0.7195,0.7603,0.7914\r\n"
    "180,-,0.45215,0.4727,0.5138,0.5553,0.5913,0.6246,0.6804,0.7222\r\n"
    "end anisotropy function data\r\n";

class PlanDoseTest : public ::testing::Test {
protected:
    BrachyDoseTG43 Load(const std::string& text)
    {
        const std::string path = folder_.Path() + "/source.txt";
        corvane_test::WriteFileBytes(path, text);
        BrachyDoseTG43 engine;
        engine.LoadData(path);
        return engine;
    }
    BrachyDoseTG43 Flat(const FlatModel& model = FlatModel()) { return Load(FlatSourceData(model)); }

private:
    corvane_test::TempDir folder_{"corvane-plan-dose"};
};

BrachyControlPoint ControlPoint(Vec3<double> positionMm, double relativePositionMm, double weight)
{
    BrachyControlPoint cp;
    cp.position = positionMm;
    cp.controlPointRelativePosition = relativePositionMm;
    cp.cumulativeTimeWeight = weight;
    return cp;
}

BrachyChannel Channel(int number, double totalTimeSeconds, double finalWeight,
                      std::vector<BrachyControlPoint> controlPoints)
{
    BrachyChannel channel;
    channel.channelNumber = number;
    channel.channelTotalTime = totalTimeSeconds;
    channel.sourceMovementType = "STEPWISE";
    channel.referencedSourceNumber = 1;
    channel.finalCumulativeTimeWeight = finalWeight;
    channel.controlPoints = std::move(controlPoints);
    return channel;
}

// Dwells of a stepping source along a straight line from the channel's distal end outward,
// listed as planning systems list them: each dwell two control points at one position, the
// relative position rising by the step.
BrachyChannel SteppingChannel(int number, Vec3<double> tipMm, Vec3<double> stepMm,
                              const std::vector<double>& dwellSeconds)
{
    std::vector<BrachyControlPoint> cps;
    const double stepLength = stepMm.Magnitude();
    double weight = 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < dwellSeconds.size(); ++i) {
        const Vec3<double> p(tipMm.x + stepMm.x * i, tipMm.y + stepMm.y * i, tipMm.z + stepMm.z * i);
        cps.push_back(ControlPoint(p, stepLength * i, weight));
        weight += dwellSeconds[i];
        total += dwellSeconds[i];
        cps.push_back(ControlPoint(p, stepLength * i, weight));
    }
    return Channel(number, total, weight, cps);
}

BrachyPlan Plan(std::vector<BrachyChannel> channels, int applicatorNumber = 1)
{
    BrachySource source;
    source.sourceNumber = 1;
    source.sourceIsotopeName = "Ir-192";
    source.referenceAirKermaRate = 40000.0;
    source.sourceStrengthReferenceDateTime = kPlanReference;
    BrachyApplicator applicator;
    applicator.applicationSetupNumber = applicatorNumber;
    applicator.channels = std::move(channels);
    BrachyPlan plan;
    plan.sources.push_back(source);
    plan.applicators.push_back(applicator);
    return plan;
}

// Two control points at one position: a dwell of 100 s at the origin.
BrachyPlan SingleDwellPlan()
{
    return Plan({Channel(1, 100.0, 1.0, {ControlPoint({0, 0, 0}, 0, 0), ControlPoint({0, 0, 0}, 0, 1)})});
}

// Normalised line-source geometry factor from the angle that the active length subtends,
// found from the two end points of the source rather than by the engine's formula.
double IndependentGeometryFactor(double rCm, double thetaDeg, double lengthCm)
{
    const double along = rCm * std::cos(thetaDeg * kPi / 180.0);
    const double away = rCm * std::sin(thetaDeg * kPi / 180.0);
    const double ax = -lengthCm / 2 - along, bx = lengthCm / 2 - along;
    const double beta = std::acos((ax * bx + away * away) / (std::hypot(ax, away) * std::hypot(bx, away)));
    const double reference = 2.0 * std::atan(lengthCm / 2.0) / lengthCm;
    return beta / (lengthCm * rCm * std::sin(thetaDeg * kPi / 180.0)) / reference;
}

TEST_F(PlanDoseTest, WorkedExampleOfOneDwell)
{
    const BrachyDoseTG43 engine = Flat();
    for (bool useLineSource : {true, false}) {
        const auto stats =
            engine.CalcDoseBrachyPlan(40000.0, kPlanReference, SingleDwellPlan(), Vec3<double>(0, 20, 0), useLineSource);
        // 11000 cGy/h for 100 s, given as two evaluations of 50 s with the point-source model.
        EXPECT_NEAR(stats.dose, 11000.0 * 100.0 / 3600.0, 1e-9);
        EXPECT_EQ(std::round(stats.dose * 10) / 10, 305.6);
        EXPECT_DOUBLE_EQ(stats.meanDistance, 2.0);
        EXPECT_DOUBLE_EQ(stats.minDistance, 2.0);
        EXPECT_DOUBLE_EQ(stats.maxDistance, 2.0);
        EXPECT_EQ(stats.meanAngle, 0.0);
        EXPECT_EQ(stats.minAngle, 200.0);
        EXPECT_EQ(stats.maxAngle, -0.1);
        EXPECT_EQ(stats.airKermaStrength, 40000.0);
        EXPECT_EQ(stats.nuclide, "Ir-192");
        EXPECT_EQ(stats.halfLife, 74.0);
        EXPECT_EQ(stats.halfLifeUnits, "days");
        EXPECT_EQ(stats.elapsedTime, 0.0);
        EXPECT_EQ(stats.elapsedTimeUnits, "days");
        EXPECT_EQ(stats.decayFactor, 1.0);
        EXPECT_EQ(stats.decayedAirKermaStrength, 40000.0);
    }
}

TEST_F(PlanDoseTest, DecayRunsFromTheCheckSourceToThePlanSource)
{
    const BrachyDoseTG43 engine = Flat();
    const double undecayed = 11000.0 * 100.0 / 3600.0;
    struct Case {
        std::tm checkReference;
        double elapsedDays;
        double factor;
    };
    // The plan's reference lies 74 days after, then 74 days before, the check source's.
    const std::vector<Case> cases = {
        {LocalTime(2025, 5, 10, 8, 30), 74.0, 0.5},
        {LocalTime(2025, 10, 5, 8, 30), -74.0, 2.0},
    };
    for (const auto& c : cases) {
        const auto stats =
            engine.CalcDoseBrachyPlan(40000.0, c.checkReference, SingleDwellPlan(), Vec3<double>(0, 20, 0), true);
        EXPECT_NEAR(stats.elapsedTime, c.elapsedDays, 1e-9);
        EXPECT_NEAR(stats.decayFactor, c.factor, 1e-12);
        EXPECT_NEAR(stats.decayedAirKermaStrength, 40000.0 * c.factor, 1e-6);
        EXPECT_NEAR(stats.dose, undecayed * c.factor, 1e-9);
    }
}

TEST_F(PlanDoseTest, SecondSourceChangesNothing)
{
    const BrachyDoseTG43 engine = Flat();
    BrachyPlan plan = Plan({SteppingChannel(1, {0, 0, 0}, {0, 0, 5}, {10, 20, 30})});
    BrachyPlan twoSources = plan;
    BrachySource other = plan.sources[0];
    other.sourceNumber = 2;
    other.referenceAirKermaRate = 1000.0;
    other.sourceStrengthReferenceDateTime = LocalTime(2024, 1, 1);
    twoSources.sources.push_back(other);
    twoSources.applicators[0].channels[0].referencedSourceNumber = 2;

    const Vec3<double> point(15, 5, 3);
    const auto one = engine.CalcDoseBrachyPlan(30000.0, LocalTime(2025, 6, 1), plan, point, true);
    const auto two = engine.CalcDoseBrachyPlan(30000.0, LocalTime(2025, 6, 1), twoSources, point, true);
    EXPECT_EQ(one.dose, two.dose);
    EXPECT_EQ(one.decayFactor, two.decayFactor);
    EXPECT_EQ(one.meanDistance, two.meanDistance);
    EXPECT_EQ(one.meanAngle, two.meanAngle);
}

TEST_F(PlanDoseTest, TransitSegmentsAddNoDoseButCountInTheMeans)
{
    const BrachyDoseTG43 engine = Flat();
    // Dwells of 40 s and 60 s at x = 0 and x = 10 mm; the 10 mm transit has 6 evaluation points.
    const BrachyPlan plan = Plan({Channel(3, 100.0, 100.0,
                                          {ControlPoint({0, 0, 0}, 0, 0), ControlPoint({0, 0, 0}, 0, 40),
                                           ControlPoint({10, 0, 0}, 10, 40), ControlPoint({10, 0, 0}, 10, 100)})});
    const Vec3<double> point(5, 30, 0);
    const auto stats = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, point, false);

    const double r0 = std::hypot(5.0, 30.0) / 10, r1 = r0;
    EXPECT_NEAR(stats.dose, 1.1 * 40000 / (r0 * r0) * 40 / 3600 + 1.1 * 40000 / (r1 * r1) * 60 / 3600, 1e-9);
    double distanceSum = 4 * r0;
    for (int i = 0; i < 6; ++i) {
        distanceSum += std::hypot(5.0 - (i + 0.5) * 10.0 / 6, 30.0) / 10;
    }
    EXPECT_NEAR(stats.meanDistance, distanceSum / 10, 1e-12);
    EXPECT_NEAR(stats.minDistance, std::hypot(5.0 / 6, 30.0) / 10, 1e-12);  // transit points 5/6 mm from x = 5

    // A dose point on a transit evaluation point, away from the dwells, needs no dose rate there.
    const Vec3<double> onPath(2.5 * 10.0 / 6, 0, 0);
    const auto onPathStats = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, onPath, true);
    EXPECT_TRUE(std::isfinite(onPathStats.dose));
    EXPECT_TRUE(std::isfinite(onPathStats.meanAngle));
    EXPECT_LT(onPathStats.minDistance, 1e-6);
}

TEST_F(PlanDoseTest, PointSourceModelEverywhereWithoutLineSource)
{
    const BrachyDoseTG43 engine = Flat();
    const BrachyPlan plan = Plan({SteppingChannel(1, {0, 0, 0}, {5, 0, 0}, {30, 30})});
    const Vec3<double> point(0, 0, 20);
    const auto pointModel = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, point, false);
    EXPECT_EQ(pointModel.minAngle, 200.0);
    EXPECT_EQ(pointModel.maxAngle, -0.1);
    EXPECT_EQ(pointModel.meanAngle, 0.0);
    const double r0 = 2.0, r1 = std::hypot(0.5, 2.0);
    EXPECT_NEAR(pointModel.dose, 1.1 * 40000 * (1 / (r0 * r0) + 1 / (r1 * r1)) * 30 / 3600, 1e-9);

    // The line-source model of the same plan records angles and gives another dose.
    const auto lineModel = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, point, true);
    // Tip toward -x: the dwell at x = 5 mm sees the point on its tip side.
    EXPECT_NEAR(lineModel.maxAngle, 90.0, 1e-9);
    EXPECT_NEAR(lineModel.minAngle, std::acos(5 / std::hypot(5.0, 20.0)) * 180 / kPi, 1e-9);
    EXPECT_LT(lineModel.meanAngle, 90.0);
    EXPECT_NE(lineModel.dose, pointModel.dose);
}

TEST_F(PlanDoseTest, FarPointKeepsTheStartingMinimumDistance)
{
    const BrachyDoseTG43 engine = Flat();
    const auto stats = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, SingleDwellPlan(),
                                                 Vec3<double>(0, 0, 400), true);
    EXPECT_EQ(stats.minDistance, 30.0);
    EXPECT_DOUBLE_EQ(stats.maxDistance, 40.0);
}

struct OrientationCase {
    std::string name;
    bool outwardListing;        // control points listed from the distal end outward
    bool equalRelativePositions;
    double expectedTheta;       // at a point straight beyond the distal (z = 0) end
};

TEST_F(PlanDoseTest, ThetaIsMeasuredFromTheSourceTip)
{
    const BrachyDoseTG43 engine = Load(kFlexisourceData);
    // The channel's distal end is at z = 0, its dwells at z = 0 and z = 5 mm; the point lies on
    // the axis 20 mm beyond the distal end.
    const std::vector<OrientationCase> cases = {
        {"listed from the distal end", true, false, 0.0},
        {"listed toward the distal end", false, false, 0.0},
        {"equal relative positions, listed from the distal end", true, true, 0.0},
        {"equal relative positions, listed toward the distal end", false, true, 180.0},
    };
    std::vector<double> doses;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BrachyControlPoint> cps = {
            ControlPoint({0, 0, 0}, 0, 0), ControlPoint({0, 0, 0}, 0, 1),
            ControlPoint({0, 0, 5}, 5, 1), ControlPoint({0, 0, 5}, 5, 2)};
        if (!c.outwardListing) {
            cps = {ControlPoint({0, 0, 5}, 5, 0), ControlPoint({0, 0, 5}, 5, 1),
                   ControlPoint({0, 0, 0}, 0, 1), ControlPoint({0, 0, 0}, 0, 2)};
        }
        if (c.equalRelativePositions) {
            for (auto& cp : cps) {
                cp.controlPointRelativePosition = 0.0;
            }
        }
        const auto stats = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, Plan({Channel(1, 200, 2, cps)}),
                                                     Vec3<double>(0, 0, -20), true);
        EXPECT_NEAR(stats.minAngle, c.expectedTheta, 1e-6);
        EXPECT_NEAR(stats.maxAngle, c.expectedTheta, 1e-6);
        doses.push_back(stats.dose);
    }
    // The same dwells give the same dose whichever way they are listed.
    EXPECT_NEAR(doses[1], doses[0], 1e-9 * doses[0]);
    EXPECT_NEAR(doses[2], doses[0], 1e-9 * doses[0]);
    // Tip side and cable side differ: F(2 cm, 0) = 0.6256, F(2 cm, 180) = 0.5138.
    EXPECT_LT(doses[3], 0.9 * doses[0]);
}

TEST_F(PlanDoseTest, LineSourceDoseOfARealSourceModel)
{
    const BrachyDoseTG43 engine = Load(kFlexisourceData);
    ASSERT_TRUE(engine.anisotropyFactor.empty());
    // One dwell of 300 s at the origin of a channel running along +x from its distal end; the
    // source tip points toward -x, so theta is measured from -x. The transit carries no time.
    const BrachyPlan plan = Plan({Channel(2, 300.0, 1.0,
                                          {ControlPoint({0, 0, 0}, 0, 0), ControlPoint({0, 0, 0}, 0, 1),
                                           ControlPoint({10, 0, 0}, 10, 1)})});
    const double lambda = 1.1125, lengthCm = 0.35, sk = 40000.0, hours = 300.0 / 3600.0;
    struct Case {
        double rCm;
        double thetaDeg;
        double gL;  // from the published table, interpolated by hand where needed
        double F;
    };
    const std::vector<Case> cases = {
        {2.0, 30.0, 1.0037, 0.9108},
        {1.0, 150.0, 1.0, 0.9075},
        {2.5, 40.0, (1.0037 + 1.0051) / 2, (0.9477 + 0.9512) / 2},
        {0.75, 90.0, 0.9983, (1.0 + 1.0) / 2},
        {3.0, 65.0, 1.0051, (0.9873 + 0.9962) / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("r " + std::to_string(c.rCm) + " theta " + std::to_string(c.thetaDeg));
        const double theta = c.thetaDeg * kPi / 180.0;
        const Vec3<double> point(-10.0 * c.rCm * std::cos(theta), 0.0, 10.0 * c.rCm * std::sin(theta));
        const auto stats = engine.CalcDoseBrachyPlan(sk, kPlanReference, plan, point, true);
        const double expected =
            lambda * sk * IndependentGeometryFactor(c.rCm, c.thetaDeg, lengthCm) * c.gL * c.F * hours;
        EXPECT_NEAR(stats.dose, expected, 1e-9 * expected);
    }
}

TEST_F(PlanDoseTest, ContinuousMovementMatchesManyShortDwells)
{
    const BrachyDoseTG43 engine = Load(kFlexisourceData);
    const double totalSeconds = 400.0;
    // The source runs at constant speed from x = 0 to x = 40 mm; the weights rise linearly.
    std::vector<BrachyControlPoint> moving;
    for (int i = 0; i <= 10; ++i) {
        moving.push_back(ControlPoint({4.0 * i, 0, 0}, 4.0 * i, i / 10.0));
    }
    // Only a moving source takes time between positions.
    BrachyChannel movingChannel = Channel(1, totalSeconds, 1.0, moving);
    movingChannel.sourceMovementType = "UNIDIRECTIONAL";
    const BrachyPlan continuous = Plan({movingChannel});
    // The same time spread over 400 dwells of 1 s at the centres of 0.1 mm steps.
    std::vector<BrachyControlPoint> stepping;
    for (int j = 0; j < 400; ++j) {
        const double x = (j + 0.5) * 0.1;
        stepping.push_back(ControlPoint({x, 0, 0}, x, j));
        stepping.push_back(ControlPoint({x, 0, 0}, x, j + 1));
    }
    const BrachyPlan dwells = Plan({Channel(1, totalSeconds, 400.0, stepping)});

    for (const Vec3<double>& point : {Vec3<double>(20, 10, 0), Vec3<double>(-8, 5, 3), Vec3<double>(45, 0, 6),
                                      Vec3<double>(0, 15, -15)}) {
        const double reference = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, dwells, point, true).dose;
        const double dose = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, continuous, point, true).dose;
        EXPECT_NEAR(dose, reference, 0.005 * reference)
            << "point (" << point.x << ", " << point.y << ", " << point.z << ")";
    }
}

// Dwells 2.5 mm apart along a circular arc of radius 20 mm in the x-y plane, listed from the
// distal end (angle 0) outward; the source tip points back along the arc.
struct ArcChannel {
    static constexpr double kRadiusMm = 20.0;
    static constexpr double kStepMm = 2.5;
    static constexpr int kDwells = 13;
    static constexpr double kDwellSeconds = 20.0;

    static Vec3<double> Position(int i)
    {
        const double phi = i * kStepMm / kRadiusMm;
        return Vec3<double>(kRadiusMm * std::cos(phi), kRadiusMm * std::sin(phi), 0.0);
    }
    static BrachyChannel Build()
    {
        std::vector<BrachyControlPoint> cps;
        for (int i = 0; i < kDwells; ++i) {
            cps.push_back(ControlPoint(Position(i), kStepMm * i, i));
            cps.push_back(ControlPoint(Position(i), kStepMm * i, i + 1));
        }
        return Channel(1, kDwellSeconds * kDwells, kDwells, cps);
    }
};

// Sum over the arc's dwells with the axis of each dwell given by `axis(i)` (toward the tip).
double ArcDose(const BrachyDoseTG43& engine, Vec3<double> point, const std::function<Vec3<double>(int)>& axis)
{
    const double sk = 40000.0;
    double dose = 0.0;
    for (int i = 0; i < ArcChannel::kDwells; ++i) {
        const Vec3<double> v = point - ArcChannel::Position(i);
        const Vec3<double> a = axis(i);
        const double r = v.Magnitude();
        const double theta = std::acos(Dot(v, a) / (r * a.Magnitude())) * 180.0 / kPi;
        dose += engine.CalcDoseRateLine(sk, r / 10.0, theta) * ArcChannel::kDwellSeconds / 3600.0;
    }
    return dose;
}

TEST_F(PlanDoseTest, DwellOnACurvedChannelIsOrientedAlongTheChannel)
{
    const BrachyDoseTG43 engine = Load(kFlexisourceData);
    const BrachyPlan plan = Plan({ArcChannel::Build()});
    const int last = ArcChannel::kDwells - 1;
    // The circle's tangent toward the distal end; the one-sided chord at the two end positions.
    const auto tangent = [last](int i) {
        if (i == 0) return ArcChannel::Position(0) - ArcChannel::Position(1);
        if (i == last) return ArcChannel::Position(last - 1) - ArcChannel::Position(last);
        const double phi = i * ArcChannel::kStepMm / ArcChannel::kRadiusMm;
        return Vec3<double>(std::sin(phi), -std::cos(phi), 0.0);
    };
    // The chord from the previous position, the first chord for the first dwell.
    const auto previousChord = [](int i) {
        return i == 0 ? ArcChannel::Position(0) - ArcChannel::Position(1)
                      : ArcChannel::Position(i - 1) - ArcChannel::Position(i);
    };

    const double endPhi = last * ArcChannel::kStepMm / ArcChannel::kRadiusMm;
    const Vec3<double> end = ArcChannel::Position(last);
    const Vec3<double> outward(-std::sin(endPhi), std::cos(endPhi), 0.0);
    struct Case {
        std::string name;
        Vec3<double> point;
    };
    const std::vector<Case> cases = {
        {"beyond the distal end, on the tangent", {20.0, -15.0, 0.0}},
        {"beyond the distal end, beside the tangent", {23.0, -12.0, 2.0}},
        {"beyond the proximal end, on the tangent",
         {end.x + 15.0 * outward.x, end.y + 15.0 * outward.y, 0.0}},
        {"beyond the proximal end, beside the tangent",
         {end.x + 12.0 * outward.x - 3.0 * std::cos(endPhi), end.y + 12.0 * outward.y - 3.0 * std::sin(endPhi), 1.0}},
        {"beside the arc, outside", {26.0 * std::cos(0.8), 26.0 * std::sin(0.8), 0.0}},
        {"beside the arc, inside", {14.0 * std::cos(0.4), 14.0 * std::sin(0.4), 4.0}},
        {"centre of the circle", {0.0, 0.0, 0.0}},
    };
    double largestOldRuleDifference = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double dose = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, c.point, true).dose;
        const double alongTangent = ArcDose(engine, c.point, tangent);
        const double alongPreviousChord = ArcDose(engine, c.point, previousChord);
        EXPECT_NEAR(dose, alongTangent, 0.001 * alongTangent);
        const double oldRuleDifference = (alongPreviousChord - alongTangent) / alongTangent * 100.0;
        largestOldRuleDifference = std::max(largestOldRuleDifference, std::abs(oldRuleDifference));
        std::cout << c.name << ": along the tangent " << alongTangent << " cGy, engine "
                  << (dose - alongTangent) / alongTangent * 100.0 << " %, chord from the previous position "
                  << oldRuleDifference << " %\n";
    }
    // The points tell the two orientations apart well beyond the tolerance.
    EXPECT_GT(largestOldRuleDifference, 1.0);
}

TEST_F(PlanDoseTest, OnAxisOnlyBeyondHalfTheActiveLength)
{
    const BrachyDoseTG43 engine = Flat();
    // A dwell at the origin; the source axis runs along x (half active length 1.75 mm).
    const BrachyPlan plan = Plan({Channel(1, 100.0, 1.0,
                                          {ControlPoint({0, 0, 0}, 0, 0), ControlPoint({0, 0, 0}, 0, 1),
                                           ControlPoint({5, 0, 0}, 5, 1)})});
    for (double x : {-2.0, 2.0, -20.0}) {
        const auto stats = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, Vec3<double>(x, 0, 0), true);
        const double r = std::abs(x) / 10, reference = 2.0 * std::atan(0.175) / 0.35;
        EXPECT_NEAR(stats.dose, 1.1 * 40000 / (r * r - 0.175 * 0.175) / reference * 100 / 3600,
                    1e-9 * stats.dose);
    }
}

struct ErrorCase {
    std::string name;
    std::function<void(BrachyPlan&, Vec3<double>&, bool&)> change;
    std::vector<std::string> textParts;  // the text, or parts of it when it names a point or channel
};

TEST_F(PlanDoseTest, ErrorsNameWhatFailed)
{
    const BrachyDoseTG43 engine = Flat();
    const auto exactly = [](const std::string& what) {
        return std::vector<std::string>{"BrachyDoseTG43 Error: " + what};
    };
    const std::vector<ErrorCase> cases = {
        {"no sources, no applicators",
         [](BrachyPlan& p, Vec3<double>&, bool&) {
             p.sources.clear();
             p.applicators.clear();
         },
         exactly("plan has no sources")},
        {"no applicators", [](BrachyPlan& p, Vec3<double>&, bool&) { p.applicators.clear(); },
         exactly("plan has no applicators")},
        {"applicators without channels", [](BrachyPlan& p, Vec3<double>&, bool&) {
             p.applicators[0].channels.clear();
             p.applicators.push_back(p.applicators[0]);
         },
         exactly("plan has no channels")},
        {"one control point",
         [](BrachyPlan& p, Vec3<double>&, bool&) { p.applicators[0].channels[0].controlPoints.resize(1); },
         exactly("every channel must have at least two control points")},
        {"first weight above 1e-5",
         [](BrachyPlan& p, Vec3<double>&, bool&) {
             p.applicators[0].channels[0].controlPoints[0].cumulativeTimeWeight = 0.00002;
         },
         exactly("first control point in channel must have zero weight")},
        {"a later channel fails",
         [](BrachyPlan& p, Vec3<double>&, bool&) {
             p.applicators.push_back(p.applicators[0]);
             p.applicators[1].channels[0].controlPoints.resize(1);
         },
         exactly("every channel must have at least two control points")},
        {"final weight 0 while weights rise",
         [](BrachyPlan& p, Vec3<double>&, bool&) { p.applicators[0].channels[0].finalCumulativeTimeWeight = 0; },
         {"BrachyDoseTG43 Error: ", "channel 7 of applicator 3", "final cumulative time weight of 0"}},
        {"point on a dwell position",
         [](BrachyPlan&, Vec3<double>& point, bool&) { point = Vec3<double>(10, 0, 0); },
         {"BrachyDoseTG43 Error: ", "dose point (10, 0, 0) mm", "channel 7 of applicator 3"}},
        {"point on a dwell position, point-source model",
         [](BrachyPlan&, Vec3<double>& point, bool& useLine) {
             point = Vec3<double>(10, 0, 0);
             useLine = false;
         },
         {"BrachyDoseTG43 Error: ", "dose point (10, 0, 0) mm", "channel 7 of applicator 3"}},
        {"point on the axis inside the source, tip side",
         [](BrachyPlan&, Vec3<double>& point, bool&) { point = Vec3<double>(8.5, 0, 0); },
         {"BrachyDoseTG43 Error: ", "dose point (8.5, 0, 0) mm", "axis", "channel 7 of applicator 3"}},
        {"point on the axis inside the source, cable side",
         [](BrachyPlan&, Vec3<double>& point, bool&) { point = Vec3<double>(11.5, 0, 0); },
         {"BrachyDoseTG43 Error: ", "dose point (11.5, 0, 0) mm", "axis", "channel 7 of applicator 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Channel 7 of applicator 3: dwells at x = 10 and x = 15 mm, the distal end at x = 10.
        BrachyPlan plan = Plan({Channel(7, 60.0, 2.0,
                                        {ControlPoint({10, 0, 0}, 0, 0), ControlPoint({10, 0, 0}, 0, 1),
                                         ControlPoint({15, 0, 0}, 5, 1), ControlPoint({15, 0, 0}, 5, 2)})},
                               3);
        Vec3<double> point(10, 20, 0);
        bool useLineSource = true;
        ASSERT_NO_THROW(engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, point, useLineSource));
        c.change(plan, point, useLineSource);
        try {
            engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, point, useLineSource);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            if (c.textParts.size() == 1) {
                EXPECT_EQ(text, c.textParts[0]);
            }
            for (const auto& part : c.textParts) {
                EXPECT_NE(text.find(part), std::string::npos) << text;
            }
            EXPECT_EQ(text.rfind("BrachyDoseTG43 Error: ", 0), 0u) << text;
        }
    }
}

TEST_F(PlanDoseTest, LimitsThatStillHaveAValue)
{
    const BrachyDoseTG43 engine = Flat();
    // A first weight at the limit is accepted.
    BrachyPlan plan = SingleDwellPlan();
    plan.applicators[0].channels[0].controlPoints[0].cumulativeTimeWeight = 0.000005;
    // The walk starts from a weight of 0, so the whole first step counts.
    EXPECT_NEAR(engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, Vec3<double>(0, 20, 0), true).dose,
                11000.0 * 100.0 / 3600.0, 1e-9);

    // A channel without any weight and a final weight of 0 delivers nothing.
    plan = SingleDwellPlan();
    plan.applicators[0].channels[0].controlPoints[1].cumulativeTimeWeight = 0.0;
    plan.applicators[0].channels[0].finalCumulativeTimeWeight = 0.0;
    const auto idle = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, Vec3<double>(0, 20, 0), true);
    EXPECT_EQ(idle.dose, 0.0);
    EXPECT_DOUBLE_EQ(idle.meanDistance, 2.0);

    // A dose point on a dwell position of a channel without dwell time is no error.
    const auto onIdle = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, Vec3<double>(0, 0, 0), true);
    EXPECT_EQ(onIdle.dose, 0.0);
    EXPECT_EQ(onIdle.meanDistance, 0.0);
}

TEST_F(PlanDoseTest, SourceDataThatCannotServeThePlan)
{
    struct Case {
        std::string name;
        FlatModel model;
        bool useLineSource;
        std::vector<std::string> textParts;
    };
    FlatModel unknownNuclide;
    unknownNuclide.nuclide = "Pd-103";
    FlatModel noPointRow;
    noPointRow.pointRow = false;
    FlatModel noAngleRows;
    noAngleRows.angleRows = false;
    const std::vector<Case> cases = {
        {"nuclide not in the table", unknownNuclide, true, {"BrachyDoseTG43 Error: ", "\"Pd-103\""}},
        {"point model without a point row", noPointRow, false,
         {"BrachyDoseTG43 Error: ", "channel 1 of applicator 1", "point-source model", "\"point\""}},
        {"line model without angle rows", noAngleRows, true,
         {"BrachyDoseTG43 Error: ", "channel 1 of applicator 1", "line-source model"}},
    };
    const BrachyPlan plan = Plan({SteppingChannel(1, {0, 0, 0}, {5, 0, 0}, {30, 30})});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BrachyDoseTG43 engine = Flat(c.model);
        try {
            engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, Vec3<double>(0, 20, 0), c.useLineSource);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            for (const auto& part : c.textParts) {
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
            }
        }
    }

    // A channel without direction needs the point row even with the line-source model.
    const BrachyDoseTG43 lineOnly = Flat(noPointRow);
    EXPECT_THROW(lineOnly.CalcDoseBrachyPlan(40000.0, kPlanReference, SingleDwellPlan(), Vec3<double>(0, 20, 0), true),
                 std::runtime_error);
    EXPECT_NO_THROW(lineOnly.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, Vec3<double>(0, 20, 0), true));
}

TEST_F(PlanDoseTest, NonFiniteInputsGiveNoNumber)
{
    const BrachyDoseTG43 engine = Flat();
    BrachyPlan plan = SingleDwellPlan();
    plan.applicators[0].channels[0].channelTotalTime = std::nan("");
    EXPECT_THROW(engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, Vec3<double>(0, 20, 0), true),
                 std::runtime_error);
    EXPECT_THROW(engine.CalcDoseBrachyPlan(std::nan(""), kPlanReference, SingleDwellPlan(), Vec3<double>(0, 20, 0), true),
                 std::runtime_error);
    EXPECT_THROW(engine.CalcDoseBrachyPlan(40000.0, kPlanReference, SingleDwellPlan(),
                                           Vec3<double>(std::nan(""), 0, 0), true),
                 std::runtime_error);
}

// A control point far out in a damaged plan makes a segment whose length is not finite, or
// whose evaluation count does not fit an int: its dwell time must not silently vanish.
TEST_F(PlanDoseTest, SegmentTooLongToSampleIsReported)
{
    const BrachyDoseTG43 engine = Flat();
    struct Case {
        double farX;
        bool useLineSource;
        bool namesChannel;  // a line-source axis of infinite length already fails at its angle
    };
    const std::vector<Case> cases = {{5e9, true, true}, {5e9, false, true}, {1e200, false, true}, {1e200, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("far control point at x = " + std::to_string(c.farX) + (c.useLineSource ? ", line" : ", point"));
        for (bool dwellOnTheMove : {true, false}) {
            // Either the move itself carries time, or it is a transit after a dwell.
            const double weightAtEnd = dwellOnTheMove ? 1.0 : 0.5;
            const BrachyPlan plan = Plan({Channel(4, 100.0, 1.0,
                                                  {ControlPoint({0, 0, 0}, 0, 0), ControlPoint({0, 0, 0}, 0, 0.5),
                                                   ControlPoint({c.farX, 0, 0}, c.farX, weightAtEnd)})},
                                         2);
            try {
                const auto stats =
                    engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, Vec3<double>(0, 20, 0), c.useLineSource);
                ADD_FAILURE() << "no error; dose " << stats.dose << " cGy, mean distance " << stats.meanDistance;
            } catch (const std::runtime_error& e) {
                const std::string text = e.what();
                EXPECT_EQ(text.rfind("BrachyDoseTG43 Error: ", 0), 0u) << text;
                if (c.namesChannel) {
                    EXPECT_NE(text.find("channel 4 of applicator 2"), std::string::npos) << text;
                }
            }
        }
    }
}

// Plans whose dose the check cannot compute soundly: each refused before any dose is summed,
// with a text that names the channel and control points, or both nuclides and half-lives.
TEST_F(PlanDoseTest, PlansThatWouldGiveAWrongDoseAreRefused)
{
    const BrachyDoseTG43 engine = Flat();
    struct Case {
        std::string name;
        std::function<void(BrachyPlan&)> change;
        std::vector<std::string> textParts;  // empty: the plan is checked
    };
    const auto weights = [](BrachyPlan& p, std::vector<double> w) {
        auto& cps = p.applicators[0].channels[1].controlPoints;
        for (std::size_t i = 0; i < w.size(); ++i) {
            cps[i].cumulativeTimeWeight = w[i];
        }
    };
    const auto source = [](BrachyPlan& p, const std::string& isotope, double halfLifeDays) {
        p.sources[0].sourceIsotopeName = isotope;
        p.sources[0].sourceIsotopeHalfLife = halfLifeDays;
    };
    const std::string prefix = "BrachyDoseTG43 Error: ";
    const std::vector<Case> cases = {
        {"unchanged", [](BrachyPlan&) {}, {}},
        // Channel 5 of applicator 2: dwells of 10, 20 and 30 s, control points 0 to 5.
        {"two weights swapped", [&](BrachyPlan& p) { weights(p, {0, 10, 30, 10, 30, 60}); },
         {prefix, "channel 5 of applicator 2", "falls from 30 at control point 2 to 10 at control point 3"}},
        {"weights restart at 0 at every dwell", [&](BrachyPlan& p) { weights(p, {0, 10, 0, 20, 0, 30}); },
         {prefix, "channel 5 of applicator 2", "falls from 10 at control point 1 to 0 at control point 2"}},
        {"first step below 0", [&](BrachyPlan& p) { weights(p, {0, -5, 10, 30, 30, 60}); },
         {prefix, "channel 5 of applicator 2", "falls from 0 at the start of the channel to -5 at control point 1"}},
        {"a fall within rounding", [&](BrachyPlan& p) { weights(p, {0, 10, 10 - 5e-5, 30, 30, 60}); }, {}},
        {"final weight doubled", [](BrachyPlan& p) { p.applicators[0].channels[1].finalCumulativeTimeWeight = 120; },
         {prefix, "channel 5 of applicator 2", "60 at control point 5", "Final Cumulative Time Weight (300A,02C8) of 120"}},
        {"last weight short of the final one", [&](BrachyPlan& p) { weights(p, {0, 10, 10, 30, 30, 59.9}); },
         {prefix, "channel 5 of applicator 2", "59.9 at control point 5", "of 60"}},
        {"last weight within rounding of the final one", [&](BrachyPlan& p) { weights(p, {0, 10, 10, 30, 30, 60.00003}); },
         {}},
        {"negative Channel Total Time", [](BrachyPlan& p) { p.applicators[0].channels[1].channelTotalTime = -60; },
         {prefix, "Channel Total Time (300A,0286) of channel 5 of applicator 2 is -60 s"}},
        {"segment longer than the Channel Length",
         [](BrachyPlan& p) { p.applicators[0].channels[1].channelLength = 9.5; },
         {prefix, "segment between control points 1 and 2 of channel 5 of applicator 2", "10 mm long",
          "Channel Length (300A,0284) of 9.5 mm"}},
        {"segment as long as the Channel Length",
         [](BrachyPlan& p) { p.applicators[0].channels[1].channelLength = 10; }, {}},
        {"segment beyond 10 m without Channel Length",
         [](BrachyPlan& p) { p.applicators[0].channels[1].controlPoints[5].position.x = 10020.5; },
         {prefix, "segment between control points 4 and 5 of channel 5 of applicator 2", "10000 mm",
          "no Channel Length"}},
        {"control point at 2^31 mm",
         [](BrachyPlan& p) {
             p.applicators[0].channels[1].controlPoints[5].position.z = 2147483648.0;
             p.applicators[0].channels[1].channelLength = 1300;
         },
         {prefix, "segment between control points 4 and 5 of channel 5 of applicator 2", "1300 mm"}},
        {"plan source Co-60", [&](BrachyPlan& p) { source(p, "Co-60", 1925.28); },
         {prefix, "\"Co-60\"", "1925.28 days", "\"Ir-192\"", "74 days"}},
        {"plan source named Cobalt 60 without half-life", [&](BrachyPlan& p) { source(p, "COBALT 60", 0); },
         {prefix, "\"COBALT 60\"", "no Source Isotope Half Life", "\"Ir-192\"", "74 days"}},
        {"plan source named i131", [&](BrachyPlan& p) { source(p, "i131", 0); }, {prefix, "\"i131\"", "\"Ir-192\""}},
        {"plan source of another half-life", [&](BrachyPlan& p) { source(p, "HDR source", 75.6); },
         {prefix, "\"HDR source\"", "75.6 days", "\"Ir-192\"", "74 days"}},
        {"plan source named loosely", [&](BrachyPlan& p) { source(p, "GammaMed Plus HDR source 0.9 mm", 73.83); }, {}},
        {"plan source named by its full name", [&](BrachyPlan& p) { source(p, "iridium 192", 73.81); }, {}},
        {"plan source named isotope, half-life within 2 %", [&](BrachyPlan& p) { source(p, "isotope", 75.4); }, {}},
        {"second plan source Co-60",
         [](BrachyPlan& p) {
             p.sources.push_back(p.sources[0]);
             p.sources[1].sourceIsotopeName = "Co-60";
             p.sources[1].sourceIsotopeHalfLife = 1925.28;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A first channel that is sound, then channel 5 along x from x = 0.
        BrachyPlan plan = Plan({SteppingChannel(1, {0, 0, 30}, {0, 0, 5}, {5, 5}),
                                SteppingChannel(5, {0, 0, 0}, {10, 0, 0}, {10, 20, 30})},
                               2);
        c.change(plan);
        try {
            const auto stats = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, Vec3<double>(0, 20, 0), true);
            EXPECT_TRUE(c.textParts.empty()) << "no error; dose " << stats.dose;
            EXPECT_GT(stats.dose, 0.0);
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_FALSE(c.textParts.empty()) << text;
            for (const auto& part : c.textParts) {
                EXPECT_NE(text.find(part), std::string::npos) << text;
            }
        }
    }
}

struct RealPlanCase {
    std::string folder;
    std::string sourceDataFile;
    bool refused = false;  // both walks refuse the plan at every point
};

// The shared plans whose planned doses are a reference, with their source model.
std::vector<RealPlanCase> PlansWithPlannedDoses()
{
    return {{"hdr-vaginal-cylinder", "FlexisourceIr192.txt"}, {"hdr-tandem-ovoids", "GammaMedPlusHDR.txt"}};
}

// Real exports of two planning systems, checked with the matching shipped source model and a
// check source of the plan source's strength and reference time, as the planned doses were
// computed. The vaginal cylinder's "Tip" points lie beyond the source tip (theta near 0).
// A STEPWISE or FIXED source takes its time only where two control points share a position:
// time on a segment of 0.1 mm or more is damage, refused with the channel, the control points,
// the time and the length. The moving-source types keep the moving-source model.
TEST_F(PlanDoseTest, StepwiseTimeOnlyWhereControlPointsShareAPosition)
{
    const BrachyDoseTG43 engine = Load(kFlexisourceData);
    // Dwells of 10, 20 and 30 s, 5 mm apart along z; control points 0 to 5.
    const BrachyChannel intact = SteppingChannel(1, {0, 0, 0}, {0, 0, 5}, {10, 20, 30});
    const Vec3<double> point(0, 15, 2);  // square to the x-shift of a short dwell
    struct Case {
        std::string name;
        std::string movementType;
        std::function<void(std::vector<BrachyControlPoint>&)> damage;
        std::string refusal;  // "" when the dose is computed
    };
    const auto apart = [](double mm) {
        return [mm](std::vector<BrachyControlPoint>& cps) { cps[1].position.x += mm; };
    };
    const auto refused = [](const std::string& type, const std::string& rest) {
        return "BrachyDoseTG43 Error: channel 1 of applicator 1 is " + type + ", but its control points " + rest +
               "; a " + type + " source dwells only where two control points share a position";
    };
    const auto removed = [](std::vector<BrachyControlPoint>& cps) { cps.erase(cps.begin() + 1); };
    const std::vector<Case> cases = {
        {"intact", "STEPWISE", [](std::vector<BrachyControlPoint>&) {}, ""},
        {"dwell ends 0.0999 mm apart", "STEPWISE", apart(0.0999), ""},
        {"dwell ends 0.1001 mm apart", "STEPWISE", apart(0.1001),
         refused("STEPWISE", "0 and 1 lie 0.1001 mm apart and the weights give the source 10 s between them")},
        {"dwell ends 0.1001 mm apart, FIXED", "FIXED", apart(0.1001),
         refused("FIXED", "0 and 1 lie 0.1001 mm apart and the weights give the source 10 s between them")},
        {"a control point removed", "STEPWISE", removed,
         refused("STEPWISE", "0 and 1 lie 5 mm apart and the weights give the source 10 s between them")},
        {"a weight zeroed", "STEPWISE", [](std::vector<BrachyControlPoint>& cps) { cps[1].cumulativeTimeWeight = 0; },
         refused("STEPWISE", "1 and 2 lie 5 mm apart and the weights give the source 10 s between them")},
        {"a coordinate zeroed", "STEPWISE", [](std::vector<BrachyControlPoint>& cps) { cps[3].position.z = 0; },
         refused("STEPWISE", "2 and 3 lie 5 mm apart and the weights give the source 20 s between them")},
        {"type written with padding", "STEPWISE ", removed,
         refused("STEPWISE", "0 and 1 lie 5 mm apart and the weights give the source 10 s between them")},
        {"a control point removed, UNIDIRECTIONAL", "UNIDIRECTIONAL", removed, ""},
        {"a control point removed, OSCILLATING", "OSCILLATING", removed, ""},
        {"a control point removed, no type", "", removed, ""},
    };
    const double intactDose =
        engine.CalcDoseBrachyPlan(40000.0, kPlanReference, Plan({intact}), point, true).dose;
    for (const Case& c : cases) {
        BrachyChannel channel = intact;
        channel.sourceMovementType = c.movementType;
        c.damage(channel.controlPoints);
        const BrachyPlan plan = Plan({channel});
        try {
            const double dose = engine.CalcDoseBrachyPlan(40000.0, kPlanReference, plan, point, true).dose;
            EXPECT_EQ(c.refusal, "") << c.name << ": computed " << dose << " cGy";
            if (c.name.rfind("dwell ends 0.0999", 0) == 0 || c.name == "intact") {
                EXPECT_NEAR(dose, intactDose, 0.01 * intactDose) << c.name << ": a short dwell stays a dwell";
            }
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(c.refusal, error.what()) << c.name;
        }
    }
}

TEST(PlanDoseOfRealPlans, AgreesWithThePlannedDoses)
{
    const std::filesystem::path shared = std::filesystem::path(CORVANE_SHARED_DATA) / "plans";
    if (!std::filesystem::is_directory(shared)) {
        GTEST_SKIP() << "shared reference plans not found at " << shared;
    }
    const std::filesystem::path models = std::filesystem::path(CORVANE_SOURCE_DIR) / "resources" / "SourceData";
    const std::vector<RealPlanCase> cases = PlansWithPlannedDoses();
    corvane_test::TempDir folder("corvane-real-plan");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string planPath = folder.Path() + "/" + c.folder + ".dcm";
        std::filesystem::copy_file(shared / c.folder / "RP.dcm", planPath);
        const BrachyPlan plan = kyros::DcmtkReadBrachyPlan(planPath);
        BrachyDoseTG43 engine;
        engine.LoadData((models / c.sourceDataFile).string());
        ASSERT_FALSE(plan.referenceDosePoints.empty());
        const BrachySource& source = plan.sources[0];
        for (const auto& point : plan.referenceDosePoints) {
            const auto stats = engine.CalcDoseBrachyPlan(source.referenceAirKermaRate,
                                                         source.sourceStrengthReferenceDateTime, plan,
                                                         point.position, true);
            const double plannedCGy = point.targetPrescriptionDose * 100.0;
            EXPECT_EQ(stats.decayFactor, 1.0);
            EXPECT_NEAR(stats.dose, plannedCGy, 0.005 * plannedCGy) << "point " << point.doseReferenceNumber;
        }
    }
}

// Control points of one dwell that differ by rounding or damage are one dwell at their midpoint,
// with the axis of its neighbours. A 20 nm move once made a 20 nm segment that turned the
// source, changing a dose by 36 %. Moving one control point of a dwell by up to 1e-3 mm, along
// any axis, changes no reference point's dose by more than 0.05 %; a larger move changes it as
// moving the dwell whole to the new midpoint does, within 0.05 %.
TEST(PlanDoseOfRealPlans, DwellControlPointMovesKeepTheDose)
{
    const std::filesystem::path shared = std::filesystem::path(CORVANE_SHARED_DATA) / "plans";
    if (!std::filesystem::is_directory(shared)) {
        GTEST_SKIP() << "shared reference plans not found at " << shared;
    }
    const std::filesystem::path models = std::filesystem::path(CORVANE_SOURCE_DIR) / "resources" / "SourceData";
    const std::vector<RealPlanCase> cases = PlansWithPlannedDoses();
    const double movesMm[] = {0.0, 1e-6, 2e-5, 1e-3, 0.05};
    constexpr double kSmallMoveMm = 1e-3;
    constexpr double kWithin = 0.0005;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const BrachyPlan plan = kyros::DcmtkReadBrachyPlan((shared / c.folder / "RP.dcm").string());
        BrachyDoseTG43 engine;
        engine.LoadData((models / c.sourceDataFile).string());
        const BrachySource& source = plan.sources[0];
        const auto doses = [&](const BrachyPlan& p) {
            const BrachyDoseTG43::PlanDose dose(engine, source.referenceAirKermaRate,
                                                source.sourceStrengthReferenceDateTime, p, true);
            std::vector<double> result;
            for (const auto& point : p.referenceDosePoints) {
                result.push_back(dose.At(point.position).dose);
            }
            return result;
        };
        const auto largestChange = [](const std::vector<double>& a, const std::vector<double>& b) {
            double largest = 0.0;
            for (std::size_t j = 0; j < a.size(); ++j) {
                largest = std::max(largest, std::abs(a[j] / b[j] - 1.0));
            }
            return largest;
        };
        const std::vector<double> unmoved = doses(plan);
        ASSERT_FALSE(unmoved.empty());
        std::map<double, double> largestByMove;
        const std::vector<BrachyChannel>& channels = plan.applicators[0].channels;
        for (std::size_t ch = 0; ch < channels.size(); ++ch) {
            const std::vector<BrachyControlPoint>& cps = channels[ch].controlPoints;
            for (std::size_t k = 0; k < cps.size(); ++k) {
                // The other control point of the dwell: across a step of the weight.
                std::size_t other = k;
                if (k + 1 < cps.size() && cps[k + 1].cumulativeTimeWeight != cps[k].cumulativeTimeWeight) {
                    other = k + 1;
                } else if (k > 0 && cps[k - 1].cumulativeTimeWeight != cps[k].cumulativeTimeWeight) {
                    other = k - 1;
                }
                if (other == k) {
                    continue;
                }
                for (double moveMm : movesMm) {
                    for (int axis = 0; axis < 3; ++axis) {
                        const auto moveBy = [axis](Vec3<double>& p, double mm) {
                            (axis == 0 ? p.x : axis == 1 ? p.y : p.z) += mm;
                        };
                        BrachyPlan moved = plan;
                        moveBy(moved.applicators[0].channels[ch].controlPoints[k].position, moveMm);
                        BrachyPlan whole = plan;
                        moveBy(whole.applicators[0].channels[ch].controlPoints[k].position, moveMm / 2);
                        moveBy(whole.applicators[0].channels[ch].controlPoints[other].position, moveMm / 2);
                        const std::vector<double> result = doses(moved);
                        const double change = largestChange(result, unmoved);
                        largestByMove[moveMm] = std::max(largestByMove[moveMm], change);
                        const std::string what = "channel " + std::to_string(ch + 1) + ", control point " +
                                                 std::to_string(k) + " moved " + std::to_string(moveMm) +
                                                 " mm along axis " + std::to_string(axis);
                        if (moveMm <= kSmallMoveMm) {
                            EXPECT_LE(change, kWithin) << what;
                        }
                        EXPECT_LE(largestChange(result, doses(whole)), kWithin) << what << ", against the whole dwell";
                    }
                }
            }
        }
        for (const auto& [moveMm, change] : largestByMove) {
            std::cout << c.folder << ": dwell control points moved " << moveMm << " mm change a dose by at most "
                      << change * 100 << " %\n";
        }
    }
}

// ---- The fast walk against the plain one kept in PlanDoseReference.h ----

// What one calculation gave: the result, or the text it failed with.
struct Outcome {
    bool failed = false;
    std::string error;
    BrachyDoseTG43::CalcStats stats;
};

template <typename Calculation>
Outcome Run(const Calculation& calculation)
{
    Outcome outcome;
    try {
        outcome.stats = calculation();
    } catch (const std::runtime_error& e) {
        outcome.failed = true;
        outcome.error = e.what();
    }
    return outcome;
}

double RelativeDifference(double a, double b)
{
    if (a == b) {
        return 0.0;
    }
    return std::abs(a - b) / std::max(std::abs(a), std::abs(b));
}

constexpr double kSameWithin = 1e-12;

// Same failure text, or the same numbers to within 1e-12 relative and the same decay figures.
void ExpectSameOutcome(const Outcome& fast, const Outcome& reference, const std::string& where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(fast.failed, reference.failed) << (fast.failed ? fast.error : reference.error);
    if (reference.failed) {
        EXPECT_EQ(fast.error, reference.error);
        return;
    }
    const BrachyDoseTG43::CalcStats& a = fast.stats;
    const BrachyDoseTG43::CalcStats& b = reference.stats;
    const std::vector<std::pair<const char*, std::pair<double, double>>> numbers = {
        {"dose", {a.dose, b.dose}},
        {"minDistance", {a.minDistance, b.minDistance}},
        {"maxDistance", {a.maxDistance, b.maxDistance}},
        {"meanDistance", {a.meanDistance, b.meanDistance}},
        {"minAngle", {a.minAngle, b.minAngle}},
        {"maxAngle", {a.maxAngle, b.maxAngle}},
        {"meanAngle", {a.meanAngle, b.meanAngle}},
    };
    for (const auto& [name, values] : numbers) {
        EXPECT_LE(RelativeDifference(values.first, values.second), kSameWithin)
            << name << ": " << values.first << " against " << values.second;
    }
    EXPECT_EQ(a.airKermaStrength, b.airKermaStrength);
    EXPECT_EQ(a.nuclide, b.nuclide);
    EXPECT_EQ(a.halfLife, b.halfLife);
    EXPECT_EQ(a.halfLifeUnits, b.halfLifeUnits);
    EXPECT_EQ(a.elapsedTime, b.elapsedTime);
    EXPECT_EQ(a.elapsedTimeUnits, b.elapsedTimeUnits);
    EXPECT_EQ(a.decayFactor, b.decayFactor);
    EXPECT_EQ(a.decayedAirKermaStrength, b.decayedAirKermaStrength);
}

std::string PointName(const Vec3<double>& p)
{
    std::ostringstream text;
    text.precision(17);
    text << "point (" << p.x << ", " << p.y << ", " << p.z << ")";
    return text.str();
}

// Compares, at every point, the engine's single-point call, one prepared plan dose reused for
// all points, and the reference walk (with the given shortest step). Returns how many points
// gave a result.
int ExpectSameAsReference(const BrachyDoseTG43& engine, double sk, const std::tm& checkReference,
                          const BrachyPlan& plan, const std::vector<Vec3<double>>& points, bool useLineSource,
                          double shortestStepMm = plan_dose_reference::kShortestStepMm)
{
    const Outcome prepared = Run([&] {
        BrachyDoseTG43::PlanDose dose(engine, sk, checkReference, plan, useLineSource);
        return BrachyDoseTG43::CalcStats();
    });
    std::optional<BrachyDoseTG43::PlanDose> planDose;
    if (!prepared.failed) {
        planDose.emplace(engine, sk, checkReference, plan, useLineSource);
    }
    int results = 0;
    for (const Vec3<double>& point : points) {
        const Outcome reference = Run([&] {
            return plan_dose_reference::ReferencePlanDose(engine, sk, checkReference, plan, point, useLineSource,
                                                          shortestStepMm);
        });
        const Outcome single =
            Run([&] { return engine.CalcDoseBrachyPlan(sk, checkReference, plan, point, useLineSource); });
        ExpectSameOutcome(single, reference, PointName(point) + ", one call");
        if (planDose) {
            ExpectSameOutcome(Run([&] { return planDose->At(point); }), reference, PointName(point) + ", prepared");
        } else {
            EXPECT_EQ(prepared.error, reference.error) << PointName(point);
        }
        results += reference.failed ? 0 : 1;
    }
    return results;
}

// Points around and inside a box, off any regular grid, plus the given ones.
std::vector<Vec3<double>> PointsAround(const Vec3<double>& low, const Vec3<double>& high, int count,
                                       std::vector<Vec3<double>> extra = {})
{
    std::vector<Vec3<double>> points = std::move(extra);
    for (int i = 0; i < count; ++i) {
        const double u = std::fmod(0.137 + 0.618034 * i, 1.0);
        const double v = std::fmod(0.291 + 0.414214 * i, 1.0);
        const double w = std::fmod(0.453 + 0.732051 * i, 1.0);
        const double margin = 15.0;
        points.emplace_back(low.x - margin + (high.x - low.x + 2 * margin) * u,
                            low.y - margin + (high.y - low.y + 2 * margin) * v,
                            low.z - margin + (high.z - low.z + 2 * margin) * w);
    }
    return points;
}

struct SyntheticPlan {
    std::string name;
    BrachyPlan plan;
    std::vector<Vec3<double>> extraPoints;  // on dwells, on axes, on transit paths
    bool shortSteps = false;  // control points closer than a step: computed otherwise before
};

std::vector<SyntheticPlan> SyntheticPlans()
{
    std::vector<SyntheticPlan> plans;
    // Stepping needles in three directions, with zero-time transits between the dwells.
    plans.push_back({"stepping needles",
                     Plan({SteppingChannel(1, {0, 0, 0}, {0, 0, 5}, {10, 20, 30, 5}),
                           SteppingChannel(2, {10, -5, 2}, {3, 4, 0}, {12.5, 0.5, 7}),
                           SteppingChannel(3, {-8, 6, 1}, {-1.5, 2, 2.5}, {40})}),
                     {{0, 0, 10}, {0, 0, -20}, {0, 0, 37.5}, {10, 20, 0}, {0, 0, 2.5}}});
    // A source moving at constant speed with time on every step (segments of 4, 1 and 0.5 mm).
    std::vector<BrachyControlPoint> moving;
    double x = 0.0;
    int i = 0;
    for (double stepMm : {4.0, 4.0, 1.0, 0.5, 0.5, 4.0, 2.0}) {
        moving.push_back(ControlPoint({x, 0.5 * i, 0}, x, i));
        x += stepMm;
        ++i;
    }
    moving.push_back(ControlPoint({x, 0.5 * i, 0}, x, i));
    plans.push_back({"moving source", Plan({Channel(4, 300, i, moving)}), {{8.25, 1.0, 0}, {-5, 0, 0}}});
    // Zero-time steps: repeated weights at one position and across moves, a weight that falls
    // back, and a channel listed toward its distal end.
    plans.push_back({"zero-time steps and falling weights",
                     Plan({Channel(5, 120, 4,
                                   {ControlPoint({0, 0, 0}, 0, 0), ControlPoint({0, 0, 0}, 0, 0),
                                    ControlPoint({0, 0, 0}, 0, 2), ControlPoint({0, 5, 0}, 5, 2),
                                    ControlPoint({0, 5, 0}, 5, 2), ControlPoint({0, 5, 0}, 5, 1.5),
                                    ControlPoint({0, 10, 0}, 10, 1.5), ControlPoint({0, 10, 0}, 10, 4)}),
                           Channel(6, 50, 1,
                                   {ControlPoint({20, 10, 0}, 10, 0), ControlPoint({20, 10, 0}, 10, 0.5),
                                    ControlPoint({20, 0, 0}, 0, 0.5), ControlPoint({20, 0, 0}, 0, 1)})}),
                     {{0, 2.5, 0}, {20, 30, 0}}});
    // Point-model channels (all control points at one position) beside line-model ones, in
    // two applicators.
    BrachyPlan mixed = Plan({Channel(7, 80, 1, {ControlPoint({5, 5, 5}, 0, 0), ControlPoint({5, 5, 5}, 0, 1)}),
                             SteppingChannel(8, {-5, 0, 0}, {0, 5, 0}, {15, 25})});
    BrachyApplicator second;
    second.applicationSetupNumber = 2;
    second.channels = {Channel(9, 60, 2,
                               {ControlPoint({0, 0, 20}, 0, 0), ControlPoint({0, 0, 20}, 0, 1),
                                ControlPoint({0, 0, 20}, 0, 1), ControlPoint({0, 0, 20}, 0, 2)})};
    mixed.applicators.push_back(second);
    plans.push_back({"point-model channels", mixed, {{5, 5, 5}, {0, 0, 20}, {5, 5, 25}}});
    // Dwells on an arc, each oriented along the channel through its neighbours.
    plans.push_back({"curved channel", Plan({ArcChannel::Build()}), {ArcChannel::Position(3), {0, 0, 0}}});
    // A point on a dwell of the first channel must fail before the broken later channel does.
    BrachyPlan broken = Plan({SteppingChannel(10, {0, 0, 0}, {5, 0, 0}, {20, 20}),
                              Channel(11, 10, 1, {ControlPoint({0, 9, 0}, 0, 0)})});
    plans.push_back({"broken later channel", broken, {{0, 0, 0}, {5, 0, 0}}});
    BrachyPlan zeroFinal = Plan({SteppingChannel(12, {0, 0, 0}, {5, 0, 0}, {20, 20}),
                                 Channel(13, 10, 0, {ControlPoint({0, 9, 0}, 0, 0), ControlPoint({0, 9, 0}, 0, 1)})});
    plans.push_back({"final weight 0 in a later channel", zeroFinal, {{5, 0, 0}}});
    // Dwells whose two control points differ by 20 nm sideways, 0.05 mm along and 1e-6 mm, a
    // channel of one such dwell, and a 0.05 mm transit without time.
    BrachyChannel nudged = SteppingChannel(14, {0, 0, 0}, {0, 0, 5}, {10, 20, 30, 5});
    nudged.controlPoints[3].position.x += 2e-5;
    nudged.controlPoints[4].position.z += 0.05;
    nudged.controlPoints[7].position.y += 1e-6;
    BrachyChannel single = Channel(15, 40, 1, {ControlPoint({10, 0, 0}, 0, 0), ControlPoint({10, 2e-5, 0}, 0, 1)});
    BrachyChannel transit = SteppingChannel(16, {-10, 0, 0}, {0, 0, 5}, {10, 20});
    transit.controlPoints.insert(transit.controlPoints.begin() + 2, ControlPoint({-10, 0, 0.05}, 0.05, 10));
    plans.push_back({"short steps", Plan({nudged, single, transit}), {{0, 0, 10}, {10, 0, 5}, {0, 0, -20}}, true});
    return plans;
}

TEST_F(PlanDoseTest, FastWalkGivesTheReferenceResultsOnSyntheticPlans)
{
    struct Engine {
        std::string name;
        BrachyDoseTG43 engine;
    };
    std::vector<Engine> engines;
    engines.push_back({"tables with a point row", Load(engine_test::ValidSourceData())});
    engines.push_back({"flat tables", Flat()});
    engines.push_back({"line-source tables only", Load(kFlexisourceData)});
    BrachyDoseTG43 resampled = Load(engine_test::ValidSourceData());
    resampled.PreCompute(0.1, 1.0);
    engines.push_back({"resampled tables", resampled});

    int results = 0;
    for (const Engine& e : engines) {
        for (const SyntheticPlan& p : SyntheticPlans()) {
            for (bool useLineSource : {true, false}) {
                SCOPED_TRACE(e.name + ", " + p.name + (useLineSource ? ", line source" : ", point source"));
                const std::vector<Vec3<double>> points =
                    PointsAround({-10, -5, 0}, {30, 15, 20}, 25, p.extraPoints);
                results += ExpectSameAsReference(e.engine, 40000.0, LocalTime(2025, 6, 1, 9, 0), p.plan, points,
                                                 useLineSource);
                if (!p.shortSteps) {
                    // Plans without steps shorter than an afterloader's compute as they did before.
                    ExpectSameAsReference(e.engine, 40000.0, LocalTime(2025, 6, 1, 9, 0), p.plan, points,
                                          useLineSource, plan_dose_reference::kZeroLengthMm);
                }
            }
        }
    }
    // Most comparisons are of results, not of errors.
    EXPECT_GT(results, 600);
}

// The four shared plans with a shipped model of the same source length, at their reference
// points and at points spread through and around the implant, for a check source decayed to
// the plan's date.
TEST(PlanDoseOfRealPlans, FastWalkGivesTheReferenceResults)
{
    const std::filesystem::path shared = std::filesystem::path(CORVANE_SHARED_DATA) / "plans";
    if (!std::filesystem::is_directory(shared)) {
        GTEST_SKIP() << "shared reference plans not found at " << shared;
    }
    const std::filesystem::path models = std::filesystem::path(CORVANE_SOURCE_DIR) / "resources" / "SourceData";
    const std::vector<RealPlanCase> cases = {
        {"hdr-vaginal-cylinder", "FlexisourceIr192.txt"},
        {"hdr-tandem-ovoids", "GammaMedPlusHDR.txt"},
        {"hdr-prostate-large", "FlexisourceIr192.txt"},
        {"hdr-prostate-odd-weights", "MicroSelectronV2.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::filesystem::path planFile = shared / c.folder / "RP.dcm";
        if (!std::filesystem::exists(planFile)) {
            ADD_FAILURE() << "missing " << planFile;
            continue;
        }
        const BrachyPlan plan = kyros::DcmtkReadBrachyPlan(planFile.string());
        BrachyDoseTG43 engine;
        engine.LoadData((models / c.sourceDataFile).string());

        Vec3<double> low(1e9, 1e9, 1e9);
        Vec3<double> high(-1e9, -1e9, -1e9);
        for (const auto& applicator : plan.applicators) {
            for (const auto& channel : applicator.channels) {
                for (const auto& cp : channel.controlPoints) {
                    low = Vec3<double>(std::min(low.x, cp.position.x), std::min(low.y, cp.position.y),
                                       std::min(low.z, cp.position.z));
                    high = Vec3<double>(std::max(high.x, cp.position.x), std::max(high.y, cp.position.y),
                                        std::max(high.z, cp.position.z));
                }
            }
        }
        std::vector<Vec3<double>> referencePoints;
        for (const auto& point : plan.referenceDosePoints) {
            referencePoints.push_back(point.position);
        }
        const std::vector<Vec3<double>> points = PointsAround(low, high, 40, referencePoints);
        const BrachySource& source = plan.sources[0];
        std::tm earlier = source.sourceStrengthReferenceDateTime;
        earlier.tm_mday -= 20;
        const int results =
            ExpectSameAsReference(engine, source.referenceAirKermaRate, earlier, plan, points, true);
        EXPECT_EQ(results, c.refused ? 0 : static_cast<int>(points.size()));
        // No two control points of these plans are closer than a step unless equal: every
        // result is what it was before short dwells became dwells.
        ExpectSameAsReference(engine, source.referenceAirKermaRate, earlier, plan, points, true,
                              plan_dose_reference::kZeroLengthMm);
    }
}

}  // namespace
