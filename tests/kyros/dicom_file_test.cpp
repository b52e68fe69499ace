#include "kyros/DicomFile.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DicomFixture.h"

namespace {

// Which files are no DICOM at all, after the toolkit failed to load them: an empty file and
// one without the DICOM file header. A damaged file with the header, a file that cannot be
// opened and a folder keep the toolkit's own reason.
TEST(NotDicom, FilesWithoutTheHeaderOrEmpty)
{
    fixture::TempFolder folder;
    const std::string noHeader = "it has no DICOM file header, and its content does not read as DICOM data";
    fixture::WriteText(folder.File("empty.dcm"), "");
    fixture::WriteText(folder.File("notes.txt"), "Patient notes, not DICOM\n");
    fixture::WriteText(folder.File("long.txt"), std::string(4000, 'x'));
    fixture::WriteText(folder.File("x"), "x");
    // The header's four letters at another place than after the 128-byte preamble.
    fixture::WriteText(folder.File("early.bin"), "DICM" + std::string(200, '\0'));
    DcmDataset image;
    fixture::FillCtImage(image);
    fixture::WriteDicom(image, folder.File("ct.dcm"));
    std::vector<char> cut = fixture::ReadBytes(folder.File("ct.dcm"));
    cut.resize(200);
    fixture::WriteBytes(folder.File("cut.dcm"), cut);
    std::vector<char> headerOnly(cut.begin(), cut.begin() + 132);
    fixture::WriteBytes(folder.File("header-only.dcm"), headerOnly);

    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"empty.dcm", "the file is empty"},
        {"notes.txt", noHeader},
        {"long.txt", noHeader},
        {"x", noHeader},
        {"early.bin", noHeader},
        {"ct.dcm", ""},
        {"cut.dcm", ""},
        {"header-only.dcm", ""},
        {"missing.dcm", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kyros::NotDicomReason(folder.File(c.name)), c.reason);
    }
    EXPECT_EQ(kyros::NotDicomReason(folder.path), "") << "a folder";
}

TEST(NotDicom, ThrownTexts)
{
    fixture::TempFolder folder;
    const std::string empty = folder.File("with blank.dcm");
    fixture::WriteText(empty, "");
    try {
        kyros::ThrowUnloadable(empty, "toolkit text");
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Error: \"" + empty + "\" is not a DICOM file: the file is empty");
    }
    try {
        kyros::ThrowUnloadable(folder.File("missing.dcm"), "toolkit text");
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "toolkit text");
    }
}

}  // namespace
