/*
 * Tells a file that the toolkit failed to load apart from a damaged DICOM file, using only the
 * file's size and the four letters after the preamble. It then picks which message the thrown
 * exception carries.
 */
#include "kyros/DicomFile.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kyros {

std::string NotDicomReason(const std::string& fileName)
{
    std::error_code error;
    // A missing path or a directory gives "", so the toolkit's own message, which names that
    // failure, is the one thrown.
    if (!std::filesystem::is_regular_file(fileName, error)) {
        return "";
    }
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        return "";
    }
    // A DICOM file begins with a 128-byte preamble and the four letters "DICM".
    constexpr std::size_t kPreambleBytes = 128;
    char start[kPreambleBytes + 4] = {};
    file.read(start, sizeof start);
    const std::streamsize read = file.gcount();
    if (read == 0) {
        return "the file is empty";
    }
    // A file shorter than 132 bytes fails the size test. For example, 50 bytes read is reported as
    // having no header, even though the zeroed buffer past those bytes could compare.
    if (read == static_cast<std::streamsize>(sizeof start) && std::memcmp(start + kPreambleBytes, "DICM", 4) == 0) {
        return "";
    }
    return "it has no DICOM file header, and its content does not read as DICOM data";
}

void ThrowUnloadable(const std::string& fileName, const std::string& otherwise)
{
    const std::string reason = NotDicomReason(fileName);
    if (reason.empty()) {
        throw std::runtime_error(otherwise);
    }
    throw std::runtime_error("Error: \"" + fileName + "\" is not a DICOM file: " + reason);
}

}  // namespace kyros
