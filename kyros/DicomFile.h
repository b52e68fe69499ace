#pragma once

#include <string>

namespace kyros {

// Why a file that the toolkit could not load is no DICOM file at all, in plain words: it is
// empty, or it has no DICOM file header ("DICM" after the 128-byte preamble). "" when the
// file has that header (a damaged DICOM file), cannot be opened, or is not a regular file:
// the toolkit's own reason stands for those.
std::string NotDicomReason(const std::string& fileName);

// Throws std::runtime_error for a file the toolkit could not load: `Error: "<file>" is not a
// DICOM file: <reason>` when NotDicomReason gives one, else `otherwise`.
[[noreturn]] void ThrowUnloadable(const std::string& fileName, const std::string& otherwise);

}  // namespace kyros
