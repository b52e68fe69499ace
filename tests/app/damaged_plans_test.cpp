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

const fs::path kPlans = fs::path(CORVANE_SHARED_DATA) / "plans";

std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

DcmItem& Channel(DcmItem& d, int setup, int channel)
{
    return ItemAt(ItemAt(d, DCM_ApplicationSetupSequence, setup), DCM_ChannelSequence, channel);
}

DcmItem& ControlPoint(DcmItem& d, int setup, int channel, int point)
{
    return ItemAt(Channel(d, setup, channel), DCM_BrachyControlPointSequence, point);
}

struct DamagedPlan {
    std::string name;
    std::string folder;  // under the shared plans
    std::function<void(DcmDataset&)> edit;
    std::vector<std::string> textParts;  // empty: every point is checked within 0.5 % of its planned dose
    bool flexisource = false;            // the plan's own source model instead of GammaMed Plus HDR
};

std::string Refusal(const std::string& text)
{
    return "BrachyDoseTG43 Error: " + text;
}

const fs::path kModels = fs::path(CORVANE_SOURCE_DIR) / "resources" / "SourceData";

// Two source models: GammaMed Plus HDR (check source 0) and Flexisource (check source 1).
class DamagedPlans : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::is_directory(kPlans)) {
            GTEST_SKIP() << "reference plans not found at " << kPlans;
        }
        fs::copy_file(kModels / "FlexisourceIr192.txt", program.Path("SourceData/Flexisource.txt"));
        SourceDataModel flexisource = model.sourceModels.at(0);
        flexisource.label = "Flexisource";
        flexisource.fileName = "Flexisource.txt";
        model.sourceModels.push_back(flexisource);
    }

    // The error text of reading and checking the plan, or "" when every point was checked.
    std::string Check(const DamagedPlan& c)
    {
        DcmFileFormat file;
        const OFCondition loaded = file.loadFile((kPlans / c.folder / "RP.dcm").c_str());
        if (loaded.bad()) {
            ADD_FAILURE() << "cannot read " << c.folder << ": " << loaded.text();
            return "";
        }
        if (c.edit) {
            c.edit(*file.getDataset());
        }
        const std::string path = program.Path("RP.dcm");
        if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) {
            ADD_FAILURE() << "cannot write " << path;
            return "";
        }
        model.calcStats.clear();
        model.doseDifferences.clear();
        try {
            model.ReadPlanFile(path);
            // A check source of the plan source's strength and reference time: no decay.
            const kyros::BrachySource& source = model.plan.sources.at(0);
            model.userSources.clear();
            model.AddUserSource(CheckSource(source.referenceAirKermaRate, source.sourceStrengthReferenceDateTime,
                                            c.flexisource ? "Flexisource" : ProgramFolder::kModelLabel));
            model.CalculateDose(0);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        EXPECT_EQ(model.doseDifferences.size(), model.dosePoints.size());
        for (std::size_t j = 0; j < model.doseDifferences.size(); ++j) {
            if (!std::isnan(model.dosePoints[j].targetPrescriptionDose)) {
                EXPECT_LT(std::abs(model.doseDifferences[j]), 0.5) << "point " << j;
            }
        }
        return "";
    }

    Corvane model;
    ProgramFolder program{model, FileText(kModels / "GammaMedPlusHDR.txt")};
};

TEST_F(DamagedPlans, EachDamageIsRefusedWithItsText)
{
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
             Put(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceIsotopeName, "IRIDIUM-192");
             Remove(ItemAt(d, DCM_SourceSequence, 0), DCM_SourceIsotopeHalfLife);
         },
         {}},
    };
    for (const DamagedPlan& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = Check(c);
        if (c.textParts.empty()) {
            EXPECT_EQ(error, "");
        }
        for (const std::string& part : c.textParts) {
            EXPECT_NE(error.find(part), std::string::npos) << error;
        }
        if (!c.textParts.empty()) {
            EXPECT_EQ(error.rfind(c.textParts[0], 0), 0u) << error;
            EXPECT_TRUE(model.calcStats.empty()) << "a refused check leaves no results";
        }
    }
}

// A plan without reference points is still checked at a point added to it.
TEST_F(DamagedPlans, LargePlanIsCheckedAtAnAddedPoint)
{
    const DamagedPlan large = {"large prostate plan with one point", "hdr-prostate-large", [](DcmDataset& d) {
                                   DcmItem& point = AddItem(d, DCM_DoseReferenceSequence);
                                   Put(point, DCM_DoseReferenceNumber, "1");
                                   Put(point, DCM_DoseReferenceStructureType, "COORDINATES");
                                   Put(point, DCM_DoseReferencePointCoordinates, "0\\0\\200");
                               },
                               {}};
    EXPECT_EQ(Check(large), "");
    ASSERT_EQ(model.calcStats.size(), 1u);
    EXPECT_GT(model.calcStats[0].dose, 0.0);
    EXPECT_TRUE(std::isnan(model.doseDifferences[0]));  // no planned dose to compare with
}

}  // namespace
