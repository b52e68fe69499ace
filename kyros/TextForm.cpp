/*
 * Trims padding white space from text and turns doubles into text with "." as the decimal point
 * whatever the global locale.
 */
#include "kyros/TextForm.h"

#include <charconv>
#include <locale>
#include <sstream>

namespace kyros {

const char* const kBlanks = " \t\n\v\f\r";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return "";
    }
    // For example, "  ab \t" gives first 2 and last 3, so substr(2, 2) is "ab".
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string ShortestNumberText(double value)
{
    char text[64];
    // to_chars without a format gives the shortest round-trip form, and 64 chars hold any double.
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string GeneralNumberText(double value)
{
    std::ostringstream text;
    // The classic locale fixes "." and turns off digit grouping.
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

}  // namespace kyros
