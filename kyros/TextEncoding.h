#pragma once

#include <string>

class DcmFileFormat;

namespace kyros {

// The text with every byte sequence that is not well-formed UTF-8 replaced by U+FFFD, so
// that nothing downstream shows such bytes as other characters.
std::string ValidUtf8(const std::string& text);

// Converts every text attribute of a loaded file from its Specific Character Set (0008,0005)
// to UTF-8. A file that cannot be converted (an unknown character set, bytes the declared
// one does not hold) keeps its texts as stored; ValidUtf8 then marks what is not UTF-8.
void ConvertTextToUtf8(DcmFileFormat& file);

}  // namespace kyros
