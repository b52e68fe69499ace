/*
 * Splits delimited text into fields by repeated std::getline. The first form appends to the
 * caller's vector without clearing it; the second returns a new one.
 */
#include "kyros/FileIO.h"

#include <sstream>

namespace kyros {

void LineRead(const std::string& text, char delimiter, std::vector<std::string>& fields)
{
    std::istringstream stream(text);
    std::string field;
    while (std::getline(stream, field, delimiter)) {
        fields.push_back(field);
    }
}

std::vector<std::string> LineRead(const std::string& text, char delimiter)
{
    std::vector<std::string> fields;
    LineRead(text, delimiter, fields);
    return fields;
}

}  // namespace kyros
