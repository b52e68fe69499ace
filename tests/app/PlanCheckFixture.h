#pragma once

// Inputs of the plan and dose check tests, made by the tests themselves: brachytherapy RT
// Plans written with DCMTK from a small description, and a TG-43 source data file as text.

#include <filesystem>
#include <functional>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "tests/kyros/DicomFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpsServer.h"

namespace plan_check_test {

using fixture::AddChannel;
using fixture::AddControlPoint;
using fixture::AddItem;
using fixture::FillCtImage;
using fixture::Put;
using fixture::WriteDicom;

// Every value is DICOM text as it stands in the file; std::nullopt leaves the attribute out.
struct SourceContent {
    std::string isotope = "Ir-192";
    std::string type = "LINE";
    std::string strength = "40700";
    std::string date = "20240715";  // YYYYMMDD
    std::string time = "120000";    // HHMMSS
};

struct GroupContent {
    std::vector<std::string> setupDosesGy;  // one Referenced Brachy Application Setup item each
    std::string fractions;
};

struct PointContent {
    std::string number;
    std::string coordinatesMm;          // "x\\y\\z"
    std::optional<std::string> doseGy;  // Target Prescription Dose
};

struct PlanContent {
    std::optional<std::string> characterSet;  // Specific Character Set; none: the default repertoire
    std::optional<std::string> patientName = std::string("LAST^FIRST");
    std::optional<std::string> patientID = std::string("12345");
    std::optional<std::string> label = std::string("Plan A");
    std::optional<std::string> technique = std::string("INTRACAVITARY");
    std::optional<std::string> type = std::string("HDR");
    std::optional<std::string> machine = std::string("HDR1");
    std::vector<SourceContent> sources = {SourceContent{}};
    std::vector<GroupContent> groups = {GroupContent{{"7"}, "4"}};
    std::vector<PointContent> points;
};

inline void PutIf(DcmItem& item, const DcmTagKey& tag, const std::optional<std::string>& value)
{
    if (value) {
        Put(item, tag, *value);
    }
}

// The Total Reference Air Kerma of the one channel below (100 s) with the first source's
// strength; none when there is no source or its strength is no number.
inline std::optional<std::string> TotalReferenceAirKerma(const PlanContent& content)
{
    if (content.sources.empty()) {
        return std::nullopt;
    }
    std::istringstream in(content.sources[0].strength);
    in.imbue(std::locale::classic());
    double strength = 0.0;
    if (!(in >> strength)) {
        return std::nullopt;
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(15);
    out << strength * 100.0 / 3600.0;
    return out.str();
}

inline void FillPlan(DcmDataset& d, const PlanContent& content)
{
    Put(d, DCM_SOPClassUID, UID_RTPlanStorage);
    Put(d, DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7433.6.1");
    Put(d, DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7433.6.2");
    Put(d, DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7433.6.3");
    Put(d, DCM_Modality, "RTPLAN");
    PutIf(d, DCM_SpecificCharacterSet, content.characterSet);
    PutIf(d, DCM_PatientName, content.patientName);
    PutIf(d, DCM_PatientID, content.patientID);
    PutIf(d, DCM_RTPlanLabel, content.label);
    Put(d, DCM_RTPlanGeometry, "PATIENT");
    PutIf(d, DCM_BrachyTreatmentTechnique, content.technique);
    PutIf(d, DCM_BrachyTreatmentType, content.type);
    if (content.machine) {
        Put(AddItem(d, DCM_TreatmentMachineSequence), DCM_TreatmentMachineName, *content.machine);
    }

    for (const PointContent& point : content.points) {
        DcmItem& item = AddItem(d, DCM_DoseReferenceSequence);
        Put(item, DCM_DoseReferenceNumber, point.number);
        Put(item, DCM_DoseReferenceStructureType, "COORDINATES");
        Put(item, DCM_DoseReferencePointCoordinates, point.coordinatesMm);
        PutIf(item, DCM_TargetPrescriptionDose, point.doseGy);
    }

    int groupNumber = 0;
    for (const GroupContent& group : content.groups) {
        DcmItem& item = AddItem(d, DCM_FractionGroupSequence);
        Put(item, DCM_FractionGroupNumber, std::to_string(++groupNumber));
        Put(item, DCM_NumberOfFractionsPlanned, group.fractions);
        Put(item, DCM_NumberOfBeams, "0");
        Put(item, DCM_NumberOfBrachyApplicationSetups, std::to_string(group.setupDosesGy.size()));
        if (group.setupDosesGy.empty()) {
            item.insert(new DcmSequenceOfItems(DCM_ReferencedBrachyApplicationSetupSequence));
        }
        for (const std::string& dose : group.setupDosesGy) {
            DcmItem& setup = AddItem(item, DCM_ReferencedBrachyApplicationSetupSequence);
            Put(setup, DCM_BrachyApplicationSetupDose, dose);
            Put(setup, DCM_ReferencedBrachyApplicationSetupNumber, "1");
        }
    }

    int sourceNumber = 0;
    for (const SourceContent& source : content.sources) {
        DcmItem& item = AddItem(d, DCM_SourceSequence);
        Put(item, DCM_SourceNumber, std::to_string(++sourceNumber));
        Put(item, DCM_SourceType, source.type);
        Put(item, DCM_SourceIsotopeName, source.isotope);
        Put(item, DCM_SourceIsotopeHalfLife, "73.83");
        Put(item, DCM_SourceStrengthUnits, "AIR_KERMA_RATE");
        Put(item, DCM_ReferenceAirKermaRate, source.strength);
        Put(item, DCM_SourceStrengthReferenceDate, source.date);
        Put(item, DCM_SourceStrengthReferenceTime, source.time);
    }

    // One applicator with one channel: 50 s at (0, 0, 0) and 50 s at (0, 0, 5) mm, the
    // distal end at the origin.
    DcmItem& setup = AddItem(d, DCM_ApplicationSetupSequence);
    Put(setup, DCM_ApplicationSetupType, "VAGINAL");
    Put(setup, DCM_ApplicationSetupNumber, "1");
    PutIf(setup, DCM_TotalReferenceAirKerma, TotalReferenceAirKerma(content));
    DcmItem& channel = AddChannel(setup, "1", "100", "STEPWISE", "4", "1", "1");
    AddControlPoint(channel, "0", "0\\0\\0", "0", "0");
    AddControlPoint(channel, "1", "0\\0\\0", "0", "0.5");
    AddControlPoint(channel, "2", "0\\0\\5", "5", "0.5");
    AddControlPoint(channel, "3", "0\\0\\5", "5", "1");
}

inline std::string WritePlan(const std::string& path, const PlanContent& content)
{
    DcmDataset dataset;
    FillPlan(dataset, content);
    WriteDicom(dataset, path);
    return path;
}

// A DICOM file the module reads accept and the RT Plan reader rejects.
inline std::string WriteCtImage(const std::string& path)
{
    DcmDataset dataset;
    FillCtImage(dataset);
    WriteDicom(dataset, path);
    return path;
}

// A TG-43 source data file: Ir-192, g_L and g_P tabulated from 0.5 to 10 cm, F(r, theta)
// with the usual forward and backward dip.
inline std::string SourceDataText(const std::string& vendor = "V", const std::string& model = "M",
                                  const std::string& doseRateConstant = "1.109",
                                  const std::string& sourceLengthCm = "0.36")
{
    return "TG-43 Brachytherapy Source Data: test source\n"
           "--------------------------------------------\n"
           "Version: 1.0\n"
           "Reference: test data\n"
           "Source Type: HDR\n"
           "Nuclide: Ir-192\n"
           "Vendor: " + vendor + "\n"
           "Model: " + model + "\n"
           "Dose Rate Constant (cGy/(h U)): " + doseRateConstant + "\n"
           "Source Length (cm): " + sourceLengthCm + "\n"
           "\n"
           "Radial Dose Function\n"
           "r (cm),gL(r),gP(r)\n"
           "0.5,0.996,0.97\n"
           "1,1,1\n"
           "2,1.006,1.013\n"
           "5,0.999,1.009\n"
           "10,0.935,0.944\n"
           "end radial dose function data\n"
           "\n"
           "Anisotropy Function\n"
           "-------------------\n"
           "theta (deg) \\ r (cm),0.5,1,2,5,10\n"
           "0,0.65,0.61,0.63,0.70,0.79\n"
           "30,0.94,0.93,0.93,0.94,0.95\n"
           "90,1,1,1,1,1\n"
           "150,0.95,0.94,0.94,0.95,0.96\n"
           "180,0.70,0.69,0.70,0.74,0.80\n"
           "point,0.97,0.97,0.97,0.97,0.97\n"
           "end anisotropy function data\n";
}

// The text of the error the action throws, or "no error".
inline std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// Writes a data file into "./SourceData/" and keeps its bytes in the model's entries of that
// file, as start-up keeps the bytes it checked: a file written otherwise is one that changed
// since start-up.
inline void PutSourceData(Corvane& model, const std::string& fileName, const std::string& text)
{
    corvane_test::WriteFileBytes("SourceData/" + fileName, text);
    for (SourceDataModel& entry : model.sourceModels) {
        if (entry.fileName == fileName) {
            entry.checkedData = text;
        }
    }
}

// A program folder of its own, made the working directory: "./SourceData/" with the data
// file of one available source model named kModelLabel, and a plan folder.
class ProgramFolder {
public:
    static constexpr const char* kModelLabel = "Test HDR";

    explicit ProgramFolder(Corvane& model, const std::string& dataText = SourceDataText())
        : chdir(folder.Path())
    {
        SourceDataModel entry;
        entry.label = kModelLabel;
        entry.fileName = "TestHDR.txt";
        entry.version = "1.0";
        entry.model = "M";
        entry.available = true;
        model.sourceModels.push_back(entry);
        PutSourceData(model, entry.fileName, dataText);
    }

    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }

private:
    corvane_test::TempDir folder{"corvane-plancheck"};
    corvane_test::ScopedChdir chdir;
};

// A program folder of its own, made the working directory, holding the shipped manifest and
// source data and an empty plan folder; every data file is at its manifest version, so
// start-up fetches nothing (the update site given is unreachable in any case).
class ShippedProgramFolder {
public:
    ShippedProgramFolder() : chdir(Prepare(folder.Path())) {}

    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }

private:
    static std::string Prepare(const std::string& path)
    {
        namespace fs = std::filesystem;
        const fs::path resources = fs::path(CORVANE_SOURCE_DIR) / "resources";
        fs::copy_file(resources / "source_model_manifest.xml", fs::path(path) / "source_model_manifest.xml");
        fs::copy(resources / "SourceData", fs::path(path) / "SourceData", fs::copy_options::recursive);
        fs::create_directories(fs::path(path) / "Plans");
        return path;
    }

    corvane_test::TempDir folder{"corvane-shipped"};
    corvane_test::ScopedEnv unreachableSite{"CORVANE_UPDATE_URL", "https://127.0.0.1:9/app-store/corvane/"};
    corvane_test::ScopedChdir chdir;
};

inline UserSource CheckSource(double strengthU, std::tm referenceDateTime,
                              const std::string& modelLabel = ProgramFolder::kModelLabel)
{
    UserSource source;
    source.id = "QA1";
    source.isotope = "Ir-192";
    source.airKermaStrength = strengthU;
    source.referenceDateTime = referenceDateTime;
    source.sourceModelLabel = modelLabel;
    return source;
}

}  // namespace plan_check_test
