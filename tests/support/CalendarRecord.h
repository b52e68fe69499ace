#pragma once

#include <ctime>

namespace corvane_test {

// A local calendar record with the six date and time fields set, the rest zero and
// tm_isdst -1 (mktime decides daylight saving).
inline std::tm CalendarRecord(int year, int month, int day, int hour, int minute, int second)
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

}  // namespace corvane_test
