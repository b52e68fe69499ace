#pragma once

#include <ctime>
#include <istream>
#include <string>
#include <vector>

#include "kyros/BrachyPlan.h"
#include "kyros/Vec3.h"

namespace kyros {

// The text of LoadData's refusal of a file that cannot be opened.
extern const char* const kSourceDataUnopened;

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
    // Throws std::runtime_error for a file it cannot read (kSourceDataUnopened); for a format
    // error, with the section's text, the file, the line number and the line; for a file cut
    // off before its end lines; for a line longer than 65536 characters (read no further); and
    // for values that describe no source, naming the file, the line, the quantity, the value
    // and the bound: a value outside the bounds every published source meets (0.5 <= Lambda
    // <= 1.5 cGy/(h U), 0 <= g <= 3, 0 < F <= 2, 0 < phi_an <= 2, 0 <= L < 5 cm), or tables
    // that are not normalised: g_L(1 cm), g_P(1 cm) or F(1 cm, 90 degrees), as the lookups
    // give them, more than 1 % from 1, or tables that do not reach 1 cm or 90 degrees.
    void LoadData(std::string path);
    // The same from a stream; path names the file in the refusals.
    void LoadData(std::istream& in, const std::string& path);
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

    CalcStats CalcDoseBrachyPlan(double airKermaStrength, std::tm referenceDateTime, const BrachyPlan& plan,
                                 Vec3<double> point, bool useLineSource) const;

    // The dose of one plan for one check source, at as many points as wanted. The checks on
    // the plan, the decay, the dwell segments with their source axes and the table checks are
    // done once, on construction, which throws what CalcDoseBrachyPlan throws before it reaches
    // the channels. At() gives exactly what CalcDoseBrachyPlan gives at that point, failures
    // included, and may be called from several threads at once. The engine must outlive it
    // and stay unchanged; the plan is not kept.
    class PlanDose {
    public:
        PlanDose(const BrachyDoseTG43& engine, double airKermaStrength, std::tm referenceDateTime,
                 const BrachyPlan& plan, bool useLineSource);
        CalcStats At(const Vec3<double>& point) const;

    private:
        // One segment between two control points of a channel, in the order of the walk.
        struct Segment {
            Vec3<double> start;      // mm, the earlier control point; a short dwell's midpoint
            Vec3<double> step;       // mm, between evaluation points; zero for a dwell
            Vec3<double> axis;       // source axis, unit length up to rounding
            double axisMagnitude;    // its length as computed
            double hoursPerEvaluation;
            int evaluations;
            bool zeroLength;         // a dwell (shorter than a step): every evaluation at the start
            bool lineModel;          // line-source model with the axis; otherwise point-source
            int applicationSetupNumber;
            int channelNumber;
        };

        bool LineRate(double r, double theta, double& rate) const;
        bool PointRate(double r, double& rate) const;

        const BrachyDoseTG43& engine;
        CalcStats initial;  // start values and decay figures
        double halfActiveLengthMm;
        double geometryReference;
        bool lineTablesChecked;   // the line-source lookups can skip their per-call checks
        bool pointTablesChecked;  // the same for the point-source lookups
        std::vector<Segment> segments;
        std::string failure;  // a channel error that the walk meets after the last segment
    };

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
