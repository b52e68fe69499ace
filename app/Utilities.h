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

// A local calendar record from a date (month 1-12) and a time of day, filled the one way
// every writer of such a record fills it: zeroed first, the six fields set, tm_isdst -1
// so that mktime decides daylight saving itself.
std::tm LocalCalendarRecord(int year, int month, int day, int hour, int minute, int second);

// Reads the form back. A text that is not 19 characters long gives a record whose six
// fields are zero. The separators are not examined and no range is tested. Throws
// std::runtime_error when a number part does not begin with a number.
// The record is built by LocalCalendarRecord.
std::tm DTStringToStruct(std::string text);
// Whether a text is exactly the form of a real date and time: digits and separators in
// their places, month 1-12, a day its month has (leap years counted), a year of four
// digits from 1000 on, hours 0-23, minutes and seconds 0-59.
bool IsDateTimeText(const std::string& text);

// Numbers as text, independent of the C and C++ global locales (the decimal point is
// always "."). The general form is an output stream's default: at most six significant
// digits, %g's choice of fixed or exponent notation, no trailing zeros (5, 2.5, 40723.3,
// 1.23457e+06). Tables and the plan tree use it.
std::string GeneralNumberString(double value);
// Fixed-point notation with exactly `decimals` digits after the point, rounded to the
// nearest; a negative value keeps its sign even when it rounds to zero ("-0.00").
std::string FixedNumberString(double value, int decimals);

// The shortest text that reads back as the same double ("." as the decimal point, fixed or
// exponent notation: 19393.11, 5, 1e+22). It is what Preferences.ini stores, so that a
// number typed into a window comes back unchanged after a restart.
std::string StoredNumberString(double value);

// Reads the decimal number at the beginning of a text as a text stream's >> does, but with
// "." as the decimal point whatever the C and C++ global locales say: leading white space,
// an optional sign, digits with an optional "." and fraction, an optional exponent; the
// first character that cannot continue the number ends it ("7.5 %" gives 7.5). Returns
// false and sets value to 0 when the text does not begin with a number ("", "NA", "inf",
// "."). A number beyond the range of double gives the largest double of its sign.
bool ReadLeadingNumber(const std::string& text, double& value);

// The one reader of a number a person types into a window or writes into a file: white
// space, one finite decimal number greater than 0 (at least 0 with zeroAllowed) with "." as
// the decimal point (an exponent allowed), then nothing but white space and at most once the
// unit ("U", "%"; "" for none). False, and value untouched, for anything else: "abc", "",
// "40,700", "40 700", "0x9EFC", "-5", "0" (unless allowed), "nan", "1e400", " 12abc".
bool ReadTypedNumber(const std::string& text, const std::string& unit, double& value, bool zeroAllowed = false);
// What a window says when it refuses a typed number: the refusal, and when the text holds
// a comma, that "." is the decimal point and no thousands separator is written.
std::string TypedNumberRefusal(const std::string& refusal, const std::string& text);
