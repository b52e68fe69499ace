/*
 * Checks the kyros table lookups. FindIndex picks the interval around a value on an ascending or
 * descending axis, and FindIndexSorted must return the same index on any axis that IsMonotoneAxis
 * accepts. LinearInterpolation and LinearInterpolationFast extend the end intervals' lines beyond
 * the table. The last test gives each function a broken precondition and compares the
 * InterpolationError reason texts, so these strings must change together with the library's.
 */
#include "kyros/Interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Table = std::vector<double>;

// The index returned is that of the interval's second entry, kept between 1 and size - 1. For {1,
// 2, 4}, a value of 1.5 lies between entries 0 and 1 and gives 1, while 2 itself gives 2. A NaN
// value falls into the first interval.
TEST(FindIndex, PicksTheIntervalBeyondTheValue)
{
    struct Case {
        Table axis;
        double v;
        int index;
    };
    // Direction comes only from the first two entries, so {1, 1, 2} at 0.5 lands in the last
    // interval, just as {1, 1, 0} does.
    const std::vector<Case> cases = {
        {{1, 2, 4}, 0.5, 1},  // below the table: first interval
        {{1, 2, 4}, 1, 1},
        {{1, 2, 4}, 1.5, 1},
        {{1, 2, 4}, 2, 2},  // an inner entry starts its own interval
        {{1, 2, 4}, 4, 2},
        {{1, 2, 4}, 9, 2},  // beyond the table: last interval
        {{4, 2, 1}, 5, 1},
        {{4, 2, 1}, 3, 1},
        {{4, 2, 1}, 2, 2},
        {{4, 2, 1}, 0.5, 2},
        {{1, 1, 0}, 0.5, 2},  // first two equal: read as descending
        {{1, 1, 2}, 0.5, 2},
        {{0, 1}, std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kyros::FindIndex(c.axis, c.v), c.index)
            << "axis (" << c.axis[0] << ", " << c.axis[1] << ", ...) at " << c.v;
    }
}

// Values sit exactly on each entry, one ulp to either side of it and 0.3 away from it. A tie at an
// entry or a repeated entry that the sorted search treats differently therefore shows up here.
TEST(FindIndexSorted, GivesTheSearchsIndexOnEveryMonotoneAxis)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Table> axes = {
        {0, 1},
        {1, 2, 4},
        {0, 0.25, 0.5, 1, 2, 3, 5, 7.5, 10, 15, 20},
        {0, 1, 1, 1, 2, 3},        // repeated entries inside
        {4, 2, 1},
        {180, 170, 90, 90, 10, 0},  // descending with a repeat
        {1, 1, 0},                  // first two equal: read as descending
        {-5, -2, 0, 0.5, 7, 8, 9, 12, 30, 31, 32, 40, 41, 50, 60, 61, 62},
    };
    for (const Table& axis : axes) {
        // Comparing the two searches means nothing on an axis the sorted one is not meant for, so
        // the test stops at once.
        ASSERT_TRUE(kyros::IsMonotoneAxis(axis));
        // Every entry, a value on each side of it, far outside and not a number.
        std::vector<double> values = {nan, inf, -inf, -1e300, 1e300};
        for (double entry : axis) {
            values.insert(values.end(), {entry, std::nextafter(entry, -inf), std::nextafter(entry, inf),
                                         entry - 0.3, entry + 0.3});
        }
        for (double v : values) {
            EXPECT_EQ(kyros::FindIndexSorted(axis, v), kyros::FindIndex(axis, v))
                << "axis of " << axis.size() << " from " << axis.front() << " at " << v;
        }
    }
}

// An axis qualifies only if it has at least two entries, holds no NaN and never turns back from
// the direction its first two entries set. Repeated entries are allowed.
TEST(FindIndexSorted, OnlyMonotoneAxesQualify)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Table axis;
        bool monotone;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2}, true},
        {{2, 1, 0}, true},
        {{0, 1, 1, 2}, true},
        {{0, 0}, true},
        {{0}, false},            // too short to search
        {{}, false},
        {{0, 2, 1, 3}, false},   // turns back
        {{3, 1, 2, 0}, false},
        {{1, 1, 2}, false},      // read as descending, then rises
        {{0, nan, 2}, false},
        {{nan, 1, 2}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kyros::IsMonotoneAxis(c.axis), c.monotone) << "axis of " << c.axis.size();
    }
}

// Beyond either end, the value follows the line through the two nearest points. For x {1, 2, 4}
// and y {10, 20, 40} at 5, this gives 20 + (5 - 2) * (40 - 20) / (4 - 2) = 50.
TEST(LinearInterpolation, InterpolatesAndExtrapolatesWithoutClamping)
{
    struct Case {
        Table x;
        Table y;
        double v;
        double expected;
    };
    const std::vector<Case> cases = {
        {{1, 2, 4}, {10, 20, 40}, 3, 30},
        {{1, 2, 4}, {10, 20, 40}, 2, 20},
        {{1, 2, 4}, {10, 20, 40}, 4, 40},
        {{1, 2, 4}, {10, 20, 40}, 1, 10},
        {{1, 2, 4}, {10, 20, 40}, 5, 50},  // beyond: along the last two points
        {{1, 2, 4}, {10, 20, 40}, 0, 0},   // below: along the first two points
        {{4, 2, 1}, {40, 20, 10}, 3, 30},
        {{4, 2, 1}, {40, 20, 10}, 5, 50},
        {{4, 2, 1}, {40, 20, 10}, 0.5, 5},
        {{0, 1}, {3, 3, 99}, 0.5, 3},  // a longer value list: the extra entry is never read
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(kyros::LinearInterpolation(c.x, c.y, c.v), c.expected) << "at " << c.v;
    }
}

TEST(LinearInterpolation, TwoDimensionalIsBilinearAndExtrapolates)
{
    const Table a = {0, 1};
    const Table b = {0, 1};
    const std::vector<Table> table = {{0, 10}, {10, 20}};
    // The corners 0, 10, 10 and 20 average to 10 at the centre. At (2, 0), the line along the
    // first axis from 0 through 10 reaches 20.
    EXPECT_DOUBLE_EQ(kyros::LinearInterpolation(a, b, table, 0.5, 0.5), 10.0);
    EXPECT_DOUBLE_EQ(kyros::LinearInterpolation(a, b, table, 2.0, 0.0), 20.0);
    EXPECT_DOUBLE_EQ(kyros::LinearInterpolation(a, b, table, 1.0, 1.0), 20.0);
    EXPECT_DOUBLE_EQ(kyros::LinearInterpolation(a, b, table, 0.0, -1.0), -10.0);

    // Rows follow the first axis, columns the second: a table that is not symmetric shows
    // the two axes are not swapped.
    const Table angles = {0, 90, 180};
    const Table radii = {1, 2};
    const std::vector<Table> rows = {{1, 2}, {3, 4}, {5, 6}};
    // At 45 degrees and radius 1.5, row 0 gives 1.5 and row 1 gives 3.5, and halfway between them
    // is 2.5. Swapped axes would read a different value.
    EXPECT_DOUBLE_EQ(kyros::LinearInterpolation(angles, radii, rows, 45.0, 1.5), 2.5);
    EXPECT_DOUBLE_EQ(kyros::LinearInterpolation(angles, radii, rows, 180.0, 2.0), 6.0);
}

// The last argument is the grid step. On this evenly spaced axis, the fast lookup must match the
// searching one, including far extrapolation.
TEST(LinearInterpolationFast, AgreesWithTheSearchOnAUniformGrid)
{
    const Table x = {0, 0.5, 1.0};
    const Table y = {2, 3, 7};
    for (double v : {0.25, 0.5, 0.75, -0.25, 1.5, 0.0, 1.0, 1e300, -1e300}) {
        EXPECT_DOUBLE_EQ(kyros::LinearInterpolationFast(x, y, v, 0.5), kyros::LinearInterpolation(x, y, v))
            << "at " << v;
    }
    // A NaN value gives NaN rather than an error.
    EXPECT_TRUE(std::isnan(kyros::LinearInterpolationFast(x, y, std::nan(""), 0.5)));
}

// A broken precondition is reported instead of reading outside the table or dividing by zero.
TEST(LinearInterpolation, BrokenPreconditionsAreReported)
{
    const Table one = {1};
    const Table two = {1, 2};
    const Table equalEnd = {0, 1, 1};
    const Table values = {5, 6, 7};
    // Runs the call and returns the reason text of the InterpolationError it throws, after
    // checking that what() is that reason behind the fixed prefix. A call that does not throw
    // yields "no error" and so fails the comparison.
    const auto reason = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const kyros::InterpolationError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Interpolation Error: ") + error.Reason());
            return error.Reason();
        }
        return "no error";
    };
    const std::string shortAxis = "axis has fewer than two entries";
    const std::string shortValues = "value list is shorter than its axis";
    const std::string equal = "two neighbouring axis entries are equal";
    const std::string badStep = "grid step is not a positive number";

    EXPECT_EQ(reason([&] { kyros::FindIndex(one, 1.0); }), shortAxis);
    EXPECT_EQ(reason([&] { kyros::FindIndex(Table{}, 1.0); }), shortAxis);
    EXPECT_EQ(reason([&] { kyros::LinearInterpolation(one, values, 1.0); }), shortAxis);
    EXPECT_EQ(reason([&] { kyros::LinearInterpolation(two, one, 1.0); }), shortValues);
    // The value 2 lies beyond the last interval, whose ends are both 1, so that interval has zero
    // width.
    EXPECT_EQ(reason([&] { kyros::LinearInterpolation(equalEnd, values, 2.0); }), equal);
    EXPECT_EQ(reason([&] { kyros::LinearInterpolation(Table{1, 1}, values, 0.0); }), equal);
    EXPECT_EQ(reason([&] { kyros::LinearInterpolation(two, two, std::vector<Table>{{1, 2}}, 1.0, 1.0); }),
              shortValues);
    const std::vector<Table> shortRow = {{1, 2}, {3}};
    // The second row has one entry against a second axis of two.
    EXPECT_EQ(reason([&] { kyros::LinearInterpolation(two, two, shortRow, 2.0, 1.0); }), shortValues);
    const std::vector<Table> threeRows(3, Table{1, 2});
    // With three rows over the first axis {0, 1, 1}, the value 5 falls in the last interval, whose
    // ends are equal.
    EXPECT_EQ(reason([&] { kyros::LinearInterpolation(equalEnd, two, threeRows, 5.0, 1.0); }), equal);
    EXPECT_EQ(reason([&] { kyros::LinearInterpolationFast(one, values, 1.0, 1.0); }), shortAxis);
    EXPECT_EQ(reason([&] { kyros::LinearInterpolationFast(two, one, 1.0, 1.0); }), shortValues);
    // Zero, negative, NaN and infinite steps are each rejected with the same reason.
    for (double step : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(reason([&] { kyros::LinearInterpolationFast(two, values, 1.0, step); }), badStep)
            << "step " << step;
    }
    // A valid step does not excuse an interval with equal ends.
    EXPECT_EQ(reason([&] { kyros::LinearInterpolationFast(equalEnd, values, 5.0, 1.0); }), equal);
}

}  // namespace
