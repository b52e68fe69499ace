#include "app/Utilities.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "kyros/Calendar.h"
#include "kyros/TextForm.h"

namespace {

// long long so that an out-of-range field plus its offset cannot overflow.
std::string Format3(const char* format, long long a, long long b, long long c)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

// std::stoi's reading of a fixed part: white space, an optional sign, then digits up to
// the first other character. A part without a leading number cannot be read.
int ReadPart(const std::string& text, std::size_t start, std::size_t length)
{
    const std::string part = text.substr(start, length);
    std::size_t i = 0;
    while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) ++i;
    if (i == part.size() || !std::isdigit(static_cast<unsigned char>(part[i]))) {
        throw std::runtime_error("Error: cannot read the date and time \"" + text +
                                 "\" (expected MM/DD/YYYY hh:mm:ss)");
    }
    return std::stoi(part);
}

}  // namespace

std::string DateString(std::tm dateTime)
{
    return Format3("%02lld/%02lld/%lld", dateTime.tm_mon + 1LL, dateTime.tm_mday + 0LL,
                   dateTime.tm_year + 1900LL);
}

std::string TimeString(std::tm dateTime)
{
    return Format3("%02lld:%02lld:%02lld", dateTime.tm_hour + 0LL, dateTime.tm_min + 0LL,
                   dateTime.tm_sec + 0LL);
}

std::string DateTimeString(std::tm dateTime)
{
    return DateString(dateTime) + " " + TimeString(dateTime);
}

std::tm LocalCalendarRecord(int year, int month, int day, int hour, int minute, int second)
{
    std::tm dateTime{};
    dateTime.tm_year = year - 1900;
    dateTime.tm_mon = month - 1;
    dateTime.tm_mday = day;
    dateTime.tm_hour = hour;
    dateTime.tm_min = minute;
    dateTime.tm_sec = second;
    dateTime.tm_isdst = -1;
    return dateTime;
}

std::tm DTStringToStruct(std::string text)
{
    if (text.size() != 19) {
        return LocalCalendarRecord(1900, 1, 0, 0, 0, 0);
    }
    const int month = ReadPart(text, 0, 2);
    const int day = ReadPart(text, 3, 2);
    const int year = ReadPart(text, 6, 4);
    const int hour = ReadPart(text, 11, 2);
    const int minute = ReadPart(text, 14, 2);
    const int second = ReadPart(text, 17, 2);
    return LocalCalendarRecord(year, month, day, hour, minute, second);
}

bool IsDateTimeText(const std::string& text)
{
    static const char form[] = "00/00/0000 00:00:00";
    if (text.size() != sizeof form - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == '0' ? !digit : text[i] != form[i]) return false;
    }
    const auto part = [&](std::size_t start, std::size_t length) { return std::stoi(text.substr(start, length)); };
    const int month = part(0, 2), day = part(3, 2), year = part(6, 4);
    const int hour = part(11, 2), minute = part(14, 2), second = part(17, 2);
    // A year below 1000 would be written back with fewer than four digits.
    return year >= 1000 && month >= 1 && month <= 12 && day >= 1 && day <= kyros::DaysInMonth(year, month) &&
           hour <= 23 && minute <= 59 && second <= 59;
}

std::string GeneralNumberString(double value)
{
    return kyros::GeneralNumberText(value);
}

std::string StoredNumberString(double value)
{
    return kyros::ShortestNumberText(value);
}

std::string FixedNumberString(double value, int decimals)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

namespace {

enum class Scan { none, number, outOfRange };

using kyros::IsBlank;

// The decimal number at the beginning of the text, after white space: an optional sign,
// digits with an optional "." and fraction, an optional exponent. `end` is the offset of
// the first character after it. A number beyond the range of double is reported as such,
// with the value a text stream gives (the largest double of its sign, or 0).
Scan ScanDecimalNumber(const std::string& text, double& value, std::size_t& end)
{
    value = 0.0;
    const char* const begin = text.data();
    const char* const last = begin + text.size();
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto skipDigits = [&](const char* p) {
        while (p != last && isDigit(*p)) ++p;
        return p;
    };

    const char* p = begin;
    while (p != last && IsBlank(*p)) ++p;
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* const mantissa = p;
    const char* q = skipDigits(p);
    bool anyDigit = q != p;
    if (q != last && *q == '.') {
        const char* fraction = skipDigits(q + 1);
        anyDigit = anyDigit || fraction != q + 1;
        q = fraction;
    }
    if (!anyDigit) return Scan::none;
    // An exponent counts only when at least one digit follows its letter and sign.
    if (q != last && (*q == 'e' || *q == 'E')) {
        const char* e = q + 1;
        if (e != last && (*e == '+' || *e == '-')) ++e;
        const char* exponentEnd = skipDigits(e);
        if (exponentEnd != e) q = exponentEnd;
    }
    end = static_cast<std::size_t>(q - begin);

    double magnitude = 0.0;
    const std::from_chars_result result = std::from_chars(mantissa, q, magnitude, std::chars_format::general);
    Scan scan = Scan::number;
    if (result.ec == std::errc::result_out_of_range) {
        // Only an exponent takes a number out of range: a negative one makes it too
        // small (0), a positive one too large (the largest double), as a stream gives.
        const char* exponent = std::find_if(mantissa, q, [](char c) { return c == 'e' || c == 'E'; });
        const bool tooSmall = exponent != q && exponent + 1 != q && exponent[1] == '-';
        magnitude = tooSmall ? 0.0 : std::numeric_limits<double>::max();
        scan = Scan::outOfRange;
    } else if (result.ec != std::errc()) {
        return Scan::none;
    }
    value = negative ? -magnitude : magnitude;
    return scan;
}

}  // namespace

bool ReadLeadingNumber(const std::string& text, double& value)
{
    std::size_t end = 0;
    return ScanDecimalNumber(text, value, end) != Scan::none;
}

bool ReadTypedNumber(const std::string& text, const std::string& unit, double& value, bool zeroAllowed)
{
    double number = 0.0;
    std::size_t end = 0;
    if (ScanDecimalNumber(text, number, end) != Scan::number || !std::isfinite(number) ||
        !(zeroAllowed ? number >= 0.0 : number > 0.0)) {
        return false;
    }
    const auto skipBlanks = [&](std::size_t i) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        return i;
    };
    std::size_t rest = skipBlanks(end);
    if (!unit.empty() && text.compare(rest, unit.size(), unit) == 0) {
        rest = skipBlanks(rest + unit.size());
    }
    if (rest != text.size()) return false;
    value = number + 0.0;  // "-0" is 0
    return true;
}

std::string TypedNumberRefusal(const std::string& refusal, const std::string& text)
{
    if (text.find(',') == std::string::npos) return refusal;
    return refusal + " (write it with \".\" as the decimal point and without a thousands separator)";
}
