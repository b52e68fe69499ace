#pragma once

#include <ctime>

namespace corvane_test {

// A local calendar record as every writer in the program fills one: zeroed, the six
// date and time fields set, daylight saving left to mktime (tm_isdst -1).
inline std::tm LocalTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

inline std::tm CalendarRecord(int year, int month, int day, int hour, int minute, int second)
{
    return LocalTime(year, month, day, hour, minute, second);
}

}  // namespace corvane_test
