#include "app/Utilities.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/CalendarRecord.h"

namespace {

constexpr auto Record = corvane_test::CalendarRecord;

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
    std::tm outOfRange{};
    outOfRange.tm_mon = 99;      // month 100: three digits
    outOfRange.tm_mday = -3;     // sign kept
    outOfRange.tm_year = 8100;   // year 10000: five digits
    outOfRange.tm_hour = 123;
    std::tm huge{};
    huge.tm_mon = INT_MAX;       // the offsets must not overflow
    huge.tm_year = INT_MAX;
    const Case cases[] = {
        {Record(2026, 12, 14, 9, 5, 3), "12/14/2026", "09:05:03"},
        {std::tm{}, "01/00/1900", "00:00:00"},
        {Record(2024, 2, 29, 23, 59, 59), "02/29/2024", "23:59:59"},
        {Record(999, 1, 1, 0, 0, 0), "01/01/999", "00:00:00"},
        {outOfRange, "100/-3/10000", "123:00:00"},
        {huge, "2147483648/00/2147485547", "00:00:00"},
    };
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
            const std::tm t = Record(year, month, 1 + (month * 7) % 31, (month * 5) % 24,
                                     (month * 13) % 60, (month * 17) % 60);
            const std::string text = DateTimeString(t);
            ASSERT_EQ(19u, text.size()) << text;
            ExpectSixFields(t, DTStringToStruct(text), text);
        }
    }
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

struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(NumberText, IgnoresGlobalLocale)
{
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::string general = GeneralNumberString(2.5);
    const std::string fixed = FixedNumberString(7.26, 1);
    std::locale::global(previous);
    EXPECT_EQ("2.5", general);
    EXPECT_EQ("7.3", fixed);
}

}  // namespace

namespace {

struct LeadingNumberCase {
    std::string text;
    bool found;
    double value;
};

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
        double value = -1.0;
        EXPECT_EQ(c.found, ReadLeadingNumber(c.text, value)) << where << " \"" << c.text << "\"";
        EXPECT_EQ(c.value, value) << where << " \"" << c.text << "\"";
        EXPECT_EQ(c.value, LeadingNumber(c.text)) << where << " \"" << c.text << "\"";
    }
}

TEST(LeadingNumber, ReadsLeadingDecimalNumber)
{
    ExpectLeadingNumbers("classic locale");
}

TEST(LeadingNumber, AgreesWithClassicStreamOnCommonTexts)
{
    for (const std::string text : {"7.5 %", " 12abc", "abc", "", "-3", "0.001", "NA", "2.5e3x", "1,5", "-0.00"}) {
        std::istringstream stream(text);
        stream.imbue(std::locale::classic());
        double expected = 0.0;  // an empty stream leaves it untouched
        stream >> expected;
        EXPECT_EQ(expected, LeadingNumber(text)) << "\"" << text << "\"";
        double value = 0.0;
        EXPECT_EQ(!stream.fail(), ReadLeadingNumber(text, value)) << "\"" << text << "\"";
    }
}

TEST(LeadingNumber, IgnoresCommaDecimalLocales)
{
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    ExpectLeadingNumbers("C++ global comma locale");
    std::locale::global(previous);

    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/test.sh generates it)";
    }
    ASSERT_STREQ(",", std::localeconv()->decimal_point);
    ExpectLeadingNumbers("C locale de_DE.UTF-8");
    std::setlocale(LC_ALL, previousC.c_str());
}

}  // namespace
