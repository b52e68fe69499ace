#include "kyros/DcmtkReadImage.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <locale>
#include <optional>
#include <sstream>
#include <utility>

namespace kyros {

namespace {

using Volume = itk::Image<float, 3>;

void Report(const std::function<void(float)>& progress, float fraction)
{
    if (progress) {
        progress(fraction);
    }
}

bool HasDicomValue(DcmDataset* dataset, const DcmTagKey& tag)
{
    OFString text;
    return dataset->findAndGetOFString(tag, text, 0).good() && !text.empty();
}

std::vector<float> ReadPosition(DcmDataset* dataset, const std::string& path)
{
    if (!HasDicomValue(dataset, DCM_ImagePositionPatient)) {
        std::cerr << "Warning: Image Position (Patient) " << DCM_ImagePositionPatient << " missing in file "
                  << path << ", using 0\n";
    }
    return GetDicomArray<float>(dataset, DCM_ImagePositionPatient, 3);
}

// ITK refuses a spacing of 0, so a missing or zero spacing becomes 1.
void MakeSpacingUsable(std::vector<float>& spacing, const char* name, const DcmTagKey& tag,
                       const std::string& path)
{
    if (std::find(spacing.begin(), spacing.end(), 0.0f) == spacing.end()) {
        return;
    }
    std::cerr << "Warning: " << name << " " << tag << " in file " << path << " gives no spacing, using 1\n";
    std::replace(spacing.begin(), spacing.end(), 0.0f, 1.0f);
}

// A decimal number that fills the text, blanks around it aside, as a finite float.
std::optional<float> WholeFloat(const OFString& text)
{
    std::istringstream stream(text.c_str());
    stream.imbue(std::locale::classic());
    double value = 0.0;
    if (!(stream >> value)) {
        return std::nullopt;
    }
    stream >> std::ws;
    const float single = static_cast<float>(value);
    if (!stream.eof() || !std::isfinite(single)) {
        return std::nullopt;
    }
    return single;
}

// Complete frames that the Pixel Data holds: its length over the size of one frame, or for
// encapsulated data an upper bound, the number of fragments (each frame has one at least).
// Nothing when there is no pixel data to tell; DCMTK then opens no image.
std::optional<unsigned long> FramesInPixelData(DcmDataset* dataset)
{
    DcmElement* element = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, element).bad() || element == nullptr ||
        element->ident() != EVR_PixelData) {
        return std::nullopt;
    }
    DcmPixelData* pixelData = static_cast<DcmPixelData*>(element);
    E_TransferSyntax representation = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixelData->getOriginalRepresentationKey(representation, parameter);
    if (DcmXfer(representation).isEncapsulated()) {
        DcmPixelSequence* fragments = nullptr;
        if (pixelData->getEncapsulatedRepresentation(representation, parameter, fragments).bad() ||
            fragments == nullptr) {
            return std::nullopt;
        }
        const unsigned long items = fragments->card();
        return items > 0 ? items - 1 : 0;  // the first item is the offset table
    }
    Uint32 frameSize = 0;
    if (pixelData->getUncompressedFrameSize(dataset, frameSize).bad() || frameSize == 0) {
        return std::nullopt;
    }
    return pixelData->getLengthField() / frameSize;
}

// Columns: row cosines, column cosines and their cross product (the slice normal), the normal
// reversed when the slices run against it.
Volume::DirectionType DirectionFromOrientation(const std::vector<float>& cosines, bool reverseNormal)
{
    const float r1 = cosines[0], r2 = cosines[1], r3 = cosines[2];
    const float c1 = cosines[3], c2 = cosines[4], c3 = cosines[5];
    const float normal[3] = {r2 * c3 - r3 * c2, r3 * c1 - r1 * c3, r1 * c2 - r2 * c1};
    Volume::DirectionType direction;
    for (unsigned int i = 0; i < 3; ++i) {
        direction[i][0] = cosines[i];
        direction[i][1] = cosines[3 + i];
        direction[i][2] = reverseNormal ? -normal[i] : normal[i];
    }
    return direction;
}

void SetGeometry(Volume* volume, const std::vector<float>& origin, const std::vector<float>& spacing,
                 DcmDataset* dataset, const std::string& path, bool reverseNormal = false)
{
    Volume::PointType point;
    Volume::SpacingType distance;
    for (unsigned int i = 0; i < 3; ++i) {
        point[i] = origin[i];
        distance[i] = spacing[i];
    }
    volume->SetOrigin(point);
    volume->SetSpacing(distance);

    // ITK throws for a direction matrix without inverse (missing or parallel cosines), and VNL
    // aborts the process inverting one that is not finite (cosines near the float range).
    const std::vector<float> cosines = GetDicomArray<float>(dataset, DCM_ImageOrientationPatient, 6);
    const Volume::DirectionType direction = DirectionFromOrientation(cosines, reverseNormal);
    bool finite = true;
    for (unsigned int i = 0; i < 3; ++i) {
        for (unsigned int j = 0; j < 3; ++j) {
            finite = finite && std::isfinite(direction[i][j]);
        }
    }
    if (finite) {
        try {
            volume->SetDirection(direction);
            return;
        } catch (const itk::ExceptionObject&) {
            // no inverse: the default below
        }
    }
    std::cerr << "Warning: Image Orientation (Patient) " << DCM_ImageOrientationPatient << " in file " << path
              << " gives no direction, using 1\\0\\0\\0\\1\\0\n";
    volume->SetDirection(DirectionFromOrientation({1, 0, 0, 0, 1, 0}, reverseNormal));
}

void AllocateZeroFilled(Volume* volume, unsigned long columns, unsigned long rows, unsigned long slices)
{
    Volume::SizeType size = {{columns, rows, slices}};
    Volume::RegionType region;
    region.SetSize(size);
    volume->SetRegions(region);
    volume->Allocate(true);
}

template <typename T>
void ConvertValues(const void* data, unsigned long count, float* out)
{
    const T* values = static_cast<const T*>(data);
    for (unsigned long e = 0; e < count; ++e) {
        out[e] = static_cast<float>(values[e]);
    }
}

// Writes the first count modality values to out, converted with their signedness.
void ConvertInterData(const DiPixel& pixels, unsigned long count, float* out)
{
    const void* data = pixels.getData();
    if (data == nullptr) {
        return;
    }
    switch (pixels.getRepresentation()) {
    case EPR_Uint8: ConvertValues<Uint8>(data, count, out); break;
    case EPR_Sint8: ConvertValues<Sint8>(data, count, out); break;
    case EPR_Uint16: ConvertValues<Uint16>(data, count, out); break;
    case EPR_Sint16: ConvertValues<Sint16>(data, count, out); break;
    case EPR_Uint32: ConvertValues<Uint32>(data, count, out); break;
    case EPR_Sint32: ConvertValues<Sint32>(data, count, out); break;
    }
}

}  // namespace

void QuietDcmtkWarnings()
{
    static const bool quiet = [] {
        OFLog::getLogger("dcmtk").setLogLevel(OFLogger::ERROR_LOG_LEVEL);
        return true;
    }();
    (void)quiet;
}

itk::Image<float, 3>::Pointer DcmtkReadImageSeries(const std::vector<std::string>& files,
                                                    std::function<void(float)> progress)
{
    QuietDcmtkWarnings();
    Volume::Pointer volume = Volume::New();
    const std::size_t n = files.size();
    if (n == 0) {
        std::cerr << "Error: No image files given, returning blank image\n";
        return volume;
    }

    std::vector<std::pair<float, std::size_t>> slicePositions;
    unsigned long columns = 0;
    unsigned long rows = 0;
    bool complete = true;
    const float steps = static_cast<float>(2 * n);

    for (std::size_t k = 0; k < n; ++k) {
        DcmFileFormat file;
        if (file.loadFile(files[k].c_str()).bad()) {
            std::cerr << "Image " << k << " from file " << files[k] << " could not be read, returning blank image\n";
            complete = false;
            break;
        }
        DcmDataset* dataset = file.getDataset();
        // Only the first frame is read; DCMTK would make room for every frame declared.
        const std::optional<unsigned long> held = FramesInPixelData(dataset);
        if (held && *held < 1) {
            std::cerr << "Image " << k << " from file " << files[k]
                      << " holds less pixel data than one frame, returning blank image\n";
            complete = false;
            break;
        }
        DicomImage image(&file, dataset->getOriginalXfer(), 0UL, 0UL, 1UL);
        if (k == 0) {
            columns = image.getWidth();
            rows = image.getHeight();
            AllocateZeroFilled(volume, columns, rows, n);
            const std::vector<float> origin = ReadPosition(dataset, files[k]);
            slicePositions.emplace_back(origin[2], k);
            std::vector<float> spacing = GetDicomArray<float>(dataset, DCM_PixelSpacing, 2);
            MakeSpacingUsable(spacing, "Pixel Spacing", DCM_PixelSpacing, files[k]);
            std::swap(spacing[0], spacing[1]);  // value 1 is the distance between rows (y)
            std::vector<float> thickness = {GetDicomValue<float>(dataset, DCM_SliceThickness)};
            MakeSpacingUsable(thickness, "Slice Thickness", DCM_SliceThickness, files[k]);
            spacing.push_back(thickness[0]);
            SetGeometry(volume, origin, spacing, dataset, files[k]);
        } else {
            if (image.getHeight() != rows || image.getWidth() != columns) {
                std::cerr << "Error: Image " << k << " size does not match " << "initial values\n";
                complete = false;
                break;
            }
            slicePositions.emplace_back(ReadPosition(dataset, files[k])[2], k);
        }
        Report(progress, static_cast<float>(k + 1) / steps);
    }
    if (!complete) {
        return volume;
    }

    std::stable_sort(slicePositions.begin(), slicePositions.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Volume::PointType origin = volume->GetOrigin();
    origin[2] = slicePositions.front().first;
    volume->SetOrigin(origin);

    std::vector<std::size_t> sliceOfFile(n);
    for (std::size_t s = 0; s < n; ++s) {
        sliceOfFile[slicePositions[s].second] = s;
    }

    const unsigned long sliceSize = columns * rows;
    for (std::size_t i = 0; i < n; ++i) {
        DcmFileFormat file;
        if (file.loadFile(files[i].c_str()).bad()) {
            continue;
        }
        DicomImage image(&file, file.getDataset()->getOriginalXfer(), 0UL, 0UL, 1UL);
        const DiPixel* pixels = image.getInterData();
        // The size was checked in the first pass; a file changed since then is passed over.
        if (image.isMonochrome() && pixels != nullptr && image.getWidth() == columns && image.getHeight() == rows) {
            if (image.getNumberOfFrames() > 1) {
                std::cerr << "Warning: Image " << i << " from file " << files[i] << " holds "
                          << image.getNumberOfFrames() << " frames, only the first is read\n";
            }
            const unsigned long count = std::min(pixels->getCount(), sliceSize);
            ConvertInterData(*pixels, count, volume->GetBufferPointer() + sliceOfFile[i] * sliceSize);
        }
        Report(progress, static_cast<float>(n + i + 1) / steps);
    }
    return volume;
}

itk::Image<float, 3>::Pointer DcmtkReadRTDose(const std::string& path, std::function<void(float)> progress)
{
    QuietDcmtkWarnings();
    Volume::Pointer volume = Volume::New();
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad()) {
        std::cerr << "Error: Dose from file " << path << " could not be read, returning blank image\n";
        return volume;
    }
    DcmDataset* dataset = file.getDataset();
    int frames = 1;
    if (dataset->tagExists(DCM_NumberOfFrames)) {
        frames = GetDicomValue<int>(dataset, DCM_NumberOfFrames);
    }
    if (frames < 1) {
        std::cerr << "Warning: Number of Frames " << DCM_NumberOfFrames << " in file " << path
                  << " is below 1, using 1\n";
        frames = 1;
    }
    // DCMTK makes room for every frame declared and pads what the data lacks: a grid of the
    // wrong size, or no memory at all.
    const std::optional<unsigned long> held = FramesInPixelData(dataset);
    if (held && *held < static_cast<unsigned long>(frames)) {
        std::cerr << "Error: Number of Frames " << DCM_NumberOfFrames << " " << frames << " in file " << path
                  << " asks for more frames than its pixel data holds (" << *held << "), returning blank image\n";
        return volume;
    }

    // The pixel type must follow Bits Stored, not the range of the values this grid happens to hold.
    DicomImage image(&file, dataset->getOriginalXfer(), CIF_UseAbsolutePixelRange);
    if (!image.isMonochrome()) {
        std::cerr << "Error: RTDose is not monochrome, returning blank image\n";
        return volume;
    }

    float scaling = 1.0f;
    if (HasDicomValue(dataset, DCM_DoseGridScaling)) {
        OFString text;
        dataset->findAndGetOFString(DCM_DoseGridScaling, text, 0);
        const std::optional<float> value = WholeFloat(text);
        if (!value || !(*value > 0.0f)) {
            std::cerr << "Error: Dose Grid Scaling " << DCM_DoseGridScaling << " \"" << text << "\" in file " << path
                      << " is not a positive number, returning blank image\n";
            return volume;
        }
        scaling = *value;
    } else {
        std::cerr << "Warning: Dose Grid Scaling " << DCM_DoseGridScaling << " missing in file " << path
                  << ", using 1\n";
    }

    const unsigned long columns = image.getWidth();
    const unsigned long rows = image.getHeight();
    AllocateZeroFilled(volume, columns, rows, static_cast<unsigned long>(frames));

    std::vector<float> spacing = GetDicomArray<float>(dataset, DCM_PixelSpacing, 2);
    MakeSpacingUsable(spacing, "Pixel Spacing", DCM_PixelSpacing, path);
    std::swap(spacing[0], spacing[1]);  // value 1 is the distance between rows (y)
    std::vector<float> frameSpacing = {1.0f};
    bool framesAgainstNormal = false;
    if (frames > 1) {
        // Uniform frame spacing is taken for granted: only the first two offsets are read.
        const std::vector<float> offsets = GetDicomArray<float>(dataset, DCM_GridFrameOffsetVector, 2);
        frameSpacing[0] = std::abs(offsets[1] - offsets[0]);
        MakeSpacingUsable(frameSpacing, "Grid Frame Offset Vector", DCM_GridFrameOffsetVector, path);
        // The offsets are positions along the normal of the image plane; falling offsets put
        // the frames on its negative side, and ITK's spacing cannot be negative.
        framesAgainstNormal = offsets[1] < offsets[0];
    }
    spacing.push_back(frameSpacing[0]);
    SetGeometry(volume, ReadPosition(dataset, path), spacing, dataset, path, framesAgainstNormal);

    const DiPixel* pixels = image.getInterData();
    if (pixels == nullptr || pixels->getData() == nullptr) {
        std::cerr << "Error: Could not read pixel data\n";
        return volume;
    }
    if (pixels->getRepresentation() != EPR_Uint32) {
        std::cerr << "Error: Pixel data not Uint32 type\n";
        return volume;
    }

    Report(progress, 0.5f);
    const Uint32* values = static_cast<const Uint32*>(pixels->getData());
    const unsigned long count =
        std::min(pixels->getCount(), columns * rows * static_cast<unsigned long>(frames));
    // Frames keep their file order, the first at the origin: value k lands at buffer offset k.
    float* dose = volume->GetBufferPointer();
    for (unsigned long k = 0; k < count; ++k) {
        dose[k] = static_cast<float>(values[k]) * scaling;
    }
    Report(progress, 1.0f);
    return volume;
}

}  // namespace kyros
