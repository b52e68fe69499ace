/*
 * Tests kyros::RTStructureSet as a container and DcmtkReadRTS as a reader of DICOM RT structure
 * set files. Hand-built sets check three things: out-of-range or unmatched lookups return an empty
 * structure, stored structures are independent copies, and SliceVectorZ gathers the z of each
 * contour's first point, sorted and merged within a small tolerance. Reader tests write small
 * files with ImageFixtures helpers and read them through ReadRTS. ReadRTS captures what the reader
 * prints, so both the printout and the kept structures can be compared. Reference plans under the
 * shared data folder are read only when present.
 */
#include "kyros/RTStructureSet.h"

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace imagefixture;

// Captures what the reader writes to standard output.
kyros::RTStructureSet ReadRTS(const std::string& path, std::string& output)
{
    // Capturing stdout lets each test compare the lines the reader prints, one per region or one
    // for a file it cannot use.
    testing::internal::CaptureStdout();
    // These reads must never report progress; any call to the callback fails the test.
    kyros::RTStructureSet set = kyros::DcmtkReadRTS(path, [](float) { ADD_FAILURE() << "progress called"; });
    output = testing::internal::GetCapturedStdout();
    return set;
}

// Point i is (i, -i, z), so the first point of any contour that has points lies at (0, 0, z),
// which is the point SliceVectorZ reads.
kyros::StructureContour ContourAtZ(double z, int points = 1)
{
    kyros::StructureContour contour;
    for (int i = 0; i < points; ++i) {
        contour.AddPoint(kyros::Vec3<double>(i, -i, z));
    }
    return contour;
}

// Green and blue are fixed, so structures that share a name are told apart by red, GetColor(0).
kyros::RTStructure Named(const std::string& name, float red = 0.0f)
{
    kyros::RTStructure structure;
    structure.SetName(name);
    structure.SetColor(red, 0.5f, 1.0f);
    return structure;
}

// An empty structure has no name, no contours and all three colour components 0.
void ExpectEmpty(const kyros::RTStructure& structure, const std::string& what)
{
    EXPECT_EQ(structure.GetName(), "") << what;
    EXPECT_EQ(structure.GetNumContours(), 0) << what;
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(structure.GetColor(c), 0.0f) << what << " colour " << c;
    }
}

// Index lookup is range-checked at both ends and name lookup is exact. With a duplicate name, the
// first one added wins: red 0.25, not 0.75.
TEST(RTStructureSet, LookupsOutsideTheSetGiveAnEmptyStructure)
{
    kyros::RTStructureSet set;
    ExpectEmpty(set.GetStructure(0), "index 0 of an empty set");
    set.AddStructure(Named("Bladder", 0.25f));
    set.AddStructure(Named("Rectum"));
    set.AddStructure(Named("Bladder", 0.75f));

    ExpectEmpty(set.GetStructure(-1), "index -1");
    ExpectEmpty(set.GetStructure(3), "index equal to the count");
    ExpectEmpty(set.GetStructure(std::string("bladder")), "name in other letter case");
    ExpectEmpty(set.GetStructure(std::string("Bladder ")), "name with a blank");
    EXPECT_EQ(set.GetStructure(1).GetName(), "Rectum");
    EXPECT_EQ(set.GetStructure(std::string("Bladder")).GetColor(0), 0.25f) << "the first of two with one name";
    EXPECT_EQ(set.GetStructure(2).GetColor(0), 0.75f);
}

// None of these changes reach the stored structure: renaming the original after AddStructure,
// adding to the copy GetStructure returns, or adding to a contour taken from that copy.
TEST(RTStructureSet, CopiesAreIndependent)
{
    kyros::RTStructure structure = Named("Tandem");
    structure.AddContour(ContourAtZ(3.0, 2));
    kyros::RTStructureSet set;
    set.AddStructure(structure);
    structure.SetName("changed after adding");

    kyros::RTStructure copy = set.GetStructure(0);
    copy.AddContour(ContourAtZ(4.0));
    kyros::StructureContour contour = copy.GetContour(0);
    contour.AddPoint(kyros::Vec3<double>(9, 9, 9));

    const kyros::RTStructure stored = set.GetStructure(0);
    EXPECT_EQ(stored.GetName(), "Tandem");
    ASSERT_EQ(stored.GetNumContours(), 1);
    EXPECT_EQ(stored.GetContour(0).points.size(), 2u);
    EXPECT_EQ(stored.GetContour(0).GetPoint(1).y, -1.0);
}

TEST(RTStructureSet, SliceVectorZKeepsDistinctFirstPointsAscending)
{
    kyros::RTStructureSet set;
    EXPECT_TRUE(set.SliceVectorZ().empty());

    kyros::RTStructure first = Named("A");
    first.AddContour(ContourAtZ(10.0, 3));
    first.AddContour(ContourAtZ(5.0));
    first.AddContour(kyros::StructureContour());  // no points: no slice
    kyros::RTStructure second = Named("B");
    second.AddContour(ContourAtZ(10.000005));
    second.AddContour(ContourAtZ(7.5));
    second.AddContour(ContourAtZ(-2.0));
    second.AddContour(ContourAtZ(-1.999995));
    set.AddStructure(first);
    set.AddStructure(second);
    // Trace: the first points give z 10, 5, 10.000005, 7.5, -2 and -1.999995, and the empty
    // contour gives none. Sorted, 10.000005 merges into 10 and -1.999995 into -2, leaving four
    // slices.
    EXPECT_EQ(set.SliceVectorZ(), (std::vector<double>{-2.0, 5.0, 7.5, 10.0}));

    // Within the tolerance the earlier position stays, even when it is the larger one.
    kyros::RTStructureSet reversed;
    kyros::RTStructure third = Named("C");
    third.AddContour(ContourAtZ(10.000005));
    third.AddContour(ContourAtZ(10.0));
    third.AddContour(ContourAtZ(10.00002));
    reversed.AddStructure(third);
    // A gap of 0.000005 merges, and the first-added 10.000005 is kept over 10.0. 10.00002 lies
    // 0.000015 away and stays separate.
    EXPECT_EQ(reversed.SliceVectorZ(), (std::vector<double>{10.000005, 10.00002}));
}

// Three regions; the ROI Contour items lie in the opposite order and the middle region has none.
class StructureSetFile : public ::testing::Test {
protected:
    // Regions are listed 1, 2, 3, but the contour items reference 3 then 1, so the reader must
    // match them by referenced number, not by position. Colours are 0-255 triples.
    void SetUp() override
    {
        WriteStructureSet({{"1", "Bladder"}, {"2", "Marker"}, {"3", "Rectum"}},
                          {
                              {"3", "0\\0\\255",
                               {{"POINT", "1", "1.5\\-2.5\\10.000005"},
                                {"CLOSED_PLANAR", "2", "0\\0\\7.5\\1\\0\\7.5\\8\\8\\8"},  // extra values unused
                                {"OPEN_NONPLANAR", "", "0\\0\\1\\0\\1\\2\\5"}}},         // no count: complete points
                              {"1", "255\\128\\0",
                               {{"CLOSED_PLANAR", "3", "-1\\-1\\10\\1\\-1\\10\\0\\1\\10"},
                                {"CLOSED_PLANAR", "3", "-1\\-1\\5\\1\\-1\\5\\0\\1\\5"}}},
                          },
                          path);
    }

    // folder is declared before path, so it already exists when path is built from it during
    // member initialisation.
    TempFolder folder;
    std::string path = folder.File("RS.dcm");
};

TEST_F(StructureSetFile, EachRegionGetsTheContoursThatReferenceIt)
{
    std::string output;
    const kyros::RTStructureSet set = ReadRTS(path, output);
    // Lines follow the region list, not the order of the contour items, and the colour is printed
    // scaled to 0..1. Marker has no contour item, so it gets a line but is not kept.
    EXPECT_EQ(output, "1: Bladder (1, 0.501961, 0), 2 contours\n"
                      "Marker: Normal\n"
                      "3: Rectum (0, 0, 1), 3 contours\n");

    ASSERT_EQ(set.structures.size(), 2u);
    const kyros::RTStructure bladder = set.GetStructure(0);
    EXPECT_EQ(bladder.GetName(), "Bladder");
    EXPECT_EQ(bladder.GetColor(0), 1.0f);
    // 128/255 ≈ 0.501961, the figure printed in Bladder's line.
    EXPECT_EQ(bladder.GetColor(1), 128.0f / 255.0f);
    EXPECT_EQ(bladder.GetColor(2), 0.0f);
    ASSERT_EQ(bladder.GetNumContours(), 2);
    EXPECT_EQ(bladder.GetContour(0).geometricType, "CLOSED_PLANAR");
    ASSERT_EQ(bladder.GetContour(0).points.size(), 3u);
    EXPECT_EQ(bladder.GetContour(0).GetPoint(1).x, 1.0);
    EXPECT_EQ(bladder.GetContour(0).GetPoint(1).y, -1.0);
    EXPECT_EQ(bladder.GetContour(1).GetPoint(2).z, 5.0);

    const kyros::RTStructure rectum = set.GetStructure(std::string("Rectum"));
    EXPECT_EQ(rectum.GetColor(2), 1.0f);
    ASSERT_EQ(rectum.GetNumContours(), 3);
    // The POINT item's three values give one point. The CLOSED_PLANAR item keeps its declared two
    // points out of nine values. The OPEN_NONPLANAR item has no count and takes the two complete
    // triples of its seven values.
    EXPECT_EQ(rectum.GetContour(0).geometricType, "POINT");
    ASSERT_EQ(rectum.GetContour(0).points.size(), 1u);
    EXPECT_EQ(rectum.GetContour(0).GetPoint(0).x, 1.5);
    EXPECT_EQ(rectum.GetContour(0).GetPoint(0).y, -2.5);
    EXPECT_EQ(rectum.GetContour(1).points.size(), 2u);
    EXPECT_EQ(rectum.GetContour(1).GetPoint(1).x, 1.0);
    EXPECT_EQ(rectum.GetContour(2).points.size(), 2u);
    EXPECT_EQ(rectum.GetContour(2).GetPoint(1).z, 2.0);
    ExpectEmpty(set.GetStructure(std::string("Marker")), "the unreferenced region");

    // The first points are Bladder 10 and 5, then Rectum 10.000005, 7.5 and 1. Bladder's 10 comes
    // first and absorbs Rectum's 10.000005.
    EXPECT_EQ(set.SliceVectorZ(), (std::vector<double>{1.0, 5.0, 7.5, 10.0}));
}

TEST(StructureSetReader, MissingOrShortAttributesAreNeverUsedUnset)
{
    TempFolder folder;
    const std::string path = folder.File("RS.dcm");
    // A region without a number and an item that references nothing are both dropped. A one-value
    // colour gives red 51/255 = 0.2 and zeros for the rest. A count above the data keeps the
    // complete points, while a negative count or empty data gives an empty contour.
    WriteStructureSet({{"", "NoNumber"}, {"4", "Short"}, {"5", "Plain"}},
                      {
                          {"", "9\\9\\9", {{"CLOSED_PLANAR", "1", "0\\0\\0"}}},  // references nothing
                          {"4", "51",
                           {{"CLOSED_PLANAR", "4", "0\\0\\1\\1\\0\\1\\2\\2"},  // 4 asked, 2 complete present
                            {"CLOSED_PLANAR", "-3", "0\\0\\1"},
                            {"CLOSED_PLANAR", "2", ""}}},
                          {"5", "", {}},
                      },
                      path);
    std::string output;
    const kyros::RTStructureSet set = ReadRTS(path, output);
    EXPECT_EQ(output, "NoNumber: Normal\n"
                      "4: Short (0.2, 0, 0), 3 contours\n"
                      "5: Plain (0, 0, 0), 0 contours\n");
    // Short and Plain are kept, Plain with no contours; NoNumber only prints a line.
    ASSERT_EQ(set.structures.size(), 2u);
    const kyros::RTStructure shortOne = set.GetStructure(0);
    EXPECT_EQ(shortOne.GetColor(0), 51.0f / 255.0f);
    EXPECT_EQ(shortOne.GetColor(1), 0.0f);
    ASSERT_EQ(shortOne.GetNumContours(), 3);
    EXPECT_EQ(shortOne.GetContour(0).points.size(), 2u);
    EXPECT_EQ(shortOne.GetContour(1).points.size(), 0u);
    EXPECT_EQ(shortOne.GetContour(2).points.size(), 0u);
    // Only Short's first contour has a point, so there is one slice at z = 1.
    EXPECT_EQ(set.SliceVectorZ(), (std::vector<double>{1.0}));
}

TEST(StructureSetReader, FileThatIsNoStructureSetGivesAnEmptySet)
{
    TempFolder folder;
    const std::string text = folder.File("text.dcm");
    std::ofstream(text) << "not a DICOM file\n";
    const std::string ct = folder.File("ct.dcm");
    Slice slice;
    // Six pixel values make a DICOM image file that is not a structure set.
    slice.pixels.values.assign(6, 1);
    WriteSlice(slice, ct);

    for (const std::string& path : {folder.File("missing.dcm"), text, ct}) {
        std::string output;
        const kyros::RTStructureSet set = ReadRTS(path, output);
        EXPECT_TRUE(set.structures.empty()) << path;
        EXPECT_FALSE(output.empty()) << path;
        // The first newline being the last character means exactly one line, ended by a newline;
        // the check above rules out empty output.
        EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line for " << path << ": " << output;
    }
}

// ---- Real structure sets ----

struct RealStructureSet {
    std::string file;
    std::vector<std::string> names;
    std::vector<int> contours;
};

// Plan files are optional: each missing one is passed over, and the test is skipped only when none
// was read. An empty contour list skips the count check for that file.
TEST(RealStructureSets, ReadEndToEnd)
{
    const std::string plans = std::string(CORVANE_SHARED_DATA) + "/plans/";
    const std::vector<RealStructureSet> cases = {
        {"hdr-vaginal-cylinder/RS.dcm", {"Bladder", "Rectum", "Sigmoid", "Bowel"}, {33, 32, 90, 37}},
        {"hdr-tandem-ovoids/RS.dcm",
         {"Water", "Applicator1", "1.5cm", "linesource", "linesource1", "linesource2", "linesource3", "HRCTV",
          "Applicator2", "Applicator3", "Normal tissue", "Applicator4", "Applicator5", "Applicator6", "right ovoid",
          "left ovoid", "tandem"},
         {}},
    };
    int read = 0;
    for (const RealStructureSet& c : cases) {
        if (!std::ifstream(plans + c.file)) {
            continue;
        }
        ++read;
        std::string output;
        const kyros::RTStructureSet set = ReadRTS(plans + c.file, output);
        ASSERT_EQ(set.structures.size(), c.names.size()) << c.file << "\n" << output;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(set.structures[i].GetName(), c.names[i]) << c.file;
            if (!c.contours.empty()) {
                EXPECT_EQ(set.structures[i].GetNumContours(), c.contours[i]) << c.file << " " << c.names[i];
            }
            for (const kyros::StructureContour& contour : set.structures[i].contours) {
                EXPECT_FALSE(contour.points.empty()) << c.file << " " << c.names[i];
            }
        }
        // There is one printed line per expected name, so no region in these files is dropped.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), static_cast<long>(c.names.size())) << output;
        EXPECT_FALSE(set.SliceVectorZ().empty());
    }
    if (read == 0) {
        GTEST_SKIP() << "reference data not found under " << plans;
    }

    // Colours and the first Bladder point as the file gives them.
    if (std::ifstream(plans + "hdr-vaginal-cylinder/RS.dcm")) {
        std::string output;
        const kyros::RTStructureSet set = ReadRTS(plans + "hdr-vaginal-cylinder/RS.dcm", output);
        // The first line shows Bladder's colour as 0..1 values and its contour count.
        EXPECT_EQ(output.substr(0, output.find('\n')), "1: Bladder (1, 1, 0), 33 contours");
        const kyros::RTStructure rectum = set.GetStructure(std::string("Rectum"));
        EXPECT_EQ(rectum.GetColor(0), 191.0f / 255.0f);
        EXPECT_EQ(rectum.GetColor(1), 127.0f / 255.0f);
        const kyros::StructureContour first = set.GetStructure(0).GetContour(0);
        EXPECT_EQ(first.geometricType, "CLOSED_PLANAR");
        ASSERT_EQ(first.points.size(), 143u);
        EXPECT_DOUBLE_EQ(first.GetPoint(0).x, -16.357);
        EXPECT_DOUBLE_EQ(first.GetPoint(0).y, -23.926);
        EXPECT_DOUBLE_EQ(first.GetPoint(0).z, 15.0);
    }
}

}  // namespace
