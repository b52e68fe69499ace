/*
 * Tests the DCMTK-based readers: the GetDicomValue and GetDicomArray text parsers,
 * DcmtkReadImageSeries, which stacks single-frame slice files into a float volume, and
 * DcmtkReadRTDose for multi-frame dose grids, ending with a check against a stored plan's
 * reference points. Each test writes files into a TempFolder through the imagefixture helpers,
 * captures standard error around the read, and collects the fractions handed to the progress
 * callback in a ProgressLog. Expected geometry, voxel values, progress fractions and exact
 * messages pin down both the sound path and each fallback: a blank volume, a zero-filled volume
 * with the first file's geometry, or a default with one warning line.
 */
#include "kyros/DcmtkReadImage.h"

#include "ImageFixtures.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

using namespace imagefixture;
using ::testing::HasSubstr;

// Standard error without the lines of DCMTK's own logger ("E: ...").
std::string OwnLines(const std::string& text)
{
    std::istringstream lines(text);
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) {
            // Lines from both "E: " and "W: " are dropped; kept lines are joined with a trailing
            // newline each, so the result compares directly with whole expected messages, and is
            // "" when nothing is kept.
            kept += line + "\n";
        }
    }
    return kept;
}

// ---- GetDicomValue and GetDicomArray ----

struct ArrayCase {
    const char* text;  // nullptr: attribute absent
    // Number of values asked for; the result has exactly this many entries in every row.
    int count;
    std::vector<float> expected;
};

TEST(GetDicomArray, ParsesRepeatsAndFillsMissingValues)
{
    // Rules shown by the rows: a list shorter than count repeats its last value (1\2 with count 3
    // gives 1, 2, 2); an empty value repeats the one before; text with no leading number is 0; a
    // leading number is taken before trailing text (2.5mm gives 2.5). Empty or absent text gives
    // all zeros, and count 0 gives an empty vector.
    const std::vector<ArrayCase> cases = {
        {"1\\2", 3, {1, 2, 2}},
        {"0.5\\0.8", 2, {0.5f, 0.8f}},
        {" -3.5e2\\7", 2, {-350, 7}},
        {"1.5\\abc\\4", 3, {1.5f, 0, 4}},    // text without a number is 0
        {"1\\\\3", 3, {1, 1, 3}},            // an empty value repeats the one before
        {"2.5mm\\x", 3, {2.5f, 0, 0}},
        {"", 2, {0, 0}},
        {nullptr, 3, {0, 0, 0}},
        {"9", 0, {}},
    };
    for (const ArrayCase& c : cases) {
        // A fresh dataset for each row, so the absent row really has no attribute.
        DcmDataset data;
        if (c.text != nullptr) {
            Put(data, DCM_ImagePositionPatient, c.text);
        }
        EXPECT_EQ(kyros::GetDicomArray<float>(&data, DCM_ImagePositionPatient, c.count), c.expected)
            << "text: " << (c.text ? c.text : "(absent)");
    }
}

TEST(GetDicomValue, ReadsTheFirstValueAsTheWantedType)
{
    DcmDataset data;
    Put(data, DCM_NumberOfFrames, "10.5");
    Put(data, DCM_SliceThickness, " 2.25\\7");
    Put(data, DCM_DoseGridScaling, "9.313226e-009");
    Put(data, DCM_PatientName, "Doe^Jane");
    Put(data, DCM_PixelSpacing, "");
    // "10.5" read as int gives 10, as float 10.5; the leading space and second value of " 2.25\7"
    // are ignored. Non-numeric, empty and absent attributes, and a null dataset, all give 0.
    EXPECT_EQ(kyros::GetDicomValue<int>(&data, DCM_NumberOfFrames), 10);
    EXPECT_FLOAT_EQ(kyros::GetDicomValue<float>(&data, DCM_NumberOfFrames), 10.5f);
    EXPECT_FLOAT_EQ(kyros::GetDicomValue<float>(&data, DCM_SliceThickness), 2.25f);
    EXPECT_FLOAT_EQ(kyros::GetDicomValue<float>(&data, DCM_DoseGridScaling), 9.313226e-9f);
    EXPECT_EQ(kyros::GetDicomValue<int>(&data, DCM_PatientName), 0);
    EXPECT_EQ(kyros::GetDicomValue<float>(&data, DCM_PixelSpacing), 0.0f);
    EXPECT_EQ(kyros::GetDicomValue<float>(&data, DCM_GridFrameOffsetVector), 0.0f);
    EXPECT_EQ(kyros::GetDicomValue<int>(nullptr, DCM_Rows), 0);
}

// ---- DcmtkReadImageSeries ----

// Slice with stored values that say which slice and which pixel they belong to.
Slice SeriesSlice(const std::string& z, int seriesTag)
{
    Slice slice;
    slice.position = "-10.5\\20.25\\" + z;
    slice.pixels.isSigned = true;
    for (int e = 0; e < 6; ++e) {
        // Slice tag t holds 100 t - 250 + e for pixel e, so tag 2 holds -50 to -45 and any voxel
        // says which slice and pixel it came from; the values are negative, hence signed.
        slice.pixels.values.push_back(100 * seriesTag + e - 250);
    }
    return slice;
}

// Each test gets its own temporary folder, and progress records every fraction the reader reports.
class SeriesTest : public ::testing::Test {
protected:
    // Writes the slices to files named 0.dcm, 1.dcm, ... and returns their paths.
    std::vector<std::string> WriteSeries(const std::vector<Slice>& slices)
    {
        std::vector<std::string> paths;
        for (std::size_t k = 0; k < slices.size(); ++k) {
            paths.push_back(folder.File(std::to_string(k) + ".dcm"));
            WriteSlice(slices[k], paths.back());
        }
        return paths;
    }

    TempFolder folder;
    ProgressLog progress;
};

TEST_F(SeriesTest, ShuffledSeriesIsStackedByAscendingSlicePosition)
{
    // Listed order: z = 7.5, -2.5, 12.5, 2.5; the tag of each slice is its rank by position.
    const std::vector<std::string> paths =
        WriteSeries({SeriesSlice("7.5", 2), SeriesSlice("-2.5", 0), SeriesSlice("12.5", 3), SeriesSlice("2.5", 1)});
    testing::internal::CaptureStderr();
    const Volume::Pointer volume = kyros::DcmtkReadImageSeries(paths, progress.Callback());
    // A sound series writes nothing at all to standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, 4}));
    // The origin's z of -2.5 is the lowest position, not the first listed (7.5): the stack is
    // sorted before geometry is taken.
    ExpectNear(ThreeOf(volume->GetOrigin()), {-10.5, 20.25, -2.5}, 1e-6, "origin");
    // Pixel Spacing is rows then columns; z is the Slice Thickness, not the 5 mm between positions.
    ExpectNear(ThreeOf(volume->GetSpacing()), {0.8, 0.5, 3.0}, 1e-6, "spacing");
    ExpectDirection(volume, {0, 1, 0, 0, 0, -1, -1, 0, 0});
    // The slice at sorted index s must hold tag s values, which proves stacking follows position,
    // not list order.
    for (long s = 0; s < 4; ++s) {
        for (long e = 0; e < 6; ++e) {
            EXPECT_EQ(VoxelAt(volume, e % 2, e / 2, s), static_cast<float>(100 * s + e - 250))
                << "slice " << s << " value " << e;
        }
    }
    // With n files each file moves the fraction by 1/(2n) in each of two passes; for n = 4 the
    // first pass ends at 4/8 and the second at 1.
    EXPECT_EQ(progress.fractions, (std::vector<float>{1 / 8.f, 2 / 8.f, 3 / 8.f, 4 / 8.f, 5 / 8.f, 6 / 8.f,
                                                      7 / 8.f, 1.0f}));
}

TEST_F(SeriesTest, OneFileSeries)
{
    const std::vector<std::string> paths = WriteSeries({SeriesSlice("-41.75", 0)});
    const Volume::Pointer volume = kyros::DcmtkReadImageSeries(paths, progress.Callback());
    EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, 1}));
    ExpectNear(ThreeOf(volume->GetOrigin()), {-10.5, 20.25, -41.75}, 1e-6, "origin");
    EXPECT_EQ(VoxelAt(volume, 1, 2, 0), -245.0f);
    // The same 1/(2n) rule with n = 1 gives 0.5, then 1.
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.5f, 1.0f}));
}

// Every modality value representation DCMTK hands out, converted with its signedness.
TEST_F(SeriesTest, PixelValuesKeepTheirSignAndSize)
{
    struct Case {
        unsigned bits;
        bool isSigned;
        std::vector<std::int64_t> values;
    };
    const std::vector<Case> cases = {
        {8, false, {0, 1, 127, 128, 200, 255}},
        {8, true, {-128, -1, 0, 1, 100, 127}},
        {16, false, {0, 1, 255, 256, 40000, 65535}},
        {16, true, {-32768, -1000, -1, 0, 1000, 32767}},
        {32, false, {0, 1, 65536, 70000, 2147483648LL, 4294967295LL}},
        {32, true, {-2147483647LL - 1, -70000, -1, 0, 70000, 2147483647LL}},
    };
    for (const Case& c : cases) {
        Slice slice;
        slice.pixels.bits = c.bits;
        slice.pixels.isSigned = c.isSigned;
        slice.pixels.values = c.values;
        const std::string path = folder.File("bits" + std::to_string(c.bits) + (c.isSigned ? "s" : "u") + ".dcm");
        WriteSlice(slice, path);
        const Volume::Pointer volume = kyros::DcmtkReadImageSeries({path}, progress.Callback());
        ASSERT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, 1}));
        for (unsigned long e = 0; e < 6; ++e) {
            // The expected value is cast to float as well, so 32-bit values that float cannot hold
            // exactly, such as 4294967295, must match the reader's float rounding rather than the
            // integer.
            EXPECT_EQ(VoxelAt(volume, e % 2, e / 2, 0), static_cast<float>(c.values[e]))
                << c.bits << " bits, signed " << c.isSigned << ", value " << e;
        }
    }
}

TEST_F(SeriesTest, RescaledValuesAreModalityValues)
{
    Slice slice;
    slice.pixels.values = {0, 24, 1024, 1030, 2048, 4095};
    const std::string path = folder.File("ct.dcm");
    WriteSlice(slice, path, [](DcmDataset& data) {
        Put(data, DCM_RescaleIntercept, "-1024");
        Put(data, DCM_RescaleSlope, "1");
    });
    const Volume::Pointer volume = kyros::DcmtkReadImageSeries({path}, progress.Callback());
    // Each value is stored × 1 + (-1024): 24 gives -1000 and 4095 gives 3071.
    const std::vector<float> expected = {-1024, -1000, 0, 6, 1024, 3071};
    for (unsigned long e = 0; e < 6; ++e) {
        EXPECT_EQ(VoxelAt(volume, e % 2, e / 2, 0), expected[e]) << "value " << e;
    }
}

TEST_F(SeriesTest, FileOfAnotherSizeStopsWithAZeroFilledVolume)
{
    std::vector<Slice> slices = {SeriesSlice("5", 1), SeriesSlice("0", 0), SeriesSlice("10", 2)};
    // The middle listed file holds the same six values as 3 columns by 2 rows, a shape that
    // differs from the first file's 2 by 3.
    slices[1].pixels.columns = 3;
    slices[1].pixels.rows = 2;
    const std::vector<std::string> paths = WriteSeries(slices);
    testing::internal::CaptureStderr();
    const Volume::Pointer volume = kyros::DcmtkReadImageSeries(paths, progress.Callback());
    // Image 1 is the list index of the odd file, not its sorted position.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Image 1 size does not match initial values\n");

    EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, 3}));
    // The origin is the first listed file's (z 5), not the lowest position (z 0).
    ExpectNear(ThreeOf(volume->GetOrigin()), {-10.5, 20.25, 5}, 1e-6, "first file's origin");
    ExpectNear(ThreeOf(volume->GetSpacing()), {0.8, 0.5, 3.0}, 1e-6, "spacing");
    const float* voxels = volume->GetBufferPointer();
    // 18 = 2 × 3 × 3: every voxel of the kept geometry is zero, including the slices that were
    // sound.
    EXPECT_TRUE(std::all_of(voxels, voxels + 18, [](float v) { return v == 0.0f; }));
    // Only the first file advanced progress (1/6 of 3 files × 2 passes) before the mismatch
    // stopped the read.
    EXPECT_EQ(progress.fractions, (std::vector<float>{1 / 6.f}));
}

TEST_F(SeriesTest, UnreadableFileInTheFirstPass)
{
    std::vector<std::string> paths = WriteSeries({SeriesSlice("0", 0), SeriesSlice("5", 1)});
    // This path is never written, so the first read fails at index 0.
    const std::string missing = folder.File("missing.dcm");
    {
        // The temporary stream closes at the end of its statement, so the text is on disk before
        // the read below.
        std::ofstream(folder.File("text.dcm")) << "not a DICOM file\n";
    }

    // At the first file: an empty volume.
    testing::internal::CaptureStderr();
    Volume::Pointer volume = kyros::DcmtkReadImageSeries({missing, paths[0]}, progress.Callback());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Image 0 from file " + missing + " could not be read, returning blank image\n");
    // A failure at the first file leaves no geometry to keep, so the volume is blank with no
    // buffer and no progress.
    EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{0, 0, 0}));
    EXPECT_EQ(volume->GetBufferPointer(), nullptr);
    EXPECT_TRUE(progress.fractions.empty());

    // At a later file: the first file's geometry, zero-filled.
    testing::internal::CaptureStderr();
    // Listed order is z 5, z 0, then the text file; failure at index 2 keeps the first listed
    // file's 2 by 3 grid and origin with three slices, all zero.
    volume = kyros::DcmtkReadImageSeries({paths[1], paths[0], folder.File("text.dcm")}, progress.Callback());
    // DCMTK logs its own lines for the text file, so they are filtered before comparing.
    EXPECT_EQ(OwnLines(testing::internal::GetCapturedStderr()),
              "Image 2 from file " + folder.File("text.dcm") + " could not be read, returning blank image\n");
    EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, 3}));
    ExpectNear(ThreeOf(volume->GetOrigin()), {-10.5, 20.25, 5}, 1e-6, "first file's origin");
    EXPECT_EQ(VoxelAt(volume, 1, 2, 0), 0.0f);
    // progress was empty after the first read, so both fractions come from this call: the two
    // files read before the failure.
    EXPECT_EQ(progress.fractions, (std::vector<float>{1 / 6.f, 2 / 6.f}));
}

TEST_F(SeriesTest, EmptyListGivesAnEmptyVolume)
{
    testing::internal::CaptureStderr();
    const Volume::Pointer volume = kyros::DcmtkReadImageSeries({}, progress.Callback());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: No image files given, returning blank image\n");
    // An empty list still yields a non-null volume, only with size zero.
    ASSERT_TRUE(volume);
    EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{0, 0, 0}));
    EXPECT_TRUE(progress.fractions.empty());
}

// DCMTK's grey-scale image module opens no colour image: such a slice counts as one of another size.
TEST_F(SeriesTest, ColourSliceStopsTheSeries)
{
    const std::vector<std::string> paths = WriteSeries({SeriesSlice("0", 0), SeriesSlice("5", 1)});
    // Rewrites the second file as a 3-sample RGB slice; 18 bytes are 2 × 3 pixels × 3 samples.
    WriteSlice(SeriesSlice("5", 1), paths[1], [](DcmDataset& data) {
        PutUS(data, DCM_SamplesPerPixel, 3);
        Put(data, DCM_PhotometricInterpretation, "RGB");
        PutUS(data, DCM_PlanarConfiguration, 0);
        PutUS(data, DCM_BitsAllocated, 8);
        PutUS(data, DCM_BitsStored, 8);
        PutUS(data, DCM_HighBit, 7);
        PutUS(data, DCM_PixelRepresentation, 0);
        const std::vector<Uint8> rgb(18, 77);
        data.putAndInsertUint8Array(DCM_PixelData, rgb.data(), rgb.size());
    });
    testing::internal::CaptureStderr();
    const Volume::Pointer volume = kyros::DcmtkReadImageSeries(paths, progress.Callback());
    EXPECT_EQ(OwnLines(testing::internal::GetCapturedStderr()), "Error: Image 1 size does not match initial values\n");
    ASSERT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, 2}));
    // Voxel (0, 0, 0) would be -250 if slice 0 were kept; 0 shows the whole volume is zero-filled.
    EXPECT_EQ(VoxelAt(volume, 0, 0, 0), 0.0f);
    // 0.25 is one 1/(2n) step for n = 2: only the first file was counted.
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.25f}));
}

TEST_F(SeriesTest, ExtraFramesOfASeriesFileAreIgnored)
{
    std::vector<Slice> slices = {SeriesSlice("0", 0), SeriesSlice("5", 1)};
    slices[0].pixels.numberOfFrames = "3";
    // Twelve more values make 18, three frames of six; 9999 must never appear in the volume.
    for (int e = 0; e < 12; ++e) {
        slices[0].pixels.values.push_back(9999);
    }
    const std::vector<std::string> paths = WriteSeries(slices);
    testing::internal::CaptureStderr();
    const Volume::Pointer volume = kyros::DcmtkReadImageSeries(paths, progress.Callback());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Image 0 from file " + paths[0] + " holds 3 frames, only the first is read\n");
    ASSERT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, 2}));
    for (unsigned long e = 0; e < 6; ++e) {
        EXPECT_EQ(VoxelAt(volume, e % 2, e / 2, 0), static_cast<float>(e - 250.0f));
        EXPECT_EQ(VoxelAt(volume, e % 2, e / 2, 1), static_cast<float>(100 + e - 250.0f));
    }
}

TEST_F(SeriesTest, MissingGeometryGetsUsableDefaultsWithOneLineEach)
{
    Slice slice = SeriesSlice("0", 0);
    slice.position = "";
    slice.orientation = "";
    slice.pixelSpacing = "";
    slice.sliceThickness = "";
    const std::string path = WriteSeries({slice})[0];
    testing::internal::CaptureStderr();
    const Volume::Pointer volume = kyros::DcmtkReadImageSeries({path}, progress.Callback());
    const std::string errors = testing::internal::GetCapturedStderr();
    // One line for each of the four missing attributes, and no others.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 4) << errors;
    EXPECT_THAT(errors, HasSubstr("Warning: Image Position (Patient) (0020,0032) missing in file " + path +
                                  ", using 0\n"));
    EXPECT_THAT(errors, HasSubstr("Warning: Pixel Spacing (0028,0030) in file " + path +
                                  " gives no spacing, using 1\n"));
    EXPECT_THAT(errors, HasSubstr("Warning: Slice Thickness (0018,0050) in file " + path +
                                  " gives no spacing, using 1\n"));
    EXPECT_THAT(errors, HasSubstr("Warning: Image Orientation (Patient) (0020,0037) in file " + path +
                                  " gives no direction, using 1\\0\\0\\0\\1\\0\n"));
    ExpectNear(ThreeOf(volume->GetOrigin()), {0, 0, 0}, 0, "origin");
    ExpectNear(ThreeOf(volume->GetSpacing()), {1, 1, 1}, 0, "spacing");
    ExpectDirection(volume, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // Pixel 5 of tag 0 is 5 - 250 = -245, so the pixels are unaffected by the defaults.
    EXPECT_EQ(VoxelAt(volume, 1, 2, 0), -245.0f);
}

// Values ITK refuses (a spacing of 0, parallel cosines) must not escape as exceptions.
TEST_F(SeriesTest, ZeroSpacingAndParallelCosinesAreReplaced)
{
    Slice slice = SeriesSlice("0", 0);
    slice.sliceThickness = "0";
    slice.pixelSpacing = "0.7\\0";
    slice.orientation = "1\\0\\0\\1\\0\\0";
    const std::string path = WriteSeries({slice})[0];
    testing::internal::CaptureStderr();
    Volume::Pointer volume;
    ASSERT_NO_THROW(volume = kyros::DcmtkReadImageSeries({path}, progress.Callback()));
    const std::string errors = testing::internal::GetCapturedStderr();
    // One line each for the zero thickness, the zero in Pixel Spacing and the parallel cosines.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;
    // Pixel Spacing "0.7\0" is rows then columns: the zero column spacing becomes x = 1 while the
    // row spacing 0.7 stays as y.
    ExpectNear(ThreeOf(volume->GetSpacing()), {1, 0.7, 1}, 1e-6, "spacing");
    ExpectDirection(volume, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

// ---- DcmtkReadRTDose ----

class DoseTest : public ::testing::Test {
protected:
    TempFolder folder;
    ProgressLog progress;
    // Initialised from folder, which must therefore stay declared before it: members are built in
    // declaration order.
    std::string path = folder.File("RD.dcm");
};

TEST_F(DoseTest, ThreeFramesOf32BitValuesAreScaledIntoPlace)
{
    Dose dose;
    dose.pixels = CountingPixels(2, 3, 3, 32);
    WriteDose(dose, path);
    testing::internal::CaptureStderr();
    const Volume::Pointer volume = kyros::DcmtkReadRTDose(path, progress.Callback());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, 3}));
    // The origin's z of -37 is the first frame's position, at offset 0.
    ExpectNear(ThreeOf(volume->GetOrigin()), {-36.25, -27.5, -37}, 1e-6, "origin");
    ExpectNear(ThreeOf(volume->GetSpacing()), {0.8, 0.5, 2.5}, 1e-6, "spacing");
    // Offsets 0, -2.5, -5: the frames run against the image plane's normal.
    ExpectDirection(volume, {1, 0, 0, 0, 1, 0, 0, 0, -1});
    // Value k in file order: column k mod 2, row (k mod 6) div 2, frame k div 6. 1000 * 0.001 is 1.
    for (unsigned long k = 0; k < 18; ++k) {
        // The expected values imply stored values 1000 (k + 1) scaled by 0.001, so value 17 at
        // voxel (1, 2, 2) is 18.
        EXPECT_EQ(VoxelAt(volume, k % 2, (k % 6) / 2, k / 6), static_cast<float>(1000 * (k + 1)) * 0.001f)
            << "value " << k;
    }
    EXPECT_FLOAT_EQ(VoxelAt(volume, 0, 0, 0), 1.0f);
    // A dose file reports progress twice, 0.5 then 1, whatever its frame count.
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.5f, 1.0f}));
}

// Grid Frame Offset Vector gives each frame's position along the normal of the image plane
// (row cosines x column cosines); a frame must land where its offset puts it.
TEST_F(DoseTest, FramesLieAtTheirOffsets)
{
    struct Case {
        std::string orientation;
        std::string offsets;
        // x is -36.25 + 1 × 0.8 = -35.45 (or -0.8 when the row cosine is -1), y is -27.5 + 2 × 0.5
        // = -26.5, and z is -37 plus the last offset minus the first, along the normal.
        std::vector<double> lastFrameMm;  // position of voxel (1, 2, 2)
    };
    // With the row cosine -1\0\0, the normal (-1,0,0) × (0,1,0) is (0,0,-1), so offset +5 lands at
    // -37 - 5 = -42. Offsets -37 to -32 land where 0 to 5 do, so only differences between offsets
    // move frames.
    const std::vector<Case> cases = {
        {"1\\0\\0\\0\\1\\0", "0\\2.5\\5", {-35.45, -26.5, -32}},
        {"1\\0\\0\\0\\1\\0", "0\\-2.5\\-5", {-35.45, -26.5, -42}},
        {"1\\0\\0\\0\\1\\0", "-37\\-34.5\\-32", {-35.45, -26.5, -32}},
        {"-1\\0\\0\\0\\1\\0", "0\\2.5\\5", {-37.05, -26.5, -42}},  // feet first: normal is -z
        {"-1\\0\\0\\0\\1\\0", "0\\-2.5\\-5", {-37.05, -26.5, -32}},
    };
    for (const Case& c : cases) {
        Dose dose;
        dose.orientation = c.orientation;
        dose.gridFrameOffsets = c.offsets;
        dose.pixels = CountingPixels(2, 3, 3, 32);
        WriteDose(dose, path);
        const Volume::Pointer volume = kyros::DcmtkReadRTDose(path, progress.Callback());
        // The z spacing stays 2.5 in every case; the sign of the step goes into the direction, not
        // the spacing.
        EXPECT_NEAR(volume->GetSpacing()[2], 2.5, 1e-6) << c.orientation << " " << c.offsets;
        Volume::PointType point;
        volume->TransformIndexToPhysicalPoint({{1, 2, 2}}, point);
        ExpectNear(ThreeOf(point), c.lastFrameMm, 1e-5, c.orientation + " " + c.offsets);
        EXPECT_FLOAT_EQ(VoxelAt(volume, 1, 2, 2), 18.0f);
    }
}

TEST_F(DoseTest, LargeStoredValuesAndTinyScaling)
{
    Dose dose;
    dose.pixels = CountingPixels(2, 3, 1, 32);
    dose.pixels.values[5] = 4294967295LL;
    // With Number of Frames empty the grid is read as one frame.
    dose.pixels.numberOfFrames = "";
    dose.doseGridScaling = "9.313226e-009";
    WriteDose(dose, path);
    const Volume::Pointer volume = kyros::DcmtkReadRTDose(path, progress.Callback());
    EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, 1}));
    EXPECT_EQ(volume->GetSpacing()[2], 1.0);  // one frame
    // Exact equality requires the reader to scale in float: 4294967295 rounds to a float before
    // multiplying, and the product is close to 40.
    EXPECT_EQ(VoxelAt(volume, 1, 2, 0), 4294967295.0f * 9.313226e-9f);
    EXPECT_NEAR(VoxelAt(volume, 1, 2, 0), 40.0, 1e-4);
    EXPECT_EQ(VoxelAt(volume, 0, 0, 0), 1000.0f * 9.313226e-9f);
}

// 16-bit grids are refused; the volume keeps its full geometry, filled with 0.
TEST_F(DoseTest, SixteenBitGridsGiveAZeroVolumeWithGeometry)
{
    for (unsigned frames : {1u, 3u}) {
        Dose dose;
        dose.pixels = CountingPixels(2, 3, frames, 16);
        WriteDose(dose, path);
        testing::internal::CaptureStderr();
        const Volume::Pointer volume = kyros::DcmtkReadRTDose(path, progress.Callback());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Pixel data not Uint32 type\n");
        // The refusal keeps the full geometry: 2 by 3 by frames, with z spacing 1 for one frame
        // and 2.5 for three.
        EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, frames}));
        ExpectNear(ThreeOf(volume->GetOrigin()), {-36.25, -27.5, -37}, 1e-6, "origin");
        ExpectNear(ThreeOf(volume->GetSpacing()), {0.8, 0.5, frames == 1 ? 1.0 : 2.5}, 1e-6, "spacing");
        const float* voxels = volume->GetBufferPointer();
        EXPECT_TRUE(std::all_of(voxels, voxels + 6 * frames, [](float v) { return v == 0.0f; }));
    }
    // Neither refused read reports any progress.
    EXPECT_TRUE(progress.fractions.empty());
}

TEST_F(DoseTest, FilesThatGiveAnEmptyVolume)
{
    struct Case {
        std::string name;
        std::function<void(const std::string&)> write;
        std::string message;
    };
    const std::string missing = folder.File("missing.dcm");
    const std::vector<Case> cases = {
        {"missing file", [](const std::string&) {},
         "Error: Dose from file " + missing + " could not be read, returning blank image\n"},
        {"colour grid",
         [](const std::string& file) {
             Dose dose;
             dose.pixels = CountingPixels(2, 3, 1, 32);
             WriteDose(dose, file, [](DcmDataset& data) { Put(data, DCM_PhotometricInterpretation, "RGB"); });
         },
         "Error: RTDose is not monochrome, returning blank image\n"},
        // DCMTK opens no image without pixel data, so this one fails as not monochrome too.
        {"no pixel data",
         [](const std::string& file) {
             Dose dose;
             dose.pixels = CountingPixels(2, 3, 1, 32);
             WriteDose(dose, file, [](DcmDataset& data) { data.findAndDeleteElement(DCM_PixelData); });
         },
         "Error: RTDose is not monochrome, returning blank image\n"},
    };
    for (const Case& c : cases) {
        const std::string file = c.name == "missing file" ? missing : folder.File(c.name + ".dcm");
        c.write(file);
        testing::internal::CaptureStderr();
        const Volume::Pointer volume = kyros::DcmtkReadRTDose(file, progress.Callback());
        const std::string errors = testing::internal::GetCapturedStderr();
        // HasSubstr, because DCMTK may add its own lines to the captured text.
        EXPECT_THAT(errors, HasSubstr(c.message)) << c.name;
        EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{0, 0, 0})) << c.name;
        EXPECT_EQ(volume->GetBufferPointer(), nullptr) << c.name;
    }
    EXPECT_TRUE(progress.fractions.empty());
}

TEST_F(DoseTest, MissingNumbersGetUsableDefaults)
{
    Dose dose;
    dose.pixels = CountingPixels(2, 3, 3, 32);
    dose.gridFrameOffsets = "";
    dose.doseGridScaling = "";
    dose.position = "";
    WriteDose(dose, path);
    testing::internal::CaptureStderr();
    const Volume::Pointer volume = kyros::DcmtkReadRTDose(path, progress.Callback());
    const std::string errors = testing::internal::GetCapturedStderr();
    // One line each for scaling, offsets and position; Pixel Spacing is present and kept as 0.8,
    // 0.5.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;
    EXPECT_THAT(errors, HasSubstr("Warning: Dose Grid Scaling (3004,000e) missing in file " + path +
                                  ", using 1\n"));
    EXPECT_THAT(errors, HasSubstr("Warning: Grid Frame Offset Vector (3004,000c) in file " + path +
                                  " gives no spacing, using 1\n"));
    EXPECT_THAT(errors, HasSubstr("Warning: Image Position (Patient) (0020,0032) missing"));
    ExpectNear(ThreeOf(volume->GetOrigin()), {0, 0, 0}, 0, "origin");
    ExpectNear(ThreeOf(volume->GetSpacing()), {0.8, 0.5, 1}, 1e-6, "spacing");
    // The scaling defaults to 1, so the last stored value 18000 comes through unscaled.
    EXPECT_EQ(VoxelAt(volume, 1, 2, 2), 18000.0f);
}

// Number of Frames that does not fit the pixel data: no voxel is written outside the grid,
// and a grid that would be larger than its data is refused.
TEST_F(DoseTest, NumberOfFramesOutOfStep)
{
    struct Case {
        std::string numberOfFrames;
        // Expected number of frames in the volume.
        unsigned long slices;  // 0: an empty volume
        float lastWritten;     // value at the first voxel of the last frame
    };
    const std::vector<Case> cases = {
        {"0", 1, 1.0f},   // DCMTK too takes a value below 1 as one frame
        {"-4", 1, 1.0f},
        {"2", 2, 7.0f},   // fewer frames than the data holds
        {"5", 0, 0.0f},   // more frames than the data holds
    };
    for (const Case& c : cases) {
        Dose dose;
        dose.pixels = CountingPixels(2, 3, 3, 32);
        dose.pixels.numberOfFrames = c.numberOfFrames;
        WriteDose(dose, path);
        testing::internal::CaptureStderr();
        const Volume::Pointer volume = kyros::DcmtkReadRTDose(path, progress.Callback());
        const std::string errors = testing::internal::GetCapturedStderr();
        if (c.slices == 0) {
            EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{0, 0, 0})) << c.numberOfFrames;
            EXPECT_EQ(errors, "Error: Number of Frames (0028,0008) " + c.numberOfFrames + " in file " + path +
                                  " asks for more frames than its pixel data holds (3), returning blank image\n");
            // A blank result has no frames to check, so the shape checks below are skipped.
            continue;
        }
        ASSERT_EQ(SizeOf(volume), (std::vector<unsigned long>{2, 3, c.slices})) << c.numberOfFrames;
        EXPECT_FLOAT_EQ(VoxelAt(volume, 0, 0, c.slices - 1), c.lastWritten) << c.numberOfFrames;
    }
}

// ---- The planned dose grid of a real plan ----

// Trilinear interpolation at a point in mm.
double DoseAt(const Volume::Pointer& volume, const std::vector<double>& pointMm)
{
    Volume::PointType point;
    for (unsigned i = 0; i < 3; ++i) {
        point[i] = pointMm[i];
    }
    itk::ContinuousIndex<double, 3> index;
    // The physical point becomes a fractional voxel index through the volume's origin, spacing and
    // direction.
    volume->TransformPhysicalPointToContinuousIndex(point, index);
    const Volume::SizeType size = volume->GetLargestPossibleRegion().GetSize();
    long base[3];
    double weight[3];
    for (unsigned i = 0; i < 3; ++i) {
        base[i] = static_cast<long>(std::floor(index[i]));
        weight[i] = index[i] - base[i];
        // Each axis needs both base and base + 1 inside the grid; otherwise NaN is returned, which
        // fails the EXPECT_NEAR below.
        if (base[i] < 0 || base[i] + 1 >= static_cast<long>(size[i])) {
            return std::numeric_limits<double>::quiet_NaN();
        }
    }
    double dose = 0;
    // Bit i of corner picks the upper neighbour on axis i; the weights are products of w or 1 - w
    // per axis and sum to 1 over the eight corners.
    for (int corner = 0; corner < 8; ++corner) {
        double w = 1;
        unsigned long at[3];
        for (unsigned i = 0; i < 3; ++i) {
            const bool upper = (corner >> i) & 1;
            w *= upper ? weight[i] : 1 - weight[i];
            at[i] = base[i] + (upper ? 1 : 0);
        }
        dose += w * VoxelAt(volume, at[0], at[1], at[2]);
    }
    return dose;
}

TEST(RealDoseGrid, MatchesThePlannedDoseAtTheReferencePoints)
{
    const std::string folder = std::string(CORVANE_SHARED_DATA) + "/plans/hdr-vaginal-cylinder/";
    // Without the stored plan files the test is skipped, not failed.
    if (!std::ifstream(folder + "RD.dcm") || !std::ifstream(folder + "RP.dcm")) {
        GTEST_SKIP() << "reference data not found under " << folder;
    }
    ProgressLog progress;
    testing::internal::CaptureStderr();
    const Volume::Pointer volume = kyros::DcmtkReadRTDose(folder + "RD.dcm", progress.Callback());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(SizeOf(volume), (std::vector<unsigned long>{62, 64, 86}));
    ExpectNear(ThreeOf(volume->GetOrigin()), {-36.222, -27.897, -37.16}, 1e-4, "origin");
    ExpectNear(ThreeOf(volume->GetSpacing()), {1, 1, 1}, 1e-6, "spacing");
    ExpectDirection(volume, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.5f, 1.0f}));

    // The plan's reference points carry the planned dose in Gy; the grid must give it there.
    DcmFileFormat plan;
    ASSERT_TRUE(plan.loadFile((folder + "RP.dcm").c_str()).good());
    int points = 0;
    DcmItem* item = nullptr;
    // points is both the item index and the count: the loop ends at the first index with no item
    // in the Dose Reference Sequence.
    while (plan.getDataset()->findAndGetSequenceItem(DCM_DoseReferenceSequence, item, points).good()) {
        OFString name;
        item->findAndGetOFString(DCM_DoseReferenceDescription, name);
        Float64 planned = 0;
        ASSERT_TRUE(item->findAndGetFloat64(DCM_TargetPrescriptionDose, planned).good());
        std::vector<double> position(3);
        for (unsigned i = 0; i < 3; ++i) {
            ASSERT_TRUE(item->findAndGetFloat64(DCM_DoseReferencePointCoordinates, position[i], i).good());
        }
        const double dose = DoseAt(volume, position);
        // The tip points lie on the axis beyond the last dwell, where the dose has a sideways minimum
        // (anisotropy near 0 degrees) that linear interpolation over 1 mm overestimates.
        const double tolerance = name.compare(0, 3, "Tip") == 0 ? 0.04 : 0.005;
        EXPECT_NEAR(dose / planned, 1.0, tolerance)
            << name << " (point " << points << "): grid " << dose << " Gy, planned " << planned << " Gy";
        ++points;
    }
    // All 16 reference points of the plan must have been checked.
    EXPECT_EQ(points, 16);
}

}  // namespace
