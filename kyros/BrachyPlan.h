#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "kyros/Vec3.h"

namespace kyros {

// In-memory brachytherapy RT Plan. Units are DICOM's: mm, Gy, s, days.
// Only the plan reader writes these records.

struct FractionGroup {
    int fractionGroupNumber = 0;
    int numberOfFractionsPlanned = 0;
    std::string fractionGroupType;
    std::vector<double> brachyApplicationSetupDoses;  // Gy, parallel to the numbers below
    std::vector<int> referencedBrachyApplicationSetupNumbers;
};

struct ReferenceDosePoint {
    int doseReferenceNumber = 0;
    Vec3<double> position;                // mm
    double targetPrescriptionDose = 0.0;  // Gy; NaN when the plan gives no planned dose
};

struct BrachySource {
    int sourceNumber = 0;
    std::string sourceType;
    std::string sourceIsotopeName;
    double sourceIsotopeHalfLife = 0.0;  // days
    std::string sourceStrengthUnits;
    double referenceAirKermaRate = 0.0;
    std::tm sourceStrengthReferenceDateTime{};  // local time
};

struct BrachyControlPoint {
    int controlPointIndex = 0;
    Vec3<double> position;  // mm
    double controlPointRelativePosition = 0.0;  // mm from the distal-most source position
    double cumulativeTimeWeight = 0.0;
};

struct BrachyChannel {
    int channelNumber = 0;
    double channelTotalTime = 0.0;  // s
    std::string sourceMovementType;
    int referencedSourceNumber = 0;
    double finalCumulativeTimeWeight = 0.0;
    double channelLength = 0.0;  // mm, Channel Length (300A,0284); 0 when the plan gives none
    std::vector<BrachyControlPoint> controlPoints;
};

struct BrachyApplicator {
    int applicationSetupNumber = 0;
    std::string applicationSetupType;
    double totalReferenceAirKerma = 0.0;
    std::vector<BrachyChannel> channels;
};

struct BrachyPlan {
    std::vector<FractionGroup> fractionGroups;
    std::vector<ReferenceDosePoint> referenceDosePoints;
    std::vector<BrachySource> sources;
    std::vector<BrachyApplicator> applicators;
    std::string treatmentMachineName;
    std::string brachyTreatmentTechnique;
    std::string brachyTreatmentType;
};

}  // namespace kyros
