/*
 * Loads plans exported by planning systems, applies one edit per case to the DICOM dataset, writes
 * the result into the program folder and runs the plan read and dose check a user would run. The
 * DamagedPlans fixture owns a Corvane model with two source models, and its Check method returns
 * the error text, or "" once every point with a planned dose agreed within 0.5 %. Each case
 * expects either no error or a list of text parts, the first of which must open the error. A
 * refused check must leave no results behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "tests/app/PlanCheckFixture.h"

// Edited copies of plans exported by planning systems, checked as a user checks them: each
// damage that would give a plausible but wrong dose, or keep the check busy, is refused with a
// text naming the part of the file at fault; the unedited plans are checked as before.

namespace {

namespace fs = std::filesystem;
using namespace plan_check_test;
using fixture::ItemAt;
using fixture::Remove;

// The reference plans sit under the shared data folder, one folder per plan, each holding an
// RP.dcm. SetUp skips every test when this folder is absent instead of failing.
const fs::path kPlans = fs::path(CORVANE_SHARED_DATA) / "plans";

// Reads the whole file in binary mode, so the source data text reaches the model byte for byte,
// line endings included.
std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Indices here are zero-based, while Corvane's refusals count items from 1: Channel(d, 0, 1) is
// "channel item 2" of "application setup item 1".
DcmItem& Channel(DcmItem& d, int setup, int channel)
{
    return ItemAt(ItemAt(d, DCM_ApplicationSetupSequence, setup), DCM_ChannelSequence, channel);
}

// Control point indices are zero-based too. The engine's refusals quote them unchanged: points 4
// and 5 of ControlPoint(d, 0, 1, …) appear as control points 4 and 5. Corvane's read errors add 1:
// ControlPoint(d, 0, 1, 2) is "control point item 3".
DcmItem& ControlPoint(DcmItem& d, int setup, int channel, int point)
{
    return ItemAt(Channel(d, setup, channel), DCM_BrachyControlPointSequence, point);
}

// One case: a plan folder, an optional edit of the loaded dataset, and the text parts expected in
// the error. Without an edit the plan is checked as exported.
struct DamagedPlan {
    std::string name;
    std::string folder;  // under the shared plans
    std::function<void(DcmDataset&)> edit;
    std::vector<std::string> textParts;  // empty: every point is checked within 0.5 % of its planned dose
    bool flexisource = false;            // the plan's own source model instead of GammaMed Plus HDR
};

// Appends a copy of item `index` of the sequence: a setup or channel given twice.
void Repeat(DcmItem& parent, const DcmTagKey& sequence, int index)
{
    // A missing sequence is reported by its tag, so a case that edits the wrong level fails with a
    // clear text.
    DcmSequenceOfItems* items = nullptr;
    if (parent.findAndGetSequence(sequence, items).bad() || items == nullptr) {
        throw std::runtime_error("no sequence " + std::string(sequence.toString().c_str()));
    }
    // The copy carries the same number as the item it copies, so the plan now holds a duplicate
    // that the number checks must find.
    items->append(new DcmItem(ItemAt(parent, sequence, index)));
}

// Removes item `index` of the sequence: a channel or control point lost.
void RemoveItem(DcmItem& parent, const DcmTagKey& sequence, unsigned long index)
{
    DcmSequenceOfItems* items = nullptr;
    if (parent.findAndGetSequence(sequence, items).bad() || items == nullptr) {
        throw std::runtime_error("no sequence " + std::string(sequence.toString().c_str()));
    }
    // remove detaches the item and hands it back, so it is deleted here; the items after it move
    // down one index.
    delete items->remove(index);
}

// Moves a control point along x by the given distance.
void MoveAlongX(DcmItem& point, double mm)
{
    // The position is read one value per index; any value that cannot be read stays 0.
    double xyz[3] = {0, 0, 0};
    for (unsigned long i = 0; i < 3; ++i) {
        point.findAndGetFloat64(DCM_ControlPoint3DPosition, xyz[i], i);
    }
    std::ostringstream moved;
    // Seventeen significant digits keep each double exactly. Only x changes, and a move of 0.001
    // mm is not lost to rounding.
    moved.precision(17);
    moved << xyz[0] + mm << "\\" << xyz[1] << "\\" << xyz[2];
    Put(point, DCM_ControlPoint3DPosition, moved.str());
}

// The refusal of a channel without its Source Movement Type (300A,0288).
std::string NoMovementType(const std::string& channel)
{
    // channel is the 1-based channel item number as text, for example "2" for Channel(d, 0, 1).
    return "Error: Source Movement Type (300A,0288) in application setup item 1, channel item " + channel +
           " of the RT Plan is absent or empty, not one of the defined terms STEPWISE, FIXED, OSCILLATING and "
           "UNIDIRECTIONAL.";
}

// The dose engine's errors carry this prefix, while errors found while reading the plan start with
// "Error: " alone.
std::string Refusal(const std::string& text)
{
    return "BrachyDoseTG43 Error: " + text;
}

// The program's own source data files, from which the GammaMed Plus HDR and Flexisource texts are
// read.
const fs::path kModels = fs::path(CORVANE_SOURCE_DIR) / "resources" / "SourceData";

// Two source models: GammaMed Plus HDR (check source 0) and Flexisource (check source 1).
class DamagedPlans : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::is_directory(kPlans)) {
            GTEST_SKIP() << "reference plans not found at " << kPlans;
        }
        // The Flexisource model is a copy of the first model entry, with a new label and its own
        // file holding the Flexisource data. Cases whose flexisource field is set can then name it
        // for their check source.
        SourceDataModel flexisource = model.sourceModels.at(0);
        flexisource.label = "Flexisource";
        flexisource.fileName = "Flexisource.txt";
        model.sourceModels.push_back(flexisource);
        PutSourceData(model, flexisource.fileName, FileText(kModels / "FlexisourceIr192.txt"));
    }

    // The error text of reading and checking the plan, or "" when every point was checked.
    std::string Check(const DamagedPlan& c)
    {
        DcmFileFormat file;
        // Every case starts from the unedited file, so the edits of one case never reach the next.
        const OFCondition loaded = file.loadFile((kPlans / c.folder / "RP.dcm").c_str());
        if (loaded.bad()) {
            ADD_FAILURE() << "cannot read " << c.folder << ": " << loaded.text();
            return "";
        }
        // A case without an edit leaves the plan as exported.
        if (c.edit) {
            c.edit(*file.getDataset());
        }
        const std::string path = program.Path("RP.dcm");
        // The edited dataset is saved as explicit little endian in the program folder. That saved
        // copy is what the model reads, as it would read a user's file.
        if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) {
            ADD_FAILURE() << "cannot write " << path;
            return "";
        }
        // The previous case's results are cleared first, so the caller's check that a refused plan
        // leaves calcStats empty tests this case alone.
        model.calcStats.clear();
        model.doseDifferences.clear();
        try {
            model.ReadPlanFile(path);
            // A check source of the plan source's strength and reference time: no decay.
            const kyros::BrachySource& source = model.plan.sources.at(0);
            // The one check source built here is the only source present, so CalculateDose(0) uses
            // it.
            model.userSources.clear();
            model.AddUserSource(CheckSource(source.referenceAirKermaRate, source.sourceStrengthReferenceDateTime,
                                            c.flexisource ? "Flexisource" : ProgramFolder::kModelLabel));
            model.CalculateDose(0);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        // A completed check gives one difference per dose point. Points whose planned dose is NaN
        // have nothing to compare and are skipped.
        EXPECT_EQ(model.doseDifferences.size(), model.dosePoints.size());
        for (std::size_t j = 0; j < model.doseDifferences.size(); ++j) {
            if (!std::isnan(model.dosePoints[j].targetPrescriptionDose)) {
                EXPECT_LT(std::abs(model.doseDifferences[j]), 0.5) << "point " << j;
            }
        }
        return "";
    }

    Corvane model;
    // program is declared after model, so model is constructed first and the folder can take it by
    // reference. The GammaMed Plus HDR text is the folder's default source model.
    ProgramFolder program{model, FileText(kModels / "GammaMedPlusHDR.txt")};
};

TEST_F(DamagedPlans, EachDamageIsRefusedWithItsText)
{
    // The tandem and ovoids plan is checked with the default model. The vaginal cylinder plan is
    // checked with Flexisource, which its cases mark by a final true.
    const std::string tandem = "hdr-tandem-ovoids";
    const std::string cylinder = "hdr-vaginal-cylinder";
    const std::vector<DamagedPlan> cases = {
        {"tandem and ovoids as exported", tandem, {}, {}},
        {"vaginal cylinder as exported", cylinder, {}, {}, true},
        {"a dose reference number given twice", tandem,
         [](DcmDataset& d) { Put(ItemAt(d, DCM_DoseReferenceSequence, 1), DCM_DoseReferenceNumber, "1"); },
         {"Error: Dose Reference Number (300A,0012) 1 is given to more than one dose reference "
          "(dose reference item 1 and dose reference item 2)"}},
        {"two weights swapped", tandem,
         [](DcmDataset& d) {
             // Swapping the weights of control points 4 and 5 in the second channel makes the
             // cumulative weight fall from 62.2 to 45.3, which the engine quotes rounded.
             Put(ControlPoint(d, 0, 1, 4), DCM_CumulativeTimeWeight, "62.2000000002058");
             Put(ControlPoint(d, 0, 1, 5), DCM_CumulativeTimeWeight, "45.3000000004672");
         },
         {Refusal("the Cumulative Time Weight (300A,02D6) of channel 2 of applicator 1 falls from 62.2 at "
                  "control point 4 to 45.3 at control point 5")}},
        {"weights restarting at 0 at every dwell", "hdr-prostate-odd-weights", {},
         {Refusal("the Cumulative Time Weight (300A,02D6) of channel 1 of applicator 1 falls from 6.7 at "
                  "control point 1 to 0 at control point 2")}},
        {"final weight doubled", tandem,
         [](DcmDataset& d) { Put(Channel(d, 0, 2), DCM_FinalCumulativeTimeWeight, "201.39999999194"); },
         {Refusal("the last Cumulative Time Weight (300A,02D6) of channel 3 of applicator 1, 100.7 at control "
                  "point 9, differs from its Final Cumulative Time Weight (300A,02C8) of 201.4")}},
        {"a cobalt source", tandem,
         [](DcmDataset& d) {
             // Only the isotope name and half-life change while the source data stays Ir-192. The
             // engine refuses the mismatch and quotes both half-lives in days.
             Put(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceIsotopeName, "Co-60");
             Put(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceIsotopeHalfLife, "1925.28");
         },
         {Refusal("the plan source, Source Isotope Name (300A,0226) \"Co-60\" with Source Isotope Half Life "
                  "(300A,0228) 1925.28 days, is not the nuclide of the source data, \"Ir-192\" with a "
                  "half-life of 74 days")}},
        {"a control point at 2^31 mm", tandem,
         [](DcmDataset& d) { Put(ControlPoint(d, 0, 0, 5), DCM_ControlPoint3DPosition, "0\\0\\2147483648"); },
         {Refusal("the segment between control points 4 and 5 of channel 1 of applicator 1 is "),
          " mm long, longer than its Channel Length (300A,0284) of 1300 mm"}},
        {"a control point at 1e8 mm without Channel Length", cylinder,
         [](DcmDataset& d) {
             // Without a Channel Length the segment limit becomes 10000 mm, which the position at
             // 1e8 mm exceeds.
             Remove(Channel(d, 0, 0), DCM_ChannelLength);
             Put(ControlPoint(d, 0, 0, 11), DCM_ControlPoint3DPosition, "1e8\\0\\0");
         },
         {Refusal("the segment between control points 10 and 11 of channel 1 of applicator 0 is 1e+08 mm "
                  "long, longer than 10000 mm (the plan gives no Channel Length (300A,0284))")}},
        {"a channel shorter than its steps", cylinder,
         [](DcmDataset& d) { Put(Channel(d, 0, 0), DCM_ChannelLength, "4"); },
         {Refusal("the segment between control points 1 and 2 of channel 1 of applicator 0 is 5 mm long"),
          "longer than its Channel Length (300A,0284) of 4 mm"}},
        {"the isotope by its full name, without half-life", tandem,
         [](DcmDataset& d) {
             // The isotope under its full name and with no half-life is still accepted; the case
             // expects the check to run and pass.
             Put(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceIsotopeName, "IRIDIUM-192");
             Remove(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceIsotopeHalfLife);
         },
         {}},
        // Numbers that are not one whole DICOM number, read before as their leading number.
        {"a position with two points", tandem,
         [](DcmDataset& d) { Put(ControlPoint(d, 0, 1, 2), DCM_ControlPoint3DPosition, "19.5\\3.085.56\\-2.2"); },
         {"Error: Control Point 3D Position (300A,02D4) in application setup item 1, channel item 2, control point "
          "item 3 of the RT Plan is not 3 decimal numbers separated by \"\\\": \"19.5\\3.085.56\\-2.2\"."}},
        {"a position with four values", tandem,
         [](DcmDataset& d) { Put(ControlPoint(d, 0, 1, 2), DCM_ControlPoint3DPosition, "19.5\\3.08\\-2.2\\1"); },
         {"Error: Control Point 3D Position (300A,02D4) in application setup item 1, channel item 2, control point "
          "item 3 of the RT Plan is not 3 decimal numbers separated by \"\\\": \"19.5\\3.08\\-2.2\\1\"."}},
        {"a weight with a decimal comma", cylinder,
         [](DcmDataset& d) { Put(ControlPoint(d, 0, 0, 3), DCM_CumulativeTimeWeight, "1,37455603948189"); },
         {"Error: Cumulative Time Weight (300A,02D6) in application setup item 1, channel item 1, control point item "
          "4 of the RT Plan is not a decimal number: \"1,37455603948189\"."}},
        {"a hexadecimal weight", cylinder,
         [](DcmDataset& d) { Put(ControlPoint(d, 0, 0, 2), DCM_CumulativeTimeWeight, "0x10"); },
         {"Error: Cumulative Time Weight (300A,02D6) in application setup item 1, channel item 1, control point item "
          "3 of the RT Plan is not a decimal number: \"0x10\"."}},
        {"a decimal Number of Pulses", tandem,
         [](DcmDataset& d) { Put(Channel(d, 0, 0), DCM_NumberOfPulses, "1.5"); },
         {"Error: Number of Pulses (300A,028A) in application setup item 1, channel item 1 of the RT Plan is not an "
          "integer: \"1.5\"."}},
        // Setups and channels given twice doubled the calculated and the planned dose alike.
        {"an application setup given twice", tandem,
         [](DcmDataset& d) { Repeat(d, DCM_ApplicationSetupSequence, 0); },
         {"Error: Application Setup Number (300A,0234) 1 is given to more than one application setup (application "
          "setup item 1 and application setup item 2) of the RT Plan; each application setup needs a number of its "
          "own."}},
        {"a channel given twice", tandem,
         [](DcmDataset& d) { Repeat(ItemAt(d, DCM_ApplicationSetupSequence, 0), DCM_ChannelSequence, 1); },
         {"Error: Channel Number (300A,0282) 2 is given to more than one channel (channel item 2 and channel item 4) "
          "of application setup item 1 of the RT Plan; each channel needs a number of its own."}},
        // The Total Reference Air Kerma tells that the channels are all there, with their times.
        {"a channel removed", tandem,
         [](DcmDataset& d) { RemoveItem(ItemAt(d, DCM_ApplicationSetupSequence, 0), DCM_ChannelSequence, 1); },
         {"Error: the Total Reference Air Kerma (300A,0250) of application setup item 1 is 5348.66 \xC2\xB5Gy at 1 m, "
          "but its channels give 4206.8 \xC2\xB5Gy at 1 m (the total differs by +27.14 %) (",
          "a channel is missing, repeated or has another time."}},
        {"a Total Reference Air Kerma 1 % off", tandem,
         [](DcmDataset& d) {
             // 5402.14491659389 is 1 % above the 5348.66 µGy at 1 m that the channels give:
             // 5348.66 × 1.01 = 5402.15, reported as +1.00 %.
             Put(ItemAt(d, DCM_ApplicationSetupSequence, 0), DCM_TotalReferenceAirKerma, "5402.14491659389");
         },
         {"Error: the Total Reference Air Kerma (300A,0250) of application setup item 1 is 5402.14 \xC2\xB5Gy at 1 m, "
          "but its channels give 5348.66 \xC2\xB5Gy at 1 m (the total differs by +1.00 %) ("}},
        {"a pulsed plan whose Total Reference Air Kerma counts its 43 pulses", tandem,
         [](DcmDataset& d) {
             // With the plan marked PDR and 43 pulses per channel, the channels give 43 times the
             // single-pulse total: 5348.66 × 43 ≈ 229992. The raised Total Reference Air Kerma
             // therefore agrees, and the check passes.
             Put(d, DCM_BrachyTreatmentType, "PDR");
             for (int channel = 0; channel < 3; ++channel) {
                 Put(Channel(d, 0, channel), DCM_NumberOfPulses, "43");
             }
             Put(ItemAt(d, DCM_ApplicationSetupSequence, 0), DCM_TotalReferenceAirKerma, "229992.308330235");
         },
         {}},
        // Dates and times that do not exist were rolled over into others.
        {"a reference date that does not exist", tandem,
         [](DcmDataset& d) { Put(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceStrengthReferenceDate, "20180229"); },
         {"Error: the Source Strength Reference Date (300A,022C) and Time (300A,022E) of source number 1 (source "
          "item 1) are not a date YYYYMMDD and a time HH, HHMM, HHMMSS or HHMMSS.FFFFFF: date \"20180229\", time "
          "\"000000\"."}},
        {"the 31st of April", tandem,
         [](DcmDataset& d) { Put(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceStrengthReferenceDate, "20180431"); },
         {"Error: the Source Strength Reference Date (300A,022C) and Time (300A,022E) of source number 1",
          "date \"20180431\""}},
        {"a reference time at hour 24", tandem,
         [](DcmDataset& d) { Put(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceStrengthReferenceTime, "240000"); },
         {"Error: the Source Strength Reference Date (300A,022C) and Time (300A,022E) of source number 1",
          "time \"240000\""}},
        // Control points of one dwell 20 nm apart once turned the source: point 1 +36 %.
        {"a dwell control point moved 20 nm sideways", cylinder,
         [](DcmDataset& d) {
             // Checked with the Flexisource model, this dwell must still agree within 0.5 % at
             // every point.
             Put(ControlPoint(d, 0, 0, 1), DCM_ControlPoint3DPosition, "-5.92730800000000\\4.559144\\17.717613");
         },
         {}, true},
        {"a dwell control point moved 1 um sideways", tandem,
         [](DcmDataset& d) { MoveAlongX(ControlPoint(d, 0, 0, 5), 0.001); }, {}},
        // Without its Source Movement Type a channel was read as a moving source: the two damaged
        // dwells below were checked green, with rows up to 3.1 % and 3.8 % off.
        {"no Source Movement Type, a dwell's control point removed", cylinder,
         [](DcmDataset& d) {
             // Two damages at once: the channel loses its movement type and one control point. The
             // refusal names the missing movement type.
             Remove(Channel(d, 0, 0), DCM_SourceMovementType);
             RemoveItem(Channel(d, 0, 0), DCM_BrachyControlPointSequence, 3);
         },
         {NoMovementType("1")}, true},
        {"an empty Source Movement Type, a dwell's control point moved 3 mm", cylinder,
         [](DcmDataset& d) {
             // An empty value is refused just like an absent one. The last case shows that a value
             // of blanks is refused too.
             Put(Channel(d, 0, 0), DCM_SourceMovementType, "");
             MoveAlongX(ControlPoint(d, 0, 0, 6), 3.0);
         },
         {NoMovementType("1")}, true},
        {"no Source Movement Type in one channel", tandem,
         [](DcmDataset& d) { Remove(Channel(d, 0, 1), DCM_SourceMovementType); }, {NoMovementType("2")}},
        {"an empty Source Movement Type in one channel", tandem,
         [](DcmDataset& d) { Put(Channel(d, 0, 2), DCM_SourceMovementType, ""); }, {NoMovementType("3")}},
        {"a blank Source Movement Type in the one channel", cylinder,
         [](DcmDataset& d) { Put(Channel(d, 0, 0), DCM_SourceMovementType, "  "); }, {NoMovementType("1")}, true},
    };
    for (const DamagedPlan& c : cases) {
        // SCOPED_TRACE adds the case name to each failure in this iteration, since all cases share
        // one test.
        SCOPED_TRACE(c.name);
        const std::string error = Check(c);
        // A case without text parts must complete with no error.
        if (c.textParts.empty()) {
            EXPECT_EQ(error, "");
        }
        // Each part only has to appear somewhere, so a part may quote the middle or the end of a
        // longer text.
        for (const std::string& part : c.textParts) {
            EXPECT_NE(error.find(part), std::string::npos) << error;
        }
        if (!c.textParts.empty()) {
            // rfind(part, 0) == 0 holds only when the first part starts the error, so the refusal
            // must open with it.
            EXPECT_EQ(error.rfind(c.textParts[0], 0), 0u) << error;
            EXPECT_TRUE(model.calcStats.empty()) << "a refused check leaves no results";
        }
    }
}

// A plan without reference points is still checked at a point added to it.
TEST_F(DamagedPlans, LargePlanIsCheckedAtAnAddedPoint)
{
    // The large prostate plan has no reference points. Before saving, it gets one COORDINATES dose
    // reference at (0, 0, 200) mm with no planned dose.
    const DamagedPlan large = {"large prostate plan with one point", "hdr-prostate-large", [](DcmDataset& d) {
                                   DcmItem& point = AddItem(d, DCM_DoseReferenceSequence);
                                   Put(point, DCM_DoseReferenceNumber, "1");
                                   Put(point, DCM_DoseReferenceStructureType, "COORDINATES");
                                   Put(point, DCM_DoseReferencePointCoordinates, "0\\0\\200");
                               },
                               {}};
    // Without a planned dose the point's difference is NaN, so Check's 0.5 % test passes over it
    // and only the computed dose is judged.
    EXPECT_EQ(Check(large), "");
    // Exactly one result, for the added point, and its computed dose is positive.
    ASSERT_EQ(model.calcStats.size(), 1u);
    EXPECT_GT(model.calcStats[0].dose, 0.0);
    EXPECT_TRUE(std::isnan(model.doseDifferences[0]));  // no planned dose to compare with
}

}  // namespace
