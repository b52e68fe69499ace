#pragma once

#include <ctime>
#include <string>

// The one text form of a calendar date and time: "MM/DD/YYYY hh:mm:ss", 24-hour clock,
// local time. Only tm_sec, tm_min, tm_hour, tm_mday, tm_mon and tm_year are used.

// "%02d/%02d/%d" of month (1-12), day and year.
std::string DateString(std::tm dateTime);
// "%02d:%02d:%02d" of hours, minutes and seconds.
std::string TimeString(std::tm dateTime);
// DateString, one blank, TimeString.
std::string DateTimeString(std::tm dateTime);

// Reads the form back. A text that is not 19 characters long gives a record whose six
// fields are zero. The separators are not examined and no range is tested. Throws
// std::runtime_error when a number part does not begin with a number.
// The record is zeroed first and tm_isdst is -1, so mktime decides daylight saving.
std::tm DTStringToStruct(std::string text);

// Numbers as text, independent of the C and C++ global locales (the decimal point is
// always "."). The general form is an output stream's default: at most six significant
// digits, %g's choice of fixed or exponent notation, no trailing zeros (5, 2.5, 40723.3,
// 1.23457e+06). It is what Preferences.ini stores.
std::string GeneralNumberString(double value);
// Fixed-point notation with exactly `decimals` digits after the point, rounded to the
// nearest; a negative value keeps its sign even when it rounds to zero ("-0.00").
std::string FixedNumberString(double value, int decimals);

// Reads the decimal number at the beginning of a text as a text stream's >> does, but with
// "." as the decimal point whatever the C and C++ global locales say: leading white space,
// an optional sign, digits with an optional "." and fraction, an optional exponent; the
// first character that cannot continue the number ends it ("7.5 %" gives 7.5). Returns
// false and sets value to 0 when the text does not begin with a number ("", "NA", "inf",
// "."). A number beyond the range of double gives the largest double of its sign.
bool ReadLeadingNumber(const std::string& text, double& value);
// The same reading, 0 when there is no number.
double LeadingNumber(const std::string& text);
