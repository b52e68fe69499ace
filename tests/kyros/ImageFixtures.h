/*
 * Writes small monochrome DICOM images, RT Dose grids and RT Structure Sets with DCMTK, and gives
 * gtest checks for the ITK volumes that tests read back from them. Slice and Dose hold DICOM text
 * with defaults, and WriteSlice and WriteDose turn them into attribute lists for WriteImage.
 * WriteImage puts the SOP class, a fixed instance UID, the modality, every non-empty attribute and
 * the pixel module built by PutPixels. It then runs the test's optional change on the dataset and
 * saves the result. WriteStructureSet builds its sequences the same way from Roi, RoiContour and
 * Contour records. ProgressLog collects progress callbacks for later checks.
 */
#pragma once

// Small DICOM image, RT Dose and RT Structure Set files written by the tests with DCMTK.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <itkImage.h>

#include "tests/support/DicomTestFiles.h"

namespace imagefixture {

using corvane_test::AddItem;
using corvane_test::Put;
using corvane_test::TempFolder;

inline void PutUS(DcmItem& item, const DcmTagKey& tag, unsigned value)
{
    // The cast keeps only the low 16 bits of value, for example 65536 becomes 0.
    if (item.putAndInsertUint16(tag, static_cast<Uint16>(value)).bad()) {
        throw std::runtime_error("cannot put " + std::string(tag.toString().c_str()));
    }
}

inline void WriteDicom(DcmFileFormat& file, const std::string& path)
{
    // The transfer syntax is always explicit VR little endian, and DCMTK's reason for a failure is
    // not included in the message.
    if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Pixel module of a monochrome image. values holds columns * rows * frames stored values.
struct Pixels {
    unsigned columns = 2;
    unsigned rows = 3;
    unsigned bits = 16;         // 8, 16 or 32 allocated and stored
    bool isSigned = false;      // Pixel Representation 1
    // Stored values frame after frame, each frame row by row; their count is not checked against
    // columns * rows * frames.
    std::vector<std::int64_t> values;
    std::string numberOfFrames;  // "" writes no Number of Frames
};

inline void PutPixels(DcmItem& item, const Pixels& pixels)
{
    // Bits Stored always equals Bits Allocated, and High Bit is one less, for example 16, 16 and
    // 15.
    PutUS(item, DCM_SamplesPerPixel, 1);
    Put(item, DCM_PhotometricInterpretation, "MONOCHROME2");
    if (!pixels.numberOfFrames.empty()) {
        Put(item, DCM_NumberOfFrames, pixels.numberOfFrames);
    }
    PutUS(item, DCM_Rows, pixels.rows);
    PutUS(item, DCM_Columns, pixels.columns);
    PutUS(item, DCM_BitsAllocated, pixels.bits);
    PutUS(item, DCM_BitsStored, pixels.bits);
    PutUS(item, DCM_HighBit, pixels.bits - 1);
    PutUS(item, DCM_PixelRepresentation, pixels.isSigned ? 1 : 0);
    OFCondition status;
    // Each value keeps its low byte, so -1 is stored as 255 and 1000 as 232.
    if (pixels.bits == 8) {
        std::vector<Uint8> bytes;
        for (std::int64_t v : pixels.values) {
            bytes.push_back(static_cast<Uint8>(v));
        }
        // A DICOM value needs an even length, so for example 3 x 3 x 1 values give 9 bytes and one
        // zero byte is appended.
        if (bytes.size() % 2 != 0) {
            bytes.push_back(0);  // even value length
        }
        status = item.putAndInsertUint8Array(DCM_PixelData, bytes.data(), bytes.size());
    } else {
        // Little-endian words, the low word of a 32-bit value first.
        std::vector<Uint16> words;
        for (std::int64_t v : pixels.values) {
            // A value is taken as 32 bits in two's complement, so 70000 becomes the words 4464 and
            // 1, and -1 becomes 65535 and 65535. For 16 bits, only the first word is kept.
            const std::uint32_t bits = static_cast<std::uint32_t>(v);
            words.push_back(static_cast<Uint16>(bits & 0xffffu));
            if (pixels.bits == 32) {
                words.push_back(static_cast<Uint16>(bits >> 16));
            }
        }
        // A 32-bit image therefore holds twice as many words as values, and the little-endian
        // transfer syntax puts each pair's bytes back in 32-bit order.
        status = item.putAndInsertUint16Array(DCM_PixelData, words.data(), words.size());
    }
    // Only the pixel put is checked here, because PutUS throws on its own failures.
    if (status.bad()) {
        throw std::runtime_error("cannot put the pixel data");
    }
}

// A CT slice: position "x\y\z", orientation and spacings as DICOM text ("" leaves one out).
struct Slice {
    // The default orientation has row direction (0,1,0) and column direction (0,0,-1).
    std::string position = "-10.5\\20.25\\0";
    std::string orientation = "0\\1\\0\\0\\0\\-1";
    std::string pixelSpacing = "0.5\\0.8";
    std::string sliceThickness = "3";
    Pixels pixels;
};

inline void PutIfGiven(DcmItem& item, const DcmTagKey& tag, const std::string& value)
{
    // An empty value writes nothing, so the attribute is absent rather than present with an empty
    // value.
    if (!value.empty()) {
        Put(item, tag, value);
    }
}

using Attributes = std::vector<std::pair<DcmTagKey, std::string>>;

// A monochrome image file: the given attributes ("" leaves one out), the pixels, then the test's change.
inline void WriteImage(const char* sopClass, const char* modality, const Attributes& attributes,
                       const Pixels& pixels, const std::string& path, const std::function<void(DcmDataset&)>& change)
{
    DcmFileFormat file;
    DcmDataset& data = *file.getDataset();
    Put(data, DCM_SOPClassUID, sopClass);
    // Every image file gets this same SOP Instance UID, slices and dose grids alike.
    Put(data, DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.7.1");
    Put(data, DCM_Modality, modality);
    for (const auto& attribute : attributes) {
        PutIfGiven(data, attribute.first, attribute.second);
    }
    PutPixels(data, pixels);
    // The change runs after the pixel module is written, so it can overwrite or delete any
    // attribute, pixel data included; an empty std::function skips it.
    if (change) {
        change(data);
    }
    WriteDicom(file, path);
}

inline void WriteSlice(const Slice& slice, const std::string& path,
                       const std::function<void(DcmDataset&)>& change = {})
{
    // Any Slice field set to "" drops that attribute from the file.
    WriteImage(UID_CTImageStorage, "CT",
               {{DCM_ImagePositionPatient, slice.position},
                {DCM_ImageOrientationPatient, slice.orientation},
                {DCM_PixelSpacing, slice.pixelSpacing},
                {DCM_SliceThickness, slice.sliceThickness}},
               slice.pixels, path, change);
}

// An RT Dose grid of 32-bit unsigned values, three frames 2.5 mm apart unless changed.
struct Dose {
    // The three frames sit at position z -37, -39.5 and -42, because the offsets are added to this
    // position. With a scaling of 0.001, a stored 1000 is 1 Gy.
    std::string position = "-36.25\\-27.5\\-37";
    std::string orientation = "1\\0\\0\\0\\1\\0";
    std::string pixelSpacing = "0.5\\0.8";
    std::string gridFrameOffsets = "0\\-2.5\\-5";
    std::string doseGridScaling = "0.001";
    Pixels pixels;
};

inline void WriteDose(const Dose& dose, const std::string& path,
                      const std::function<void(DcmDataset&)>& change = {})
{
    // Dose Units "GY" is always written; only the change can remove or alter it.
    WriteImage(UID_RTDoseStorage, "RTDOSE",
               {{DCM_ImagePositionPatient, dose.position},
                {DCM_ImageOrientationPatient, dose.orientation},
                {DCM_PixelSpacing, dose.pixelSpacing},
                {DCM_GridFrameOffsetVector, dose.gridFrameOffsets},
                {DCM_DoseGridScaling, dose.doseGridScaling},
                {DCM_DoseUnits, "GY"}},
               dose.pixels, path, change);
}

// Stored values 1000, 2000, ... for every voxel of a grid.
inline Pixels CountingPixels(unsigned columns, unsigned rows, unsigned frames, unsigned bits)
{
    // Number of Frames is always written. For example, 2 x 3 x 3 gives 18 values from 1000 to
    // 18000.
    Pixels pixels;
    pixels.columns = columns;
    pixels.rows = rows;
    pixels.bits = bits;
    for (unsigned k = 0; k < columns * rows * frames; ++k) {
        // With 8 bits, PutPixels keeps only the low byte, so these values do not survive; 1000 is
        // stored as 232.
        pixels.values.push_back(1000 * (k + 1));
    }
    pixels.numberOfFrames = std::to_string(frames);
    return pixels;
}

// Structure set records, written in the order given.
struct Contour {
    std::string geometricType = "CLOSED_PLANAR";
    std::string numberOfPoints;  // "" leaves it out
    std::string data;            // Contour Data text "x\y\z\..."
};

struct RoiContour {
    std::string referencedRoiNumber;  // "" leaves it out
    std::string color = "255\\128\\0";
    std::vector<Contour> contours;
};

struct Roi {
    std::string number;  // "" leaves it out
    std::string name;
};

inline void WriteStructureSet(const std::vector<Roi>& rois, const std::vector<RoiContour>& roiContours,
                              const std::string& path)
{
    DcmFileFormat file;
    DcmDataset& data = *file.getDataset();
    Put(data, DCM_SOPClassUID, UID_RTStructureSetStorage);
    Put(data, DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.7.3");
    Put(data, DCM_Modality, "RTSTRUCT");
    Put(data, DCM_StructureSetLabel, "Test");
    for (const Roi& roi : rois) {
        // All ROI items are written before any ROI Contour item. Referenced ROI Numbers are not
        // checked against ROI Numbers, so contours may point to an ROI that does not exist.
        DcmItem& item = AddItem(data, DCM_StructureSetROISequence);
        PutIfGiven(item, DCM_ROINumber, roi.number);
        Put(item, DCM_ROIName, roi.name);
    }
    for (const RoiContour& roiContour : roiContours) {
        DcmItem& item = AddItem(data, DCM_ROIContourSequence);
        PutIfGiven(item, DCM_ReferencedROINumber, roiContour.referencedRoiNumber);
        PutIfGiven(item, DCM_ROIDisplayColor, roiContour.color);
        for (const Contour& contour : roiContour.contours) {
            DcmItem& contourItem = AddItem(item, DCM_ContourSequence);
            Put(contourItem, DCM_ContourGeometricType, contour.geometricType);
            PutIfGiven(contourItem, DCM_NumberOfContourPoints, contour.numberOfPoints);
            Put(contourItem, DCM_ContourData, contour.data);
        }
    }
    WriteDicom(file, path);
}

// Geometry checks shared by the volume tests.
using Volume = itk::Image<float, 3>;

inline std::vector<unsigned long> SizeOf(const Volume::Pointer& volume)
{
    // Returns the largest possible region's size as columns, rows and slices, for comparison with
    // a plain vector.
    const Volume::SizeType size = volume->GetLargestPossibleRegion().GetSize();
    return {size[0], size[1], size[2]};
}

// Spacing is an itk::Vector and the origin an itk::Point in ITK, so these two overloads turn
// either into a vector that ExpectNear accepts.
inline std::vector<double> ThreeOf(const itk::Vector<double, 3>& v) { return {v[0], v[1], v[2]}; }
inline std::vector<double> ThreeOf(const itk::Point<double, 3>& p) { return {p[0], p[1], p[2]}; }

inline void ExpectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                       const std::string& what)
{
    // ASSERT_EQ returns only from this helper, not from the calling test, and it skips the
    // component checks when the sizes differ.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
    }
}

// Direction matrix by columns: row cosines, column cosines, slice normal.
inline void ExpectDirection(const Volume::Pointer& volume, const std::vector<double>& byColumns)
{
    // Entry 3 * c + r of byColumns is compared with row r of column c, so byColumns[5] is row 2 of
    // column 1. The comparison is exact, and at least nine entries are read.
    const Volume::DirectionType direction = volume->GetDirection();
    for (unsigned c = 0; c < 3; ++c) {
        for (unsigned r = 0; r < 3; ++r) {
            EXPECT_DOUBLE_EQ(direction[r][c], byColumns[3 * c + r]) << "row " << r << " column " << c;
        }
    }
}

inline float VoxelAt(const Volume::Pointer& volume, unsigned long x, unsigned long y, unsigned long z)
{
    // The volume is indexed as x, y, z, which is column, row, slice.
    Volume::IndexType index = {{static_cast<Volume::IndexValueType>(x), static_cast<Volume::IndexValueType>(y),
                                static_cast<Volume::IndexValueType>(z)}};
    return volume->GetPixel(index);
}

// Records every progress fraction reported.
struct ProgressLog {
    std::vector<float> fractions;
    std::function<void(float)> Callback()
    {
        // The lambda captures this, so the ProgressLog must outlive every use of the returned
        // callback. Fractions are appended in the order they are reported.
        return [this](float fraction) { fractions.push_back(fraction); };
    }
};

}  // namespace imagefixture
