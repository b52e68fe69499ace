#include "app/Utilities.h"

#include <cctype>
#include <cstdio>
#include <iomanip>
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
