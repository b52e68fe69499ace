/*
 * Exercises DcmtkReadBrachyPlan end to end. Each RichPlan test fills the fixture's rich RT Plan
 * into a DcmDataset, lets a lambda change it, writes it to a freshly numbered file in a temporary
 * folder and reads it back. It then checks the BrachyPlan fields or the exact error text. Channel
 * and ControlPoint reach nested items by zero-based indices, while the reader's error texts count
 * items from 1, so Channel(d, 1, 1) is reported as "application setup item 2, channel item 2". The
 * RealPlans tests copy plans from the shared data folder and compare them with the facts listed in
 * RealPlans, and they skip when that folder is absent.
 */
#include "kyros/DcmtkRead.h"
#include "kyros/TextForm.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DicomFixture.h"

namespace {

using fixture::ItemAt;
using fixture::Put;
using fixture::Remove;

// Writes the rich plan after an optional change and reads it back.
class RichPlan : public ::testing::Test {
protected:
    // Fills a new dataset on every call, so one change never carries over into the next read. The
    // preincremented counter gives each file its own name (plan1.dcm, plan2.dcm, ...), so a test
    // that reads many variants never writes over a file an earlier read used. An empty
    // std::function leaves the plan exactly as the fixture fills it.
    std::string Write(const std::function<void(DcmDataset&)>& change = {})
    {
        DcmDataset dataset;
        fixture::FillRichPlan(dataset);
        if (change) {
            change(dataset);
        }
        const std::string path = folder.File("plan" + std::to_string(++count) + ".dcm");
        fixture::WriteDicom(dataset, path);
        return path;
    }

    // Any exception the reader throws passes straight through to the caller, and ReadError relies
    // on that.
    kyros::BrachyPlan Read(const std::function<void(DcmDataset&)>& change = {})
    {
        return kyros::DcmtkReadBrachyPlan(Write(change));
    }

    // The error text of a read that must fail.
    std::string ReadError(const std::function<void(DcmDataset&)>& change)
    {
        // Only std::runtime_error is caught; any other exception type escapes and fails the test
        // as thrown. When the read succeeds, the failure is recorded and an empty text is
        // returned, so callers that search that text for a phrase fail too instead of working on a
        // missing message.
        try {
            Read(change);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        ADD_FAILURE() << "the read did not fail";
        return "";
    }

    // Directory that every numbered plan file of one test is written into; it belongs to the
    // fixture object.
    fixture::TempFolder folder;
    // Counts Write calls within one test; because it is preincremented, the first file is
    // plan1.dcm.
    int count = 0;
};

// Two zero-based lookups: first the setup within the Application Setup Sequence, then the channel
// within that setup's Channel Sequence.
DcmItem& Channel(DcmDataset& d, int setup, int channel)
{
    return ItemAt(ItemAt(d, DCM_ApplicationSetupSequence, setup), DCM_ChannelSequence, channel);
}

// Goes one level below Channel, into the Brachy Control Point Sequence, again with a zero-based
// index.
DcmItem& ControlPoint(DcmDataset& d, int setup, int channel, int point)
{
    return ItemAt(Channel(d, setup, channel), DCM_BrachyControlPointSequence, point);
}

TEST_F(RichPlan, FractionGroupsInFileOrder)
{
    const kyros::BrachyPlan plan = Read();
    // The first fraction group references setups 1 and 2 with doses 7.0 and 3.5, in file order.
    // The second group references no setup, and its two lists come out empty instead of holding
    // placeholder zeros.
    ASSERT_EQ(plan.fractionGroups.size(), 2u);
    const kyros::FractionGroup& first = plan.fractionGroups[0];
    EXPECT_EQ(first.fractionGroupNumber, 1);
    EXPECT_EQ(first.numberOfFractionsPlanned, 5);
    EXPECT_EQ(first.fractionGroupType, "Brachy");
    EXPECT_EQ(first.brachyApplicationSetupDoses, (std::vector<double>{7.0, 3.5}));
    EXPECT_EQ(first.referencedBrachyApplicationSetupNumbers, (std::vector<int>{1, 2}));
    const kyros::FractionGroup& second = plan.fractionGroups[1];
    EXPECT_EQ(second.fractionGroupNumber, 2);
    EXPECT_EQ(second.numberOfFractionsPlanned, 1);
    EXPECT_EQ(second.fractionGroupType, "Brachy");
    EXPECT_TRUE(second.brachyApplicationSetupDoses.empty());
    EXPECT_TRUE(second.referencedBrachyApplicationSetupNumbers.empty());
}

TEST_F(RichPlan, OnlyCoordinatesDoseReferencesArePoints)
{
    const kyros::BrachyPlan plan = Read();
    // Only the two dose reference items that carry coordinates become points, and they keep the
    // file order: number 2 comes before number 5.
    ASSERT_EQ(plan.referenceDosePoints.size(), 2u);
    const kyros::ReferenceDosePoint& given = plan.referenceDosePoints[0];
    EXPECT_EQ(given.doseReferenceNumber, 2);
    EXPECT_DOUBLE_EQ(given.position.x, 10.5);
    EXPECT_DOUBLE_EQ(given.position.y, -20.0);
    EXPECT_DOUBLE_EQ(given.position.z, 30.25);
    EXPECT_DOUBLE_EQ(given.targetPrescriptionDose, 6.5);
    const kyros::ReferenceDosePoint& derived = plan.referenceDosePoints[1];
    EXPECT_EQ(derived.doseReferenceNumber, 5);
    EXPECT_DOUBLE_EQ(derived.position.x, -1.5);
    EXPECT_DOUBLE_EQ(derived.position.y, 2.0);
    EXPECT_DOUBLE_EQ(derived.position.z, -3.0);
    // Point 5 has no Target Prescription Dose of its own, so its value is summed from
    // coefficients, as PlannedDoseFromCoefficientsOrUnknown covers. EXPECT_NEAR allows for the
    // rounding of that sum.
    EXPECT_NEAR(derived.targetPrescriptionDose, fixture::kRichPlanDerivedDoseGy, 1e-12);
}

TEST_F(RichPlan, MachineTechniqueAndType)
{
    const kyros::BrachyPlan plan = Read();
    EXPECT_EQ(plan.treatmentMachineName, "Afterloader A");
    EXPECT_EQ(plan.brachyTreatmentTechnique, "INTRACAVITARY");
    EXPECT_EQ(plan.brachyTreatmentType, "HDR");

    // An absent Treatment Machine Sequence and a present but empty one both give an empty name,
    // not a failed read.
    const kyros::BrachyPlan noMachine = Read([](DcmDataset& d) { Remove(d, DCM_TreatmentMachineSequence); });
    EXPECT_EQ(noMachine.treatmentMachineName, "");
    const kyros::BrachyPlan emptyMachines = Read([](DcmDataset& d) {
        Remove(d, DCM_TreatmentMachineSequence);
        // The dataset takes ownership of the inserted sequence, so it is not deleted here.
        d.insert(new DcmSequenceOfItems(DCM_TreatmentMachineSequence));
    });
    EXPECT_EQ(emptyMachines.treatmentMachineName, "");
}

TEST_F(RichPlan, SourcesWithTheirReferenceDateTime)
{
    const kyros::BrachyPlan plan = Read();
    ASSERT_EQ(plan.sources.size(), 2u);
    const kyros::BrachySource& iridium = plan.sources[0];
    EXPECT_EQ(iridium.sourceNumber, 1);
    EXPECT_EQ(iridium.sourceType, "LINE");
    EXPECT_EQ(iridium.sourceIsotopeName, "Ir-192");
    EXPECT_DOUBLE_EQ(iridium.sourceIsotopeHalfLife, 73.83);
    EXPECT_EQ(iridium.sourceStrengthUnits, "AIR_KERMA_RATE");
    EXPECT_DOUBLE_EQ(iridium.referenceAirKermaRate, 40700.0);
    // std::tm counts years from 1900 and months from 0, so 124, 1, 29 means 29 February 2024.
    // tm_isdst is -1 (unknown), and tm_wday and tm_yday are expected to stay 0, so only the
    // calendar and clock fields are filled.
    const std::tm& when = iridium.sourceStrengthReferenceDateTime;
    EXPECT_EQ(when.tm_year, 124);
    EXPECT_EQ(when.tm_mon, 1);
    EXPECT_EQ(when.tm_mday, 29);
    EXPECT_EQ(when.tm_hour, 14);
    EXPECT_EQ(when.tm_min, 30);
    EXPECT_EQ(when.tm_sec, 5);
    EXPECT_EQ(when.tm_isdst, -1);
    EXPECT_EQ(when.tm_wday, 0);
    EXPECT_EQ(when.tm_yday, 0);

    const kyros::BrachySource& cobalt = plan.sources[1];
    EXPECT_EQ(cobalt.sourceNumber, 2);
    EXPECT_EQ(cobalt.sourceType, "POINT");
    EXPECT_EQ(cobalt.sourceIsotopeName, "Co-60");
    EXPECT_DOUBLE_EQ(cobalt.sourceIsotopeHalfLife, 1925.28);
    // The second source's strength units read as an empty string while its other fields are still
    // filled.
    EXPECT_EQ(cobalt.sourceStrengthUnits, "");
    EXPECT_DOUBLE_EQ(cobalt.referenceAirKermaRate, 20000.5);
    EXPECT_EQ(cobalt.sourceStrengthReferenceDateTime.tm_year, 123);
    EXPECT_EQ(cobalt.sourceStrengthReferenceDateTime.tm_mon, 10);
    EXPECT_EQ(cobalt.sourceStrengthReferenceDateTime.tm_mday, 15);
    EXPECT_EQ(cobalt.sourceStrengthReferenceDateTime.tm_hour, 8);
    EXPECT_EQ(cobalt.sourceStrengthReferenceDateTime.tm_min, 30);
    EXPECT_EQ(cobalt.sourceStrengthReferenceDateTime.tm_sec, 0);
}

TEST_F(RichPlan, TextsComeOutAsUtf8)
{
    // Setting Specific Character Set to ISO_IR 100 makes the reader interpret the single high
    // bytes below in that character set. The expected strings hold their UTF-8 multi-byte forms.
    const kyros::BrachyPlan plan = Read([](DcmDataset& d) {
        Put(d, DCM_SpecificCharacterSet, "ISO_IR 100");
        Put(ItemAt(d, DCM_TreatmentMachineSequence, 0), DCM_TreatmentMachineName, "Salle \xE9t\xE9");
        Put(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceIsotopeName, "Ir-192 \xB5");
        // The literal is split after the escape because a hex escape takes every following hex
        // digit: "\xCFDE" would be read as one escape, not as one byte followed by DE.
        Put(ItemAt(d, DCM_ApplicationSetupSequence, 0), DCM_ApplicationSetupType, "OVO\xCF" "DE");
    });
    EXPECT_EQ(plan.treatmentMachineName, "Salle \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(plan.sources.at(0).sourceIsotopeName, "Ir-192 \xC2\xB5");
    // A code string holds the default repertoire only: a byte outside it is marked, not guessed.
    EXPECT_EQ(plan.applicators.at(0).applicationSetupType, "OVO\xEF\xBF\xBD" "DE");
}

TEST_F(RichPlan, ApplicatorsChannelsAndControlPointsInFileOrder)
{
    const kyros::BrachyPlan plan = Read();
    ASSERT_EQ(plan.applicators.size(), 2u);
    const kyros::BrachyApplicator& fletcher = plan.applicators[0];
    EXPECT_EQ(fletcher.applicationSetupNumber, 1);
    EXPECT_EQ(fletcher.applicationSetupType, "FLETCHER");
    EXPECT_DOUBLE_EQ(fletcher.totalReferenceAirKerma, 1695.66111111111);
    ASSERT_EQ(fletcher.channels.size(), 2u);

    const kyros::BrachyChannel& first = fletcher.channels[0];
    EXPECT_EQ(first.channelNumber, 1);
    EXPECT_DOUBLE_EQ(first.channelTotalTime, 120.5);
    EXPECT_EQ(first.sourceMovementType, "STEPWISE");
    EXPECT_EQ(first.referencedSourceNumber, 1);
    EXPECT_DOUBLE_EQ(first.finalCumulativeTimeWeight, 100.0);
    ASSERT_EQ(first.controlPoints.size(), 4u);
    // In the first channel, control point item 3 lies at z 5.0, the same value as its relative
    // position.
    EXPECT_DOUBLE_EQ(first.controlPoints[2].position.z, 5.0);
    EXPECT_DOUBLE_EQ(first.controlPoints[2].controlPointRelativePosition, 5.0);
    EXPECT_DOUBLE_EQ(first.controlPoints[1].cumulativeTimeWeight, 40.0);

    // Control Point Index values 1, 0, 3, 2 stay in the file's order.
    const kyros::BrachyChannel& second = fletcher.channels[1];
    EXPECT_EQ(second.referencedSourceNumber, 2);
    ASSERT_EQ(second.controlPoints.size(), 4u);
    // Expected values are listed by file position, not by Control Point Index. The reader does not
    // sort, so position 0 holds index 1 and position 1 holds index 0.
    const int indices[] = {1, 0, 3, 2};
    const double z[] = {7.0, 4.5, 9.5, 7.0};
    const double relative[] = {2.5, 0.0, 5.0, 2.5};
    const double weights[] = {0.25, 0.0, 1.0, 0.5};
    for (size_t i = 0; i < 4; ++i) {
        const kyros::BrachyControlPoint& point = second.controlPoints[i];
        // Each message names the position, so a failure shows which control point differs.
        EXPECT_EQ(point.controlPointIndex, indices[i]) << "control point " << i;
        EXPECT_DOUBLE_EQ(point.position.x, 10.0) << "control point " << i;
        EXPECT_DOUBLE_EQ(point.position.y, -2.5) << "control point " << i;
        EXPECT_DOUBLE_EQ(point.position.z, z[i]) << "control point " << i;
        EXPECT_DOUBLE_EQ(point.controlPointRelativePosition, relative[i]) << "control point " << i;
        EXPECT_DOUBLE_EQ(point.cumulativeTimeWeight, weights[i]) << "control point " << i;
    }

    const kyros::BrachyApplicator& vaginal = plan.applicators[1];
    EXPECT_EQ(vaginal.applicationSetupNumber, 2);
    EXPECT_EQ(vaginal.applicationSetupType, "VAGINAL");
    ASSERT_EQ(vaginal.channels.size(), 2u);
    // Setup 2's channels are numbered 3 and 4; channel numbers are read from the file, not taken
    // from the channel's position.
    EXPECT_EQ(vaginal.channels[0].channelNumber, 3);
    EXPECT_EQ(vaginal.channels[0].sourceMovementType, "FIXED");
    EXPECT_DOUBLE_EQ(vaginal.channels[0].channelTotalTime, 30.25);
    EXPECT_EQ(vaginal.channels[1].channelNumber, 4);
    EXPECT_EQ(vaginal.channels[1].controlPoints.size(), 2u);
    EXPECT_DOUBLE_EQ(vaginal.channels[1].controlPoints[1].position.x, 4.0);
}

// One row of the date and time table. A null pointer leaves the attribute absent, while an empty
// string writes it empty. For an invalid row the calendar fields stay 0 and are not checked.
struct DateTimeCase {
    const char* date;  // nullptr: attribute absent
    const char* time;
    // false means the read must fail, naming source number 1 and quoting both the date and the
    // time texts.
    bool valid;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // calendar fields when valid
};

TEST_F(RichPlan, ReferenceDateAndTimeConversion)
{
    // Each valid row gives std::tm fields (years since 1900, months from 0). In the first row the
    // fraction .123 is dropped, so the seconds stay 5. In the leap-second row, "235960" reads with
    // tm_sec 60, while "000061" fails.
    const std::vector<DateTimeCase> cases = {
        {"20240229", "143005.123", true, 124, 1, 29, 14, 30, 5},
        {"20180320", "000000", true, 118, 2, 20, 0, 0, 0},
        {"20250723", "083000", true, 125, 6, 23, 8, 30, 0},
        // DICOM TM: HH, HHMM, HHMMSS or HHMMSS.F with 1 to 6 fraction digits, trailing blanks.
        {"20250723", "1430", true, 125, 6, 23, 14, 30, 0},
        {"20250723", "08", true, 125, 6, 23, 8, 0, 0},
        {"20250723", "0830  ", true, 125, 6, 23, 8, 30, 0},
        {"20250723", "083015.5", true, 125, 6, 23, 8, 30, 15},
        {"20250723", "083015.123456", true, 125, 6, 23, 8, 30, 15},
        {"20250723", "23595", false},
        {"20250723", "8", false},
        {"20250723", "083", false},
        {"20250723", "0830151", false},
        {"20250723", "083015.", false},
        {"20250723", "083015.1234567", false},
        {"20250723", "083015.12a", false},
        {"20250723", "0830.5", false},
        {"20250723", " 0830", false},
        {"20250723", "08:30:15", false},
        // DICOM DA: exactly eight digits. Read by places, "2025072" would be the 2nd of July.
        {"2025072", "083000", false},
        {"202507239", "083000", false},
        {"20250723x", "083000", false},
        {"20250723", "", false},
        {"20250723", nullptr, false},
        {"", "143005", false},
        {nullptr, "143005", false},
        {"202507", "143005", false},
        {"2025AB23", "143005", false},
        {"20250723", "14XX05", false},
        // Parts that are not plain digits or lie outside their range would shift the date.
        {"2018-03-20", "000000", false},
        {"20180320", "-10000", false},
        {"20180320", " 80000", false},
        {"20181320", "000000", false},
        {"20180300", "000000", false},
        {"20180332", "000000", false},
        {"20180320", "240000", false},
        {"20180320", "006000", false},
        // Only days that exist: leap years by the Gregorian rule, a leap second allowed.
        {"20000229", "000000", true, 100, 1, 29, 0, 0, 0},
        {"20180229", "000000", false},
        {"19000229", "000000", false},
        {"20180431", "000000", false},
        {"20181231", "235960", true, 118, 11, 31, 23, 59, 60},
        {"20180320", "000061", false},
    };
    for (const DateTimeCase& c : cases) {
        // Names the row in every failure message; an absent attribute is shown as "(absent)".
        const std::string label = std::string("date ") + (c.date ? c.date : "(absent)") + ", time " +
                                  (c.time ? c.time : "(absent)");
        // Both attributes are removed first, so a null field really leaves the attribute absent
        // instead of keeping the fixture's value. The lambda holds the row by reference, which
        // holds because Read or ReadError calls it within this iteration.
        auto change = [&c](DcmDataset& d) {
            DcmItem& source = ItemAt(d, DCM_SourceSequence, 0);
            Remove(source, DCM_SourceStrengthReferenceDate);
            Remove(source, DCM_SourceStrengthReferenceTime);
            if (c.date != nullptr) {
                Put(source, DCM_SourceStrengthReferenceDate, c.date);
            }
            if (c.time != nullptr) {
                Put(source, DCM_SourceStrengthReferenceTime, c.time);
            }
        };
        if (!c.valid) {
            // An absent date or time is expected in the text as a pair of empty quotes, so absent
            // and empty inputs give the same "date """ phrase.
            const std::string error = ReadError(change);
            EXPECT_NE(error.find("source number 1"), std::string::npos) << label << ": " << error;
            EXPECT_NE(error.find(std::string("date \"") + (c.date ? c.date : "") + "\""), std::string::npos)
                << label << ": " << error;
            EXPECT_NE(error.find(std::string("time \"") + (c.time ? c.time : "") + "\""), std::string::npos)
                << label << ": " << error;
            continue;
        }
        // Only a valid row reaches this point; the first source's reference date and time are
        // compared field by field.
        const std::tm when = Read(change).sources[0].sourceStrengthReferenceDateTime;
        EXPECT_EQ(when.tm_year, c.year) << label;
        EXPECT_EQ(when.tm_mon, c.month) << label;
        EXPECT_EQ(when.tm_mday, c.day) << label;
        EXPECT_EQ(when.tm_hour, c.hour) << label;
        EXPECT_EQ(when.tm_min, c.minute) << label;
        EXPECT_EQ(when.tm_sec, c.second) << label;
        EXPECT_EQ(when.tm_isdst, -1) << label;
    }
}

// item picks the dataset item that holds the attribute. attributeText and whereText are phrases
// the error must contain, with items counted from 1.
struct RequiredCase {
    const char* name;
    std::function<DcmItem&(DcmDataset&)> item;
    DcmTagKey tag;
    const char* attributeText;
    const char* whereText;
};

// Numbers the dose depends on: absent, empty or not a number fails the read with a text
// that names the attribute, its tag and the item.
TEST_F(RichPlan, MissingRequiredNumberFailsNamingAttributeAndItem)
{
    // The item lambdas use zero-based indices: ControlPoint(d, 0, 1, 2) is reported as
    // "application setup item 1, channel item 2, control point item 3", and dose reference index 4
    // is "dose reference item 5".
    const std::vector<RequiredCase> cases = {
        {"channel total time", [](DcmDataset& d) -> DcmItem& { return Channel(d, 1, 1); }, DCM_ChannelTotalTime,
         "Channel Total Time (300A,0286)", "application setup item 2, channel item 2"},
        {"final cumulative time weight", [](DcmDataset& d) -> DcmItem& { return Channel(d, 0, 1); },
         DCM_FinalCumulativeTimeWeight, "Final Cumulative Time Weight (300A,02C8)",
         "application setup item 1, channel item 2"},
        {"cumulative time weight", [](DcmDataset& d) -> DcmItem& { return ControlPoint(d, 0, 1, 2); },
         DCM_CumulativeTimeWeight, "Cumulative Time Weight (300A,02D6)",
         "application setup item 1, channel item 2, control point item 3"},
        {"control point position", [](DcmDataset& d) -> DcmItem& { return ControlPoint(d, 1, 0, 1); },
         DCM_ControlPoint3DPosition, "Control Point 3D Position (300A,02D4)",
         "application setup item 2, channel item 1, control point item 2"},
        {"dose reference coordinates", [](DcmDataset& d) -> DcmItem& { return ItemAt(d, DCM_DoseReferenceSequence, 4); },
         DCM_DoseReferencePointCoordinates, "Dose Reference Point Coordinates (300A,0018)", "dose reference item 5"},
        {"reference air kerma rate", [](DcmDataset& d) -> DcmItem& { return ItemAt(d, DCM_SourceSequence, 1); },
         DCM_ReferenceAirKermaRate, "Reference Air Kerma Rate (300A,022A)", "source item 2"},
    };
    // Three ways to lose a required number: remove it, write it empty, or write text that is not a
    // number. A null second value leaves the attribute removed.
    const std::vector<std::pair<const char*, const char*>> faults = {
        {"absent", nullptr}, {"empty", ""}, {"not a number", "abc"}};
    for (const RequiredCase& c : cases) {
        for (const auto& fault : faults) {
            const std::string error = ReadError([&](DcmDataset& d) {
                DcmItem& item = c.item(d);
                // Removing first makes the absent case start from no attribute at all, rather than
                // from the fixture's value.
                Remove(item, c.tag);
                if (fault.second != nullptr) {
                    Put(item, c.tag, fault.second);
                }
            });
            const std::string label = std::string(c.name) + ", " + fault.first;
            EXPECT_NE(error.find(c.attributeText), std::string::npos) << label << ": " << error;
            EXPECT_NE(error.find(c.whereText), std::string::npos) << label << ": " << error;
        }
    }
}

TEST_F(RichPlan, TwoOfThreeCoordinatesFail)
{
    // Two values where the attribute needs three: the reader refuses the position of the first
    // control point of the first channel and names that item.
    const std::string error = ReadError([](DcmDataset& d) {
        Put(ControlPoint(d, 0, 0, 0), DCM_ControlPoint3DPosition, "1\\2");
    });
    EXPECT_NE(error.find("Control Point 3D Position (300A,02D4)"), std::string::npos) << error;
    EXPECT_NE(error.find("application setup item 1, channel item 1, control point item 1"), std::string::npos)
        << error;
}

struct MalformedCase {
    const char* name;
    std::function<DcmItem&(DcmDataset&)> item;
    DcmTagKey tag;
    const char* value;
};

// A number is one whole DICOM decimal or integer string with as many values as the attribute
// has; reading its leading number alone gave a plausible wrong value.
TEST_F(RichPlan, MalformedNumberFailsNamingAttributeItemAndText)
{
    // Item pickers shared by the rows below. The strings after them are fixed beginnings of the
    // expected messages, so every row compares the whole error text exactly, including the quoted
    // value and the final period.
    const auto point = [](DcmDataset& d) -> DcmItem& { return ControlPoint(d, 0, 1, 2); };
    const auto channel = [](DcmDataset& d) -> DcmItem& { return Channel(d, 1, 0); };
    const auto source = [](DcmDataset& d) -> DcmItem& { return ItemAt(d, DCM_SourceSequence, 0); };
    const auto reference = [](DcmDataset& d) -> DcmItem& { return ItemAt(d, DCM_DoseReferenceSequence, 4); };
    // Wording shared by every message about the control point reached through point, with its
    // items counted from 1.
    const char* pointWhere = " in application setup item 1, channel item 2, control point item 3 of the RT Plan is not ";
    const std::string position = std::string("Error: Control Point 3D Position (300A,02D4)") + pointWhere +
                                 "3 decimal numbers separated by \"\\\": ";
    const std::string weight = std::string("Error: Cumulative Time Weight (300A,02D6)") + pointWhere + "a decimal number: ";
    const std::string time = "Error: Channel Total Time (300A,0286) in application setup item 2, channel item 1 of the "
                             "RT Plan is not a decimal number: ";
    // Each row pairs a malformed value with its full error text. "2147483648" is one more than the
    // largest 32-bit int, so it fails. "3e0" fails because an integer string takes no exponent,
    // even though its value is whole. "4.5" fails for Number of Pulses because that attribute is
    // an integer.
    const std::vector<std::pair<MalformedCase, std::string>> cases = {
        {{"two points", point, DCM_ControlPoint3DPosition, "10\\-2.5\\3.085.56"},
         position + "\"10\\-2.5\\3.085.56\"."},
        {{"four values", point, DCM_ControlPoint3DPosition, "10\\-2.5\\7\\1"}, position + "\"10\\-2.5\\7\\1\"."},
        {{"an empty third value", point, DCM_ControlPoint3DPosition, "10\\-2.5\\"}, position + "\"10\\-2.5\\\"."},
        {{"a decimal comma", point, DCM_CumulativeTimeWeight, "0,37455603948189"},
         weight + "\"0,37455603948189\"."},
        {{"hexadecimal", point, DCM_CumulativeTimeWeight, "0x10"}, weight + "\"0x10\"."},
        {{"two numbers", point, DCM_CumulativeTimeWeight, "0.5 1"}, weight + "\"0.5 1\"."},
        {{"two values", point, DCM_CumulativeTimeWeight, "0.5\\1"}, weight + "\"0.5\\1\"."},
        {{"a sign alone", point, DCM_CumulativeTimeWeight, "-"}, weight + "\"-\"."},
        {{"a point alone", point, DCM_CumulativeTimeWeight, "."}, weight + "\".\"."},
        {{"two signs", channel, DCM_ChannelTotalTime, "+-30.25"}, time + "\"+-30.25\"."},
        {{"an exponent without digits", channel, DCM_ChannelTotalTime, "30.25e"}, time + "\"30.25e\"."},
        {{"not a number", channel, DCM_ChannelTotalTime, "NaN"}, time + "\"NaN\"."},
        {{"infinity", channel, DCM_ChannelTotalTime, "Inf"}, time + "\"Inf\"."},
        {{"beyond a double", channel, DCM_ChannelTotalTime, "1e999"}, time + "\"1e999\"."},
        {{"a unit", source, DCM_ReferenceAirKermaRate, "40700U"},
         "Error: Reference Air Kerma Rate (300A,022A) in source item 1 of the RT Plan is not a decimal number: "
         "\"40700U\"."},
        {{"a half-life in words", source, DCM_SourceIsotopeHalfLife, "73.83 days"},
         "Error: Source Isotope Half Life (300A,0228) in source item 1 of the RT Plan is not a decimal number: "
         "\"73.83 days\"."},
        {{"a decimal Number of Pulses", channel, DCM_NumberOfPulses, "4.5"},
         "Error: Number of Pulses (300A,028A) in application setup item 2, channel item 1 of the RT Plan is not an "
         "integer: \"4.5\"."},
        {{"an integer with an exponent", channel, DCM_ChannelNumber, "3e0"},
         "Error: Channel Number (300A,0282) in application setup item 2, channel item 1 of the RT Plan is not an "
         "integer: \"3e0\"."},
        {{"an integer beyond 32 bits", point, DCM_ControlPointIndex, "2147483648"},
         "Error: Control Point Index (300A,0112) in application setup item 1, channel item 2, control point item 3 "
         "of the RT Plan is not an integer: \"2147483648\"."},
        {{"point coordinates with a comma", reference, DCM_DoseReferencePointCoordinates, "-1,5\\2\\-3"},
         "Error: Dose Reference Point Coordinates (300A,0018) in dose reference item 5 of the RT Plan is not 3 "
         "decimal numbers separated by \"\\\": \"-1,5\\2\\-3\"."},
        {{"a planned dose with a comma", reference, DCM_TargetPrescriptionDose, "6,3"},
         "Error: Target Prescription Dose (300A,0026) in dose reference item 5 of the RT Plan is not a decimal "
         "number: \"6,3\"."},
        {{"a coefficient with two points", [](DcmDataset& d) -> DcmItem& {
              // Index 1 is the second coefficient item under control point item 4, so the message
              // names "brachy referenced dose reference item 2".
              return ItemAt(ControlPoint(d, 0, 0, 3), DCM_BrachyReferencedDoseReferenceSequence, 1);
          },
          DCM_CumulativeDoseReferenceCoefficient, "0.5.1"},
         "Error: Cumulative Dose Reference Coefficient (300A,010C) in application setup item 1, channel item 1, "
         "control point item 4, brachy referenced dose reference item 2 of the RT Plan is not a decimal number: "
         "\"0.5.1\"."},
        {{"a setup dose with a comma", [](DcmDataset& d) -> DcmItem& {
              // The second referenced setup of the first fraction group carries the 3.5 dose that
              // "3,5" replaces here.
              return ItemAt(ItemAt(d, DCM_FractionGroupSequence, 0), DCM_ReferencedBrachyApplicationSetupSequence, 1);
          },
          DCM_BrachyApplicationSetupDose, "3,5"},
         "Error: Brachy Application Setup Dose (300A,00A4) in fraction group item 1, referenced brachy application "
         "setup item 2 of the RT Plan is not a decimal number: \"3,5\"."},
        {{"a total reference air kerma with a comma", [](DcmDataset& d) -> DcmItem& {
              return ItemAt(d, DCM_ApplicationSetupSequence, 1);
          },
          DCM_TotalReferenceAirKerma, "511,576388888889"},
         "Error: Total Reference Air Kerma (300A,0250) in application setup item 2 of the RT Plan is not a decimal "
         "number: \"511,576388888889\"."},
    };
    for (const auto& [c, text] : cases) {
        // [&c = c] is needed because a structured binding cannot be captured by name before C++20.
        // The reference lets the lambda use the row's std::function without copying it.
        EXPECT_EQ(ReadError([&c = c](DcmDataset& d) { Put(c.item(d), c.tag, c.value); }), text) << c.name;
    }
}

// Every form that DICOM allows reads as its value, blanks and length aside.
TEST_F(RichPlan, WholeNumbersInEveryDicomForm)
{
    // Decimal forms the reader must accept, each compared exactly: surrounding blanks, a leading
    // sign, no digits before or after the point, leading zeros, exponents, and more digits than a
    // double holds, which rounds to 2.5.
    const std::vector<std::pair<const char*, double>> decimals = {
        {" 2.5 ", 2.5}, {"+2.5", 2.5}, {"-.5", -0.5}, {"5.", 5.0}, {"0025", 25.0}, {"1e1", 10.0},
        {"2.5E-1", 0.25}, {"-2.5e+1", -25.0}, {"2.50000000000000000001", 2.5}};
    for (const auto& [text, value] : decimals) {
        const kyros::BrachyPlan plan =
            Read([&text = text](DcmDataset& d) { Put(ControlPoint(d, 0, 1, 2), DCM_ControlPointRelativePosition, text); });
        EXPECT_EQ(plan.applicators[0].channels[1].controlPoints[2].controlPointRelativePosition, value) << text;
    }
    // -2147483647 - 1 is written this way because the literal 2147483648 does not fit in int, so
    // writing -2147483648 would negate a wider type.
    const std::vector<std::pair<const char*, int>> integers = {
        {" 7 ", 7}, {"+7", 7}, {"-7", -7}, {"007", 7}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
    for (const auto& [text, value] : integers) {
        const kyros::BrachyPlan plan =
            Read([&text = text](DcmDataset& d) { Put(ControlPoint(d, 0, 1, 2), DCM_ControlPointIndex, text); });
        EXPECT_EQ(plan.applicators[0].channels[1].controlPoints[2].controlPointIndex, value) << text;
    }
    const kyros::BrachyPlan plan = Read([](DcmDataset& d) {
        // Blanks around each backslash-separated value are allowed, and each value may take any of
        // the decimal forms above.
        Put(ControlPoint(d, 0, 1, 2), DCM_ControlPoint3DPosition, " 10 \\ -2.5e0\\+7. ");
    });
    const kyros::Vec3<double> position = plan.applicators[0].channels[1].controlPoints[2].position;
    EXPECT_EQ(position.x, 10.0);
    EXPECT_EQ(position.y, -2.5);
    EXPECT_EQ(position.z, 7.0);
}

// Setups and channels are found by number: a setup given twice doubled both the calculated and
// the planned dose.
TEST_F(RichPlan, RepeatedSetupOrChannelNumberFails)
{
    // Giving setup item 2 the number 1 must fail, naming both items; the message is compared
    // whole.
    EXPECT_EQ(ReadError([](DcmDataset& d) {
                  Put(ItemAt(d, DCM_ApplicationSetupSequence, 1), DCM_ApplicationSetupNumber, "1");
              }),
              "Error: Application Setup Number (300A,0234) 1 is given to more than one application setup "
              "(application setup item 1 and application setup item 2) of the RT Plan; each application setup "
              "needs a number of its own.");
    // Setup 2's second channel takes the number 3, which its first channel already has, so the
    // read fails naming both channel items of that setup.
    EXPECT_EQ(ReadError([](DcmDataset& d) { Put(Channel(d, 1, 1), DCM_ChannelNumber, "3"); }),
              "Error: Channel Number (300A,0282) 3 is given to more than one channel (channel item 1 and channel "
              "item 2) of application setup item 2 of the RT Plan; each channel needs a number of its own.");
    // Channel numbers count within their setup.
    const kyros::BrachyPlan plan = Read([](DcmDataset& d) { Put(Channel(d, 1, 0), DCM_ChannelNumber, "1"); });
    // Setup 1 also has a channel numbered 1, and the read still succeeds.
    EXPECT_EQ(plan.applicators[1].channels[0].channelNumber, 1);
}

// Total Reference Air Kerma against the channels' Reference Air Kerma Rate x Channel Total Time
// / 3600 s: setup 2 has 40700 U for 30.25 s and 15 s.
TEST_F(RichPlan, TotalReferenceAirKermaMatchesTheChannels)
{
    // With 40700 U, 30.25 s gives 341.993 and 15 s gives 169.583, for a sum of 511.576. The
    // messages at the end of this test quote that sum.
    const double kerma3 = 40700.0 * 30.25 / 3600.0;
    const double kerma4 = 40700.0 * 15.0 / 3600.0;
    // Source 1 decays from 2024-02-29 14:30:05 to the plan's 2024-03-01 10:15:00: 71095 s.
    const double decay = std::pow(0.5, 71095.0 / 86400.0 / 73.83);
    // Formats a total with 15 significant digits, so the string written to the file keeps the
    // small ratios that the 0.09 % and 0.11 % rows depend on.
    const auto number = [](double value) {
        std::ostringstream text;
        text.precision(15);
        text << value;
        return text.str();
    };
    // A positive total is written with number, a negative one removes the attribute, and 0 keeps
    // whatever the file or the row's own change puts there.
    struct Case {
        const char* name;
        double total;  // 0: as written
        std::function<void(DcmDataset&)> change;
        const char* error;  // the beginning of the error text; nullptr: the plan reads
    };
    const char* refused = "Error: the Total Reference Air Kerma (300A,0250) of application setup item 2 is ";
    // Returns a change that sets Number of Pulses on setup 2's two channels: three goes to the
    // first channel, numbered 3, and four to the second, numbered 4.
    const auto pulses = [](const char* three, const char* four) {
        return [=](DcmDataset& d) {
            Put(Channel(d, 1, 0), DCM_NumberOfPulses, three);
            Put(Channel(d, 1, 1), DCM_NumberOfPulses, four);
        };
    };
    // Together the rows show the rule: the total must lie within a tolerance between 0.09 % and
    // 0.11 % of one of three sums. These are the plain channel sum, that sum decayed to the RT
    // Plan Date and Time, or the sum with each channel's time multiplied by its own Number of
    // Pulses. "43 pulses written, one counted" passes with the plain sum, and "pulses of the other
    // channel" fails because the pulses are paired by channel.
    const std::vector<Case> cases = {
        {"as written", 0.0, {}, nullptr},
        {"0.09 % above", (kerma3 + kerma4) * 1.0009, {}, nullptr},
        {"0.11 % above", (kerma3 + kerma4) * 1.0011, {}, refused},
        {"1 % below", (kerma3 + kerma4) * 0.99, {}, refused},
        {"a channel removed", 0.0,
         [](DcmDataset& d) {
             DcmSequenceOfItems* channels = nullptr;
             ItemAt(d, DCM_ApplicationSetupSequence, 1).findAndGetSequence(DCM_ChannelSequence, channels);
             // The removed item is returned to the caller, hence the delete. Channel item 2
             // (channel 4) is dropped, and the remaining 341.993 no longer matches the total.
             delete channels->remove(1UL);
         },
         refused},
        {"a channel time changed", 0.0, [](DcmDataset& d) { Put(Channel(d, 1, 1), DCM_ChannelTotalTime, "16"); },
         refused},
        {"decayed to the plan's date", (kerma3 + kerma4) * decay, {}, nullptr},
        {"decayed, without RT Plan Time", (kerma3 + kerma4) * decay,
         [](DcmDataset& d) { Remove(d, DCM_RTPlanTime); }, refused},
        {"decayed, with an RT Plan Date that does not exist", (kerma3 + kerma4) * decay,
         [](DcmDataset& d) { Put(d, DCM_RTPlanDate, "20230229"); }, refused},
        // The plan's date and time are read as the source's are.
        {"decayed, with an RT Plan Time HHMM", (kerma3 + kerma4) * decay,
         [](DcmDataset& d) { Put(d, DCM_RTPlanTime, "1015"); }, nullptr},
        {"decayed, with a seven-digit RT Plan Date", (kerma3 + kerma4) * decay,
         [](DcmDataset& d) { Put(d, DCM_RTPlanDate, "2024031"); }, refused},
        {"43 pulses", (kerma3 + kerma4) * 43, pulses("43", "43"), nullptr},
        {"43 pulses, decayed", (kerma3 + kerma4) * 43 * decay, pulses("43", "43"), nullptr},
        {"43 pulses written, one counted", 0.0, pulses("43", "43"), nullptr},
        {"43 times without pulses", (kerma3 + kerma4) * 43, {}, refused},
        {"pulses of each channel", kerma3 * 2 + kerma4 * 3, pulses("2", "3"), nullptr},
        {"pulses of the other channel", kerma3 * 3 + kerma4 * 2, pulses("2", "3"), refused},
        {"no time in the channels", 100.0,
         [](DcmDataset& d) {
             // With no time in either channel the sum is 0, and a written total of 100 cannot
             // match it.
             Put(Channel(d, 1, 0), DCM_ChannelTotalTime, "0");
             Put(Channel(d, 1, 1), DCM_ChannelTotalTime, "0");
         },
         refused},
        {"a source that does not exist", 0.0, [](DcmDataset& d) { Put(Channel(d, 1, 1), DCM_ReferencedSourceNumber, "9"); },
         "Error: Referenced Source Number (300C,000E) 9 of application setup item 2, channel item 2 names no source "
         "of the RT Plan, so the Total Reference Air Kerma (300A,0250) of application setup item 2 cannot be checked."},
        {"two sources of one number", 0.0,
         [](DcmDataset& d) { Put(ItemAt(d, DCM_SourceSequence, 1), DCM_SourceNumber, "1"); },
         "Error: Referenced Source Number (300C,000E) 1 of application setup item 1, channel item 1 names source "
         "item 1 and source item 2 of the RT Plan"},
        // Without the total nothing would tell a lost or repeated channel: a setup with time needs it.
        {"no total", -1.0, {},
         "Error: Total Reference Air Kerma (300A,0250) is absent or empty in application setup item 2 of the RT "
         "Plan, but its channels carry time: without it no check tells whether a channel is missing or repeated."},
        {"no total, a channel removed", -1.0,
         [](DcmDataset& d) {
             DcmSequenceOfItems* channels = nullptr;
             ItemAt(d, DCM_ApplicationSetupSequence, 1).findAndGetSequence(DCM_ChannelSequence, channels);
             delete channels->remove(1UL);
         },
         "Error: Total Reference Air Kerma (300A,0250) is absent or empty in application setup item 2 of the RT Plan"},
        {"an empty total", 0.0,
         [](DcmDataset& d) { Put(ItemAt(d, DCM_ApplicationSetupSequence, 1), DCM_TotalReferenceAirKerma, ""); },
         "Error: Total Reference Air Kerma (300A,0250) is absent or empty in application setup item 2 of the RT Plan"},
        {"a total of 0, a channel removed", 0.0,
         [](DcmDataset& d) {
             // A total of 0 counts as no usable total once the remaining channel carries time.
             Put(ItemAt(d, DCM_ApplicationSetupSequence, 1), DCM_TotalReferenceAirKerma, "0");
             DcmSequenceOfItems* channels = nullptr;
             ItemAt(d, DCM_ApplicationSetupSequence, 1).findAndGetSequence(DCM_ChannelSequence, channels);
             delete channels->remove(1UL);
         },
         "Error: Total Reference Air Kerma (300A,0250) of application setup item 2 of the RT Plan is 0 \xC2\xB5Gy at "
         "1 m, but its channels carry time: without it no check tells whether a channel is missing or repeated."},
        {"a negative total", 0.0,
         [](DcmDataset& d) { Put(ItemAt(d, DCM_ApplicationSetupSequence, 1), DCM_TotalReferenceAirKerma, "-511.58"); },
         "Error: Total Reference Air Kerma (300A,0250) of application setup item 2 of the RT Plan is -511.58 "},
        {"no total and no time in the channels", -1.0,
         [](DcmDataset& d) {
             // With no channel time there is nothing to check, so a missing total is accepted.
             Put(Channel(d, 1, 0), DCM_ChannelTotalTime, "0");
             Put(Channel(d, 1, 1), DCM_ChannelTotalTime, "0");
         },
         nullptr},
        {"a total of 0 and no time in the channels", 0.0,
         [](DcmDataset& d) {
             // A written total of 0 matches channels that carry no time, so the plan reads.
             Put(ItemAt(d, DCM_ApplicationSetupSequence, 1), DCM_TotalReferenceAirKerma, "0");
             Put(Channel(d, 1, 0), DCM_ChannelTotalTime, "0");
             Put(Channel(d, 1, 1), DCM_ChannelTotalTime, "0");
         },
         nullptr},
    };
    for (const Case& c : cases) {
        // The total is applied before the row's own change, so rows that write an empty, 0 or
        // negative total themselves, with c.total 0, decide the final value.
        const auto change = [&c, &number](DcmDataset& d) {
            DcmItem& setup = ItemAt(d, DCM_ApplicationSetupSequence, 1);
            if (c.total > 0.0) {
                Put(setup, DCM_TotalReferenceAirKerma, number(c.total));
            } else if (c.total < 0.0) {
                Remove(setup, DCM_TotalReferenceAirKerma);
            }
            if (c.change) {
                c.change(d);
            }
        };
        if (c.error == nullptr) {
            EXPECT_NO_THROW(Read(change)) << c.name;
            continue;
        }
        const std::string error = ReadError(change);
        // rfind starting at position 0 can only match at the start, so this asserts that the error
        // begins with the row's text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    }
    // The text gives the total found and the one the channels give.
    EXPECT_EQ(ReadError([](DcmDataset& d) {
                  // 500 against 511.576 is -2.26 %, and against the decayed 507.64 it is -1.50 %.
                  // Both are outside the tolerance, so the message gives both sums with their
                  // differences.
                  Put(ItemAt(d, DCM_ApplicationSetupSequence, 1), DCM_TotalReferenceAirKerma, "500");
              }),
              "Error: the Total Reference Air Kerma (300A,0250) of application setup item 2 is 500 \xC2\xB5Gy at 1 m, "
              "but its channels give 511.576 \xC2\xB5Gy at 1 m (the total differs by -2.26 %) (Reference Air Kerma "
              "Rate (300A,022A) times Channel Total Time (300A,0286) over 3600 s, summed over the channels; 507.64 "
              "\xC2\xB5Gy at 1 m (the total differs by -1.50 %) decayed to the RT Plan Date and Time): a channel is "
              "missing, repeated or has another time.");
    // With pulses, each sum compared is given with its difference.
    EXPECT_EQ(ReadError([](DcmDataset& d) {
                  // Without RT Plan Date no decayed sum is offered. With two pulses per channel
                  // the pulsed sum is 1023.15: 1000 differs from it by -2.26 % and from the plain
                  // sum by +95.47 %.
                  DcmItem& setup = ItemAt(d, DCM_ApplicationSetupSequence, 1);
                  Put(setup, DCM_TotalReferenceAirKerma, "1000");
                  Put(Channel(d, 1, 0), DCM_NumberOfPulses, "2");
                  Put(Channel(d, 1, 1), DCM_NumberOfPulses, "2");
                  Remove(d, DCM_RTPlanDate);
              }),
              "Error: the Total Reference Air Kerma (300A,0250) of application setup item 2 is 1000 \xC2\xB5Gy at 1 m, "
              "but its channels give 511.576 \xC2\xB5Gy at 1 m (the total differs by +95.47 %) (Reference Air Kerma "
              "Rate (300A,022A) times Channel Total Time (300A,0286) over 3600 s, summed over the channels; 1023.15 "
              "\xC2\xB5Gy at 1 m (the total differs by -2.26 %) times the Number of Pulses (300A,028A)): a channel "
              "is missing, repeated or has another time.");
}

// Source Movement Type (300A,0288) tells dwells from a moving source: only its defined terms
// are read; a misspelt one, or none, would spread a dwell's time along its segment.
TEST_F(RichPlan, SourceMovementTypeIsOneOfItsDefinedTerms)
{
    // The message expected when the attribute is absent, empty or blank-only; it lists all four
    // defined terms.
    const std::string noType = "Error: Source Movement Type (300A,0288) in application setup item 2, channel item 2 "
                               "of the RT Plan is absent or empty, not one of the defined terms STEPWISE, FIXED, "
                               "OSCILLATING and UNIDIRECTIONAL.";
    struct Case {
        const char* type;  // nullptr: the attribute removed
        std::string error;  // "": the plan reads with the type as written
    };
    // Leading or trailing blanks still match a defined term. Lower case, an inner blank, a
    // misspelling or another word does not, and blanks alone count as empty.
    const std::vector<Case> cases = {
        {"STEPWISE", ""},
        {"FIXED", ""},
        {"OSCILLATING", ""},
        {"UNIDIRECTIONAL", ""},
        {"STEPWISE ", ""},
        {" FIXED", ""},
        {nullptr, noType},
        {"", noType},
        {"    ", noType},
        {"STEPWISF", "Error: Source Movement Type (300A,0288) in application setup item 2, channel item 2 of the RT "
                     "Plan is \"STEPWISF\", not one of the defined terms STEPWISE, FIXED, OSCILLATING and "
                     "UNIDIRECTIONAL."},
        {"stepwise", "Error: Source Movement Type (300A,0288) in application setup item 2, channel item 2 of the RT "
                     "Plan is \"stepwise\", not one of the defined terms"},
        {"STEP WISE", "Error: Source Movement Type (300A,0288) in application setup item 2, channel item 2 of the RT "
                      "Plan is \"STEP WISE\""},
        {"MOVING", "Error: Source Movement Type (300A,0288) in application setup item 2, channel item 2 of the RT "
                   "Plan is \"MOVING\""},
    };
    for (const Case& c : cases) {
        // Failure label that shows the written value in quotes, or "absent".
        const std::string name = c.type == nullptr ? "absent" : std::string("\"") + c.type + "\"";
        const auto change = [&c](DcmDataset& d) {
            if (c.type == nullptr) {
                Remove(Channel(d, 1, 1), DCM_SourceMovementType);
            } else {
                Put(Channel(d, 1, 1), DCM_SourceMovementType, c.type);
            }
        };
        if (c.error.empty()) {
            kyros::BrachyPlan plan;
            // The plan is assigned inside ASSERT_NO_THROW, so a throw ends the test before plan is
            // used.
            ASSERT_NO_THROW(plan = Read(change)) << name;
            // Both sides are trimmed, so this does not fix whether the reader keeps the blanks of
            // "STEPWISE " or " FIXED".
            EXPECT_EQ(kyros::Trimmed(plan.applicators[1].channels[1].sourceMovementType), kyros::Trimmed(c.type))
                << name;
            continue;
        }
        const std::string error = ReadError(change);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << name << ": " << error;
    }
}

// Other absent numbers read as 0, never as a value of another attribute or item.
TEST_F(RichPlan, OtherAbsentNumbersReadAsZero)
{
    // Removes or empties one number of nearly every kind in a single dataset. Each check below
    // expects 0 for the lost value, while the untouched values of the same items are still read.
    const kyros::BrachyPlan plan = Read([](DcmDataset& d) {
        DcmItem& group = ItemAt(d, DCM_FractionGroupSequence, 1);
        Remove(group, DCM_FractionGroupNumber);
        Remove(group, DCM_NumberOfFractionsPlanned);
        DcmItem& setupDose = ItemAt(ItemAt(d, DCM_FractionGroupSequence, 0), DCM_ReferencedBrachyApplicationSetupSequence, 1);
        Remove(setupDose, DCM_BrachyApplicationSetupDose);
        // An empty string must read like an absent number.
        Put(setupDose, DCM_ReferencedBrachyApplicationSetupNumber, "");
        Remove(ItemAt(d, DCM_DoseReferenceSequence, 1), DCM_DoseReferenceNumber);
        DcmItem& source = ItemAt(d, DCM_SourceSequence, 1);
        Remove(source, DCM_SourceNumber);
        // Channel 2 names source 2, which has lost its number: setup 1's kerma cannot be checked,
        // and a setup without time may go without it.
        Remove(ItemAt(d, DCM_ApplicationSetupSequence, 0), DCM_TotalReferenceAirKerma);
        // Setting every channel time of setup 1 to 0 lets it go without its removed total; setup 2
        // is treated the same way below with an empty total.
        Put(Channel(d, 0, 0), DCM_ChannelTotalTime, "0");
        Put(Channel(d, 0, 1), DCM_ChannelTotalTime, "0");
        Remove(source, DCM_SourceIsotopeHalfLife);
        DcmItem& setup = ItemAt(d, DCM_ApplicationSetupSequence, 1);
        Remove(setup, DCM_ApplicationSetupNumber);
        Put(setup, DCM_TotalReferenceAirKerma, "");
        Put(Channel(d, 1, 0), DCM_ChannelTotalTime, "0");
        DcmItem& channel = Channel(d, 1, 1);
        Put(channel, DCM_ChannelTotalTime, "0");
        Remove(channel, DCM_ChannelNumber);
        Remove(channel, DCM_ReferencedSourceNumber);
        DcmItem& point = ControlPoint(d, 1, 1, 1);
        Remove(point, DCM_ControlPointIndex);
        Remove(point, DCM_ControlPointRelativePosition);
    });
    EXPECT_EQ(plan.fractionGroups[1].fractionGroupNumber, 0);
    EXPECT_EQ(plan.fractionGroups[1].numberOfFractionsPlanned, 0);
    // The lost dose reads as 0.0 but keeps its place, so doses and setup numbers stay paired by
    // position.
    EXPECT_EQ(plan.fractionGroups[0].brachyApplicationSetupDoses, (std::vector<double>{7.0, 0.0}));
    EXPECT_EQ(plan.fractionGroups[0].referencedBrachyApplicationSetupNumbers, (std::vector<int>{1, 0}));
    EXPECT_EQ(plan.referenceDosePoints[0].doseReferenceNumber, 0);
    EXPECT_EQ(plan.sources[1].sourceNumber, 0);
    EXPECT_DOUBLE_EQ(plan.sources[1].sourceIsotopeHalfLife, 0.0);
    EXPECT_EQ(plan.applicators[1].applicationSetupNumber, 0);
    EXPECT_DOUBLE_EQ(plan.applicators[1].totalReferenceAirKerma, 0.0);
    const kyros::BrachyChannel& channel = plan.applicators[1].channels[1];
    EXPECT_EQ(channel.channelNumber, 0);
    EXPECT_EQ(channel.referencedSourceNumber, 0);
    EXPECT_EQ(channel.controlPoints[1].controlPointIndex, 0);
    EXPECT_DOUBLE_EQ(channel.controlPoints[1].controlPointRelativePosition, 0.0);
    // Control point item 1 keeps its own index, which is 0, so this check cannot tell a read value
    // from a default.
    EXPECT_EQ(channel.controlPoints[0].controlPointIndex, 0);  // its own value, read as written
}

// A point without Target Prescription Dose takes the planned dose from the coefficients of
// every channel; whatever the sum lacks leaves the dose unknown, never partial.
TEST_F(RichPlan, PlannedDoseFromCoefficientsOrUnknown)
{
    struct Case {
        const char* name;
        std::function<void(DcmDataset&)> change;
        double expectedGy;  // NaN: unknown
    };
    // NaN marks an unknown dose. It is checked with std::isnan because NaN never compares equal,
    // not even to itself.
    const double unknown = std::nan("");
    // The coefficients belong to dose reference item 5. A channel without coefficients, a
    // coefficient on an earlier control point only, a setup without dose or missing from the first
    // fraction group, a setup or point without number, or a coefficient listed twice each leave
    // the dose NaN instead of a partial sum. A Target Prescription Dose that is present and not
    // empty takes precedence over the sum.
    const std::vector<Case> cases = {
        {"as written", {}, fixture::kRichPlanDerivedDoseGy},
        {"a Target Prescription Dose wins",
         [](DcmDataset& d) { Put(ItemAt(d, DCM_DoseReferenceSequence, 4), DCM_TargetPrescriptionDose, "4.25"); }, 4.25},
        {"an empty Target Prescription Dose does not count",
         [](DcmDataset& d) { Put(ItemAt(d, DCM_DoseReferenceSequence, 4), DCM_TargetPrescriptionDose, ""); },
         fixture::kRichPlanDerivedDoseGy},
        {"one channel without coefficients",
         [](DcmDataset& d) { Remove(ControlPoint(d, 1, 1, 1), DCM_BrachyReferencedDoseReferenceSequence); }, unknown},
        {"a coefficient on an earlier control point only",
         [](DcmDataset& d) {
             Remove(ControlPoint(d, 1, 0, 1), DCM_BrachyReferencedDoseReferenceSequence);
             // With the coefficient moved from control point item 2 to item 1 of that channel, the
             // test expects the dose to become unknown.
             fixture::AddCoefficient(ControlPoint(d, 1, 0, 0), "5", "0.2");
         },
         unknown},
        {"a setup without dose in the first fraction group",
         [](DcmDataset& d) {
             Remove(ItemAt(ItemAt(d, DCM_FractionGroupSequence, 0), DCM_ReferencedBrachyApplicationSetupSequence, 1),
                    DCM_BrachyApplicationSetupDose);
         },
         unknown},
        {"a setup missing from the first fraction group",
         [](DcmDataset& d) {
             Put(ItemAt(ItemAt(d, DCM_FractionGroupSequence, 0), DCM_ReferencedBrachyApplicationSetupSequence, 1),
                 DCM_ReferencedBrachyApplicationSetupNumber, "9");
         },
         unknown},
        {"an application setup without number",
         [](DcmDataset& d) { Remove(ItemAt(d, DCM_ApplicationSetupSequence, 0), DCM_ApplicationSetupNumber); }, unknown},
        {"no fraction group", [](DcmDataset& d) { Remove(d, DCM_FractionGroupSequence); }, unknown},
        {"no application setup", [](DcmDataset& d) { Remove(d, DCM_ApplicationSetupSequence); }, unknown},
        {"the point has no Dose Reference Number",
         [](DcmDataset& d) { Remove(ItemAt(d, DCM_DoseReferenceSequence, 4), DCM_DoseReferenceNumber); }, unknown},
        {"a coefficient listed twice",
         [](DcmDataset& d) { fixture::AddCoefficient(ControlPoint(d, 1, 1, 1), "5", "0.3"); }, unknown},
    };
    for (const Case& c : cases) {
        const kyros::BrachyPlan plan = Read(c.change);
        ASSERT_EQ(plan.referenceDosePoints.size(), 2u) << c.name;
        const double dose = plan.referenceDosePoints[1].targetPrescriptionDose;
        if (std::isnan(c.expectedGy)) {
            EXPECT_TRUE(std::isnan(dose)) << c.name << ": " << dose;
        } else {
            EXPECT_NEAR(dose, c.expectedGy, 1e-12) << c.name;
        }
        // Point 2 has its own Target Prescription Dose, so no change to the coefficients touches
        // it.
        EXPECT_DOUBLE_EQ(plan.referenceDosePoints[0].targetPrescriptionDose, 6.5) << c.name;
    }
}

// Points and coefficients find their dose reference by number: a number given twice fails
// the read, naming it and both items, whatever the items' structure types.
TEST_F(RichPlan, DuplicatedDoseReferenceNumberFails)
{
    struct Case {
        const char* name;
        int item;          // the dose reference item given another's number
        const char* number;
        const char* itemsText;
    };
    // The item index is zero-based: index 4 (item 5) takes number 2, which item 2 already holds.
    // The other rows clash with an item that is not a point, or between two items without
    // coordinates.
    const std::vector<Case> cases = {
        {"two coordinate points", 4, "2", "(dose reference item 2 and dose reference item 5)"},
        {"a point and a site", 1, "1", "(dose reference item 1 and dose reference item 2)"},
        {"two items without coordinates", 5, "3", "(dose reference item 3 and dose reference item 6)"},
    };
    for (const Case& c : cases) {
        const std::string error = ReadError([&](DcmDataset& d) {
            Put(ItemAt(d, DCM_DoseReferenceSequence, c.item), DCM_DoseReferenceNumber, c.number);
        });
        const std::string start =
            std::string("Error: Dose Reference Number (300A,0012) ") + c.number + " is given to more than one";
        EXPECT_EQ(error.rfind(start, 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.itemsText), std::string::npos) << c.name << ": " << error;
    }
    // Items without a number cannot clash.
    const kyros::BrachyPlan plan = Read([](DcmDataset& d) {
        // Items 1 and 3 lose their numbers; with no number they cannot clash with anything, and
        // the read still gives two points.
        Remove(ItemAt(d, DCM_DoseReferenceSequence, 0), DCM_DoseReferenceNumber);
        Remove(ItemAt(d, DCM_DoseReferenceSequence, 2), DCM_DoseReferenceNumber);
    });
    EXPECT_EQ(plan.referenceDosePoints.size(), 2u);
}

TEST_F(RichPlan, ChannelLengthWhenGiven)
{
    const kyros::BrachyPlan plan = Read([](DcmDataset& d) {
        Put(Channel(d, 0, 0), DCM_ChannelLength, "1234.5");
        Put(Channel(d, 1, 0), DCM_ChannelLength, "");
    });
    // A written length is read as given, while an absent one and an empty one both read as 0.0.
    EXPECT_DOUBLE_EQ(plan.applicators[0].channels[0].channelLength, 1234.5);
    EXPECT_EQ(plan.applicators[0].channels[1].channelLength, 0.0);  // absent
    EXPECT_EQ(plan.applicators[1].channels[0].channelLength, 0.0);  // empty
    // A length that is not a number is damage, not an absent length.
    EXPECT_EQ(ReadError([](DcmDataset& d) { Put(Channel(d, 1, 1), DCM_ChannelLength, "abc"); }),
              "Error: Channel Length (300A,0284) in application setup item 2, channel item 2 of the RT Plan is not "
              "a decimal number: \"abc\".");
}

TEST_F(RichPlan, MissingSequencesGiveEmptyLists)
{
    // Removing whole sequences gives empty lists instead of errors, down to a single channel's
    // control points and a whole setup's channels. The two setups themselves remain.
    const kyros::BrachyPlan plan = Read([](DcmDataset& d) {
        Remove(d, DCM_FractionGroupSequence);
        Remove(d, DCM_DoseReferenceSequence);
        Remove(d, DCM_SourceSequence);
        Remove(Channel(d, 0, 0), DCM_BrachyControlPointSequence);
        Remove(ItemAt(d, DCM_ApplicationSetupSequence, 1), DCM_ChannelSequence);
    });
    EXPECT_TRUE(plan.fractionGroups.empty());
    EXPECT_TRUE(plan.referenceDosePoints.empty());
    EXPECT_TRUE(plan.sources.empty());
    ASSERT_EQ(plan.applicators.size(), 2u);
    EXPECT_TRUE(plan.applicators[0].channels[0].controlPoints.empty());
    EXPECT_TRUE(plan.applicators[1].channels.empty());
}

// Real exports lack type 2 attributes; the read succeeds without the toolkit's warnings.
TEST_F(RichPlan, HarmlessDeviationsPrintNothing)
{
    // A Study Date with dashes, a missing Study Instance UID, RT Plan Date and isotope name must
    // neither stop the read nor print anything.
    const std::string path = Write([](DcmDataset& d) {
        Remove(d, DCM_StudyInstanceUID);
        Remove(d, DCM_RTPlanDate);
        Put(d, DCM_StudyDate, "2024-03-01");
        Remove(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceIsotopeName);
    });
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // The read runs between the start of capturing and the GetCaptured calls, so any text the
    // toolkit writes to either stream ends up in out or err.
    const kyros::BrachyPlan plan = kyros::DcmtkReadBrachyPlan(path);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "");
    // The missing isotope name reads as an empty string.
    EXPECT_EQ(plan.sources[0].sourceIsotopeName, "");
}

TEST_F(RichPlan, FilesThatAreNoRtPlanFail)
{
    // A text file, an empty file and a CT image cover data that is not DICOM at all, an empty file
    // and a DICOM file of another kind.
    fixture::WriteText(folder.File("notes.txt"), "Plan notes\nnot a DICOM file\n");
    fixture::WriteText(folder.File("empty.dcm"), "");
    DcmDataset image;
    fixture::FillCtImage(image);
    fixture::WriteDicom(image, folder.File("ct.dcm"));

    // A file that is not DICOM at all is named so, with the reason in plain words; any other
    // failure keeps the toolkit's condition text after the prefix.
    const std::string notDicom = " is not a DICOM file: ";
    // A missing file and the folder path itself both fail inside the toolkit, so for them only the
    // generic prefix is fixed and some text must follow it.
    const struct {
        std::string path;
        std::string prefix;
        std::string reason;  // empty: the toolkit's text, whatever it is
    } cases[] = {
        {folder.File("notes.txt"), "Error: \"" + folder.File("notes.txt") + "\"" + notDicom,
         "it has no DICOM file header, and its content does not read as DICOM data"},
        {folder.File("empty.dcm"), "Error: \"" + folder.File("empty.dcm") + "\"" + notDicom, "the file is empty"},
        {folder.File("missing.dcm"), "Error: file is not DICOM or could not be read. DCMTK Error: ", ""},
        {folder.path, "Error: file is not DICOM or could not be read. DCMTK Error: ", ""},
    };
    for (const auto& c : cases) {
        try {
            kyros::DcmtkReadBrachyPlan(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const std::runtime_error& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << c.path << ": " << text;
            // A message that stops right after the prefix would hide the reason, so something must
            // follow it.
            EXPECT_GT(text.size(), c.prefix.size()) << c.path << ": the reason is missing";
            if (!c.reason.empty()) {
                EXPECT_EQ(text.substr(c.prefix.size()), c.reason);
            }
        }
    }
}

// A DICOM file of another kind is refused with its path and what it is, before the toolkit's
// own "Invalid Value" could hide that; a plan that gives no SOP Class but the Modality RTPLAN
// is still read.
TEST_F(RichPlan, DicomFilesOfAnotherKindAreRefusedAsNoRtPlan)
{
    DcmDataset structureSet;
    fixture::FillStructureSet(structureSet);
    fixture::WriteDicom(structureSet, folder.File("RS.dcm"));
    DcmDataset image;
    fixture::FillCtImage(image);
    fixture::WriteDicom(image, folder.File("ct.dcm"));
    DcmDataset unknownClass;
    fixture::FillStructureSet(unknownClass);
    // An unknown SOP Class UID with no Modality is named by its UID alone.
    Put(unknownClass, DCM_SOPClassUID, "1.2.3.4");
    Remove(unknownClass, DCM_Modality);
    fixture::WriteDicom(unknownClass, folder.File("unknown.dcm"));
    DcmDataset modalityOnly;
    fixture::FillStructureSet(modalityOnly);
    // Without SOP Class UID the message gives only the Modality.
    Remove(modalityOnly, DCM_SOPClassUID);
    fixture::WriteDicom(modalityOnly, folder.File("modality.dcm"));

    const struct {
        std::string path;
        std::string what;
    } cases[] = {
        {folder.File("RS.dcm"), "SOP Class RTStructureSetStorage (1.2.840.10008.5.1.4.1.1.481.3), Modality RTSTRUCT"},
        {folder.File("ct.dcm"), "SOP Class CTImageStorage (1.2.840.10008.5.1.4.1.1.2), Modality CT"},
        {folder.File("unknown.dcm"), "SOP Class 1.2.3.4"},
        {folder.File("modality.dcm"), "Modality RTSTRUCT"},
    };
    for (const auto& c : cases) {
        try {
            kyros::DcmtkReadBrachyPlan(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const std::runtime_error& error) {
            // The whole message is compared, including the quoted path and what the file is.
            EXPECT_EQ(std::string(error.what()), "Error: \"" + c.path + "\" is not a DICOM RT Plan: it is " + c.what);
        }
    }

    // Only the refusal text is checked for the plan without SOP Class UID. This block expects the
    // read to throw and requires that the text never calls the file another kind.
    const std::string withoutClass = Write([](DcmDataset& d) { Remove(d, DCM_SOPClassUID); });
    try {
        kyros::DcmtkReadBrachyPlan(withoutClass);
        ADD_FAILURE() << "a plan without SOP Class UID was read";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).find("is not a DICOM RT Plan"), std::string::npos) << error.what();
    }
}

// Facts of the real plans under the shared data folder, as dcmdump shows them.
struct RealPlan {
    // Name of the subfolder that holds the plan's RP.dcm.
    const char* folder;
    // Expected channel count of the single application setup.
    size_t channels;
    std::vector<size_t> controlPointsPerChannel;  // Number of Control Points (300A,0110)
    size_t dwells;                                // steps of the cumulative weight that take time
    // Dose Reference Numbers of the points the reader returns, in file order; an empty list means
    // no points.
    std::vector<int> doseReferenceNumbers;
    std::vector<double> plannedDosesGy;  // empty: the file's planned doses are no reference
    double referenceAirKermaRate;
    // Source strength reference date and time in std::tm form: years since 1900, months from 0.
    int year, month, day, hour, minute, second;
    const char* machine;
    const char* technique;
    // Expected first Brachy Application Setup Dose of the only fraction group.
    double firstSetupDoseGy;
    int fractions;
};

const std::vector<RealPlan>& RealPlans()
{
    // Built on the first call and then kept for the rest of the program.
    static const std::vector<RealPlan> plans = {
        {"hdr-tandem-ovoids", 3, {30, 10, 10}, 25, {1, 2}, {6.0016, 6.1362}, 40700.0, 118, 2, 20, 0, 0, 0,
         "GammaMed PlusHDR", "INTRACAVITARY", 6.00155707882398, 1},
        {"hdr-vaginal-cylinder", 1, {12}, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {4.640210, 5.380987, 5.018747, 4.791644, 5.074309, 5.182316, 5.062160, 4.849590, 4.657846, 5.391205,
          5.022104, 4.781783, 5.065723, 5.173856, 5.056071, 4.869308},
         19393.1104568099, 125, 6, 23, 8, 30, 0, "AprilJuly2025 Fl", "INTRACAVITARY", 5.0, 5},
        {"hdr-prostate-large", 19, {20, 20, 26, 24, 34, 30, 28, 28, 32, 34, 30, 34, 36, 26, 32, 24, 28, 24, 24}, 263,
         {}, {}, 20460.908203125, 121, 4, 25, 13, 43, 42, "Flexitron HDR", "INTERSTITIAL", 15.0, 1},
        {"hdr-prostate-odd-weights", 14, {20, 18, 22, 22, 22, 20, 24, 20, 22, 26, 18, 20, 18, 16}, 110,
         {2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, 40700.0, 116, 5, 30, 0, 0, 0, "txmachine", "INTERSTITIAL", 16.0, 1},
    };
    return plans;
}

// Counts steps where a control point's cumulative weight rises above the one before it. For
// weights 0.25, 0, 1, 0.5 in file order only 0 to 1 rises, so the count is 1.
size_t CountDwells(const kyros::BrachyPlan& plan)
{
    size_t dwells = 0;
    for (const kyros::BrachyApplicator& applicator : plan.applicators) {
        for (const kyros::BrachyChannel& channel : applicator.channels) {
            for (size_t i = 1; i < channel.controlPoints.size(); ++i) {
                if (channel.controlPoints[i].cumulativeTimeWeight > channel.controlPoints[i - 1].cumulativeTimeWeight) {
                    ++dwells;
                }
            }
        }
    }
    return dwells;
}

TEST(RealPlans, ReadEndToEnd)
{
    // The root path comes from the CORVANE_SHARED_DATA macro; without the plans folder the test is
    // skipped rather than failed.
    const std::filesystem::path shared = std::filesystem::path(CORVANE_SHARED_DATA) / "plans";
    if (!std::filesystem::is_directory(shared)) {
        GTEST_SKIP() << "shared reference data not found at " << shared;
    }
    fixture::TempFolder folder;
    for (const RealPlan& expected : RealPlans()) {
        SCOPED_TRACE(expected.folder);
        // Each plan is copied under its own name into the temporary folder, so the read works on a
        // copy and copy_file never finds an existing target.
        const std::filesystem::path copy = std::filesystem::path(folder.path) / (std::string(expected.folder) + ".dcm");
        std::filesystem::copy_file(shared / expected.folder / "RP.dcm", copy);
        const kyros::BrachyPlan plan = kyros::DcmtkReadBrachyPlan(copy.string());

        // Each listed plan has exactly one application setup.
        ASSERT_EQ(plan.applicators.size(), 1u);
        const std::vector<kyros::BrachyChannel>& channels = plan.applicators[0].channels;
        ASSERT_EQ(channels.size(), expected.channels);
        for (size_t c = 0; c < channels.size(); ++c) {
            // controlPointsPerChannel is indexed by channel, so its size must equal the channel
            // count checked above.
            EXPECT_EQ(channels[c].controlPoints.size(), expected.controlPointsPerChannel[c]) << "channel " << c + 1;
            EXPECT_GT(channels[c].finalCumulativeTimeWeight, 0.0);
            EXPECT_GT(channels[c].channelTotalTime, 0.0);
        }
        EXPECT_EQ(CountDwells(plan), expected.dwells);

        ASSERT_EQ(plan.referenceDosePoints.size(), expected.doseReferenceNumbers.size());
        for (size_t p = 0; p < plan.referenceDosePoints.size(); ++p) {
            EXPECT_EQ(plan.referenceDosePoints[p].doseReferenceNumber, expected.doseReferenceNumbers[p]);
            // Planned doses are compared only for plans whose list is not empty.
            if (!expected.plannedDosesGy.empty()) {
                EXPECT_NEAR(plan.referenceDosePoints[p].targetPrescriptionDose, expected.plannedDosesGy[p], 5e-5)
                    << "point " << p + 1;
            }
        }

        ASSERT_EQ(plan.sources.size(), 1u);
        EXPECT_DOUBLE_EQ(plan.sources[0].referenceAirKermaRate, expected.referenceAirKermaRate);
        const std::tm& when = plan.sources[0].sourceStrengthReferenceDateTime;
        EXPECT_EQ(when.tm_year, expected.year);
        EXPECT_EQ(when.tm_mon, expected.month);
        EXPECT_EQ(when.tm_mday, expected.day);
        EXPECT_EQ(when.tm_hour, expected.hour);
        EXPECT_EQ(when.tm_min, expected.minute);
        EXPECT_EQ(when.tm_sec, expected.second);

        EXPECT_EQ(plan.treatmentMachineName, expected.machine);
        EXPECT_EQ(plan.brachyTreatmentTechnique, expected.technique);
        EXPECT_EQ(plan.brachyTreatmentType, "HDR");
        ASSERT_EQ(plan.fractionGroups.size(), 1u);
        ASSERT_FALSE(plan.fractionGroups[0].brachyApplicationSetupDoses.empty());
        EXPECT_DOUBLE_EQ(plan.fractionGroups[0].brachyApplicationSetupDoses[0], expected.firstSetupDoseGy);
        EXPECT_EQ(plan.fractionGroups[0].numberOfFractionsPlanned, expected.fractions);
    }
}

// The tandem and ovoids plan keeps its planned doses only as coefficients.
TEST(RealPlans, TandemOvoidsPlannedDosesFromCoefficients)
{
    const std::filesystem::path source =
        std::filesystem::path(CORVANE_SHARED_DATA) / "plans" / "hdr-tandem-ovoids" / "RP.dcm";
    // Skipped when the shared reference plan is not present.
    if (!std::filesystem::exists(source)) {
        GTEST_SKIP() << "shared reference plan not found at " << source;
    }
    fixture::TempFolder folder;
    // Read from a copy in the temporary folder, as in ReadEndToEnd.
    std::filesystem::copy_file(source, folder.File("RP.dcm"));
    const kyros::BrachyPlan plan = kyros::DcmtkReadBrachyPlan(folder.File("RP.dcm"));
    ASSERT_EQ(plan.referenceDosePoints.size(), 2u);
    EXPECT_NEAR(plan.referenceDosePoints[0].targetPrescriptionDose, 6.0016, 5e-5);
    EXPECT_NEAR(plan.referenceDosePoints[1].targetPrescriptionDose, 6.1362, 5e-5);
    // Point coordinates come back unchanged from the file, within 1e-12.
    EXPECT_NEAR(plan.referenceDosePoints[0].position.x, 19.0747446756398, 1e-12);
    EXPECT_NEAR(plan.referenceDosePoints[1].position.z, 21.0969193044013, 1e-12);
    // Relative positions rise along the channel: the source tip points to the first dwell.
    const kyros::BrachyChannel& tandem = plan.applicators[0].channels[0];
    // The first dwell of the tandem lies at relative position 7.5, and the last one lies further
    // along the channel.
    EXPECT_DOUBLE_EQ(tandem.controlPoints.front().controlPointRelativePosition, 7.5);
    EXPECT_GT(tandem.controlPoints.back().controlPointRelativePosition, 7.5);
}

}  // namespace
