/*
 * Tests the text helpers of app/Utilities.h: the fixed "MM/DD/YYYY hh:mm:ss" date and time form
 * written from and read into a std::tm, number texts in general, fixed and stored forms, and the
 * readers of leading and typed numbers. Each group runs a table of cases in a loop. Several tests
 * switch the C++ global locale, or the C locale, to a comma decimal point and back, to show that
 * the results keep "." whatever the locale says. The LocalCalendarRecordTest fixture sets TZ to a
 * written-out daylight-saving rule and calls tzset around each test, so mktime's choices on the
 * change days are known.
 */
#include "app/Utilities.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <clocale>
#include <ctime>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/CalendarRecord.h"
#include "tests/support/TestHttpsServer.h"

namespace {

// Takes year, month from 1, day, hour, minute and second, in that order, as the calls below use
// it.
constexpr auto Record = corvane_test::CalendarRecord;

// Compares only the six calendar and clock fields; tm_wday, tm_yday and tm_isdst are checked apart
// wherever they matter, and what labels a failure.
void ExpectSixFields(const std::tm& expected, const std::tm& actual, const std::string& what)
{
    EXPECT_EQ(expected.tm_year, actual.tm_year) << what;
    EXPECT_EQ(expected.tm_mon, actual.tm_mon) << what;
    EXPECT_EQ(expected.tm_mday, actual.tm_mday) << what;
    EXPECT_EQ(expected.tm_hour, actual.tm_hour) << what;
    EXPECT_EQ(expected.tm_min, actual.tm_min) << what;
    EXPECT_EQ(expected.tm_sec, actual.tm_sec) << what;
}

TEST(DateTimeText, WritesFixedForm)
{
    struct Case {
        std::tm record;
        std::string date, time;
    };
    // The writer adds 1 to tm_mon and 1900 to tm_year and pads to two digits only as a minimum, so
    // month index 99 gives "100" and year 8100 gives "10000".
    std::tm outOfRange{};
    outOfRange.tm_mon = 99;      // month 100: three digits
    outOfRange.tm_mday = -3;     // sign kept
    outOfRange.tm_year = 8100;   // year 10000: five digits
    outOfRange.tm_hour = 123;
    // With INT_MAX in both fields the expected texts are 2147483647 + 1 = 2147483648 and
    // 2147483647 + 1900 = 2147485547, values beyond int, so the offsets are added in a wider type.
    std::tm huge{};
    huge.tm_mon = INT_MAX;       // the offsets must not overflow
    huge.tm_year = INT_MAX;
    // The all-zero record gives "01/00/1900" because the day is written as stored while month and
    // year get their offsets; year 999 stays three digits, with no zero padding to four.
    const Case cases[] = {
        {Record(2026, 12, 14, 9, 5, 3), "12/14/2026", "09:05:03"},
        {std::tm{}, "01/00/1900", "00:00:00"},
        {Record(2024, 2, 29, 23, 59, 59), "02/29/2024", "23:59:59"},
        {Record(999, 1, 1, 0, 0, 0), "01/01/999", "00:00:00"},
        {outOfRange, "100/-3/10000", "123:00:00"},
        {huge, "2147483648/00/2147485547", "00:00:00"},
    };
    // The combined form must be exactly the date and the time joined by one space.
    for (const Case& c : cases) {
        EXPECT_EQ(c.date, DateString(c.record));
        EXPECT_EQ(c.time, TimeString(c.record));
        EXPECT_EQ(c.date + " " + c.time, DateTimeString(c.record));
    }
}

TEST(DateTimeText, ReadsFixedForm)
{
    struct Case {
        std::string text;
        std::tm expected;
    };
    // Only the length of 19 characters is checked; as these cases show, each field is taken from
    // its fixed place, so separators and ranges go unexamined and stoi's skipping of blanks, its
    // sign and its stop at a non-digit decide the value.
    const Case cases[] = {
        {"12/14/2026 09:05:03", Record(2026, 12, 14, 9, 5, 3)},
        {"12-14-2026T09.05.03", Record(2026, 12, 14, 9, 5, 3)},  // separators not examined
        {"01/00/1900 00:00:00", std::tm{}},
        {"13/32/2026 25:61:61", Record(2026, 13, 32, 25, 61, 61)},  // ranges not tested
        {" 1/ 2/2026  9:+5:03", Record(2026, 1, 2, 9, 5, 3)},       // stoi: blanks, sign
        {"1a/2b/2026 9x:05:03", Record(2026, 1, 2, 9, 5, 3)},       // stops at a non-digit
        // Any other length gives the all-zero six fields.
        {"1/2/2026 9:05:03", std::tm{}},
        {"12/14/2026 09:05:031", std::tm{}},
        {"", std::tm{}},
    };
    for (const Case& c : cases) {
        // The reader sets the six fields and leaves weekday and day of year at 0.
        const std::tm t = DTStringToStruct(c.text);
        ExpectSixFields(c.expected, t, c.text);
        // The calendar rule: mktime decides daylight saving itself.
        EXPECT_EQ(-1, t.tm_isdst) << c.text;
        EXPECT_EQ(0, t.tm_wday) << c.text;
        EXPECT_EQ(0, t.tm_yday) << c.text;
    }
}

TEST(DateTimeText, UnreadableNumberPartThrows)
{
    // Each text has a field with no digit at its place, including the two blanks of the last
    // seconds field.
    const char* texts[] = {
        "ab/14/2026 09:05:03", "12/xy/2026 09:05:03", "12/14/year 09:05:03",
        "12/14/2026 hh:05:03", "12/14/2026 09:--:03", "12/14/2026 09:05:  ",
    };
    for (const char* text : texts) {
        try {
            DTStringToStruct(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(text)) << e.what();
        }
    }
}

TEST(DateTimeText, RoundTripKeepsSixFields)
{
    for (int year : {1900, 1970, 2000, 2026, 2038, 9999}) {
        for (int month = 1; month <= 12; ++month) {
            // Days run 8, 15, 22, 29, 5, 12, 19, 26, 2, 9, 16, 23 for months 1 to 12, all real
            // dates; month 4, for example, gives "04/29/2026 20:52:08".
            const std::tm t = Record(year, month, 1 + (month * 7) % 31, (month * 5) % 24,
                                     (month * 13) % 60, (month * 17) % 60);
            const std::string text = DateTimeString(t);
            // Four-digit years and two-digit fields always give 19 characters, the only length the
            // reader accepts.
            ASSERT_EQ(19u, text.size()) << text;
            EXPECT_TRUE(IsDateTimeText(text)) << text;
            ExpectSixFields(t, DTStringToStruct(text), text);
        }
    }
}

// The form of a real date and time, exactly: what the preferences reader accepts.
TEST(DateTimeText, OnlyRealDatesInTheExactFormAreDateTimeTexts)
{
    const struct {
        const char* text;
        bool real;
    } cases[] = {
        {"12/14/2026 09:05:03", true},
        {"02/29/2024 23:59:59", true},   // leap year
        {"02/29/2000 00:00:00", true},   // divisible by 400
        {"01/01/1000 00:00:00", true},
        {"12/31/9999 23:59:59", true},
        {"02/29/2026 12:00:00", false},  // not a leap year
        {"02/29/1900 12:00:00", false},  // divisible by 100
        {"04/31/2026 12:00:00", false},
        {"00/10/2026 12:00:00", false},
        {"13/10/2026 12:00:00", false},
        {"01/00/2026 12:00:00", false},
        {"01/00/1900 00:00:00", false},  // the all-zero record
        {"01/01/0999 12:00:00", false},  // would be written back with three digits
        {"01/01/2026 24:00:00", false},
        {"01/01/2026 23:60:00", false},
        {"01/01/2026 23:59:60", false},
        {"3/20/2018 10:00:00", false},
        {"3/20/2018", false},
        {"12-14-2026T09.05.03", false},  // other separators
        {" 1/02/2026 09:05:03", false},
        {"+1/02/2026 09:05:03", false},
        {"12/14/2026 09:05:03 ", false},
        {"", false},
    };
    // The text is quoted in the message so that leading or trailing blanks show.
    for (const auto& c : cases) EXPECT_EQ(c.real, IsDateTimeText(c.text)) << "\"" << c.text << "\"";
}

}  // namespace

namespace {

TEST(NumberText, GeneralAndFixedForms)
{
    struct Case {
        double value;
        const char* general;
        int decimals;
        const char* fixed;
    };
    // The general form keeps six significant digits, so 40723.26 becomes "40723.3" and 1234567
    // becomes "1.23457e+06"; the fixed form rounds to the given decimals and keeps the sign of a
    // negative value that rounds to zero.
    const Case cases[] = {
        {5.0, "5", 1, "5.0"},
        {2.5, "2.5", 2, "2.50"},
        {40723.26, "40723.3", 2, "40723.26"},
        {1234567.0, "1.23457e+06", 0, "1234567"},
        {12.345678, "12.3457", 3, "12.346"},
        {0.0001, "0.0001", 4, "0.0001"},
        {0.00001, "1e-05", 2, "0.00"},
        {-0.00004, "-4e-05", 2, "-0.00"},
        {-5.0, "-5", 1, "-5.0"},
        {0.36, "0.36", 2, "0.36"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.general, GeneralNumberString(c.value)) << c.general;
        EXPECT_EQ(c.fixed, FixedNumberString(c.value, c.decimals)) << c.fixed;
    }
}

}  // namespace

namespace {

// A numpunct facet whose decimal point is ','; a locale built with it would make an imbued stream
// write "2,5".
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(NumberText, IgnoresGlobalLocale)
{
    // std::locale::global returns the locale it replaces, and the locale takes ownership of the
    // facet made with new.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::string general = GeneralNumberString(2.5);
    const std::string fixed = FixedNumberString(7.26, 1);
    // The old global locale goes back before the checks, so a failure cannot leave other tests
    // with a comma locale.
    std::locale::global(previous);
    EXPECT_EQ("2.5", general);
    EXPECT_EQ("7.3", fixed);
}

}  // namespace

namespace {

// Central European rule written out, so no time zone database is needed: daylight saving
// from the last Sunday of March 02:00 to the last Sunday of October 03:00.
class LocalCalendarRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In this POSIX TZ text "-1" means one hour east of UTC, CEST defaults to one more hour,
        // M3.5.0 is the last Sunday of March at the default 02:00 and M10.5.0/3 the last Sunday of
        // October at 03:00.
        zone_ = std::make_unique<corvane_test::ScopedEnv>("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // tzset makes the C library read the new TZ before any mktime in the test.
        tzset();
    }
    void TearDown() override
    {
        // The ScopedEnv goes first, then tzset, so the C library's zone follows whatever TZ is
        // left for the tests after this one.
        zone_.reset();
        tzset();
    }

private:
    std::unique_ptr<corvane_test::ScopedEnv> zone_;
};

TEST_F(LocalCalendarRecordTest, SetsSixFieldsAndLeavesDaylightSavingToMktime)
{
    const std::tm t = LocalCalendarRecord(2026, 7, 14, 9, 5, 3);
    ExpectSixFields(Record(2026, 7, 14, 9, 5, 3), t, "14 July 2026 09:05:03");
    EXPECT_EQ(2026 - 1900, t.tm_year);
    EXPECT_EQ(6, t.tm_mon);  // month index from 0
    EXPECT_EQ(0, t.tm_wday);
    EXPECT_EQ(0, t.tm_yday);
    // -1 asks mktime to choose daylight saving from the zone rule.
    EXPECT_EQ(-1, t.tm_isdst);
    EXPECT_EQ("07/14/2026 09:05:03", DateTimeString(t));
}

TEST_F(LocalCalendarRecordTest, MktimeKeepsTheClockTimeOnBothSidesOfAChange)
{
    // A summer time read as winter time (or the reverse) would come back an hour off.
    struct Case {
        int month, day, hour;
        int isdst;  // what mktime decides
    };
    // In 2026 the changes fall on Sunday 29 March and Sunday 25 October; the table avoids 02:30 on
    // those days, which does not exist in March and occurs twice in October, so each case has one
    // answer.
    const Case cases[] = {
        {1, 15, 12, 0}, {3, 28, 12, 0}, {3, 29, 1, 0}, {3, 29, 3, 1}, {3, 29, 12, 1},
        {7, 14, 9, 1},  {10, 24, 12, 1}, {10, 25, 4, 0}, {12, 1, 0, 0},
    };
    for (const Case& c : cases) {
        std::tm t = LocalCalendarRecord(2026, c.month, c.day, c.hour, 30, 0);
        // mktime returns -1 when it cannot represent the time.
        ASSERT_NE(static_cast<std::time_t>(-1), std::mktime(&t));
        EXPECT_EQ(c.hour, t.tm_hour) << c.month << "/" << c.day;
        EXPECT_EQ(30, t.tm_min) << c.month << "/" << c.day;
        EXPECT_EQ(c.isdst, t.tm_isdst) << c.month << "/" << c.day;
    }
}

TEST_F(LocalCalendarRecordTest, NoonToNoonAcrossAChangeLastsTheClockDay)
{
    // 29 March 2026 has 23 hours and 25 October 2026 has 25.
    struct Case {
        int month, fromDay;
        double hours;
    };
    // Noon 28 March to noon 29 March crosses the jump forward and lasts 23 hours; noon 24 to noon
    // 25 October crosses the jump back and lasts 25; the June and December pairs cross nothing.
    const Case cases[] = {{3, 28, 23.0}, {10, 24, 25.0}, {6, 10, 24.0}, {12, 10, 24.0}};
    for (const Case& c : cases) {
        std::tm from = LocalCalendarRecord(2026, c.month, c.fromDay, 12, 0, 0);
        std::tm to = LocalCalendarRecord(2026, c.month, c.fromDay + 1, 12, 0, 0);
        EXPECT_DOUBLE_EQ(c.hours * 3600.0, std::difftime(std::mktime(&to), std::mktime(&from)))
            << c.month << "/" << c.fromDay;
    }
}

TEST_F(LocalCalendarRecordTest, DateTextReadsBackByTheSameRule)
{
    // A change day, to show that the reader leaves tm_isdst at -1 just as the builder does, so
    // both records give the same time_t.
    const std::tm read = DTStringToStruct("03/29/2026 12:00:00");
    const std::tm built = LocalCalendarRecord(2026, 3, 29, 12, 0, 0);
    ExpectSixFields(built, read, "03/29/2026 12:00:00");
    EXPECT_EQ(built.tm_isdst, read.tm_isdst);
    std::tm a = read, b = built;
    EXPECT_EQ(std::mktime(&a), std::mktime(&b));
}

}  // namespace

namespace {

struct LeadingNumberCase {
    std::string text;
    bool found;
    double value;
};

// Overflow gives the largest finite double with its sign, not infinity, and underflow gives 0,
// both still counted as found; "inf", "nan", a lone sign or point and a double sign are refused,
// and "0x10" yields only its 0.
const LeadingNumberCase kLeadingNumberCases[] = {
    {"7.5 %", true, 7.5},
    {" 12abc", true, 12.0},
    {"\t\n-3", true, -3.0},
    {"0.001", true, 0.001},
    {"+.5", true, 0.5},
    {"5.", true, 5.0},
    {"2.5e3x", true, 2500.0},
    {"1E-2", true, 0.01},
    {"7e", true, 7.0},      // the letter without digits is not part of the number
    {"7e+", true, 7.0},
    {"1,5", true, 1.0},     // a comma is never a decimal point
    {"0x10", true, 0.0},    // decimal only
    {"0", true, 0.0},
    {"-0.00", true, 0.0},
    {"1e999", true, std::numeric_limits<double>::max()},
    {"-1e999", true, -std::numeric_limits<double>::max()},
    {"1e-999", true, 0.0},
    {"abc", false, 0.0},
    {"", false, 0.0},
    {"NA", false, 0.0},
    {"inf", false, 0.0},
    {"nan", false, 0.0},
    {".", false, 0.0},
    {"-", false, 0.0},
    {"--1", false, 0.0},
    {"+-1", false, 0.0},
    {" . 5", false, 0.0},
};

void ExpectLeadingNumbers(const std::string& where)
{
    for (const LeadingNumberCase& c : kLeadingNumberCases) {
        // Starts at -1 so an untouched value shows; every refused case expects 0, so a miss must
        // still write 0.
        double value = -1.0;
        EXPECT_EQ(c.found, ReadLeadingNumber(c.text, value)) << where << " \"" << c.text << "\"";
        EXPECT_EQ(c.value, value) << where << " \"" << c.text << "\"";
    }
}

TEST(LeadingNumber, ReadsLeadingDecimalNumber)
{
    ExpectLeadingNumbers("classic locale");
}

TEST(LeadingNumber, AgreesWithClassicStreamOnCommonTexts)
{
    // Found must match a classic-locale stream's success, and the value must match what the stream
    // stores, 0 on failure.
    for (const std::string text : {"7.5 %", " 12abc", "abc", "", "-3", "0.001", "NA", "2.5e3x", "1,5", "-0.00"}) {
        std::istringstream stream(text);
        stream.imbue(std::locale::classic());
        double expected = 0.0;  // an empty stream leaves it untouched
        stream >> expected;
        double value = 0.0;
        EXPECT_EQ(!stream.fail(), ReadLeadingNumber(text, value)) << "\"" << text << "\"";
        EXPECT_EQ(expected, value) << "\"" << text << "\"";
    }
}

TEST(LeadingNumber, IgnoresCommaDecimalLocales)
{
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    ExpectLeadingNumbers("C++ global comma locale");
    std::locale::global(previous);

    // setlocale returns a text that the next call may overwrite, so it is copied before the locale
    // changes.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/test.sh generates it)";
    }
    // Confirms the C locale in use really has ',' as its decimal point, so the run below tests
    // what it names.
    ASSERT_STREQ(",", std::localeconv()->decimal_point);
    ExpectLeadingNumbers("C locale de_DE.UTF-8");
    std::setlocale(LC_ALL, previousC.c_str());
}

}  // namespace

namespace {

// What the strength and threshold entries accept: one finite number greater than 0 with
// "." as the decimal point, then nothing but blanks and the entry's unit.
TEST(TypedNumber, AcceptsOnePositiveNumberWithItsUnit)
{
    // The smallest subnormal and the largest finite double are accepted, while "1e400" overflows
    // and "1e-400" rounds to 0, so both are refused.
    const struct {
        const char* text;
        const char* unit;
        bool accepted;
        double value;
    } cases[] = {
        {"19393.11", "U", true, 19393.11},
        {"41000.25 U", "U", true, 41000.25},
        {"41000.25U", "U", true, 41000.25},
        {"  40700\t", "U", true, 40700.0},
        {"+.5", "U", true, 0.5},
        {"5.", "%", true, 5.0},
        {"7.5 %", "%", true, 7.5},
        {"7.5 % ", "%", true, 7.5},
        {"2.5e1", "%", true, 25.0},
        {"1e-7", "%", true, 1e-7},
        {"4.9406564584124654e-324", "%", true, 4.9406564584124654e-324},
        {"1.7976931348623157e308", "U", true, 1.7976931348623157e308},
        {"7.5 %", "U", false, 0.0},   // another unit
        {"41000.25 U", "%", false, 0.0},
        {"7.5 % %", "%", false, 0.0},  // the unit once
        {"7.5 u", "U", false, 0.0},
        {"U 7.5", "U", false, 0.0},
        {"abc", "U", false, 0.0},
        {"", "U", false, 0.0},
        {"   ", "U", false, 0.0},
        {"40,700", "U", false, 0.0},
        {"5,5", "%", false, 0.0},
        {"-40700", "U", false, 0.0},
        {"0", "U", false, 0.0},
        {"-0.0", "%", false, 0.0},
        {"nan", "U", false, 0.0},
        {"inf", "%", false, 0.0},
        {"1e400", "U", false, 0.0},   // beyond double
        {"1e-400", "%", false, 0.0},  // rounds to 0
        {" 12abc", "%", false, 0.0},
        {"12 34", "U", false, 0.0},
        {"0x1A", "U", false, 0.0},
        {"1.2.3", "U", false, 0.0},
        {"7e", "U", false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" unit " + c.unit);
        double value = -1.0;
        EXPECT_EQ(c.accepted, ReadTypedNumber(c.text, c.unit, value));
        // A refused text leaves value as it was, here -1.
        EXPECT_EQ(c.accepted ? c.value : -1.0, value);
    }
}

// A strength in the preferences file may be 0 (a new check source is stored so); nothing
// else changes.
TEST(TypedNumber, ZeroWhereAllowed)
{
    // The fourth argument allows 0; "-0" is accepted, yet "-1e-300", small as it is, stays refused
    // as a negative number.
    const struct {
        const char* text;
        bool accepted;
        double value;
    } cases[] = {
        {"0", true, 0.0},   {" 0 U ", true, 0.0}, {"-0", true, 0.0},    {"0e5", true, 0.0},
        {"40700", true, 40700.0}, {"-1e-300", false, 0.0}, {"-40700", false, 0.0}, {"0x0", false, 0.0},
        {"", false, 0.0},   {"nan", false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double value = -1.0;
        EXPECT_EQ(c.accepted, ReadTypedNumber(c.text, "U", value, true));
        EXPECT_EQ(c.accepted ? c.value : -1.0, value);
        // An accepted zero must have no sign bit, so "-0" is stored as +0.
        EXPECT_TRUE(!c.accepted || !std::signbit(value)) << "-0 is stored as 0";
    }
}

TEST(TypedNumber, RefusalNamesTheDecimalPointOnlyForACommaText)
{
    const std::string refusal = "Error: Pass-fail threshold must be a number greater than zero";
    // Texts without a comma get the refusal back unchanged.
    for (const char* text : {"abc", "", "-5", "0"}) EXPECT_EQ(refusal, TypedNumberRefusal(refusal, text)) << text;
    for (const char* text : {"5,5", "40,700", ","}) {
        const std::string said = TypedNumberRefusal(refusal, text);
        // rfind at position 0 is 0 only when the text starts with the refusal, so the note about
        // the decimal point is added after it.
        EXPECT_EQ(0u, said.rfind(refusal, 0)) << said;
        EXPECT_NE(std::string::npos, said.find("\".\" as the decimal point")) << said;
    }
}

// Preferences.ini stores the shortest text that its reader (the one for typed numbers) and a
// classic-locale stream turn back into the same double.
TEST(StoredNumberText, ShortestTextReadsBackAsTheSameDouble)
{
    const struct {
        double value;
        const char* text;  // nullptr: not checked, only read back
    } cases[] = {
        {19393.11, "19393.11"},
        {2.75, "2.75"},
        {40723.26, "40723.26"},
        {5.0, "5"},
        {0.0, "0"},
        {-40700.0, "-40700"},
        {1234567.0, "1234567"},
        {1e22, "1e+22"},
        {1e-7, "1e-07"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789012345678.0, nullptr},
        {4.9406564584124654e-324, nullptr},
        {2.2250738585072014e-308, nullptr},
        {std::numeric_limits<double>::max(), nullptr},
        {1.0 / 3.0, nullptr},
    };
    for (const auto& c : cases) {
        // The expected texts show the shortest form that reads back exactly: 0.1 + 0.2 needs 17
        // significant digits, while 1e-7 is written "1e-07" with a two-digit exponent.
        const std::string text = StoredNumberString(c.value);
        SCOPED_TRACE(text);
        if (c.text != nullptr) {
            EXPECT_EQ(c.text, text);
        }
        std::istringstream stream(text);
        stream.imbue(std::locale::classic());
        double streamed = -1.0;
        stream >> streamed;
        EXPECT_FALSE(stream.fail());
        EXPECT_EQ(c.value, streamed);
        double read = -1.0;
        EXPECT_TRUE(ReadLeadingNumber(text, read));
        EXPECT_EQ(c.value, read);
        // Only non-negative values go through the typed reader, which refuses negatives even when
        // 0 is allowed.
        if (c.value >= 0.0) {
            double typed = -1.0;
            EXPECT_TRUE(ReadTypedNumber(text, "U", typed, true));
            EXPECT_EQ(c.value, typed);
        }
    }
    // Whatever the global locales say.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // Written under the comma global locale and checked only after the old locale is back.
    const std::string stored = StoredNumberString(19393.11);
    std::locale::global(previous);
    EXPECT_EQ("19393.11", stored);
}

}  // namespace
