#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "kyros/BrachyPlan.h"
#include "kyros/Vec3.h"

namespace kyros {

// Normalised line-source geometry factor G_L(r, theta) / G_L(1 cm, 90 deg);
// r and sourceLength in cm, theta in degrees.
double GeometryFactorTG43(double r, double theta, double sourceLength);

// TG-43 dose engine for one source model: reads a source data file and computes dose
// rates (cGy/h) and the dose of a whole plan at a point (cGy).
class BrachyDoseTG43 {
public:
    // Result of one dose calculation at one point.
    struct CalcStats {
        double dose = 0.0;          // cGy
        double minDistance = 0.0;   // cm
        double maxDistance = 0.0;
        double meanDistance = 0.0;
        double minAngle = 0.0;      // degrees
        double maxAngle = 0.0;
        double meanAngle = 0.0;
        double airKermaStrength = 0.0;  // U, at the check source's reference time
        std::string nuclide;
        double halfLife = 0.0;
        std::string halfLifeUnits;
        double elapsedTime = 0.0;
        std::string elapsedTimeUnits;
        double decayFactor = 0.0;
        double decayedAirKermaStrength = 0.0;  // U, used for every dose rate
    };

    BrachyDoseTG43();
    ~BrachyDoseTG43();

    void SetDefaults();
    void ClearData();
    void LoadData(std::string path);
    void WriteData(std::string path);

    std::string GetVersion() const;
    std::string GetModelName() const;
    std::string GetVendorName() const;
    std::string GetNuclideName() const;
    double GetSourceLength() const;
    double GetDoseRateConstant() const;

    double GetRadialDoseFunctionPoint(double r) const;
    double GetRadialDoseFunctionLine(double r) const;
    double GetAnisotropyFunctionPoint(double r) const;
    double GetAnisotropyFunctionLine(double r, double theta) const;
    double CalcDoseRatePoint(double airKermaStrength, double r) const;
    double CalcDoseRateLine(double airKermaStrength, double r, double theta) const;
    void PreCompute(double radialStep, double angleStep);

    CalcStats CalcDoseBrachyPlan(double airKermaStrength, std::tm referenceDateTime, BrachyPlan plan,
                                 Vec3<double> point, bool useLineSource) const;

    // The loaded header and tables; read by tests, written only by the operations above.
    bool dataLoaded;
    bool precomputed;
    double radialStep;  // cm
    double angleStep;   // degrees
    std::string version;
    std::string reference;
    std::string sourceType;
    std::string nuclide;
    std::string vendor;
    std::string model;
    double doseRateConstant;  // cGy / (h U)
    double sourceLength;      // cm
    std::vector<double> radialDistances;  // cm
    std::vector<double> radialDoseLine;
    std::vector<double> radialDosePoint;
    std::vector<double> anisotropyAngles;  // degrees
    std::vector<double> anisotropyRadii;   // cm
    std::vector<std::vector<double>> anisotropyFunction;  // one row per angle
    std::vector<double> anisotropyFactor;
};

}  // namespace kyros
