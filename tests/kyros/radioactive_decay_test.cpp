/*
 * Tests kyros::Radionuclide and its nuclide table: exact-text lookup by full name or symbol, the
 * decay factor between two calendar records and over a given time, and the elapsed time and units
 * that a two-record call leaves on the object. Every expected factor is 0.5 raised to elapsed time
 * over half-life; for example, 31 days of Ir-192 gives 0.5^(31/74) ≈ 0.748. Tests that turn
 * calendar records into seconds use the DecayTest fixture, which fixes TZ to a CET/CEST rule so
 * that mktime makes the same daylight-saving choices on every machine. Lookups and the given-time
 * form need no zone.
 */
#include "kyros/RadioactiveDecay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/CalendarRecord.h"
#include "tests/support/TestHttpsServer.h"

namespace {

using corvane_test::LocalTime;

// Central European rule without a time zone database: CET, daylight saving from the last
// Sunday of March 02:00 to the last Sunday of October 03:00.
constexpr const char* kTestZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ in SetUp and ends the ScopedEnv in TearDown, rerunning tzset each time, so no zone leaks
// between tests.
class DecayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zone_.emplace("TZ", kTestZone);
        // tzset makes the C library reread TZ; without it, mktime could keep using a zone it read
        // before.
        tzset();
    }
    void TearDown() override
    {
        zone_.reset();
        tzset();
    }

private:
    // Optional so that the ScopedEnv exists only from SetUp to TearDown, not for the fixture's
    // whole life.
    std::optional<corvane_test::ScopedEnv> zone_;
};

// Rows are read as tuples of full name, symbol and half-life, in this fixed order; half-life units
// are checked in the lookup test.
TEST(RadionuclideList, HoldsThreeRowsInOrder)
{
    ASSERT_EQ(kyros::RadionuclideList.size(), 3u);
    std::vector<std::string> symbols;
    for (const auto& row : kyros::RadionuclideList) {
        symbols.push_back(std::get<1>(row));
    }
    EXPECT_EQ(symbols, (std::vector<std::string>{"Co-60", "I-131", "Ir-192"}));
    EXPECT_EQ(std::get<0>(kyros::RadionuclideList[0]), "Cobalt-60");
    EXPECT_EQ(std::get<2>(kyros::RadionuclideList[0]), 5.25);
    EXPECT_EQ(std::get<2>(kyros::RadionuclideList[1]), 8.0);
    EXPECT_EQ(std::get<2>(kyros::RadionuclideList[2]), 74.0);
}

// An empty symbol marks a failed lookup, which must also give a NaN half-life, an empty name and
// empty units.
struct LookupCase {
    std::string text;
    std::string symbol;  // empty: no row matches
    double halfLife;
    std::string units;
};

TEST(Radionuclide, LookupByFullNameOrSymbolExactly)
{
    // Matching is exact: a different letter case, a missing hyphen, a leading or trailing blank,
    // the empty string and an unknown text all miss.
    const std::vector<LookupCase> cases = {
        {"Ir-192", "Ir-192", 74.0, "days"},
        {"Iridium-192", "Ir-192", 74.0, "days"},
        {"Co-60", "Co-60", 5.25, "years"},
        {"Cobalt-60", "Co-60", 5.25, "years"},
        {"I-131", "I-131", 8.0, "days"},
        {"Iodine-131", "I-131", 8.0, "days"},
        {"ir-192", "", 0.0, ""},
        {"Ir192", "", 0.0, ""},
        {"Ir-192 ", "", 0.0, ""},
        {" Ir-192", "", 0.0, ""},
        {"", "", 0.0, ""},
        {"NA", "", 0.0, ""},
    };
    for (const auto& c : cases) {
        const kyros::Radionuclide nuclide(c.text);
        EXPECT_EQ(nuclide.symbol, c.symbol) << "text: \"" << c.text << "\"";
        EXPECT_EQ(nuclide.GetHalfLifeUnits(), c.units) << "text: \"" << c.text << "\"";
        if (c.symbol.empty()) {
            EXPECT_TRUE(std::isnan(nuclide.GetHalfLife())) << "text: \"" << c.text << "\"";
            EXPECT_TRUE(nuclide.name.empty());
        } else {
            EXPECT_EQ(nuclide.GetHalfLife(), c.halfLife) << "text: \"" << c.text << "\"";
        }
    }
}

struct TwoDateCase {
    std::string nuclide;
    std::tm start;
    std::tm end;
    double elapsed;
    std::string units;
    double factor;
};

TEST_F(DecayTest, BetweenTwoCalendarTimes)
{
    // Elapsed time is in the nuclide's own half-life units. For example, I-131 over 16 days is two
    // 8-day half-lives, factor 0.25, and Co-60 over a leap year is 366/365 years.
    const std::vector<TwoDateCase> cases = {
        // 74 days, both in summer time.
        {"Ir-192", LocalTime(2025, 5, 1, 10), LocalTime(2025, 7, 14, 10), 74.0, "days", 0.5},
        {"Iridium-192", LocalTime(2025, 5, 1), LocalTime(2025, 6, 1), 31.0, "days",
         std::pow(0.5, 31.0 / 74.0)},
        {"Co-60", LocalTime(2025, 1, 10), LocalTime(2026, 1, 10), 1.0, "years",
         std::pow(0.5, 1.0 / 5.25)},
        // 2024 holds 29 February: a calendar year of 366 days of 365-day decay years.
        {"Co-60", LocalTime(2024, 1, 10), LocalTime(2025, 1, 10), 366.0 / 365.0, "years",
         std::pow(0.5, 366.0 / 365.0 / 5.25)},
        {"I-131", LocalTime(2025, 11, 1, 8, 30), LocalTime(2025, 11, 17, 8, 30), 16.0, "days", 0.25},
        // End before start: negative time, a factor above 1.
        {"Ir-192", LocalTime(2025, 7, 14, 10), LocalTime(2025, 5, 1, 10), -74.0, "days", 2.0},
        {"Ir-192", LocalTime(2025, 7, 14, 10, 5, 7), LocalTime(2025, 7, 14, 10, 5, 7), 0.0, "days", 1.0},
        // Overflowing fields are normalised by mktime: 1 January + 73 days.
        {"Ir-192", LocalTime(2025, 1, 1), LocalTime(2025, 1, 74), 73.0, "days",
         std::pow(0.5, 73.0 / 74.0)},
    };
    for (const auto& c : cases) {
        kyros::Radionuclide nuclide(c.nuclide);
        // The records are copied out so the checks below can show that the call leaves tm_isdst at
        // -1, tm_yday at 0 and an overflowing tm_mday as LocalTime set them.
        const std::tm start = c.start;
        const std::tm end = c.end;
        const double factor = nuclide.DecayFactor(start, end);
        SCOPED_TRACE(c.nuclide + " elapsed " + std::to_string(c.elapsed));
        EXPECT_NEAR(nuclide.GetElapsedTime(), c.elapsed, 1e-12);
        EXPECT_EQ(nuclide.GetElapsedTimeUnits(), c.units);
        EXPECT_NEAR(factor, c.factor, 1e-12);
        // The caller's records are not normalised by the call.
        EXPECT_EQ(start.tm_isdst, -1);
        EXPECT_EQ(start.tm_yday, 0);
        EXPECT_EQ(end.tm_mday, c.end.tm_mday);
    }
}

TEST_F(DecayTest, RoundedFiguresOfTheExamples)
{
    kyros::Radionuclide iridium("Ir-192");
    EXPECT_NEAR(iridium.DecayFactor(LocalTime(2025, 5, 1), LocalTime(2025, 6, 1)), 0.748, 5e-4);
    kyros::Radionuclide cobalt("Co-60");
    EXPECT_NEAR(cobalt.DecayFactor(LocalTime(2025, 1, 10), LocalTime(2026, 1, 10)), 0.876, 5e-4);
    EXPECT_NEAR(iridium.DecayFactor(37.0, "days"), 0.7071, 5e-5);
}

TEST_F(DecayTest, DaylightSavingIsDecidedByMktime)
{
    // 29 to 31 March 2025 spans the change to summer time: 47 hours, not 48.
    kyros::Radionuclide iridium("Ir-192");
    // In the test zone, noon to noon across the spring change is 47 real hours, so the elapsed
    // time is 47/24 ≈ 1.958 days, not 2. The time is measured in mktime seconds, not counted in
    // calendar days.
    iridium.DecayFactor(LocalTime(2025, 3, 29, 12), LocalTime(2025, 3, 31, 12));
    EXPECT_NEAR(iridium.GetElapsedTime(), 47.0 / 24.0, 1e-12);
    // And back in October: 49 hours.
    iridium.DecayFactor(LocalTime(2025, 10, 25, 12), LocalTime(2025, 10, 27, 12));
    EXPECT_NEAR(iridium.GetElapsedTime(), 49.0 / 24.0, 1e-12);
}

TEST_F(DecayTest, UnitsOfTheFieldConstructor)
{
    // Hours are known; an unknown unit leaves the elapsed time in seconds.
    kyros::Radionuclide shortLived("Test", "T", 3.0, "hours");
    // A 3-hour half-life over 6 hours is two half-lives, 0.25.
    EXPECT_NEAR(shortLived.DecayFactor(LocalTime(2025, 6, 1, 6), LocalTime(2025, 6, 1, 12)), 0.25, 1e-12);
    EXPECT_NEAR(shortLived.GetElapsedTime(), 6.0, 1e-12);
    EXPECT_EQ(shortLived.GetElapsedTimeUnits(), "hours");

    kyros::Radionuclide inSeconds("Test", "T", 60.0, "seconds");
    // A 60-second half-life over 2 minutes is again two half-lives, 0.25.
    EXPECT_NEAR(inSeconds.DecayFactor(LocalTime(2025, 6, 1, 12, 0, 0), LocalTime(2025, 6, 1, 12, 2, 0)), 0.25,
                1e-12);
    EXPECT_NEAR(inSeconds.GetElapsedTime(), 120.0, 1e-12);
    EXPECT_EQ(inSeconds.GetElapsedTimeUnits(), "seconds");
}

struct GivenTimeCase {
    double time;
    std::string units;
    double factor;
};

TEST(Radionuclide, DecayOverAGivenTime)
{
    const kyros::Radionuclide iridium("Ir-192");
    // The cases show no unit conversion: "hours", "Days" and an empty unit all give factor 1. The
    // matching unit applies 0.5^(t/74), so a negative t gives a growth factor of 2.
    const std::vector<GivenTimeCase> cases = {
        {37.0, "days", std::sqrt(0.5)},
        {74.0, "days", 0.5},
        {-74.0, "days", 2.0},
        {0.0, "days", 1.0},
        {37.0, "hours", 1.0},   // no unit conversion
        {37.0, "Days", 1.0},
        {37.0, "", 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(iridium.DecayFactor(c.time, c.units), c.factor, 1e-12)
            << c.time << " \"" << c.units << "\"";
    }
    EXPECT_TRUE(std::isnan(iridium.GetElapsedTime()));  // untouched by this form
}

}  // namespace
