#pragma once

#include "kyros/Vec3.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace kyros {

// One contour of a region of interest: points in file order, patient coordinates in mm.
class StructureContour {
public:
    std::vector<Vec3<double>> points;
    std::string geometricType;

    void SetGeometricType(std::string type);
    void AddPoint(Vec3<double> point);
    // index must lie in 0 .. number of points - 1
    Vec3<double> GetPoint(int index) const;
};

// One region of interest: its name, contours and display colour (components 0 to 1).
class RTStructure {
public:
    std::string name;
    std::vector<StructureContour> contours;
    std::array<float, 3> color = {0.0f, 0.0f, 0.0f};

    void SetName(std::string text);
    std::string GetName() const;
    void AddContour(StructureContour contour);
    // index must be valid
    StructureContour GetContour(int index) const;
    int GetNumContours() const;
    void SetColor(float red, float green, float blue);
    // component: 0 red, 1 green, 2 blue
    float GetColor(int component) const;
};

class RTStructureSet {
public:
    std::vector<RTStructure> structures;

    void AddStructure(RTStructure structure);
    // An empty structure when index is out of range.
    RTStructure GetStructure(int index) const;
    // The first structure with exactly this name, else an empty structure.
    RTStructure GetStructure(std::string name) const;
    // Distinct z of the contours' first points (closer than 0.00001 counts as one), ascending.
    std::vector<double> SliceVectorZ() const;
};

// Reads the regions of interest of an RT Structure Set file that have contour data. Writes one
// line per region to standard output; a file that cannot be read gives an empty set. The
// progress callback is not called.
RTStructureSet DcmtkReadRTS(std::string path, std::function<void(float)> progress);

}  // namespace kyros
