#include "app/Utilities.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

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

std::tm DTStringToStruct(std::string text)
{
    std::tm dateTime{};
    dateTime.tm_isdst = -1;
    if (text.size() != 19) {
        return dateTime;
    }
    dateTime.tm_mon = ReadPart(text, 0, 2) - 1;
    dateTime.tm_mday = ReadPart(text, 3, 2);
    dateTime.tm_year = ReadPart(text, 6, 4) - 1900;
    dateTime.tm_hour = ReadPart(text, 11, 2);
    dateTime.tm_min = ReadPart(text, 14, 2);
    dateTime.tm_sec = ReadPart(text, 17, 2);
    return dateTime;
}

std::string GeneralNumberString(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string FixedNumberString(double value, int decimals)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

bool ReadLeadingNumber(const std::string& text, double& value)
{
    value = 0.0;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto skipDigits = [&](const char* p) {
        while (p != end && isDigit(*p)) ++p;
        return p;
    };

    const char* p = begin;
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')) ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* const mantissa = p;
    const char* q = skipDigits(p);
    bool anyDigit = q != p;
    if (q != end && *q == '.') {
        const char* fraction = skipDigits(q + 1);
        anyDigit = anyDigit || fraction != q + 1;
        q = fraction;
    }
    if (!anyDigit) return false;
    // An exponent counts only when at least one digit follows its letter and sign.
    if (q != end && (*q == 'e' || *q == 'E')) {
        const char* e = q + 1;
        if (e != end && (*e == '+' || *e == '-')) ++e;
        const char* exponentEnd = skipDigits(e);
        if (exponentEnd != e) q = exponentEnd;
    }

    double magnitude = 0.0;
    const std::from_chars_result result = std::from_chars(mantissa, q, magnitude, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Only an exponent takes a number out of range: a negative one makes it too
        // small (0), a positive one too large (the largest double), as a stream gives.
        const char* exponent = std::find_if(mantissa, q, [](char c) { return c == 'e' || c == 'E'; });
        const bool tooSmall = exponent != q && exponent + 1 != q && exponent[1] == '-';
        magnitude = tooSmall ? 0.0 : std::numeric_limits<double>::max();
    } else if (result.ec != std::errc()) {
        return false;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

double LeadingNumber(const std::string& text)
{
    double value = 0.0;
    ReadLeadingNumber(text, value);
    return value;
}
