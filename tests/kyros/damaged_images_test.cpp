// Edited image, dose and structure set files that once took the process down or gave a volume
// or region that looked sound: each now gives the reader's failure, an empty result with one
// line, or a usable default with one line. Meant to run under the sanitizers as well.

#include "kyros/DcmtkReadImage.h"
#include "kyros/RTStructureSet.h"

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace imagefixture;

// Standard error or output without the lines of DCMTK's own logger ("E: ...", "W: ...").
std::vector<std::string> OwnLines(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> kept;
    while (std::getline(lines, line)) {
        // rfind with position 0 can only match at the start, so this keeps a line unless it begins
        // with "E: " or "W: "; order is kept, and empty input gives an empty vector.
        if (line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) {
            kept.push_back(line);
        }
    }
    return kept;
}

// One table row: the edit is applied to a fresh Dose before it is written, and name labels any
// failure through SCOPED_TRACE.
struct DamagedDose {
    std::string name;
    std::function<void(Dose&)> edit;
    std::string line;  // the one line written
    // The expected SizeOf result; {0, 0, 0} marks the blank-image outcome, which the loop also
    // checks for a null buffer.
    std::vector<unsigned long> size;
};

TEST(DamagedDoseFile, GivesAnEmptyVolumeWithOneLine)
{
    // Every case rewrites the same file, so path can be built into the expected lines before the
    // loop.
    TempFolder folder;
    const std::string path = folder.File("RD.dcm");
    const std::vector<unsigned long> empty = {0, 0, 0};
    // Each Dose Grid Scaling row sends the grid to the same blank result. The orientation row is
    // the only one that keeps its 2 by 3 by 3 grid, because a bad orientation is replaced by a
    // default, not refused.
    const std::vector<DamagedDose> cases = {
        {"frames beyond int", [](Dose& d) { d.pixels.numberOfFrames = "2147483647"; },
         "Error: Number of Frames (0028,0008) 2147483647 in file " + path +
             " asks for more frames than its pixel data holds (3), returning blank image",
         empty},
        {"scaling nan", [](Dose& d) { d.doseGridScaling = "nan"; },
         "Error: Dose Grid Scaling (3004,000e) \"nan\" in file " + path +
             " is not a positive number, returning blank image",
         empty},
        {"scaling abc", [](Dose& d) { d.doseGridScaling = "abc"; },
         "Error: Dose Grid Scaling (3004,000e) \"abc\" in file " + path +
             " is not a positive number, returning blank image",
         empty},
        {"scaling with text after the number", [](Dose& d) { d.doseGridScaling = "0.001x"; },
         "Error: Dose Grid Scaling (3004,000e) \"0.001x\" in file " + path +
             " is not a positive number, returning blank image",
         empty},
        {"scaling beyond float", [](Dose& d) { d.doseGridScaling = "1e39"; },
         "Error: Dose Grid Scaling (3004,000e) \"1e39\" in file " + path +
             " is not a positive number, returning blank image",
         empty},
        {"scaling 0", [](Dose& d) { d.doseGridScaling = "0"; },
         "Error: Dose Grid Scaling (3004,000e) \"0\" in file " + path +
             " is not a positive number, returning blank image",
         empty},
        {"orientation beyond float's square root", [](Dose& d) { d.orientation = "3.4e38\\0\\0\\0\\3.4e38\\0"; },
         "Warning: Image Orientation (Patient) (0020,0037) in file " + path +
             " gives no direction, using 1\\0\\0\\0\\1\\0",
         {2, 3, 3}},
    };
    for (const DamagedDose& c : cases) {
        SCOPED_TRACE(c.name);
        Dose dose;
        // Pixels are set again for each case so one case's edit never carries into the next;
        // undamaged, this grid reads back as 2 by 3 by 3.
        dose.pixels = CountingPixels(2, 3, 3, 32);
        c.edit(dose);
        WriteDose(dose, path);
        // Capture starts before the read so every line the reader writes is caught;
        // GetCapturedStderr below ends it.
        testing::internal::CaptureStderr();
        Volume::Pointer volume;
        // The progress callback is not checked here; the empty lambda only fills the parameter.
        EXPECT_NO_THROW(volume = kyros::DcmtkReadRTDose(path, [](float) {}));
        const std::vector<std::string> lines = OwnLines(testing::internal::GetCapturedStderr());
        // ASSERT, not EXPECT: the checks below use the volume, so a null pointer ends the whole
        // test, skipping the remaining cases.
        ASSERT_TRUE(volume);
        // Comparing with a one-element vector demands exactly one own line, not just that the
        // expected line appears somewhere.
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(SizeOf(volume), c.size);
        // A blank image has no buffer at all, so its pointer is null as well as its size being
        // zero.
        if (c.size == empty) {
            EXPECT_EQ(volume->GetBufferPointer(), nullptr);
        }
    }
}

TEST(DamagedImageSeries, OrientationBeyondFloatGetsTheDefaultDirection)
{
    TempFolder folder;
    Slice slice;
    // One component of each cosine is 3.4e38 in magnitude, whose square is far beyond float range;
    // the reader must still end with the default identity direction.
    slice.orientation = "0\\3.4e38\\0\\0\\0\\-3.4e38";
    slice.pixels.values = {1, 2, 3, 4, 5, 6};
    const std::string path = folder.File("CT.dcm");
    WriteSlice(slice, path);
    testing::internal::CaptureStderr();
    Volume::Pointer volume;
    EXPECT_NO_THROW(volume = kyros::DcmtkReadImageSeries({path}, [](float) {}));
    const std::vector<std::string> lines = OwnLines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(lines, std::vector<std::string>{"Warning: Image Orientation (Patient) (0020,0037) in file " + path +
                                              " gives no direction, using 1\\0\\0\\0\\1\\0"});
    ExpectDirection(volume, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // Voxel (1, 2, 0) is the sixth value of the 2-column, 3-row slice, so 6 shows the pixels still
    // land in order under the replaced orientation.
    EXPECT_EQ(VoxelAt(volume, 1, 2, 0), 6.0f);
}

// Only a slice's first frame is read: a Number of Frames far beyond the pixel data costs
// nothing, while pixel data short of one frame stops the series like an unreadable file.
TEST(DamagedImageSeries, SlicesReadTheirFirstFrameOnly)
{
    struct Case {
        std::string name;
        // Index, into the two slices written per case, of the one slice whose dataset is damaged.
        int damagedSlice;
        std::function<void(DcmDataset&)> damage;
        std::string line;  // %s stands for the damaged file's path
        std::vector<unsigned long> size;
        // 6 when slice 1 is read; 0 when reading stopped at slice 1 and the volume stays
        // zero-filled.
        float lastVoxel;   // at (1, 2, 1)
    };
    // Declares 2^31 - 1 frames while the pixel data still holds one frame.
    const auto frames = [](DcmDataset& d) { Put(d, DCM_NumberOfFrames, "2147483647"); };
    // Replaces Pixel Data with two 16-bit values, fewer than the six a 2 by 3 frame needs.
    const auto shortData = [](DcmDataset& d) {
        const Uint16 twoValues[2] = {7, 8};
        d.putAndInsertUint16Array(DCM_PixelData, twoValues, 2);
    };
    const std::vector<Case> cases = {
        {"second slice declares 2^31 - 1 frames", 1, frames,
         "Warning: Image 1 from file %s holds 2147483647 frames, only the first is read", {2, 3, 2}, 6.0f},
        {"second slice short of one frame", 1, shortData,
         "Image 1 from file %s holds less pixel data than one frame, returning blank image", {2, 3, 2}, 0.0f},
        {"first slice short of one frame", 0, shortData,
         "Image 0 from file %s holds less pixel data than one frame, returning blank image", {0, 0, 0}, 0.0f},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (int k = 0; k < 2; ++k) {
            Slice slice;
            // Positions z = 0 and 3 make slice k sort to volume index k, so damagedSlice is also
            // the slice index in the volume.
            slice.position = "0\\0\\" + std::to_string(3 * k);
            slice.pixels.values = {1, 2, 3, 4, 5, 6};
            paths.push_back(folder.File(std::to_string(k) + ".dcm"));
            // Only the damaged slice gets the damage step; the others get an empty std::function.
            WriteSlice(slice, paths.back(), k == c.damagedSlice ? c.damage : std::function<void(DcmDataset&)>());
        }
        testing::internal::CaptureStderr();
        Volume::Pointer volume;
        EXPECT_NO_THROW(volume = kyros::DcmtkReadImageSeries(paths, [](float) {}));
        const std::vector<std::string> lines = OwnLines(testing::internal::GetCapturedStderr());
        std::string line = c.line;
        // Each expected line holds %s once; it becomes the damaged file's path, known only after
        // writing.
        line.replace(line.find("%s"), 2, paths[c.damagedSlice]);
        EXPECT_EQ(lines, std::vector<std::string>{line});
        ASSERT_TRUE(volume);
        EXPECT_EQ(SizeOf(volume), c.size);
        // Voxel (1, 2, 1) exists only when two slices came back; the blank result skips this
        // check.
        if (c.size[2] == 2) {
            EXPECT_EQ(VoxelAt(volume, 1, 2, 1), c.lastVoxel);
        }
    }
}

// Regions find their contours by number: a number given twice fails the read, which returns
// an empty set with one line, instead of handing one region's contours to the other.
TEST(DamagedStructureSet, RepeatedNumbersGiveAnEmptySetWithOneLine)
{
    struct Case {
        std::string name;
        // The first string of each Roi and each RoiContour is the number the expected line names
        // as repeated.
        std::vector<Roi> rois;
        std::vector<RoiContour> contours;
        std::string line;
    };
    // In the second case the ROI Numbers are distinct and only the contour items repeat 1. The
    // whole set is still dropped, including region 2, whose contour item is unique.
    const std::vector<Case> cases = {
        {"ROI Number given twice",
         {{"1", "Bladder"}, {"1", "Rectum"}},
         {{"1", "255\\0\\0", {{"CLOSED_PLANAR", "1", "0\\0\\1"}}}, {"1", "0\\0\\255", {{"POINT", "1", "5\\5\\5"}}}},
         "Error: ROI Number (3006,0022) 1 is given to more than one region of interest, returning an empty "
         "structure set"},
        {"Referenced ROI Number given twice",
         {{"1", "Bladder"}, {"2", "Rectum"}},
         {{"1", "255\\0\\0", {{"CLOSED_PLANAR", "1", "0\\0\\1"}}}, {"1", "0\\0\\255", {{"POINT", "1", "5\\5\\5"}}},
          {"2", "0\\255\\0", {{"POINT", "1", "6\\6\\6"}}}},
         "Error: Referenced ROI Number (3006,0084) 1 is given to more than one ROI contour item, returning an "
         "empty structure set"},
    };
    TempFolder folder;
    const std::string path = folder.File("RS.dcm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteStructureSet(c.rois, c.contours, path);
        // The structure set reader writes its line to standard output, not standard error, so
        // stdout is captured here.
        testing::internal::CaptureStdout();
        kyros::RTStructureSet set;
        EXPECT_NO_THROW(set = kyros::DcmtkReadRTS(path, [](float) {}));
        EXPECT_EQ(OwnLines(testing::internal::GetCapturedStdout()), std::vector<std::string>{c.line});
        EXPECT_TRUE(set.structures.empty());
    }
}

}  // namespace
