#pragma once

#include <string>
#include <vector>

namespace kyros {

// Splits text at every delimiter. Empty fields between delimiters are kept, a trailing
// delimiter gives no final field, nothing is trimmed.
void LineRead(const std::string& text, char delimiter, std::vector<std::string>& fields);
std::vector<std::string> LineRead(const std::string& text, char delimiter);

}  // namespace kyros
