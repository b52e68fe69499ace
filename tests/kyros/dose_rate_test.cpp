/*
 * Tests the brachytherapy dose engine BrachyDoseTG43: the geometry factor, the table lookups, the
 * point and line dose-rate formulas, the errors raised for bad input or incomplete tables, and
 * PreCompute's resampling onto uniform grids. Most tests go through the DoseRate fixture, which
 * writes a small synthetic source file into a scratch folder and loads it with LoadData. Some
 * tests then copy that engine and edit its public tables or steps directly. A replaced global
 * operator new counts allocations while a flag is set, so one test can show the dose-rate calls
 * allocate nothing. A last test checks the line model against along-away tables of real sources.
 */
#include "kyros/BrachyDoseTG43.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SourceDataTestFiles.h"
#include "kyros/BrachyPlan.h"

// Counts the allocations of this program while counting is on.
namespace {
// operator new counts only while this is true, and tests set it just around the measured loop, so
// allocations by gtest and by test setup are not counted.
bool countAllocations = false;
// Reset to 0 by the test before each measured run and read once counting is off again.
long allocationCount = 0;
}  // namespace

// Replaces the global allocator for the whole test program, so every allocation passes here
// whether counting is on or not.
void* operator new(std::size_t size)
{
    if (countAllocations) {
        ++allocationCount;
    }
    // malloc(0) may return null, which would look like failure, so a zero-byte request asks for
    // one byte; a real null result throws bad_alloc as operator new must.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// The replacement new above takes its memory from malloc, so free is the matching release;
// GCC's check knows only the built-in pairs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    // Memory from the replacement new comes from malloc, so it is released with free.
    std::free(memory);
}

// The sized form ignores the size and also releases with free, so neither delete path reaches
// memory the replacement did not allocate.
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using engine_test::ScratchFolder;
using Table = std::vector<double>;

// Non-finite inputs for the error tests; every dose and lookup call must reject them instead of
// returning a number.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Lambda 1.1, L 0.35 cm; g_P = phi_an = 1 at 2 cm. Radial table from 0.5 to 5 cm, anisotropy
// from 0.5 to 5 cm at 0, 90 and 180 degrees.
const char* const kHeader =
    "Test source\n-----\nVersion: 1\nReference: none\nSource Type: HDR\nNuclide: Ir-192\n"
    "Vendor: Acme\nModel: T-1\nDose Rate Constant: 1.1\nSource Length (cm): 0.35\n";
// Columns r, g_L, g_P at four radii. Beyond 5 cm the lookups continue the last segment: g_P falls
// (0.94 - 1) / 3 = -0.02 per cm, giving 0.88 at 8 cm and 0 near 52 cm; g_L falls 0.04 / 3 per cm,
// giving 0.93 at 8 cm and 0 near 78 cm.
const char* const kRadial =
    "\nRadial Dose Function\nr,gL,gP\n"
    "0.5,0.98,0.9\n1,1,1\n2,1.01,1\n5,0.97,0.94\n"
    "end radial dose function data\n";
// The header row gives the radii of the anisotropy columns in cm; each later row is an angle in
// degrees followed by F at those radii.
const char* const kAnisotropyIntro = "\nAnisotropy Function\n---\ntheta,0.5,1,2,5\n";
const char* const kAngleRows = "0,0.6,0.65,0.7,0.8\n90,1,1,1,1\n180,0.62,0.66,0.72,0.82\n";
// The "point" row holds phi_an for the point model at the same radii; a file without it has no
// point model.
const char* const kPointRow = "point,0.95,0.97,1,0.99\n";

// Each test gets its own scratch folder, so files written by different tests never share a path.
class DoseRate : public ::testing::Test {
protected:
    // Builds a complete source file from the fixed header, the radial table and only the
    // anisotropy rows given, so a test picks which models the file supports: angle rows, a point
    // row or both.
    kyros::BrachyDoseTG43 Load(const std::string& anisotropyRows)
    {
        kyros::BrachyDoseTG43 engine;
        engine.LoadData(folder.Write("source.txt", std::string(kHeader) + kRadial + kAnisotropyIntro +
                                                       anisotropyRows + "end anisotropy function data\n"));
        return engine;
    }

    ScratchFolder folder;
};

TEST(GeometryFactor, MatchesTheLineSourceValues)
{
    struct Case {
        double r;
        double theta;
        double length;
        double expected;
        double tolerance;
    };
    // The factor is divided by its value at r = 1 cm, 90 degrees, so every case there gives 1
    // whatever L is. At 2 cm, 90 degrees, L 0.35: 2 atan(0.0875) / (0.35 * 2) = 0.249365, over the
    // reference 2 atan(0.175) / 0.35 = 0.989975, is 0.251890. Angles 0.001 and 179.999 get a
    // looser tolerance because the general formula nears the on-axis limit there.
    const std::vector<Case> cases = {
        {2, 90, 0.35, 0.25189003205, 1e-11},
        {2, 0, 0.35, 0.25447993114, 1e-11},
        {2, 180, 0.35, 0.25447993114, 1e-11},
        {2, 0.001, 0.35, 0.25447993114, 1e-10},  // the general branch joins the axis branch
        {2, 179.999, 0.35, 0.25447993114, 1e-10},
        {1, 0, 0.35, 1.0420387122, 1e-10},
        {1, 90, 0.05, 1, 1e-14},
        {1, 90, 0.35, 1, 1e-14},
        {1, 90, 1.0, 1, 1e-14},
        {1, 90, 5.0, 1, 1e-14},
        {3, 30, 0.35, 0.11249112225917694, 1e-14},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(kyros::GeometryFactorTG43(c.r, c.theta, c.length), c.expected, c.tolerance)
            << "r " << c.r << ", theta " << c.theta << ", L " << c.length;
    }
}

// G depends on theta only through sin(theta) and the two end angles, which trade places at 180 -
// theta, so mirrored angles must agree to a relative 1e-12.
TEST(GeometryFactor, IsSymmetricAboutNinetyDegrees)
{
    for (double r : {0.3, 1.0, 4.0}) {
        for (double theta : {0.5, 1.0, 10.0, 45.0, 89.0}) {
            const double forward = kyros::GeometryFactorTG43(r, theta, 0.35);
            EXPECT_NEAR(kyros::GeometryFactorTG43(r, 180.0 - theta, 0.35), forward, 1e-12 * forward)
                << "r " << r << ", theta " << theta;
        }
    }
}

TEST_F(DoseRate, LookupsAreFlatInsideAndContinueOutsideTheTables)
{
    const kyros::BrachyDoseTG43 engine = Load(std::string(kAngleRows) + kPointRow);
    struct Case {
        const char* name;
        std::function<double()> lookup;
        double expected;
    };
    // Inside the tables values are linear; below the first radius they stay flat; past the last
    // radius or angle the last segment continues. Examples: g_P(0.75) is midway between 0.9 and 1,
    // 0.95; F(2, 45) is midway between 0.7 and 1, 0.85; F(1.5, 135) averages 0.83 at 1 cm and 0.86
    // at 2 cm, 0.845; F(2, 270) continues 1 to 0.72 over 90 degrees to 0.44; F(8, 180) continues
    // 0.72 to 0.82 over 2 to 5 cm to 0.92.
    const std::vector<Case> cases = {
        {"g_P below the first radius", [&] { return engine.GetRadialDoseFunctionPoint(0.2); }, 0.9},
        {"g_P at 0", [&] { return engine.GetRadialDoseFunctionPoint(0); }, 0.9},
        {"g_P between radii", [&] { return engine.GetRadialDoseFunctionPoint(0.75); }, 0.95},
        {"g_P beyond the last radius", [&] { return engine.GetRadialDoseFunctionPoint(8); }, 0.88},
        {"g_L below the first radius", [&] { return engine.GetRadialDoseFunctionLine(0.2); }, 0.98},
        {"g_L beyond the last radius", [&] { return engine.GetRadialDoseFunctionLine(8); }, 0.93},
        // The continuation of g falls below 0 near 52 cm (g_P) and 78 cm (g_L); g does not.
        {"g_P far beyond the last radius", [&] { return engine.GetRadialDoseFunctionPoint(100); }, 0.0},
        {"g_L far beyond the last radius", [&] { return engine.GetRadialDoseFunctionLine(100); }, 0.0},
        {"phi_an below the first radius", [&] { return engine.GetAnisotropyFunctionPoint(0.25); }, 0.95},
        {"phi_an at a radius", [&] { return engine.GetAnisotropyFunctionPoint(2); }, 1.0},
        {"phi_an beyond the last radius", [&] { return engine.GetAnisotropyFunctionPoint(8); }, 0.98},
        {"F at a table point", [&] { return engine.GetAnisotropyFunctionLine(2, 0); }, 0.7},
        {"F between angles", [&] { return engine.GetAnisotropyFunctionLine(2, 45); }, 0.85},
        {"F between angles and radii", [&] { return engine.GetAnisotropyFunctionLine(1.5, 135); }, 0.845},
        {"F below the first radius", [&] { return engine.GetAnisotropyFunctionLine(0.2, 0); }, 0.6},
        {"F beyond the last radius", [&] { return engine.GetAnisotropyFunctionLine(8, 180); }, 0.92},
        {"F below the first angle", [&] { return engine.GetAnisotropyFunctionLine(2, -90); }, 0.4},
        {"F beyond the last angle", [&] { return engine.GetAnisotropyFunctionLine(2, 270); }, 0.44},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.lookup(), c.expected, 1e-12) << c.name;
    }
}

// A source 10 m away gives no dose, never a negative one: in the lookups, in the resampled
// tables and in the plan walk, which reads the tables directly.
TEST_F(DoseRate, NoDoseRateBelowZeroFarAway)
{
    kyros::BrachyDoseTG43 engine = Load(std::string(kAngleRows) + kPointRow);
    // A copy keeps the tabulated form while the other is resampled, so every check below runs
    // against both forms.
    kyros::BrachyDoseTG43 resampled = engine;
    resampled.PreCompute(0.1, 1.0);
    kyros::BrachyPlan plan;
    kyros::BrachySource source;
    source.sourceIsotopeName = "Ir-192";
    // The same broken-down time is passed to CalcDoseBrachyPlan below, so reference and
    // calculation times match.
    source.sourceStrengthReferenceDateTime.tm_year = 125;
    source.sourceStrengthReferenceDateTime.tm_mday = 1;
    source.sourceStrengthReferenceDateTime.tm_isdst = -1;
    plan.sources.push_back(source);
    kyros::BrachyChannel channel;
    channel.channelNumber = 1;
    channel.channelTotalTime = 100.0;
    channel.finalCumulativeTimeWeight = 1.0;
    // Four control points: at z = 0 the cumulative weight goes from 0 to 0.5, then at z = 5 from
    // 0.5 to 1. The channel's 100 s are split evenly between two dwells, with no weight change
    // between them.
    for (double z : {0.0, 5.0}) {
        for (double weight : {0.0, 1.0}) {
            kyros::BrachyControlPoint point;
            point.position = kyros::Vec3<double>(0, 0, z);
            point.controlPointRelativePosition = z;
            point.cumulativeTimeWeight = z == 0.0 ? weight * 0.5 : 0.5 + weight * 0.5;
            channel.controlPoints.push_back(point);
        }
    }
    plan.applicators.emplace_back();
    plan.applicators[0].channels.push_back(channel);
    for (const kyros::BrachyDoseTG43* e : {&engine, &resampled}) {
        SCOPED_TRACE(e == &engine ? "tabulated" : "resampled");
        // At 1000 cm the continued g tables are well below 0 (they cross 0 near 52 and 78 cm), so
        // an exact 0.0 shows the result is held at 0 rather than going negative.
        EXPECT_EQ(e->CalcDoseRatePoint(40000, 1000), 0.0);
        EXPECT_EQ(e->CalcDoseRateLine(40000, 1000, 90), 0.0);
        // At 50 cm the continued g_L is still about 0.37, so the line model there must stay
        // positive; the clamp applies only where g has fallen below 0.
        EXPECT_GT(e->CalcDoseRateLine(40000, 50, 90), 0.0);
        // The plan walk reads the tables itself, so both source models are checked there
        // separately from the direct dose-rate calls.
        for (bool line : {true, false}) {
            const double dose = e->CalcDoseBrachyPlan(40000, source.sourceStrengthReferenceDateTime, plan,
                                                      kyros::Vec3<double>(10000, 0, 0), line)
                                    .dose;
            EXPECT_EQ(dose, 0.0) << (line ? "line" : "point") << " model";
        }
    }
}

TEST_F(DoseRate, PointAndLineModelsFollowTheFormalism)
{
    const kyros::BrachyDoseTG43 engine = Load(std::string(kAngleRows) + kPointRow);
    // g_P = phi_an = 1 at 2 cm: Lambda Sk / r^2.
    EXPECT_NEAR(engine.CalcDoseRatePoint(40000, 2), 11000.0, 1e-9);
    // Reference point of the line model: G = g_L = F = 1.
    EXPECT_NEAR(engine.CalcDoseRateLine(40000, 1, 90), 44000.0, 1e-8);
    // Off the tables' points: G(3, 30) 0.112491, g_L(3) 0.996667, F(3, 30) 0.822222.
    EXPECT_NEAR(engine.CalcDoseRateLine(40000, 3, 30), 4056.1132269884497, 1e-8);
    // On the axis behind the source: the axis geometry factor with the 180-degree row.
    EXPECT_NEAR(engine.CalcDoseRateLine(40000, 3, 180), 3720.5168981732113, 1e-8);
    // Zero strength gives exactly zero instead of an error, even though nonzero strengths at the
    // same r are accepted.
    EXPECT_DOUBLE_EQ(engine.CalcDoseRatePoint(0, 2), 0.0);
}

// The dose rates run once per evaluation point of every dwell segment: no allocation there,
// in either form of the tables.
TEST_F(DoseRate, DoseRatesAllocateNothing)
{
    kyros::BrachyDoseTG43 engine = Load(std::string(kAngleRows) + kPointRow);
    for (bool resampled : {false, true}) {
        if (resampled) {
            // The second pass resamples the same engine in place, so one loop covers both table
            // forms.
            engine.PreCompute(0.1, 1);
        }
        double sum = 0;
        allocationCount = 0;
        // Counting starts only after sum and the counter are set up, so only the dose-rate calls
        // inside the loop are measured.
        countAllocations = true;
        for (int k = 1; k <= 1000; ++k) {
            // r runs from 0.01 to 10 cm and theta from 0.18 to 180 degrees, so the loop visits the
            // flat start, the interior and the continued part past 5 cm.
            const double r = 0.01 * k;
            sum += engine.CalcDoseRatePoint(1000, r) + engine.CalcDoseRateLine(1000, r, 0.18 * k);
        }
        countAllocations = false;
        // Counting is switched off before any EXPECT, because gtest's own failure messages
        // allocate.
        EXPECT_EQ(allocationCount, 0) << (resampled ? "resampled tables" : "tabulated tables");
        // Using the sum keeps the calls' results in play and shows the loop produced dose.
        EXPECT_GT(sum, 0.0);
    }
}

// Checks that the call throws the engine's error and that its text names the problem.
void ExpectEngineError(const std::function<void()>& call, const std::string& mentions, const char* name)
{
    // A call that returns records a failure; an exception not derived from runtime_error is not
    // caught here and escapes to gtest.
    try {
        call();
        ADD_FAILURE() << name << ": no error";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        // rfind with start 0 only matches at position 0, so this checks that the message begins
        // with the engine's prefix.
        EXPECT_EQ(text.rfind("BrachyDoseTG43 Error: ", 0), 0u) << name << ": " << text;
        EXPECT_NE(text.find(mentions), std::string::npos) << name << ": " << text;
    }
}

// name labels failures, call must throw, and mentions is a substring the error text has to
// contain.
struct ErrorCase {
    const char* name;
    std::function<void()> call;
    const char* mentions;
};

void ExpectEngineErrors(const std::vector<ErrorCase>& cases)
{
    for (const ErrorCase& c : cases) {
        ExpectEngineError(c.call, c.mentions, c.name);
    }
}

TEST_F(DoseRate, FormulaLimitsAreReportedNotReturnedAsNumbers)
{
    const kyros::BrachyDoseTG43 engine = Load(std::string(kAngleRows) + kPointRow);
    // sourceLength is a public field, so copies with L = 0 and L < 0 are made directly instead of
    // through a source file.
    kyros::BrachyDoseTG43 noLength = engine;
    noLength.sourceLength = 0;
    kyros::BrachyDoseTG43 negativeLength = engine;
    negativeLength.sourceLength = -0.35;
    // The dose formulas refuse r = 0, while the lookups accept 0 and refuse only negatives. 1e-200
    // squared underflows to 0, so the quotient would be infinite; it is reported instead. On the
    // axis, points no farther than L/2 = 0.175 cm are refused, including the end point itself. L
    // is checked even on the axis.
    const std::vector<ErrorCase> cases = {
        {"point model at r = 0", [&] { engine.CalcDoseRatePoint(1, 0); }, "r = 0 cm is not positive"},
        {"point model at r < 0", [&] { engine.CalcDoseRatePoint(1, -1); }, "r = -1 cm is not positive"},
        {"point model at NaN", [&] { engine.CalcDoseRatePoint(1, kNaN); }, "distance r is not a finite"},
        {"point model at infinity", [&] { engine.CalcDoseRatePoint(1, kInf); }, "distance r is not a finite"},
        {"point model underflowing r", [&] { engine.CalcDoseRatePoint(1, 1e-200); }, "not a finite number"},
        {"point model with infinite strength", [&] { engine.CalcDoseRatePoint(kInf, 1); },
         "not a finite number"},
        {"line model at r = 0", [&] { engine.CalcDoseRateLine(1, 0, 90); }, "r = 0 cm is not positive"},
        {"line model on the axis inside", [&] { engine.CalcDoseRateLine(1, 0.1, 0); }, "on the source axis"},
        {"line model on the axis at L/2", [&] { engine.CalcDoseRateLine(1, 0.175, 180); },
         "on the source axis"},
        {"line model at NaN angle", [&] { engine.CalcDoseRateLine(1, 1, kNaN); },
         "angle theta is not a finite"},
        {"line model at infinite angle", [&] { engine.CalcDoseRateLine(1, 1, -kInf); }, "angle theta"},
        {"line model at NaN distance", [&] { engine.CalcDoseRateLine(1, kNaN, 90); },
         "distance r is not a finite"},
        {"line model with L = 0", [&] { noLength.CalcDoseRateLine(1, 1, 45); }, "L = 0 cm is not positive"},
        {"line model with L = 0 on the axis", [&] { noLength.CalcDoseRateLine(1, 1, 0); }, "L = 0 cm"},
        {"line model with L < 0", [&] { negativeLength.CalcDoseRateLine(1, 1, 45); }, "L = -0.35 cm"},
        {"geometry factor with L = 0", [&] { kyros::GeometryFactorTG43(1, 45, 0); }, "L = 0 cm"},
        {"geometry factor at r = 0", [&] { kyros::GeometryFactorTG43(0, 45, 0.35); }, "r = 0 cm"},
        {"geometry factor on the axis inside", [&] { kyros::GeometryFactorTG43(0.1, 180, 0.35); }, "axis"},
        {"lookup at NaN", [&] { engine.GetRadialDoseFunctionLine(kNaN); }, "distance r is not a finite"},
        {"lookup at r < 0", [&] { engine.GetRadialDoseFunctionPoint(-0.5); }, "r = -0.5 cm is negative"},
        {"phi_an at r < 0", [&] { engine.GetAnisotropyFunctionPoint(-0.5); }, "is negative"},
        {"F at NaN angle", [&] { engine.GetAnisotropyFunctionLine(1, kNaN); }, "angle theta"},
        {"F at r < 0", [&] { engine.GetAnisotropyFunctionLine(-1, 90); }, "is negative"},
    };
    ExpectEngineErrors(cases);
}

TEST_F(DoseRate, MissingOrShortTablesAreReported)
{
    // A file with only angle rows supports the line model alone; the one below with only a point
    // row supports the point model alone.
    const kyros::BrachyDoseTG43 linesOnly = Load(kAngleRows);
    const kyros::BrachyDoseTG43 pointOnly = Load(kPointRow);
    const kyros::BrachyDoseTG43 oneAngle = Load(std::string("90,1,1,1,1\n") + kPointRow);
    kyros::BrachyDoseTG43 oneRadius = Load(std::string(kAngleRows) + kPointRow);
    // Replacing the radii after loading leaves a table that cannot be interpolated, while the
    // value columns keep their full length.
    oneRadius.radialDistances = {0};
    kyros::BrachyDoseTG43 shortValues = Load(std::string(kAngleRows) + kPointRow);
    // Dropping the last value leaves each value table one shorter than its radii, which the
    // lookups report instead of reading past the end.
    shortValues.radialDoseLine.pop_back();
    shortValues.anisotropyFactor.pop_back();
    shortValues.anisotropyFunction.pop_back();
    kyros::BrachyDoseTG43 shortRow = Load(std::string(kAngleRows) + kPointRow);
    shortRow.anisotropyFunction[1].resize(2);
    kyros::BrachyDoseTG43 equalEnd = Load(std::string(kAngleRows) + kPointRow);
    // Past 2 cm the lookup would continue the last segment, whose width is 2 - 2 = 0, so there is
    // no slope to extrapolate with.
    equalEnd.radialDistances.back() = 2;  // radii 0, 0.5, 1, 2, 2
    kyros::BrachyDoseTG43 hugeValues = Load(std::string(kAngleRows) + kPointRow);
    // Continuing past 5 cm divides 1e308 - (-1e308) by 3; that difference already exceeds the
    // largest double and becomes infinite, which must be reported.
    hugeValues.radialDosePoint = {1, 1, 1, -1e308, 1e308};
    const std::vector<ErrorCase> cases = {
        {"point model without a point row", [&] { linesOnly.CalcDoseRatePoint(1, 1); }, "no \"point\" row"},
        {"phi_an without a point row", [&] { linesOnly.GetAnisotropyFunctionPoint(1); }, "no \"point\" row"},
        {"line model without angle rows", [&] { pointOnly.CalcDoseRateLine(1, 1, 90); }, "no angle rows"},
        {"F without angle rows", [&] { pointOnly.GetAnisotropyFunctionLine(1, 90); }, "no angle rows"},
        {"F with one angle row", [&] { oneAngle.GetAnisotropyFunctionLine(1, 90); }, "fewer than two angles"},
        {"radial table of one radius", [&] { oneRadius.GetRadialDoseFunctionLine(1); },
         "fewer than two radii"},
        {"g_L shorter than its radii", [&] { shortValues.GetRadialDoseFunctionLine(1); }, "fewer values"},
        {"phi_an shorter than its radii", [&] { shortValues.GetAnisotropyFunctionPoint(1); }, "fewer values"},
        {"F with fewer rows than angles", [&] { shortValues.GetAnisotropyFunctionLine(1, 90); },
         "fewer values"},
        {"F row shorter than its radii", [&] { shortRow.GetAnisotropyFunctionLine(1, 90); },
         "cannot be interpolated"},
        {"equal last radii", [&] { equalEnd.GetRadialDoseFunctionPoint(3); }, "cannot be interpolated"},
        {"overflowing table values", [&] { hugeValues.GetRadialDoseFunctionPoint(8); },
         "not a finite number"},
    };
    ExpectEngineErrors(cases);
    // What each file does hold stays usable.
    EXPECT_NEAR(linesOnly.CalcDoseRateLine(40000, 1, 90), 44000.0, 1e-8);
    EXPECT_NEAR(pointOnly.CalcDoseRatePoint(40000, 2), 11000.0, 1e-9);
}

// A loaded engine with radii 0 to 10 cm and angles 0 to 180 degrees.
const char* const kWideRadial =
    "\nRadial Dose Function\nr,gL,gP\n"
    "0.5,0.98,0.9\n1,1,1\n2,1.01,1\n5,0.97,0.94\n10,0.8,0.78\n"
    "end radial dose function data\n";
// Five angle rows, a point row and radii to 10 cm, so resampled grids have many cells along both
// axes.
const char* const kWideAnisotropy =
    "\nAnisotropy Function\n---\ntheta,0.5,1,2,5,10\n"
    "0,0.6,0.65,0.7,0.8,0.85\n30,0.8,0.82,0.85,0.88,0.9\n90,1,1,1,1,1\n"
    "150,0.82,0.84,0.86,0.89,0.91\n180,0.62,0.66,0.72,0.82,0.86\n"
    "point,0.95,0.97,1,0.99,0.98\nend anisotropy function data\n";

// Compares every lookup at points between nodes, at the ends, below the first radius and past the
// last (12 cm). Every tabulated radius and angle lies on the steps used with this helper (0.1 or
// 0.25 cm; 1, 2.5 or 5 degrees), so linear values resampled there can match to 1e-9.
void ExpectSameLookups(const kyros::BrachyDoseTG43& resampled, const kyros::BrachyDoseTG43& tabulated)
{
    for (double r : {0.0, 0.05, 0.3, 0.5, 0.77, 1.0, 2.5, 4.95, 9.9, 10.0, 12.0}) {
        EXPECT_NEAR(resampled.GetRadialDoseFunctionPoint(r), tabulated.GetRadialDoseFunctionPoint(r), 1e-9)
            << r;
        EXPECT_NEAR(resampled.GetRadialDoseFunctionLine(r), tabulated.GetRadialDoseFunctionLine(r), 1e-9)
            << r;
        EXPECT_NEAR(resampled.GetAnisotropyFunctionPoint(r), tabulated.GetAnisotropyFunctionPoint(r), 1e-9)
            << r;
        for (double theta : {0.0, 0.5, 15.0, 30.0, 89.5, 120.0, 179.0, 180.0}) {
            EXPECT_NEAR(resampled.GetAnisotropyFunctionLine(r, theta),
                        tabulated.GetAnisotropyFunctionLine(r, theta), 1e-9)
                << r << " cm, " << theta << " degrees";
        }
    }
    // Skipped for an engine without angle rows, where the line model throws.
    if (!resampled.anisotropyAngles.empty()) {
        EXPECT_NEAR(resampled.CalcDoseRateLine(1000, 3, 40), tabulated.CalcDoseRateLine(1000, 3, 40), 1e-9);
    }
}

TEST_F(DoseRate, PreComputeResamplesOnUniformGridsWithTheSameValues)
{
    kyros::BrachyDoseTG43 tabulated;
    tabulated.LoadData(folder.Write("wide.txt", std::string(kHeader) + kWideRadial + kWideAnisotropy));
    kyros::BrachyDoseTG43 engine = tabulated;
    engine.PreCompute(0.1, 1);

    EXPECT_TRUE(engine.precomputed);
    EXPECT_EQ(engine.radialStep, 0.1);
    EXPECT_EQ(engine.angleStep, 1.0);
    // Each grid value is the previous one plus the step, up to but not past 10.
    Table radii = {0.0};
    // The grids are compared exactly below, so the expected values must carry the same rounding
    // that repeated additions of 0.1 produce, up to the last value not past 10.
    while (radii.back() + 0.1 <= 10.0) {
        radii.push_back(radii.back() + 0.1);
    }
    EXPECT_EQ(engine.radialDistances, radii);
    EXPECT_EQ(engine.anisotropyRadii, radii);
    // One angle per degree from 0 to 180 inclusive.
    ASSERT_EQ(engine.anisotropyAngles.size(), 181u);
    for (std::size_t k = 0; k < 181; ++k) {
        EXPECT_EQ(engine.anisotropyAngles[k], static_cast<double>(k));
    }
    ASSERT_EQ(engine.anisotropyFunction.size(), 181u);
    // Each angle row of F has one value per grid radius.
    EXPECT_EQ(engine.anisotropyFunction[90].size(), radii.size());
    EXPECT_EQ(engine.radialDoseLine.size(), radii.size());
    EXPECT_EQ(engine.radialDosePoint.size(), radii.size());
    EXPECT_EQ(engine.anisotropyFactor.size(), radii.size());
    ExpectSameLookups(engine, tabulated);

    // A second call resamples the resampled tables, still from their tabulated form.
    engine.PreCompute(0.25, 2.5);
    EXPECT_EQ(engine.radialStep, 0.25);
    // 180 / 2.5 + 1 = 73 angles.
    EXPECT_EQ(engine.anisotropyAngles.size(), 73u);
    ExpectSameLookups(engine, tabulated);

    // A new load returns to the tabulated form.
    engine.LoadData(folder.Write("again.txt", std::string(kHeader) + kWideRadial + kWideAnisotropy));
    EXPECT_FALSE(engine.precomputed);
    EXPECT_EQ(engine.radialDistances, tabulated.radialDistances);
}

TEST_F(DoseRate, PreComputeCoversWhatTheFileHolds)
{
    // Descending angles get an ascending grid over the same range.
    kyros::BrachyDoseTG43 descending;
    descending.LoadData(folder.Write(
        "descending.txt", std::string(kHeader) + kWideRadial +
                              "\nAnisotropy Function\n---\ntheta,0.5,1,2,5,10\n"
                              "180,0.62,0.66,0.72,0.82,0.86\n90,1,1,1,1,1\n0,0.6,0.65,0.7,0.8,0.85\n"
                              "point,0.95,0.97,1,0.99,0.98\nend anisotropy function data\n"));
    kyros::BrachyDoseTG43 engine = descending;
    // The 5-degree grid runs 0, 5, ..., 180 although the file lists 180 first.
    engine.PreCompute(0.1, 5);
    EXPECT_EQ(engine.anisotropyAngles.front(), 0.0);
    EXPECT_EQ(engine.anisotropyAngles.back(), 180.0);
    ExpectSameLookups(engine, descending);

    // Without a "point" row there is no anisotropy factor to resample.
    kyros::BrachyDoseTG43 linesOnly;
    linesOnly.LoadData(
        folder.Write("lines.txt", std::string(kHeader) + kWideRadial +
                                      "\nAnisotropy Function\n---\ntheta,0.5,1,2,5,10\n"
                                      "0,0.6,0.65,0.7,0.8,0.85\n90,1,1,1,1,1\n180,0.62,0.66,0.72,0.82,0.86\n"
                                      "end anisotropy function data\n"));
    linesOnly.PreCompute(0.5, 10);
    EXPECT_TRUE(linesOnly.precomputed);
    EXPECT_TRUE(linesOnly.anisotropyFactor.empty());
    // 180 / 10 + 1 = 19 angles, resampled even though the point model is absent.
    EXPECT_EQ(linesOnly.anisotropyAngles.size(), 19u);
    // Resampling must not create a point model from nothing.
    ExpectEngineError([&] { linesOnly.CalcDoseRatePoint(1, 1); }, "no \"point\" row",
                      "point model after PreCompute");

    // Without angle rows the point model is resampled alone.
    kyros::BrachyDoseTG43 pointOnly;
    pointOnly.LoadData(folder.Write("point.txt", std::string(kHeader) + kWideRadial +
                                                     "\nAnisotropy Function\n---\ntheta,0.5,1,2,5,10\n"
                                                     "point,0.95,0.97,1,0.99,0.98\nend anisotropy function data\n"));
    kyros::BrachyDoseTG43 tabulatedPoint = pointOnly;
    pointOnly.PreCompute(0.1, 1);
    EXPECT_TRUE(pointOnly.anisotropyAngles.empty());
    EXPECT_NEAR(pointOnly.CalcDoseRatePoint(1000, 3.3), tabulatedPoint.CalcDoseRatePoint(1000, 3.3), 1e-9);

    // One angle row (at 90 degrees, where F is normalised) is resampled along r only.
    kyros::BrachyDoseTG43 oneAngle;
    oneAngle.LoadData(folder.Write("one.txt", std::string(kHeader) + kWideRadial +
                                                  "\nAnisotropy Function\n---\ntheta,0.5,1,2,5,10\n"
                                                  "90,0.9,1,1.04,1.05,1.1\npoint,0.95,0.97,1,0.99,0.98\n"
                                                  "end anisotropy function data\n"));
    oneAngle.PreCompute(0.5, 1);
    EXPECT_EQ(oneAngle.anisotropyAngles, (Table{90}));
    ASSERT_EQ(oneAngle.anisotropyFunction.size(), 1u);
    // Halfway between 1 at 1 cm and 1.04 at 2 cm.
    EXPECT_NEAR(oneAngle.anisotropyFunction[0][3], 1.02, 1e-12);  // r = 1.5 cm
}

TEST_F(DoseRate, PreComputeRefusesBadStepsAndIgnoresAnUnloadedEngine)
{
    kyros::BrachyDoseTG43 empty;
    // An engine with no loaded tables is left untouched: not flagged as precomputed, no steps
    // recorded.
    empty.PreCompute(0.1, 1);
    EXPECT_FALSE(empty.precomputed);
    EXPECT_EQ(empty.radialStep, 0.0);
    EXPECT_EQ(empty.angleStep, 0.0);
    EXPECT_TRUE(empty.radialDistances.empty());
    empty.PreCompute(0, 0);  // not loaded: nothing happens, not even a check
    EXPECT_FALSE(empty.precomputed);

    kyros::BrachyDoseTG43 tabulated;
    tabulated.LoadData(folder.Write("wide.txt", std::string(kHeader) + kWideRadial + kWideAnisotropy));
    struct Case {
        double radialStep;
        double angleStep;
        const char* mentions;
    };
    // The last case passes each step alone, but about 10^4 radii times 1.8 * 10^4 angles for F is
    // refused. With 1e-20 the radial grid would need about 10^21 points, and with 1e-9 degrees the
    // angle grid about 1.8 * 10^11.
    const std::vector<Case> cases = {
        {0, 1, "positive grid steps"},
        {-0.1, 1, "positive grid steps"},
        {0.1, 0, "positive grid steps"},
        {kNaN, 1, "positive grid steps"},
        {0.1, kInf, "positive grid steps"},
        {1e-20, 1, "radial grid would exceed"},  // would never pass 10 cm
        {0.1, 1e-9, "angle grid would exceed"},
        {0.001, 0.01, "anisotropy function grid would exceed"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so a partial change by one refusal cannot carry over
        // into the next case.
        kyros::BrachyDoseTG43 engine = tabulated;
        std::ostringstream name;
        name << "steps " << c.radialStep << ", " << c.angleStep;
        ExpectEngineError([&] { engine.PreCompute(c.radialStep, c.angleStep); }, c.mentions,
                          name.str().c_str());
        // A refused call leaves the engine as it was.
        EXPECT_FALSE(engine.precomputed) << name.str();
        EXPECT_EQ(engine.radialStep, 0.0) << name.str();
        EXPECT_EQ(engine.radialDistances, tabulated.radialDistances) << name.str();
        EXPECT_EQ(engine.anisotropyFunction, tabulated.anisotropyFunction) << name.str();
    }
}

// The line model against the consensus dose rates per unit strength of real sources, computed
// independently of the formalism: away from the source ends they agree to a few tenths of a
// percent. This also fixes theta = 0 on the tip side (+z).
TEST(DoseRateConsensus, LineModelReproducesTheAlongAwayTables)
{
    ScratchFolder folder;
    int compared = 0;
    for (const char* stem : {"192ir-hdr_gammamed_plus", "192ir-pdr_nucletron-mpdr-v2",
                             "192ir-hdr-flexisource", "192ir-hdr-vs2000", "192ir-hdr-m-19"}) {
        const std::string text = engine_test::ConsensusSourceData(stem);
        std::ifstream table = engine_test::ConsensusTable(stem, "__along_away_QA.csv");
        kyros::BrachyDoseTG43 engine;
        engine.LoadData(folder.Write(std::string(stem) + ".txt", text));
        std::string line;
        // In the header row the first cell is skipped; the rest are the away distances y.
        std::getline(table, line);
        std::vector<double> away;  // y, cm
        std::istringstream header(line);
        std::string field;
        std::getline(header, field, ',');
        while (std::getline(header, field, ',')) {
            away.push_back(std::stod(field));
        }
        // Each row gives z in its first cell, then one dose rate per y column in header order.
        while (std::getline(table, line)) {
            std::istringstream row(line);
            std::getline(row, field, ',');
            const double along = std::stod(field);  // z, cm, +z toward the tip
            for (double y : away) {
                std::getline(row, field, ',');
                const double r = std::hypot(y, along);
                // Off-axis cells need both y and r at least 0.5 cm, and axis cells need |z| at
                // least 1 cm; cells with 0 < y < 0.5 are never compared.
                const bool offAxis = y >= 0.5 && r >= 0.5;
                const bool onAxis = y == 0.0 && std::fabs(along) >= 1.0;
                if (!offAxis && !onAxis) {
                    continue;
                }
                // Theta is measured from +z, so z = 1, y = 1 gives atan2(1, 1) = 45 degrees. Axis
                // cells take exactly 0 or 180 so the axis branch is exercised. acos(-1) is pi.
                const double theta =
                    onAxis ? (along > 0 ? 0.0 : 180.0) : std::atan2(y, along) * 180.0 / std::acos(-1.0);
                const double expected = std::stod(field);
                // Tolerance is 0.5 percent of the table value, with unit strength so the table is
                // dose rate per unit strength.
                EXPECT_NEAR(engine.CalcDoseRateLine(1.0, r, theta), expected, 0.005 * expected)
                    << stem << " at z " << along << " cm, y " << y << " cm";
                ++compared;
            }
        }
    }
    // Confirms that the filter compared the expected number of cells and did not skip whole
    // tables.
    EXPECT_EQ(compared, 5 * 206) << "206 cells of each table lie off the source";
}

}  // namespace
