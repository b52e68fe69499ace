// Damaged files: every reader must return (no crash, no exception, no access outside its data)
// whatever the bytes are. Meant to run under AddressSanitizer and UndefinedBehaviorSanitizer.

#include "kyros/DcmtkReadImage.h"
#include "kyros/RTStructureSet.h"

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace {

using namespace imagefixture;

// Binary mode keeps every byte as stored, so the damaged copies start from the exact file
// contents.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// trunc replaces the previous copy entirely, so a shorter copy leaves no tail of the last one at
// the same path.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every truncation and, per byte, one flipped bit (the bit moving with the byte's position),
// then a fixed-seed run of files with several flipped bits.
std::vector<std::string> DamagedCopies(const std::string& bytes)
{
    std::vector<std::string> copies;
    // Lengths from 0 to size - 1, so every cut point is read, the empty file included, but never
    // the whole file.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        copies.push_back(bytes.substr(0, length));
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string copy = bytes;
        // Byte 0 flips bit 0, byte 9 flips bit 1 (9 % 8), byte 15 flips bit 7.
        copy[i] = static_cast<char>(copy[i] ^ (1 << (i % 8)));
        copies.push_back(copy);
    }
    // A fixed seed gives the same copies on every run, so a failing copy index names the same
    // bytes each time.
    std::mt19937 random(20250723);
    // bytes must be non-empty, since the upper bound is size - 1.
    std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7);
    for (int n = 0; n < 200; ++n) {
        std::string copy = bytes;
        // Four flips per copy; a position may be drawn twice, and the same bit flipped twice
        // cancels out.
        for (int flips = 0; flips < 4; ++flips) {
            copy[position(random)] ^= static_cast<char>(1 << bit(random));
        }
        copies.push_back(copy);
    }
    return copies;
}

// A reader may return an empty volume for a bad file, but it must return one; a non-empty region
// needs a buffer covering all of it. ASSERT_TRUE leaves only this helper.
void ExpectConsistent(const Volume::Pointer& volume, const std::string& what)
{
    ASSERT_TRUE(volume) << what;
    const Volume::SizeType size = volume->GetLargestPossibleRegion().GetSize();
    if (size[0] * size[1] * size[2] > 0) {
        EXPECT_NE(volume->GetBufferPointer(), nullptr) << what;
        EXPECT_EQ(volume->GetBufferedRegion(), volume->GetLargestPossibleRegion()) << what;
    }
}

class DamagedFiles : public ::testing::Test {
protected:
    TempFolder folder;
    // One path reused for every damaged copy, rewritten before each read.
    std::string damaged = folder.File("damaged.dcm");
};

TEST_F(DamagedFiles, ImageSeriesReader)
{
    std::vector<std::string> series;
    for (int k = 0; k < 3; ++k) {
        Slice slice;
        // Slices 5 apart along z with signed pixels, so the damaged slice sits in a consistent
        // series.
        slice.position = "-10.5\\20.25\\" + std::to_string(5 * k);
        slice.pixels.values = {-3, 7, 11, 4000, 0, 1};
        slice.pixels.isSigned = true;
        series.push_back(folder.File("slice" + std::to_string(k) + ".dcm"));
        WriteSlice(slice, series.back());
    }
    const std::string bytes = ReadBytes(series[1]);
    const std::vector<std::string> copies = DamagedCopies(bytes);
    // Each copy is read once as the first file and once as the middle file of the series, with the
    // two intact slices around it.
    for (std::size_t c = 0; c < copies.size(); ++c) {
        WriteBytes(damaged, copies[c]);
        // The readers' diagnostics for damaged input are captured and dropped so they do not flood
        // the test output.
        testing::internal::CaptureStderr();
        Volume::Pointer first, middle;
        EXPECT_NO_THROW(first = kyros::DcmtkReadImageSeries({damaged, series[0], series[2]}, [](float) {}));
        EXPECT_NO_THROW(middle = kyros::DcmtkReadImageSeries({series[0], damaged, series[2]}, [](float) {}));
        testing::internal::GetCapturedStderr();
        ExpectConsistent(first, "damaged first file, copy " + std::to_string(c));
        ExpectConsistent(middle, "damaged middle file, copy " + std::to_string(c));
    }
}

TEST_F(DamagedFiles, RTDoseReader)
{
    struct Grid {
        unsigned bits;
        unsigned frames;
    };
    // Three pixel layouts: 32-bit multi-frame, 32-bit single frame and 16-bit multi-frame, each
    // damaged separately.
    for (const Grid& grid : {Grid{32, 3}, Grid{32, 1}, Grid{16, 3}}) {
        Dose dose;
        dose.pixels = CountingPixels(2, 3, grid.frames, grid.bits);
        const std::string original = folder.File("RD.dcm");
        WriteDose(dose, original);
        const std::vector<std::string> copies = DamagedCopies(ReadBytes(original));
        for (std::size_t c = 0; c < copies.size(); ++c) {
            WriteBytes(damaged, copies[c]);
            testing::internal::CaptureStderr();
            Volume::Pointer volume;
            EXPECT_NO_THROW(volume = kyros::DcmtkReadRTDose(damaged, [](float) {}));
            testing::internal::GetCapturedStderr();
            ExpectConsistent(volume, std::to_string(grid.bits) + " bits, " + std::to_string(grid.frames) +
                                         " frames, copy " + std::to_string(c));
        }
    }
}

TEST_F(DamagedFiles, StructureSetReader)
{
    const std::string original = folder.File("RS.dcm");
    // Three structures, two with contours of point and closed planar types, so damage can hit
    // names, colours and contour data.
    WriteStructureSet({{"1", "Bladder"}, {"2", "Marker"}, {"3", "Rectum"}},
                      {{"3", "0\\0\\255",
                        {{"POINT", "1", "1.5\\-2.5\\10"}, {"CLOSED_PLANAR", "2", "0\\0\\7.5\\1\\0\\7.5"}}},
                       {"1", "255\\128\\0", {{"CLOSED_PLANAR", "3", "-1\\-1\\10\\1\\-1\\10\\0\\1\\10"}}}},
                      original);
    const std::vector<std::string> copies = DamagedCopies(ReadBytes(original));
    for (std::size_t c = 0; c < copies.size(); ++c) {
        WriteBytes(damaged, copies[c]);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        kyros::RTStructureSet set;
        EXPECT_NO_THROW(set = kyros::DcmtkReadRTS(damaged, [](float) {}));
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        // Damage may lose structures but must never produce more than the three written.
        EXPECT_LE(set.structures.size(), 3u) << "copy " << c;
        // Whatever was read must still support building the z slice list without throwing.
        EXPECT_NO_THROW(set.SliceVectorZ()) << "copy " << c;
    }
}

}  // namespace
