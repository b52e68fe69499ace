#pragma once

namespace kyros {

constexpr double kSecondsPerHour = 3600.0;

// Gregorian: every fourth year, except centuries not divisible by 400.
constexpr bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days of a month (1-12) of a year.
constexpr int DaysInMonth(int year, int month)
{
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace kyros
