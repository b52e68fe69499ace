/*
 * Reads the regions of interest of an RT Structure Set file into plain value types and lets
 * callers look regions up by place or by name. DcmtkReadRTS first loads the file with DCMTK. It
 * then refuses the whole file when a region number repeats. Next it pairs each Structure Set ROI
 * item with its ROI Contour item by number, and takes from that item the display colour and every
 * contour. Getters hand back copies, so changing a returned structure leaves the set as it was.
 */
#include "kyros/RTStructureSet.h"

#include "kyros/DcmtkReadImage.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmrt/drmstrct.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <utility>

namespace kyros {

void StructureContour::SetGeometricType(std::string type)
{
    geometricType = std::move(type);
}

void StructureContour::AddPoint(Vec3<double> point)
{
    points.push_back(point);
}

Vec3<double> StructureContour::GetPoint(int index) const
{
    return points[index];
}

void RTStructure::SetName(std::string text)
{
    name = std::move(text);
}

std::string RTStructure::GetName() const
{
    return name;
}

void RTStructure::AddContour(StructureContour contour)
{
    contours.push_back(std::move(contour));
}

StructureContour RTStructure::GetContour(int index) const
{
    return contours[index];
}

int RTStructure::GetNumContours() const
{
    return static_cast<int>(contours.size());
}

void RTStructure::SetColor(float red, float green, float blue)
{
    color = {red, green, blue};
}

float RTStructure::GetColor(int component) const
{
    return color[component];
}

void RTStructureSet::AddStructure(RTStructure structure)
{
    structures.push_back(std::move(structure));
}

RTStructure RTStructureSet::GetStructure(int index) const
{
    // An index of -1 or one past the end gives a default RTStructure: an empty name, no contours
    // and colour (0, 0, 0).
    if (index < 0 || static_cast<std::size_t>(index) >= structures.size()) {
        return RTStructure();
    }
    return structures[index];
}

RTStructure RTStructureSet::GetStructure(std::string wanted) const
{
    for (const RTStructure& structure : structures) {
        // The comparison is exact and case-sensitive, and when names repeat the earliest added
        // structure wins.
        if (structure.name == wanted) {
            return structure;
        }
    }
    return RTStructure();
}

std::vector<double> RTStructureSet::SliceVectorZ() const
{
    // Each new z is compared against every value already kept, and the first value seen is the one
    // kept. For example, contours starting at z 10.0, 10.000004 and 12.0 give {10.0, 12.0}.
    const double tolerance = 0.00001;
    std::vector<double> slices;
    for (const RTStructure& structure : structures) {
        for (const StructureContour& contour : structure.contours) {
            if (contour.points.empty()) {
                continue;  // no first point, no slice
            }
            // Only the first point's z stands for the contour, so the other points of a contour
            // never add a slice.
            const double z = contour.points.front().z;
            const bool known = std::any_of(slices.begin(), slices.end(),
                                           [&](double kept) { return std::fabs(kept - z) < tolerance; });
            if (!known) {
                slices.push_back(z);
            }
        }
    }
    // Sorting comes after merging, so which of two near values survives depends on the order of
    // structures and contours, not on size.
    std::sort(slices.begin(), slices.end());
    return slices;
}

namespace {

// The first ROI Contour item that references roiNumber; items without a Referenced ROI Number match nothing.
const DRTROIContourSequence::Item* FindContourItem(const DRTROIContourSequence& sequence, Sint32 roiNumber)
{
    // A linear scan. Once RepeatedNumber has passed, the first match is the only one.
    for (std::size_t i = 0; i < sequence.getNumberOfItems(); ++i) {
        const DRTROIContourSequence::Item& item = sequence.getItem(i);
        Sint32 referenced = 0;
        if (item.getReferencedROINumber(referenced).good() && referenced == roiNumber) {
            return &item;
        }
    }
    return nullptr;
}

// Regions find their contours by number: a number given twice would hand one region's contours
// to another. Gives the line that reports it, or "" when every number is unique.
std::string RepeatedNumber(const DRTStructureSetROISequence& rois, const DRTROIContourSequence& roiContours)
{
    // Items whose number cannot be read are skipped here, so they never count as a clash.
    std::set<Sint32> seen;
    for (std::size_t r = 0; r < rois.getNumberOfItems(); ++r) {
        Sint32 number = 0;
        if (rois.getItem(r).getROINumber(number).good() && !seen.insert(number).second) {
            return "Error: ROI Number (3006,0022) " + std::to_string(number) +
                   " is given to more than one region of interest, returning an empty structure set";
        }
    }
    // The two sequences are checked apart because one number appearing once in each is the pairing
    // the reader relies on.
    seen.clear();
    for (std::size_t c = 0; c < roiContours.getNumberOfItems(); ++c) {
        Sint32 number = 0;
        if (roiContours.getItem(c).getReferencedROINumber(number).good() && !seen.insert(number).second) {
            return "Error: Referenced ROI Number (3006,0084) " + std::to_string(number) +
                   " is given to more than one ROI contour item, returning an empty structure set";
        }
    }
    return "";
}

StructureContour ReadContour(const DRTContourSequence::Item& item)
{
    StructureContour contour;
    OFString type;
    item.getContourGeometricType(type);
    contour.SetGeometricType(type.c_str());

    // A value DCMTK cannot parse ends the list; only complete points present are taken.
    OFVector<Float64> data;
    item.getContourData(data);
    // Integer division drops an incomplete trailing point. For example, 10 values give 3 points
    // and the tenth value is ignored.
    const std::size_t available = data.size() / 3;
    Sint32 wanted = 0;
    std::size_t count = available;  // no Number of Contour Points: every complete point
    if (item.getNumberOfContourPoints(wanted).good()) {
        // The smaller of the stated and the available count is taken. A stated 5 with 3 available
        // gives 3, a stated 2 gives 2, and a negative count gives no points.
        count = wanted < 0 ? 0 : std::min(available, static_cast<std::size_t>(wanted));
    }
    for (std::size_t j = 0; j < count; ++j) {
        // Values are taken as consecutive x, y, z triplets in stored order.
        contour.AddPoint(Vec3<double>(data[3 * j], data[3 * j + 1], data[3 * j + 2]));
    }
    return contour;
}

}  // namespace

RTStructureSet DcmtkReadRTS(std::string path, std::function<void(float)> /*progress*/)
{
    QuietDcmtkWarnings();
    RTStructureSet set;
    DRTStructureSet file;
    const OFCondition status = file.loadFile(path.c_str());
    // A load failure prints DCMTK's message and returns the empty set.
    if (status.bad()) {
        std::cout << status.text() << "\n";
        return set;
    }

    const DRTStructureSetROISequence& rois = file.getStructureSetROISequence();
    const DRTROIContourSequence& roiContours = file.getROIContourSequence();
    // Any repeated number rejects the file before a single region is read, so the result is never
    // partly filled.
    const std::string repeated = RepeatedNumber(rois, roiContours);
    if (!repeated.empty()) {
        std::cout << repeated << "\n";
        return set;
    }
    for (std::size_t r = 0; r < rois.getNumberOfItems(); ++r) {
        const DRTStructureSetROISequence::Item& roi = rois.getItem(r);
        RTStructure structure;
        OFString name;
        roi.getROIName(name);
        structure.SetName(name.c_str());

        // A region without a readable ROI Number cannot be referenced and is left out like one that is not.
        Sint32 roiNumber = 0;
        // FindContourItem runs only when the ROI Number was read, so the 0 default is never looked
        // up as a number.
        const DRTROIContourSequence::Item* contourItem =
            roi.getROINumber(roiNumber).good() ? FindContourItem(roiContours, roiNumber) : nullptr;
        if (contourItem == nullptr) {
            std::cout << structure.GetName() << ": " << status.text() << "\n";
            continue;
        }

        // A missing colour component stays 0.
        Sint32 rgb[3] = {0, 0, 0};
        // c selects the value of the multi-valued ROI Display Color. Red, green and blue are read
        // separately, so one missing value does not lose the others.
        for (unsigned long c = 0; c < 3; ++c) {
            Sint32 component = 0;
            if (contourItem->getROIDisplayColor(component, c).good()) {
                rgb[c] = component;
            }
        }
        // The 0 to 255 values are scaled to 0 to 1. For example, (255, 128, 0) becomes (1.0, about
        // 0.502, 0.0).
        structure.SetColor(static_cast<float>(rgb[0]) / 255.0f, static_cast<float>(rgb[1]) / 255.0f,
                           static_cast<float>(rgb[2]) / 255.0f);

        const DRTContourSequence& contours = contourItem->getContourSequence();
        for (std::size_t c = 0; c < contours.getNumberOfItems(); ++c) {
            structure.AddContour(ReadContour(contours.getItem(c)));
        }

        std::cout << roiNumber << ": " << structure.GetName() << " (" << structure.GetColor(0) << ", "
                  << structure.GetColor(1) << ", " << structure.GetColor(2) << "), " << structure.GetNumContours()
                  << " contours\n";
        // AddStructure takes its argument by value, so the set receives a copy of the local
        // structure.
        set.AddStructure(structure);
    }
    return set;
}

}  // namespace kyros
