#pragma once

#include <string>

#include "kyros/BrachyPlan.h"

namespace kyros {

// Reads a brachytherapy DICOM RT Plan; its texts come out as UTF-8. Throws std::runtime_error (and returns nothing) when
// the file is not DICOM, is not an RT Plan, lacks a number the dose depends on, holds a
// number that is not one whole DICOM number, a source reference date and time that is not a
// real one written as the standard writes DA and TM (YYYYMMDD; HH, HHMM, HHMMSS or
// HHMMSS.F with 1 to 6 fraction digits), an application setup
// or channel number given twice, or a Total Reference Air Kerma that its channels do not give.
// A reference point without a planned dose gets NaN in targetPrescriptionDose.
BrachyPlan DcmtkReadBrachyPlan(const std::string& fileName);

// While an object lives, DCMTK logs errors only. Real exports carry harmless deviations (an
// absent type 2 attribute, a date that breaks its VR) that the toolkit would print as
// warnings although the read succeeds.
class DcmtkWarningsQuiet {
public:
    DcmtkWarningsQuiet();
    ~DcmtkWarningsQuiet();
    DcmtkWarningsQuiet(const DcmtkWarningsQuiet&) = delete;
    DcmtkWarningsQuiet& operator=(const DcmtkWarningsQuiet&) = delete;

private:
    int previousLevel;
};

}  // namespace kyros
