/*
 * Tests PatientModule and RTGeneralPlanModule: each lists its attributes in tag order and fills
 * them from a written plan file or from an in-memory dataset. Texts come out as UTF-8, an
 * attribute the file lacks keeps its earlier value, and a file that fails to load changes nothing.
 * ModuleFiles builds each plan from FillRichPlan in a temporary folder and lets a callback alter
 * the dataset before it is written. The base attribute's default operations are checked for their
 * warning lines, and real shared plans are read only when their folder exists.
 */
#include "kyros/DicomModule.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DicomFixture.h"

namespace {

using fixture::Put;
using fixture::Remove;

// Collects each attribute's tag text, the first half of Print's pair, in the module's own order,
// so one comparison checks both the tags and their order.
std::vector<std::string> Tags(kyros::DicomModule& module)
{
    std::vector<std::string> tags;
    for (kyros::BaseAttribute* attribute : module.attributes) {
        tags.push_back(attribute->Print().first);
    }
    return tags;
}

TEST(DicomModule, ModulesListTheirAttributesInOrder)
{
    kyros::PatientModule patient;
    EXPECT_EQ(patient.shortName, "Patient");
    EXPECT_EQ(patient.name, "Patient");
    EXPECT_EQ(Tags(patient), (std::vector<std::string>{"(0010,0010)", "(0010,0020)", "(0010,0030)", "(0010,0040)"}));
    // The list holds pointers to the module's own members, so entry 1 is the very patientID
    // object.
    EXPECT_EQ(patient.attributes[1], &patient.patientID);

    kyros::RTGeneralPlanModule plan;
    EXPECT_EQ(plan.shortName, "Plan");
    EXPECT_EQ(plan.name, "RT General Plan");
    EXPECT_EQ(Tags(plan), (std::vector<std::string>{"(300a,0002)", "(300a,0003)", "(300a,0004)", "(300a,0006)",
                                                    "(300a,0007)", "(300a,000c)", "(300c,0060)"}));
    EXPECT_EQ(plan.attributes.back(), &plan.referencedStructureSetSequence);
    // Before any Read, a module's values are empty strings.
    EXPECT_EQ(plan.rtPlanLabel.GetValue(), "");

    // A plain DicomModule has no names and an empty attribute list.
    kyros::DicomModule empty;
    EXPECT_EQ(empty.shortName, "");
    EXPECT_EQ(empty.name, "");
    EXPECT_TRUE(empty.attributes.empty());
}

class ModuleFiles : public ::testing::Test {
protected:
    // Writes the rich fixture plan under name in the temporary folder, after applying change if
    // one is given, and returns the full path; the default empty function fails the if and leaves
    // the fixture unaltered.
    std::string WritePlan(const std::string& name, const std::function<void(DcmDataset&)>& change = {})
    {
        DcmDataset dataset;
        fixture::FillRichPlan(dataset);
        if (change) {
            change(dataset);
        }
        fixture::WriteDicom(dataset, folder.File(name));
        return folder.File(name);
    }

    fixture::TempFolder folder;
};

TEST_F(ModuleFiles, ReadsEveryAttributeOfBothModules)
{
    const std::string path = WritePlan("plan.dcm", [](DcmDataset& d) {
        // In C++ this is PATIENT\TREATMENT_DEVICE, two values split by the backslash.
        Put(d, DCM_RTPlanGeometry, "PATIENT\\TREATMENT_DEVICE");  // multi-valued: the first value counts
    });
    kyros::PatientModule patient;
    patient.Read(path);
    // These values come from FillRichPlan, except where a test's callback replaces them.
    EXPECT_EQ(patient.patientName.GetValue(), "LAST^FIRST");
    EXPECT_EQ(patient.patientID.GetValue(), "ID-17");
    EXPECT_EQ(patient.patientBirthDate.GetValue(), "19600131");
    EXPECT_EQ(patient.patientSex.GetValue(), "F");
    EXPECT_EQ(patient.patientName.Print(), (std::pair<std::string, std::string>{"(0010,0010)", "LAST^FIRST"}));

    kyros::RTGeneralPlanModule plan;
    plan.Read(path);
    EXPECT_EQ(plan.rtPlanLabel.GetValue(), "Cervix HDR");
    EXPECT_EQ(plan.rtPlanName.GetValue(), "Tandem and ovoids");
    EXPECT_EQ(plan.rtPlanDescription.GetValue(), "Fixture plan");
    EXPECT_EQ(plan.rtPlanDate.GetValue(), "20240301");
    EXPECT_EQ(plan.rtPlanTime.GetValue(), "101500");
    EXPECT_EQ(plan.rtPlanGeometry.GetValue(), "PATIENT");
    // A sequence has no text: the value stays as it was.
    EXPECT_EQ(plan.referencedStructureSetSequence.GetValue(), "");
    EXPECT_EQ(plan.rtPlanLabel.Print(), (std::pair<std::string, std::string>{"(300a,0002)", "Cervix HDR"}));
}

// Texts come out as UTF-8 whatever the file's Specific Character Set; bytes that cannot be
// read as text are marked with U+FFFD, never shown as other characters.
TEST_F(ModuleFiles, TextsAreConvertedToUtf8)
{
    // Each case writes a name and a label under one character set and gives the UTF-8 text
    // expected back; the bytes EF BF BD are U+FFFD in UTF-8.
    const struct {
        const char* name;
        const char* characterSet;  // nullptr: the default repertoire
        std::string patientName;
        std::string label;
        std::string expectedName;
        std::string expectedLabel;
    } cases[] = {
        {"utf8", "ISO_IR 192", "M\xC3\xBCller^J\xC3\xBCrgen", "Plan \xC3\xA9t\xC3\xA9", "M\xC3\xBCller^J\xC3\xBCrgen",
         "Plan \xC3\xA9t\xC3\xA9"},
        {"latin1", "ISO_IR 100", "M\xFCller^J\xFCrgen", "Plan \xE9t\xE9", "M\xC3\xBCller^J\xC3\xBCrgen",
         "Plan \xC3\xA9t\xC3\xA9"},
        {"default", nullptr, "MUELLER^JUERGEN", "Plan A", "MUELLER^JUERGEN", "Plan A"},
        {"default with 8-bit bytes", nullptr, "M\xFCller", "Plan", "M\xEF\xBF\xBDller", "Plan"},
        {"unknown set", "ISO_IR 999", "M\xFCller", "Plan \xC3\xA9", "M\xEF\xBF\xBDller", "Plan \xC3\xA9"},
        {"broken utf8", "ISO_IR 192", "M\xC3ller", "\xF0\x9F\x98\x80", "M\xEF\xBF\xBDller", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites plan.dcm, so each Read sees only that case's character set and
        // texts.
        const std::string path = WritePlan("plan.dcm", [&](DcmDataset& d) {
            if (c.characterSet != nullptr) {
                Put(d, DCM_SpecificCharacterSet, c.characterSet);
            }
            Put(d, DCM_PatientName, c.patientName);
            Put(d, DCM_RTPlanLabel, c.label);
        });
        kyros::PatientModule patient;
        patient.Read(path);
        kyros::RTGeneralPlanModule plan;
        plan.Read(path);
        EXPECT_EQ(patient.patientName.GetValue(), c.expectedName);
        EXPECT_EQ(plan.rtPlanLabel.GetValue(), c.expectedLabel);
        // The ID is plain ASCII in every case, so it must come back unchanged whatever the set.
        EXPECT_EQ(patient.patientID.GetValue(), "ID-17");
    }
}

TEST_F(ModuleFiles, ASecondReadOnlyOverwritesWhatTheFileHolds)
{
    kyros::PatientModule patient;
    patient.Read(WritePlan("first.dcm"));
    ASSERT_EQ(patient.patientID.GetValue(), "ID-17");

    // The ID is gone from the top level, so patientID keeps ID-17 from the first read, while the
    // name is overwritten; only top-level elements count.
    patient.Read(WritePlan("without-id.dcm", [](DcmDataset& d) {
        Remove(d, DCM_PatientID);
        Put(d, DCM_PatientName, "OTHER^PATIENT");
        // The same tag inside a sequence is not the patient's ID.
        Put(fixture::AddItem(d, DCM_OtherPatientIDsSequence), DCM_PatientID, "NESTED");
    }));
    EXPECT_EQ(patient.patientName.GetValue(), "OTHER^PATIENT");
    EXPECT_EQ(patient.patientID.GetValue(), "ID-17");

    // A present but empty ID does overwrite, unlike an absent one: ID-17 becomes "".
    patient.Read(WritePlan("empty-id.dcm", [](DcmDataset& d) { Put(d, DCM_PatientID, ""); }));
    EXPECT_EQ(patient.patientID.GetValue(), "");
}

TEST_F(ModuleFiles, ReadsFromADataSet)
{
    DcmDataset image;
    fixture::FillCtImage(image);
    kyros::PatientModule patient;
    // The dataset overload reads the same attributes without a file; the CT image has no sex, so
    // the fresh module keeps "".
    patient.Read(&image);
    EXPECT_EQ(patient.patientName.GetValue(), "IMAGE^PATIENT");
    EXPECT_EQ(patient.patientID.GetValue(), "IMG-1");
    EXPECT_EQ(patient.patientSex.GetValue(), "");
}

TEST_F(ModuleFiles, AFileThatCannotBeLoadedChangesNothing)
{
    fixture::WriteText(folder.File("notes.txt"), "Patient notes, not DICOM\n");
    kyros::PatientModule patient;
    kyros::RTGeneralPlanModule plan;
    const std::string good = WritePlan("plan.dcm");
    patient.Read(good);
    plan.Read(good);

    // Together with notes.txt this covers both plain-words failures; the other paths get the
    // toolkit format from the lambda below.
    fixture::WriteText(folder.File("empty.dcm"), "");
    // The file and why it failed: a file that is not DICOM at all in plain words, any other
    // with the toolkit's reason.
    const auto toolkit = [](const std::string& path, const std::string& reason) {
        return "Error reading DICOM file. DCMTK Error: " + reason + " (file \"" + path + "\")";
    };
    // with blank.dcm is never written here, so it fails as a missing file, and the message shows
    // the path with its blank inside the quotes.
    const std::pair<std::string, std::string> cases[] = {
        {folder.File("notes.txt"), "Error: \"" + folder.File("notes.txt") +
                                       "\" is not a DICOM file: it has no DICOM file header, and its content does "
                                       "not read as DICOM data"},
        {folder.File("empty.dcm"), "Error: \"" + folder.File("empty.dcm") + "\" is not a DICOM file: the file is empty"},
        {folder.File("missing.dcm"), toolkit(folder.File("missing.dcm"), "No such file or directory")},
        {folder.File("with blank.dcm"), toolkit(folder.File("with blank.dcm"), "No such file or directory")},
        {folder.path, toolkit(folder.path, "I/O suspension or premature end of stream")},
    };
    for (const auto& [path, expected] : cases) {
        // Both modules are driven through DicomModule pointers, and each must throw the same text
        // for the same path.
        for (kyros::DicomModule* module : {static_cast<kyros::DicomModule*>(&patient),
                                           static_cast<kyros::DicomModule*>(&plan)}) {
            try {
                module->Read(path);
                ADD_FAILURE() << path << " was read";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), expected);
            }
        }
    }
    // After every failed Read, the values from the good file are still in place.
    EXPECT_EQ(patient.patientName.GetValue(), "LAST^FIRST");
    EXPECT_EQ(patient.patientID.GetValue(), "ID-17");
    EXPECT_EQ(plan.rtPlanLabel.GetValue(), "Cervix HDR");
}

// An attribute type that overrides nothing gets the base's warnings.
class PlainAttribute : public kyros::BaseAttribute {
};

TEST(BaseAttribute, DefaultOperationsWarnOnStandardOutput)
{
    PlainAttribute attribute;
    DcmDataset dataset;
    ::testing::internal::CaptureStdout();
    // Each default operation prints one line, in call order, and otherwise does nothing visible.
    attribute.ReadAttribute(&dataset);
    attribute.InsertAttribute(&dataset);
    const std::pair<std::string, std::string> printed = attribute.Print();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning: BaseAttribute ReadAttribute not defined\n"
              "Warning: BaseAttribute InsertAttribute not defined\n"
              "Warning: BaseAttribute Print not defined\n");
    // The default Print gives NA for both the tag and the value.
    EXPECT_EQ(printed, (std::pair<std::string, std::string>{"NA", "NA"}));

    // SingleValueAttribute reads and prints, but insertion still reaches the base's default and
    // its warning.
    kyros::SingleValueAttribute<std::string> label(DCM_RTPlanLabel);
    ::testing::internal::CaptureStdout();
    label.InsertAttribute(&dataset);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning: BaseAttribute InsertAttribute not defined\n");
}

struct RealModules {
    const char* folder;
    const char* patientName;
    const char* patientID;
    const char* rtPlanLabel;
};

TEST(RealPlanModules, MatchTheFiles)
{
    const std::filesystem::path shared = std::filesystem::path(CORVANE_SHARED_DATA) / "plans";
    // Without the shared data folder, the test is skipped rather than failed.
    if (!std::filesystem::is_directory(shared)) {
        GTEST_SKIP() << "shared reference data not found at " << shared;
    }
    // The expected texts are as the real files store them, including the name that is only the
    // separator ^.
    const RealModules cases[] = {
        {"hdr-tandem-ovoids", "UNKNOWN", "UNKNOWN", "Applicator"},
        {"hdr-vaginal-cylinder", "DOE^JANE", "ANON93124", "ANON"},
        {"hdr-prostate-large", "^", "patient2", "Onc Brachy Plan"},
        {"hdr-prostate-odd-weights", "anonymous^CurvedNeedles", "123456", "Trial1"},
    };
    fixture::TempFolder folder;
    for (const RealModules& c : cases) {
        const std::string copy = folder.File(std::string(c.folder) + ".dcm");
        // Each reference plan is copied into the temporary folder under its case name, and both
        // modules read that copy.
        std::filesystem::copy_file(shared / c.folder / "RP.dcm", copy);
        kyros::PatientModule patient;
        kyros::RTGeneralPlanModule plan;
        patient.Read(copy);
        plan.Read(copy);
        // The folder name labels any mismatch, so a failing case can be told apart from the
        // others.
        EXPECT_EQ(patient.patientName.GetValue(), c.patientName) << c.folder;
        EXPECT_EQ(patient.patientID.GetValue(), c.patientID) << c.folder;
        EXPECT_EQ(plan.rtPlanLabel.GetValue(), c.rtPlanLabel) << c.folder;
    }
}

}  // namespace
