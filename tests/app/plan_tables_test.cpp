/*
 * Tests the text rows Corvane builds for its plan, dose-point and check-source tables. Plan cases
 * write a plan file from a PlanContent into a temporary folder, read it with ReadPlanFile and
 * compare one row of GetPlanInfo. Each case edits a default PlanContent, whose own rows are the
 * expectations of the cases that edit nothing, such as TwoComponents and TechniqueAndType.
 * Check-source cases set up a program folder with ProgramFolder and read GetSourceInfo, which also
 * compares the source data file with what start-up saw. Further tests cover dose points, removed
 * points, refusal of a file that is no plan and the isotope rule for check sources.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/Corvane.h"
#include "tests/app/PlanCheckFixture.h"
#include "tests/support/CalendarRecord.h"
#include "tests/support/TempDir.h"

namespace {

using namespace plan_check_test;
using corvane_test::CalendarRecord;
using corvane_test::TempDir;

// Indices into the five strings of GetPlanInfo, in the same order as the labels GetPlanFields
// gives.
enum Row { kPatient, kLabel, kMachineSource, kStrength, kPrescription };

// The plan summary of a model that has read a plan file of this content.
std::vector<std::string> PlanInfoOf(const PlanContent& content)
{
    // The summary is returned by value, so nothing refers to the folder or the model after the
    // call.
    TempDir folder("corvane-plantables");
    Corvane model;
    model.ReadPlanFile(WritePlan(folder.Path() + "/RP.dcm", content));
    return model.GetPlanInfo();
}

// One table row: name becomes the test name, edit changes the default plan content, row picks the
// GetPlanInfo entry and expected is its exact text.
struct SummaryCase {
    const char* name;
    std::function<void(PlanContent&)> edit;
    Row row;
    std::string expected;
};

// Lets gtest print a case by its name; without a printer it would dump the struct's bytes.
void PrintTo(const SummaryCase& summaryCase, std::ostream* out)
{
    *out << summaryCase.name;
}

class PlanSummaryRow : public testing::TestWithParam<SummaryCase> {};

TEST_P(PlanSummaryRow, ShowsTheFileAttributes)
{
    PlanContent content;
    GetParam().edit(content);
    const std::vector<std::string> info = PlanInfoOf(content);
    // Every plan yields exactly five rows, so the index taken from row is in range once this
    // assertion passes.
    ASSERT_EQ(info.size(), 5u);
    EXPECT_EQ(info[GetParam().row], GetParam().expected);
}

// An absent field and an empty one are treated alike: NoComponents and NoPatientName give the same
// row, as do the two no-ID forms and the two no-label forms. Prescriptions are the plan's Gy times
// 100 rounded to whole cGy, so 6.00155707882398 Gy gives 600.155... cGy, shown as 600; a missing
// setup dose still shows the fraction count after NA.
const SummaryCase kSummaryCases[] = {
    // Patient name: family^given, further components not shown; a name of one component is
    // shown whole; the ID always follows a name, and "NA" alone only without both.
    {"TwoComponents", [](PlanContent&) {}, kPatient, "LAST, FIRST (12345)"},
    {"FiveComponents", [](PlanContent& s) { s.patientName = "LAST^FIRST^MIDDLE^DR^JR"; }, kPatient,
     "LAST, FIRST (12345)"},
    {"OneComponent", [](PlanContent& s) { s.patientName = "Smith"; s.patientID = "MRN-0043"; }, kPatient,
     "Smith (MRN-0043)"},
    {"OneComponentTrailingCaret", [](PlanContent& s) { s.patientName = "LAST^"; }, kPatient, "LAST (12345)"},
    {"EmptyFamilyName", [](PlanContent& s) { s.patientName = "^FIRST"; }, kPatient, ", FIRST (12345)"},
    {"NoComponents", [](PlanContent& s) { s.patientName = ""; }, kPatient, "NA (12345)"},
    {"NoPatientName", [](PlanContent& s) { s.patientName.reset(); }, kPatient, "NA (12345)"},
    {"TwoComponentsNoID", [](PlanContent& s) { s.patientID = ""; }, kPatient, "LAST, FIRST ()"},
    {"FiveComponentsNoID", [](PlanContent& s) { s.patientName = "A^B^C^D^E"; s.patientID.reset(); }, kPatient,
     "A, B ()"},
    {"OneComponentNoID", [](PlanContent& s) { s.patientName = "ANON"; s.patientID = ""; }, kPatient, "ANON ()"},
    {"NoComponentsNoID", [](PlanContent& s) { s.patientName = ""; s.patientID = ""; }, kPatient, "NA"},
    {"NoNameNoID", [](PlanContent& s) { s.patientName.reset(); s.patientID.reset(); }, kPatient, "NA"},
    // Plan label with technique and type.
    {"TechniqueAndType", [](PlanContent&) {}, kLabel, "Plan A (INTRACAVITARY HDR)"},
    {"TechniqueAlone", [](PlanContent& s) { s.type.reset(); }, kLabel, "Plan A (INTRACAVITARY)"},
    {"TypeAlone", [](PlanContent& s) { s.technique.reset(); }, kLabel, "Plan A (HDR)"},
    {"NeitherTechniqueNorType", [](PlanContent& s) { s.technique.reset(); s.type.reset(); }, kLabel, "Plan A"},
    {"EmptyLabel", [](PlanContent& s) { s.label = ""; }, kLabel, "NA"},
    {"NoLabel", [](PlanContent& s) { s.label.reset(); }, kLabel, "NA"},
    // Machine and first source.
    {"MachineAndSource", [](PlanContent& s) { s.sources[0].type = "CYLINDER"; }, kMachineSource,
     "HDR1, Ir-192 (CYLINDER)"},
    {"NoMachine", [](PlanContent& s) { s.machine.reset(); s.sources[0].type = "CYLINDER"; }, kMachineSource,
     "NA, Ir-192 (CYLINDER)"},
    {"NoSource", [](PlanContent& s) { s.sources.clear(); }, kMachineSource, "HDR1, NA"},
    {"FirstOfTwoSources",
     [](PlanContent& s) {
         // The second source is a default SourceContent apart from its isotope, so a row still
         // showing Ir-192 (LINE) shows that only the first source is read.
         SourceContent second;
         second.isotope = "Co-60";
         s.sources.push_back(second);
     },
     kMachineSource, "HDR1, Ir-192 (LINE)"},
    // Strength of the first source, general number form, and its reference date and time.
    {"StrengthSixDigits",
     [](PlanContent& s) {
         // 40712.345 is shown with six significant digits as 40712.3; the date 20240229 and time
         // 143005 come out as 02/29/2024 14:30:05.
         s.sources[0].strength = "40712.345";
         s.sources[0].date = "20240229";
         s.sources[0].time = "143005";
     },
     kStrength, "40712.3 U (02/29/2024 14:30:05)"},
    {"StrengthWhole", [](PlanContent&) {}, kStrength, "40700 U (07/15/2024 12:00:00)"},
    {"StrengthNoSource", [](PlanContent& s) { s.sources.clear(); }, kStrength, "NA"},
    // Prescription: first setup dose of the first group, Gy to cGy.
    {"SevenGyFourFractions", [](PlanContent&) {}, kPrescription, "700 cGy x 4 fractions"},
    {"OneFraction", [](PlanContent& s) { s.groups = {GroupContent{{"6.5", "3"}, "1"}}; }, kPrescription,
     "650 cGy x 1 fractions"},
    {"FirstGroupOnly", [](PlanContent& s) { s.groups.push_back(GroupContent{{"9"}, "2"}); }, kPrescription,
     "700 cGy x 4 fractions"},
    {"RoundedToWholeCGy", [](PlanContent& s) { s.groups = {GroupContent{{"6.00155707882398"}, "1"}}; }, kPrescription,
     "600 cGy x 1 fractions"},
    {"NoSetupDose", [](PlanContent& s) { s.groups = {GroupContent{{}, "4"}}; }, kPrescription, "NA cGy x 4 fractions"},
    {"NoFractionGroup", [](PlanContent& s) { s.groups.clear(); }, kPrescription, "NA"},
};

// The name generator uses each case's name, so names must be unique and hold only letters, digits
// and underscores, as gtest requires of parameterized test names.
INSTANTIATE_TEST_SUITE_P(Cases, PlanSummaryRow, testing::ValuesIn(kSummaryCases),
                         [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });

// Without a plan every row is NA; the machine/source row reads "NA, NA" because it joins two parts
// that are each missing.
TEST(PlanSummary, ModelWithoutPlanShowsNothing)
{
    Corvane model;
    EXPECT_EQ(model.GetPlanInfo(), (std::vector<std::string>{"NA", "NA", "NA, NA", "NA", "NA"}));
    EXPECT_TRUE(model.GetDosePoints().empty());
    // The label list and the info list have equal length, so each row has its label even with no
    // plan read.
    EXPECT_EQ(model.GetPlanFields().size(), model.GetPlanInfo().size());
}

TEST(DosePointList, LabelsAndPlannedDosesInPlanOrder)
{
    TempDir folder("corvane-plantables");
    PlanContent content;
    // Each point is a label, x\y\z coordinates and a planned dose; the fourth point has no dose at
    // all.
    content.points = {{"3", "12.34\\-5\\100", "7"},
                   {"1", "-0.04\\0.05\\-12.36", "5.0187469"},
                   {"12", "0\\0\\20", "0"},
                   {"4", "1\\2\\3", std::nullopt}};
    Corvane model;
    model.ReadPlanFile(WritePlan(folder.Path() + "/RP.dcm", content));

    // Coordinates print with one decimal: -0.04 gives -0.0 with its sign kept, 0.05 rounds up to
    // 0.1 and -12.36 to -12.4. Doses are the plan's values times 100 with one decimal: 7 gives
    // 700.0 and 5.0187469 gives 501.87469, shown as 501.9.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"3: (12.3, -5.0, 100.0)", "700.0"},
        {"1: (-0.0, 0.1, -12.4)", "501.9"},
        {"12: (0.0, 0.0, 20.0)", "0.0"},
        {"4: (1.0, 2.0, 3.0)", "NA"},  // no planned dose in the plan
    };
    EXPECT_EQ(model.GetDosePoints(), expected);
}

TEST(CheckSourceSummary, ShowsDataFileHeaderAndStrength)
{
    Corvane model;
    ProgramFolder program(model);
    // Strength and date come from the UserSource; the other three rows come from the source data
    // file that ProgramFolder set up.
    model.AddUserSource(CheckSource(40712.3456, CalendarRecord(2026, 12, 14, 9, 5, 3)));

    // The check source's strength shows two decimals: 40712.3456 becomes 40712.35.
    const std::vector<std::string> expected = {"V M (Ir-192)", "1.109", "0.36", "40712.35 U (12/14/2026 09:05:03)"};
    EXPECT_EQ(model.GetSourceInfo(0), expected);
    EXPECT_EQ(model.GetSourceFields().size(), expected.size());
}

TEST(CheckSourceSummary, FixedDecimalsRoundAndPad)
{
    Corvane model;
    // A data file with other header values shows that each of these rows is read from the file
    // rather than fixed.
    ProgramFolder program(model, SourceDataText("Isodose Control", "Flexisource Ir-192", "1.1125", "0.35"));
    model.AddUserSource(CheckSource(19393.1, CalendarRecord(2025, 7, 23, 8, 30, 0)));

    const std::vector<std::string> info = model.GetSourceInfo(0);
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info[0], "Isodose Control Flexisource Ir-192 (Ir-192)");
    EXPECT_EQ(info[1], "1.113");  // 1.1125 lies above the half in binary
    EXPECT_EQ(info[2], "0.35");
    // The strength is padded to two decimals, so 19393.1 shows as 19393.10.
    EXPECT_EQ(info[3], "19393.10 U (07/23/2025 08:30:00)");
}

// The summary shows the data that start-up checked, and only while the file still holds it.
TEST(CheckSourceSummary, ShowsTheCheckedDataWhileTheFileHoldsIt)
{
    Corvane model;
    ProgramFolder program(model);
    model.AddUserSource(CheckSource(100, CalendarRecord(2026, 1, 2, 12, 0, 0)));
    EXPECT_EQ(model.GetSourceInfo(0)[1], "1.109");

    // Changing the data file's values on disk makes the next GetSourceInfo throw instead of
    // showing the new values.
    corvane_test::WriteFileBytes("SourceData/TestHDR.txt", SourceDataText("V", "M", "1.2", "0.5"));
    EXPECT_EQ(ErrorOf([&] { model.GetSourceInfo(0); }),
              "Corvane Error: the source data file ./SourceData/TestHDR.txt changed since start-up; a source data "
              "file is used only as start-up checked it (its model, version and values): restart Corvane to check "
              "and use the file now there");
    // Writing SourceDataText() back makes the same call succeed with the value shown before, so
    // the error lasts only while the file differs.
    corvane_test::WriteFileBytes("SourceData/TestHDR.txt", SourceDataText());
    EXPECT_EQ(model.GetSourceInfo(0)[1], "1.109");
}

TEST(CheckSourceSummary, UnavailableOrDamagedModelFails)
{
    Corvane model;
    ProgramFolder program(model);
    // This model label is not in sourceModels, and the one pushed next has no PutSourceData for
    // its file; both fail with the same message when their data is read.
    model.AddUserSource(CheckSource(100, CalendarRecord(2026, 1, 2, 12, 0, 0), "No Such Model"));
    model.sourceModels.push_back(SourceDataModel{"Gone", "Gone.txt", "1.0", "G", false, "", ""});
    model.AddUserSource(CheckSource(100, CalendarRecord(2026, 1, 2, 12, 0, 0), "Gone"));

    for (int index : {0, 1}) {
        try {
            model.GetSourceInfo(index);
            ADD_FAILURE() << "no error for check source " << index;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "BrachyDoseTG43 Error: bad ifstream");
        }
    }

    // A file cut off after the version line counts as changed since start-up; rfind with position
    // 0 checks only that the message starts with that text.
    corvane_test::WriteFileBytes("SourceData/TestHDR.txt", "TG-43\n---\nVersion: 1.0\n");
    model.AddUserSource(CheckSource(100, CalendarRecord(2026, 1, 2, 12, 0, 0)));
    try {
        model.GetSourceInfo(2);
        ADD_FAILURE() << "no error for a damaged data file";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Corvane Error: the source data file ./SourceData/TestHDR.txt "
                                                  "changed since start-up;",
                                                  0),
                  0u)
            << error.what();
    }
}

TEST(ReadPlanFile, TakesOnlyTheNewFilesAttributes)
{
    TempDir folder("corvane-plantables");
    Corvane model;
    model.ReadPlanFile(WritePlan(folder.Path() + "/first.dcm", PlanContent{}));
    ASSERT_EQ(model.GetPlanInfo()[kPatient], "LAST, FIRST (12345)");

    PlanContent second;
    second.patientName = "OTHER^PATIENT";
    second.patientID.reset();
    second.label.reset();
    model.ReadPlanFile(WritePlan(folder.Path() + "/second.dcm", second));
    // The second file lacks the ID and the label, and both read back empty instead of keeping the
    // first file's values.
    EXPECT_EQ(model.patientModule.patientID.GetValue(), "");
    EXPECT_EQ(model.generalPlanModule.rtPlanLabel.GetValue(), "");
    EXPECT_EQ(model.GetPlanInfo()[kPatient], "OTHER, PATIENT ()");
    EXPECT_EQ(model.GetPlanInfo()[kLabel], "NA");
}

// Remove Point keeps what it removed, for the report; reading a plan starts the list anew.
TEST(RemovedPoints, ListedInTheOrderRemovedUntilAPlanIsRead)
{
    TempDir folder("corvane-plantables");
    PlanContent content;
    content.points = {{"1", "0\\0\\10", "7"}, {"2", "0\\0\\20", "5"}, {"3", "1\\2\\3", std::nullopt}};
    const std::string path = WritePlan(folder.Path() + "/RP.dcm", content);
    Corvane model;
    model.ReadPlanFile(path);
    EXPECT_TRUE(model.GetRemovedPoints().empty());

    // Points are 1, 2, 3. RemovePoint(1) takes point 2, leaving 1 and 3; -1 and then 2 lie outside
    // the two-point list and do nothing; the last RemovePoint(1) takes point 3. The removed list
    // keeps removal order and each dose text, NA included.
    model.RemovePoint(1);
    model.RemovePoint(-1);  // outside the list: nothing removed, nothing named
    model.RemovePoint(2);
    model.RemovePoint(1);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"2: (0.0, 0.0, 20.0)", "500.0"},
        {"3: (1.0, 2.0, 3.0)", "NA"},
    };
    EXPECT_EQ(model.GetRemovedPoints(), expected);
    EXPECT_EQ(model.GetDosePoints().size(), 1u);

    // Reading the same file again clears the removed list and brings back all three points.
    model.ReadPlanFile(path);
    EXPECT_TRUE(model.GetRemovedPoints().empty());
    EXPECT_EQ(model.GetDosePoints().size(), 3u);
}

// The modules are read before the plan; what the user is told is still that the file is no plan.
TEST(ReadPlanFile, StructureSetIsRefusedAsNotAnRtPlan)
{
    TempDir folder("corvane-plantables");
    DcmDataset structureSet;
    // The structure set is written as a real DICOM file, so the refusal comes from its SOP Class
    // and Modality rather than from a failed read.
    fixture::FillStructureSet(structureSet);
    const std::string path = folder.Path() + "/RS.dcm";
    WriteDicom(structureSet, path);
    Corvane model;
    try {
        model.ReadPlanFile(path);
        ADD_FAILURE() << "the structure set was read as a plan";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Error: \"" + path + "\" is not a DICOM RT Plan: it is SOP Class RTStructureSetStorage "
                  "(1.2.840.10008.5.1.4.1.1.481.3), Modality RTSTRUCT");
    }
    // The refused file leaves the model without points.
    EXPECT_TRUE(model.GetDosePoints().empty());
}

// A check source decays, and is reported, as its model's nuclide: the isotope must be that
// nuclide, named by its symbol or full name.
TEST(SourceIsotope, MustBeTheNuclideOfTheSourceModel)
{
    Corvane model;
    ProgramFolder program(model);
    std::string cobaltData = SourceDataText();
    // 15 is the length of "Nuclide: Ir-192", so only that text is replaced by the full name.
    cobaltData.replace(cobaltData.find("Nuclide: Ir-192"), 15, "Nuclide: Cobalt-60");
    model.sourceModels.push_back(SourceDataModel{"Co Model", "Cobalt.txt", "1.0", "M", true, "", ""});
    PutSourceData(model, "Cobalt.txt", cobaltData);
    std::string unknownData = SourceDataText();
    unknownData.replace(unknownData.find("Nuclide: Ir-192"), 15, "Nuclide: Pd-103");
    model.sourceModels.push_back(SourceDataModel{"Pd Model", "Palladium.txt", "1.0", "M", true, "", ""});
    PutSourceData(model, "Palladium.txt", unknownData);

    // Each case gives an empty string when the isotope is accepted. Matching is exact in letter
    // case, so "ir-192" is refused, while a symbol is accepted for a model whose data names the
    // nuclide in full, as Co-60 is for Cobalt-60.
    const std::string refused = "Error: The isotope ";
    const struct {
        const char* isotope;
        const char* model;
        std::string error;
    } cases[] = {
        {"Ir-192", "Test HDR", ""},
        {"Co-60", "Test HDR", refused + "Co-60 is not the nuclide of the source model Test HDR (Ir-192); "
                                        "the check source was not added"},
        {"I-131", "Test HDR", refused + "I-131 is not the nuclide of the source model Test HDR (Ir-192); "
                                        "the check source was not added"},
        {"Co-60", "Co Model", ""},  // the data file names it in full
        {"Ir-192", "Co Model", refused + "Ir-192 is not the nuclide of the source model Co Model (Cobalt-60); "
                                         "the check source was not added"},
        {"Ir-192", "Pd Model", refused + "Ir-192 is not the nuclide of the source model Pd Model (Pd-103); "
                                         "the check source was not added"},
        {"ir-192", "Test HDR", refused + "ir-192 is not the nuclide of the source model Test HDR (Ir-192); "
                                         "the check source was not added"},
        {"Ir-192", "Not Shipped", ""},  // no data to judge by: its use reports the model
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.isotope) + " with " + c.model);
        EXPECT_EQ(model.SourceIsotopeError(c.isotope, c.model), c.error);
    }
}

}  // namespace
