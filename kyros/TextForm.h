#pragma once

#include <string>

namespace kyros {

// The white space that may pad a field: blank, tab, line feed, vertical tab, form feed, CR.
extern const char* const kBlanks;
bool IsBlank(char c);

// The text without the white space at either end; "" when nothing else is there.
std::string Trimmed(const std::string& text);

// The shortest text that reads back as the same double, "." as the decimal point whatever
// the locale (19393.11, 5, 1e+22, 0.98999).
std::string ShortestNumberText(double value);

// An output stream's default form: at most six significant digits, %g's choice of fixed or
// exponent notation, no trailing zeros (5, 2.5, 40723.3, 1.23457e+06); "." always.
std::string GeneralNumberText(double value);

}  // namespace kyros
