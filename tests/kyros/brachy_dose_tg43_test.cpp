/*
 * Tests how kyros::BrachyDoseTG43 loads, checks and writes TG-43 source data. Each test builds
 * file text from the fixtures of SourceDataTestFiles.h, usually by Replace on the valid text,
 * writes it into a ScratchFolder and loads it with LoadData, mostly through LoadError, which turns
 * a thrown std::runtime_error into its text. The checks then read the engine's public fields and
 * getters: dataLoaded, the header values, and the radial and anisotropy tables, including the row
 * or column the reader adds at radius 0. Each case uses a fresh engine, except in the tests that
 * check what a second load or a reset leaves behind.
 */
#include "kyros/BrachyDoseTG43.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SourceDataTestFiles.h"

namespace {

using engine_test::ScratchFolder;
using engine_test::ValidAnisotropySection;
using engine_test::ValidHeader;
using engine_test::ValidRadialSection;
using engine_test::ValidSourceData;
using Table = std::vector<double>;

// The load's error text, or "" when it loaded.
std::string LoadError(kyros::BrachyDoseTG43& engine, const std::string& path)
{
    // Only std::runtime_error is caught; any other exception leaves the test body and gtest
    // reports it. The engine keeps whatever state the failed load left, so callers inspect its
    // fields afterwards.
    try {
        engine.LoadData(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    // The table tests compare against this "" to mean that the file loaded.
    return "";
}

// Checks the state after loading ValidSourceData. Both the LF run and the CR LF run use it, so
// both line-end forms must give identical values.
void ExpectLoadedValidFile(const kyros::BrachyDoseTG43& engine)
{
    EXPECT_TRUE(engine.dataLoaded);
    // A load by itself leaves precomputed false.
    EXPECT_FALSE(engine.precomputed);
    EXPECT_EQ(engine.GetVersion(), "2.1");
    EXPECT_EQ(engine.reference, "Test reference, 2004  ");  // trailing blanks kept
    EXPECT_EQ(engine.sourceType, "HDR");
    EXPECT_EQ(engine.GetNuclideName(), "Ir-192");
    EXPECT_EQ(engine.GetVendorName(), "Acme Medical");
    EXPECT_EQ(engine.GetModelName(), "AX-1");
    EXPECT_DOUBLE_EQ(engine.GetDoseRateConstant(), 1.109);  // unit text after the number ignored
    EXPECT_DOUBLE_EQ(engine.GetSourceLength(), 0.35);

    // A row r = 0 repeats the first tabulated values.
    EXPECT_EQ(engine.radialDistances, (Table{0, 0.5, 1, 2, 4}));
    EXPECT_EQ(engine.radialDoseLine, (Table{0.99, 0.99, 1, 1.02, 1.04}));
    EXPECT_EQ(engine.radialDosePoint, (Table{0.8, 0.8, 1, 1.1, 1.2}));

    // The column header's radii 0.25, 0.5, 1 and 2 get a leading 0, so each stored row has five
    // values where the file row has four. In every expected row below, the first two stored
    // columns therefore hold the same value.
    EXPECT_EQ(engine.anisotropyRadii, (Table{0, 0.25, 0.5, 1, 2}));
    // Only angle rows give angles. The "point" row goes to anisotropyFactor and adds no angle, so
    // four of the file's five anisotropy rows are counted here.
    EXPECT_EQ(engine.anisotropyAngles, (Table{0, 10, 90, 180}));
    ASSERT_EQ(engine.anisotropyFunction.size(), 4u);
    // Each "-" lies on the straight line through the next two outward values of its row. For theta
    // = 0 that gives 0.6 - (0.65 - 0.6) / 0.5 * 0.25 = 0.575. For theta = 180 the 0.5 cm cell is
    // filled first, 0.7 - 0.05 * 0.5 = 0.675, and then the 0.25 cm cell from 0.675 and 0.7, giving
    // 0.6625. The column at 0 copies the 0.25 cm value.
    const std::vector<Table> expectedRows = {
        {0.575, 0.575, 0.6, 0.65, 0.7},
        {0.875, 0.875, 0.9, 0.95, 1.0},  // "-" at 0.25 cm: the line through 0.9 at 0.5 and 0.95 at 1
        {1, 1, 1, 1, 1},
        {0.6625, 0.6625, 0.675, 0.7, 0.75},  // two "-": the inner one uses the filled one
    };
    // The ASSERT on row size stops the loop before it indexes past a short row. Values are
    // compared within 1e-12 because the filled ones come from floating-point arithmetic and need
    // not equal the decimal literals exactly.
    for (std::size_t row = 0; row < expectedRows.size(); ++row) {
        ASSERT_EQ(engine.anisotropyFunction[row].size(), expectedRows[row].size()) << "row " << row;
        for (std::size_t k = 0; k < expectedRows[row].size(); ++k) {
            EXPECT_NEAR(engine.anisotropyFunction[row][k], expectedRows[row][k], 1e-12)
                << "row " << row << ", column " << k;
        }
    }
    // The point row's first value, 0.9, is repeated at the added radius 0, as in the radial table.
    EXPECT_EQ(engine.anisotropyFactor, (Table{0.9, 0.9, 0.95, 0.97, 0.98}));
}

// A new engine holds no data. All header text is "NA" except the version, which starts empty. Both
// step sizes and the numeric header values start at 0.
TEST(BrachyDoseTG43Data, NewEngineIsEmptyWithDefaults)
{
    const kyros::BrachyDoseTG43 engine;
    EXPECT_FALSE(engine.dataLoaded);
    EXPECT_FALSE(engine.precomputed);
    EXPECT_EQ(engine.radialStep, 0.0);
    EXPECT_EQ(engine.angleStep, 0.0);
    EXPECT_EQ(engine.GetVersion(), "");
    EXPECT_EQ(engine.reference, "NA");
    EXPECT_EQ(engine.sourceType, "NA");
    EXPECT_EQ(engine.GetNuclideName(), "NA");
    EXPECT_EQ(engine.GetVendorName(), "NA");
    EXPECT_EQ(engine.GetModelName(), "NA");
    EXPECT_EQ(engine.GetDoseRateConstant(), 0.0);
    EXPECT_EQ(engine.GetSourceLength(), 0.0);
    EXPECT_TRUE(engine.radialDistances.empty());
    EXPECT_TRUE(engine.anisotropyFunction.empty());
    EXPECT_TRUE(engine.anisotropyFactor.empty());
}

// Shows how far the two resets reach. SetDefaults clears dataLoaded and the header values but
// keeps all tables. ClearData empties the seven tables. Neither touches the version read from the
// file.
TEST(BrachyDoseTG43Data, SetDefaultsKeepsTablesAndVersionClearDataEmptiesTables)
{
    ScratchFolder folder;
    kyros::BrachyDoseTG43 engine;
    engine.LoadData(folder.Write("source.txt", ValidSourceData()));

    engine.SetDefaults();
    EXPECT_FALSE(engine.dataLoaded);
    EXPECT_EQ(engine.GetModelName(), "NA");
    EXPECT_EQ(engine.GetDoseRateConstant(), 0.0);
    EXPECT_EQ(engine.GetVersion(), "2.1");
    EXPECT_EQ(engine.radialDistances.size(), 5u);
    EXPECT_EQ(engine.anisotropyFunction.size(), 4u);

    // ClearData runs after SetDefaults here, so this only shows that it empties the tables; its
    // effect on the header values is not checked.
    engine.ClearData();
    EXPECT_EQ(engine.GetVersion(), "2.1");
    EXPECT_TRUE(engine.radialDistances.empty());
    EXPECT_TRUE(engine.radialDoseLine.empty());
    EXPECT_TRUE(engine.radialDosePoint.empty());
    EXPECT_TRUE(engine.anisotropyAngles.empty());
    EXPECT_TRUE(engine.anisotropyRadii.empty());
    EXPECT_TRUE(engine.anisotropyFunction.empty());
    EXPECT_TRUE(engine.anisotropyFactor.empty());
}

// Loads the same content with LF and with CR LF line ends into separate engines and runs the same
// full check on both.
TEST(BrachyDoseTG43Data, LoadsLfAndCrLfFilesAlike)
{
    ScratchFolder folder;
    for (const std::string& text : {ValidSourceData(), engine_test::WithCrLf(ValidSourceData())}) {
        kyros::BrachyDoseTG43 engine;
        // ValidSourceData holds no CR, so a CR in the text marks the WithCrLf copy. Each copy gets
        // its own file name.
        const bool crlf = text.find('\r') != std::string::npos;
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        engine.LoadData(folder.Write(crlf ? "crlf.txt" : "lf.txt", text));
        ExpectLoadedValidFile(engine);
    }
}

// One table case: a label for failure messages, the full file text and the expected error. How the
// error is used depends on the test: as a prefix, as the tail after the path, or as "" for a file
// that must load.
struct FormatCase {
    const char* name;
    std::string text;
    std::string error;  // "" when the file loads
};

// Only the first occurrence is replaced, so the order of the fixture text picks the target. For
// example, "1,1,1\n" first matches the 1 cm radial row, not the end of the 90 degree row. A
// missing pattern fails the test, but the text comes back unchanged so the case still runs.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "fixture text lacks: " << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The lines of each table section before its rows (the anisotropy one with its column header).
const std::string kRadialIntro = "\nRadial Dose Function\nr (cm),gL(r),gP(r)\n";
// Together with kRadialIntro, matches the lines the valid sections hold before their rows. So
// header + radial + kAnisotropyIntro + rows builds a file with custom anisotropy rows and the same
// line numbers as the valid file.
const std::string kAnisotropyIntro =
    "\nAnisotropy Function\n-------------------\ntheta \\ r (cm),0.25,0.5,1,2\n";

// Each case must fail in the named section. Only the start of the message is compared here: the
// section text, ": ", the path and a blank. The rest of the message is checked by the next test.
TEST(BrachyDoseTG43Data, EveryFormatFailureHasItsSectionsText)
{
    using namespace engine_test;
    const std::string valid = ValidSourceData();
    const std::string header = ValidHeader();
    const std::string radial = ValidRadialSection();
    // Cases are grouped by the section whose error they raise. They show these rules. A table cell
    // must be one whole decimal number: no hex, comma, trailing text, second number, inf, nan or
    // empty cell. Radii and angles must rise strictly. "-" is allowed only in the inner cells of
    // an angle row, never in the last two columns, as the angle or in the point row. A section
    // closed by its end line with no rows gives the "missing" text, while a file that ends there
    // gives the format text.
    const std::vector<FormatCase> cases = {
        // Header.
        {"file ends within the header", "Title\n-----\nVersion: 1\nReference: x\n", kHeaderFormat},
        {"empty file", "", kHeaderFormat},
        {"header line without colon", Replace(valid, "Nuclide: Ir-192", "Nuclide Ir-192"), kHeaderFormat},
        {"header value empty after one blank", Replace(valid, "Vendor: Acme Medical", "Vendor: "),
         kHeaderFormat},
        {"header line ends at its colon", Replace(valid, "Model: AX-1", "Model:"), kHeaderFormat},
        {"dose rate constant holds no number", Replace(valid, "1.109 cGy/h/U", "about one"), kHeaderFormat},
        {"source length out of range", Replace(valid, "(cm): 0.35", "(cm): 1e999"), kHeaderFormat},
        {"source length not finite", Replace(valid, "(cm): 0.35", "(cm): inf"), kHeaderFormat},
        {"dose rate constant with a decimal comma", Replace(valid, "1.109 cGy/h/U", "1,109"), kHeaderFormat},
        {"dose rate constant with a second number", Replace(valid, "1.109 cGy/h/U", "1 109"), kHeaderFormat},
        {"source length in hexadecimal", Replace(valid, "(cm): 0.35", "(cm): 0x1p-2"), kHeaderFormat},
        // Radial dose function.
        {"file ends within the three radial lines", header + "\nRadial Dose Function\n", kRadialFormat},
        {"radial row with two fields", Replace(valid, "1,1,1\n", "1,1\n"), kRadialFormat},
        {"radial row with four fields", Replace(valid, "2,1.02,1.1\n", "2,1.02,1.1,0\n"), kRadialFormat},
        {"decimal comma in a radial cell", Replace(valid, "2,1.02,1.1\n", "2,1,02,1.1\n"), kRadialFormat},
        {"radial cell not a number", Replace(valid, "2,1.02,1.1\n", "2,nan,1.1\n"), kRadialFormat},
        {"blank radial row", Replace(valid, "1,1,1\n", "\n"), kRadialFormat},
        {"radial field holds no number", Replace(valid, "1,1,1\n", "1,x,1\n"), kRadialFormat},
        {"empty radial field", Replace(valid, "1,1,1\n", "1,,1\n"), kRadialFormat},
        {"radial field in hexadecimal", Replace(valid, "1,1,1\n", "1,0x1p0,1\n"), kRadialFormat},
        {"radial field with text after its number", Replace(valid, "1,1,1\n", "1,1 cm,1\n"), kRadialFormat},
        {"radial field with a second decimal point", Replace(valid, "1,1,1\n", "1,1.0.2,1\n"), kRadialFormat},
        {"swapped radii", Replace(valid, "1,1,1\n2,1.02,1.1\n", "2,1.02,1.1\n1,1,1\n"), kRadialFormat},
        {"descending radii",
         header + kRadialIntro + "4,1.04,1.2\n2,1.02,1.1\n1,1,1\n0.5,0.99,0.8\nend radial dose function data\n" +
             ValidAnisotropySection(),
         kRadialFormat},
        {"repeated radius", Replace(valid, "2,1.02,1.1\n", "1,1.02,1.1\n"), kRadialFormat},
        {"negative first radius", Replace(valid, "0.5,0.99,0.8\n", "-0.5,0.99,0.8\n"), kRadialFormat},
        {"single radial row at r = 0",
         header + kRadialIntro + "0,1,1\nend radial dose function data\n" + ValidAnisotropySection(),
         kRadialFormat},
        {"radial marker right after the three lines",
         header + kRadialIntro + "end radial dose function data\n" + ValidAnisotropySection(),
         kRadialMissing},
        {"file ends right after the three radial lines", header + kRadialIntro, kRadialFormat},
        // Anisotropy function.
        {"radial rows run to the end of the file", header + kRadialIntro + "0.5,0.99,0.8\n1,1,1\n",
         kRadialFormat},
        {"file ends within the three anisotropy lines", header + radial + "\nAnisotropy Function\n",
         kAnisotropyFormat},
        {"file ends before the column header", header + radial + "\nAnisotropy Function\n---\n",
         kAnisotropyFormat},
        {"column header with a label and one radius",
         Replace(valid, "theta \\ r (cm),0.25,0.5,1,2", "theta,0.25"), kAnisotropyFormat},
        {"column header radius holds no number",
         Replace(valid, "theta \\ r (cm),0.25,0.5,1,2", "theta,0.25,half,1,2"), kAnisotropyFormat},
        {"swapped column radii", Replace(valid, "theta \\ r (cm),0.25,0.5,1,2", "theta,0.25,1,0.5,2"),
         kAnisotropyFormat},
        {"column radius with text after its number",
         Replace(valid, "theta \\ r (cm),0.25,0.5,1,2", "theta,0.25,0.5 cm,1,2"), kAnisotropyFormat},
        {"anisotropy row with two fields", Replace(valid, "90,1,1,1,1", "90,1"), kAnisotropyFormat},
        {"angle row longer than the column header", Replace(valid, "90,1,1,1,1", "90,1,1,1,1,7,comment"),
         kAnisotropyFormat},
        {"point row longer than the column header", Replace(valid, "point,0.9,", "point,0.9,0.9,"),
         kAnisotropyFormat},
        {"decimal comma in an anisotropy cell", Replace(valid, "10,-,0.9,0.95,", "10,-,0,9,0.95,"),
         kAnisotropyFormat},
        {"anisotropy cell not finite", Replace(valid, "90,1,1,1,1", "90,1,inf,1,1"), kAnisotropyFormat},
        {"swapped angle rows", Replace(valid, "10,-,0.9,0.95,1.0\n90,1,1,1,1\n", "90,1,1,1,1\n10,-,0.9,0.95,1.0\n"),
         kAnisotropyFormat},
        {"repeated angle", Replace(valid, "90,1,1,1,1", "10,1,1,1,1"), kAnisotropyFormat},
        {"descending angles after the point row",
         Replace(valid, "end anisotropy function data", "170,1,1,1,1\nend anisotropy function data"),
         kAnisotropyFormat},
        {"anisotropy cell in hexadecimal", Replace(valid, "90,1,1,1,1", "90,1,0x1p0,1,1"), kAnisotropyFormat},
        {"point value in hexadecimal", Replace(valid, "point,0.9,", "point,0x1p0,"), kAnisotropyFormat},
        {"angle with text after its number", Replace(valid, "90,1,1,1,1", "90 deg,1,1,1,1"), kAnisotropyFormat},
        {"angle row shorter than the column header", Replace(valid, "90,1,1,1,1", "90,1,1,1"),
         kAnisotropyFormat},
        {"point row shorter than the column header",
         Replace(valid, "point,0.9,0.95,0.97,0.98", "point,0.9,0.95,0.97"), kAnisotropyFormat},
        {"\"-\" in the second last column", Replace(valid, "90,1,1,1,1", "90,1,1,-,1"), kAnisotropyFormat},
        {"\"-\" in the last column", Replace(valid, "90,1,1,1,1", "90,1,1,1,-"), kAnisotropyFormat},
        {"\"-\" in the point row", Replace(valid, "point,0.9,", "point,-,"), kAnisotropyFormat},
        {"\"-\" as the angle", Replace(valid, "90,1,1,1,1", "-,1,1,1,1"), kAnisotropyFormat},
        {"empty anisotropy cell", Replace(valid, "90,1,1,1,1", "90,1,,1,1"), kAnisotropyFormat},
        {"angle holds no number", Replace(valid, "90,1,1,1,1", "ninety,1,1,1,1"), kAnisotropyFormat},
        {"second point row",
         Replace(valid, "end anisotropy function data", "point,1,1,1,1\nend anisotropy function data"),
         kAnisotropyFormat},
        {"blank anisotropy row", Replace(valid, "90,1,1,1,1", ""), kAnisotropyFormat},
        {"\"-\" filled from two equal radii",
         Replace(Replace(valid, "theta \\ r (cm),0.25,0.5,1,2", "theta,0.25,0.5,1,1"), "90,1,1,1,1",
                 "90,-,1,1,1"),
         kAnisotropyFormat},
        {"no anisotropy row before the marker",
         header + radial + kAnisotropyIntro + "end anisotropy function data\n", kAnisotropyMissing},
        {"no anisotropy row before the end of the file", header + radial + kAnisotropyIntro,
         kAnisotropyFormat},
    };
    ScratchFolder folder;
    // Each case gets a fresh engine. The file name is reused, so each write replaces the previous
    // case's file.
    for (const FormatCase& c : cases) {
        kyros::BrachyDoseTG43 engine;
        // rfind(prefix, 0) == 0 tests that the message starts with the prefix. The LoadError
        // inside the failure message is evaluated only when that check fails; it reloads the file
        // to show the actual text.
        const std::string path = folder.Write("case.txt", c.text);
        // The section's text, then where in which file (checked in detail below).
        EXPECT_EQ(LoadError(engine, path).rfind(c.error + ": " + path + " ", 0), 0u)
            << c.name << ": " << LoadError(engine, path);
        // No failing load may leave dataLoaded set.
        EXPECT_FALSE(engine.dataLoaded) << c.name;
    }

    // A path that cannot be read as a stream gives kBadStream alone, without a path, whether it is
    // absent, a folder, an endless device or a pipe.
    kyros::BrachyDoseTG43 engine;
    EXPECT_EQ(LoadError(engine, folder.Path() + "/missing.txt"), kBadStream);
    EXPECT_EQ(LoadError(engine, folder.Path()), kBadStream) << "a folder";
    // /dev/zero opens but never ends, yet the expected text is kBadStream and not the
    // overlong-line error.
    EXPECT_EQ(LoadError(engine, "/dev/zero"), kBadStream) << "a device that never ends";
    const std::string pipe = folder.Path() + "/pipe";
    // mkfifo makes a named pipe that no process writes to. The test expects kBadStream rather than
    // a load that waits for a writer.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(LoadError(engine, pipe), kBadStream) << "a pipe without a writer";
}

// A format error names the file, the line number and the text of that line; a file that ends
// before its section end lines is refused as cut off.
TEST(BrachyDoseTG43Data, FormatErrorsNameTheFileTheLineAndItsText)
{
    using namespace engine_test;
    const std::string valid = ValidSourceData();
    const std::string cutOff = " without the line \"end anisotropy function data\"; the file is cut off";
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // after "BrachyDoseTG43 Error: "; {} stands for the file's path
    };
    const std::vector<Case> cases = {
        {"header line without colon", Replace(valid, "Nuclide: Ir-192", "Nuclide Ir-192"),
         "file header format incorrect: {} line 6: \"Nuclide Ir-192\""},
        {"radial row with two fields", Replace(valid, "1,1,1\n", "1,1\n"),
         "radial dose function file format incorrect: {} line 15: \"1,1\""},
        {"swapped radii", Replace(valid, "1,1,1\n2,1.02,1.1\n", "2,1.02,1.1\n1,1,1\n"),
         "radial dose function file format incorrect: {} line 16: \"1,1,1\""},
        {"CR LF line ends", WithCrLf(Replace(valid, "2,1.02,1.1\n", "2,1,02,1.1\n")),
         "radial dose function file format incorrect: {} line 16: \"2,1,02,1.1\""},
        {"swapped column radii", Replace(valid, "theta \\ r (cm),0.25,0.5,1,2", "theta,0.25,1,0.5,2"),
         "anisotropy function file format incorrect: {} line 22: \"theta,0.25,1,0.5,2\""},
        {"repeated angle", Replace(valid, "90,1,1,1,1", "10,1,1,1,1"),
         "anisotropy function file format incorrect: {} line 25: \"10,1,1,1,1\""},
        {"no radial row", ValidHeader() + "\nRadial Dose Function\nr,gL,gP\nend radial dose function data\n",
         "radial dose function data missing: {} line 14: \"end radial dose function data\""},
        {"empty file", "", "file header format incorrect: {} is empty"},
        {"file ends within the header", ValidHeader().substr(0, 40),
         "file header format incorrect: {} ends after line 2 without the line \"end radial dose function "
         "data\"; the file is cut off"},
        {"anisotropy rows without the end line", Replace(valid, "end anisotropy function data\n", ""),
         "anisotropy function file format incorrect: {} ends after line 27" + cutOff},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        kyros::BrachyDoseTG43 engine;
        const std::string path = folder.Write("case.txt", c.text);
        std::string expected = "BrachyDoseTG43 Error: " + c.error;
        // Only the first "{}" is replaced; each expected text holds exactly one.
        expected.replace(expected.find("{}"), 2, path);
        EXPECT_EQ(LoadError(engine, path), expected) << c.name;
    }
}

// A file cut off anywhere before its last end line is refused, whatever the cut leaves
// readable: a table that stops part way would give another dose.
TEST(BrachyDoseTG43Data, CutOffFilesAreRefused)
{
    using namespace engine_test;
    const std::string valid = ValidSourceData();
    const std::string cuts[] = {
        "radial rows without their end line",
        "anisotropy table cut after an angle row",
        "anisotropy table cut within an angle row",
        "everything but the last end line",
    };
    const std::string texts[] = {
        ValidHeader() + Replace(ValidRadialSection(), "end radial dose function data\n", ""),
        valid.substr(0, valid.find("180,")),
        valid.substr(0, valid.find("180,-,-,0.7") + 8),
        Replace(valid, "end anisotropy function data\n", ""),
    };
    ScratchFolder folder;
    for (std::size_t i = 0; i < std::size(cuts); ++i) {
        kyros::BrachyDoseTG43 engine;
        const std::string path = folder.Write("cut.txt", texts[i]);
        const std::string error = LoadError(engine, path);
        // A row cut part way is short, and refused as such.
        const bool withinRow = texts[i].back() != '\n';
        EXPECT_NE(error.find(withinRow ? " line 26: \"180,-,-,\"" : "; the file is cut off"), std::string::npos)
            << cuts[i] << ": " << error;
        EXPECT_FALSE(engine.dataLoaded) << cuts[i];
    }
}

// An endless line is refused once it passes the longest line a data file may hold, without
// being read whole; a line just below that bound is read.
TEST(BrachyDoseTG43Data, OverlongLineIsRefusedWithoutReadingItWhole)
{
    using namespace engine_test;
    // The bound that the engine's message names; a line of exactly this many characters is still
    // read.
    const std::size_t longest = 65536;
    ScratchFolder folder;
    kyros::BrachyDoseTG43 engine;
    // A title line at the bound loads.
    const std::string valid = ValidSourceData();
    // Replaces the title line with 65536 'T's and keeps everything from the first line end on, so
    // only the title changes.
    const std::string atBound = std::string(longest, 'T') + valid.substr(valid.find('\n'));
    EXPECT_EQ(LoadError(engine, folder.Write("long.txt", atBound)), "");
    const std::string path = folder.Write("endless.txt", ValidHeader() + std::string(5'000'000, '1'));
    EXPECT_EQ(LoadError(engine, path), "BrachyDoseTG43 Error: " + path +
                                           " line 11 is longer than 65536 characters; no source data file has such a line");
    // This engine loaded long.txt first, so the check also shows that a failed load clears the
    // dataLoaded set by an earlier load.
    EXPECT_FALSE(engine.dataLoaded);
}

// Values that describe no source refuse the file, with a text naming the file, the line, the
// quantity, the value as the file holds it and the bound.
TEST(BrachyDoseTG43Data, ValuesWithoutPhysicalSenseRefuseTheFile)
{
    // With no 1 cm row, g at 1 cm is interpolated linearly between the two rows around it, and the
    // message names both lines. g_L from 1.0296 at 0.5 cm and 1.0608 at 2 cm gives 1.0296 + 0.0312
    // / 3 = 1.04. In the plain case, g_P from 0.8 and 1.1 gives 0.9, printed at full precision as
    // 0.9000000000000001, while g_L there comes to 1 and passes.
    const std::string valid = ValidSourceData();
    const std::string lambda = "1.109 cGy/h/U";
    // Both patterns occur once in the valid text, so Replace always hits the dose rate constant
    // line or the source length line.
    const std::string length = "(cm): 0.35";
    const std::string notOne = ", not within 1 % of 1 (its value there by definition)";
    const std::string lambdaBounds = " cGy/(h U) is outside 0.5 <= Lambda <= 1.5 cGy/(h U), which every published source meets";
    // g may be 0 but not below it. At 1 cm it must also lie within 1 % of 1; the accepted-forms
    // test shows that 0.99 and 1.01 still pass.
    const std::string gBounds = ", outside 0 <= g <= 3, which every published source meets";
    // A stored F must be above 0. A value filled in for "-" gets its own text with the bound 0 <=
    // F. For example, "0,-,0.25,1,0.7" extrapolates through 0.25 at 0.5 cm and 1 at 1 cm to 0.25 -
    // 1.5 * 0.25 = -0.125 at 0.25 cm.
    const std::string fBounds = ", outside 0 < F <= 2, which every published source meets";
    const std::string phiBounds = ", outside 0 < phi_an <= 2, which every published source meets";
    // Several rules show in pairs of cases. Bound checks come before the 1 % check, so g_L(1 cm) =
    // -1 names the bounds while 0 names the 1 %. The dose rate constant appears as written in the
    // file (1e-320, -0) without its unit text, while the source length is reformatted (1e308
    // becomes 1e+308). A subnormal length, although within 0 to 5 cm, gets its own message.
    const std::vector<FormatCase> cases = {
        {"negative dose rate constant", Replace(valid, lambda, "-1.109"),
         "line 9: the dose rate constant -1.109" + lambdaBounds},
        {"dose rate constant 0", Replace(valid, lambda, "0 cGy/h/U"), "line 9: the dose rate constant 0" + lambdaBounds},
        {"dose rate constant -0", Replace(valid, lambda, "-0"), "line 9: the dose rate constant -0" + lambdaBounds},
        {"subnormal dose rate constant", Replace(valid, lambda, "1e-320"),
         "line 9: the dose rate constant 1e-320" + lambdaBounds},
        {"dose rate constant just below 0.5", Replace(valid, lambda, "0.4999"),
         "line 9: the dose rate constant 0.4999" + lambdaBounds},
        {"dose rate constant tenfold", Replace(valid, lambda, "11.09"),
         "line 9: the dose rate constant 11.09" + lambdaBounds},
        {"dose rate constant just above 1.5", Replace(valid, lambda, "1.5001"),
         "line 9: the dose rate constant 1.5001" + lambdaBounds},
        {"source length 1e308 cm", Replace(valid, length, "(cm): 1e308"),
         "line 10: the source length 1e+308 cm is not at least 0 and below 5 cm"},
        {"source length 5 cm", Replace(valid, length, "(cm): 5"),
         "line 10: the source length 5 cm is not at least 0 and below 5 cm"},
        {"negative source length", Replace(valid, length, "(cm): -0.35"),
         "line 10: the source length -0.35 cm is not at least 0 and below 5 cm"},
        {"subnormal source length", Replace(valid, length, "(cm): 1e-320"),
         "line 10: the source length 1e-320 cm is too small to compute with"},
        {"g_L(1 cm) 0", Replace(valid, "1,1,1\n", "1,0,1\n"), "line 15: the radial dose function g_L(r) at r = 1 cm is 0" + notOne},
        {"g_L(1 cm) below 0", Replace(valid, "1,1,1\n", "1,-1,1\n"),
         "line 15: the radial dose function g_L(r) at r = 1 cm is -1" + gBounds},
        {"g_L(1 cm) just outside 1 %", Replace(valid, "1,1,1\n", "1,0.98999,1\n"),
         "line 15: the radial dose function g_L(r) at r = 1 cm is 0.98999" + notOne},
        {"g_L below 0 at another radius", Replace(valid, "4,1.04,1.2", "4,-0.01,1.2"),
         "line 17: the radial dose function g_L(r) at r = 4 cm is -0.01" + gBounds},
        {"g_L 19 at 2 cm", Replace(valid, "2,1.02,1.1\n", "2,19,1.1\n"),
         "line 16: the radial dose function g_L(r) at r = 2 cm is 19" + gBounds},
        {"g_P just above 3", Replace(valid, "4,1.04,1.2", "4,1.04,3.0001"),
         "line 17: the radial dose function g_P(r) at r = 4 cm is 3.0001" + gBounds},
        {"g_P below 0", Replace(valid, "2,1.02,1.1\n", "2,1.02,-1.1\n"),
         "line 16: the radial dose function g_P(r) at r = 2 cm is -1.1" + gBounds},
        {"F below 0", Replace(valid, "10,-,0.9,0.95,1.0", "10,-,0.9,-0.95,1.0"),
         "line 24: the anisotropy function F(r, theta) at r = 1 cm, theta = 10 degrees is -0.95" + fBounds},
        {"F 0", Replace(valid, "180,-,-,0.7,0.75", "180,-,-,0.7,0"),
         "line 26: the anisotropy function F(r, theta) at r = 2 cm, theta = 180 degrees is 0" + fBounds},
        {"F just above 2", Replace(valid, "10,-,0.9,0.95,1.0", "10,-,2.0001,0.95,1.0"),
         "line 24: the anisotropy function F(r, theta) at r = 0.5 cm, theta = 10 degrees is 2.0001" + fBounds},
        {"F of a slipped decimal point", Replace(valid, "10,-,0.9,0.95,1.0", "10,-,0.9,0.95,10"),
         "line 24: the anisotropy function F(r, theta) at r = 2 cm, theta = 10 degrees is 10" + fBounds},
        {"F filled below 0", Replace(valid, "0,-,0.6,0.65,0.7", "0,-,0.25,1,0.7"),
         "line 23: the anisotropy function F(r, theta) at r = 0.25 cm, theta = 0 degrees (filled in for \"-\") is "
         "-0.125, outside 0 <= F, which every published source meets"},
        {"F(1 cm, 90 degrees) just outside 1 %", Replace(valid, "90,1,1,1,1", "90,1,1,1.0101,1"),
         "line 25: the anisotropy function F(r, theta) at r = 1 cm, theta = 90 degrees is 1.0101" + notOne},
        {"phi_an below 0", Replace(valid, "point,0.9,0.95,", "point,0.9,-0.95,"),
         "line 27: the anisotropy factor phi_an(r) at r = 0.5 cm is -0.95" + phiBounds},
        {"phi_an 0", Replace(valid, "point,0.9,0.95,", "point,0.9,0,"),
         "line 27: the anisotropy factor phi_an(r) at r = 0.5 cm is 0" + phiBounds},
        {"phi_an above 2", Replace(valid, "point,0.9,0.95,", "point,0.9,9.5,"),
         "line 27: the anisotropy factor phi_an(r) at r = 0.5 cm is 9.5" + phiBounds},
        // The reader repeats the first column at an added radius 0; the text names the file's radius.
        {"phi_an below 0 in the first column", Replace(valid, "point,0.9,", "point,-0.9,"),
         "line 27: the anisotropy factor phi_an(r) at r = 0.25 cm is -0.9" + phiBounds},
        {"g_P below 0 in the first row", Replace(valid, "0.5,0.99,0.8\n", "0.5,0.99,-0.8\n"),
         "line 14: the radial dose function g_P(r) at r = 0.5 cm is -0.8" + gBounds},
        // Both radial dose functions are 1 at 1 cm by definition; 0.5 would halve the point-source dose.
        {"g_P(1 cm) 0.5", Replace(valid, "1,1,1\n", "1,1,0.5\n"),
         "line 15: the radial dose function g_P(r) at r = 1 cm is 0.5" + notOne},
        {"g_P(1 cm) just outside 1 %", Replace(valid, "1,1,1\n", "1,1,1.0101\n"),
         "line 15: the radial dose function g_P(r) at r = 1 cm is 1.0101" + notOne},
        {"g_P below 0 at a radius 0 of the file", Replace(valid, "0.5,0.99,0.8\n", "0,0.99,-0.7\n0.5,0.99,0.8\n"),
         "line 14: the radial dose function g_P(r) at r = 0 cm is -0.7" + gBounds},
        // Normalisation by value: without a 1 cm row or a 90 degree row the lookups' values count.
        {"no 1 cm row, every g times 1.04",
         Replace(Replace(Replace(Replace(valid, "0.5,0.99,0.8\n", "0.5,1.0296,0.832\n"), "1,1,1\n", ""),
                         "2,1.02,1.1\n", "2,1.0608,1.144\n"),
                 "4,1.04,1.2", "4,1.0816,1.248"),
         "lines 14 and 15: the radial dose function g_L(r) at r = 1 cm is 1.04" + notOne},
        {"no 1 cm row, g_P off 1 between its neighbours", Replace(valid, "1,1,1\n", ""),
         "lines 14 and 15: the radial dose function g_P(r) at r = 1 cm is 0.9000000000000001" + notOne},
        {"no 90 degree row, every F times 1.04",
         Replace(Replace(valid, "90,1,1,1,1\n", "80,1.04,1.04,1.04,1.04\n"), "180,-,-,0.7,0.75\n",
                 "100,1.04,1.04,1.04,1.04\n180,-,-,0.7,0.75\n"),
         "lines 25 and 26: the anisotropy function F(r, theta) at r = 1 cm, theta = 90 degrees is 1.04" + notOne},
        {"radial table ending before 1 cm", Replace(Replace(Replace(valid, "1,1,1\n", ""), "2,1.02,1.1\n", ""),
                                                   "4,1.04,1.2\n", ""),
         "line 14: the radial dose function ends at r = 0.5 cm and does not reach 1 cm, where g_L(r) and g_P(r) are "
         "1 by definition: it is not normalised"},
        {"anisotropy radii ending before 1 cm",
         ValidHeader() + ValidRadialSection() +
             "\nAnisotropy Function\n-------------------\ntheta \\ r (cm),0.25,0.5\n0,0.55,0.6\n90,1,1\n"
             "180,0.65,0.7\nend anisotropy function data\n",
         "line 22: the anisotropy function F(r, theta) ends at r = 0.5 cm and does not reach 1 cm, where "
         "F(1 cm, 90 degrees) is 1 by definition: it is not normalised"},
        {"angles ending before 90 degrees", Replace(Replace(valid, "90,1,1,1,1\n", ""), "180,-,-,0.7,0.75\n", ""),
         "lines 23 to 24: the anisotropy function F(r, theta) has angles from 0 to 10 degrees only and does not "
         "reach 90 degrees, where F(1 cm, 90 degrees) is 1 by definition: it is not normalised"},
    };
    ScratchFolder folder;
    for (const FormatCase& c : cases) {
        kyros::BrachyDoseTG43 engine;
        const std::string path = folder.Write("case.txt", c.text);
        // Unlike the first table test, the whole message after the path and a blank must match.
        EXPECT_EQ(LoadError(engine, path), "BrachyDoseTG43 Error: " + path + " " + c.error) << c.name;
        EXPECT_FALSE(engine.dataLoaded) << c.name;
    }
}

// Forms the reader must accept. Each loads into a fresh engine and must set dataLoaded. Among them
// are end lines found inside longer lines, one trailing comma after a row, text after the
// anisotropy end line, which is not read, blanks, signs and exponents around numbers, and a last
// line with no line end.
TEST(BrachyDoseTG43Data, LoadsTheFormsAWellFormedFileMayTake)
{
    const std::string valid = ValidSourceData();
    const std::string header = ValidHeader();
    const std::string radial = ValidRadialSection();
    // Worked for "no 1 cm node": g_L between 0.99 at 0.5 cm and 1.01 at 1.5 cm gives 1 at 1 cm,
    // and the 90 degree F between 1 at 0.5 cm and 1.005 at 1.5 cm gives 1.0025. In "no 90 degree
    // row", the 1 cm values 1.002 at 85 degrees and 0.998 at 95 give 1 at 90. All of these lie
    // within 1 %.
    const std::vector<FormatCase> cases = {
        {"version directly after the colon", Replace(valid, "Version: 2.1", "Version:1.2"), ""},
        {"first radius 0", Replace(valid, "0.5,0.99,0.8\n", "0,0.98,0.7\n0.5,0.99,0.8\n"), ""},
        {"only a point row", header + radial + kAnisotropyIntro + "point,0.9,0.95,0.97,0.98\nend anisotropy function data\n", ""},
        {"only angle rows", header + radial + kAnisotropyIntro + "0,1,1,1,1\n180,1,1,1,1\nend anisotropy function data\n", ""},
        {"markers inside longer lines",
         Replace(Replace(valid, "end radial dose function data", "-- end radial dose function data --"),
                 "end anisotropy function data", "## end anisotropy function data ##"),
         ""},
        {"rows ending in a comma", Replace(Replace(valid, "90,1,1,1,1", "90,1,1,1,1,"), "1,1,1\n", "1,1,1,\n"),
         ""},
        {"lines after the anisotropy marker are not read", valid + "garbage\n,,,\n", ""},
        {"column header starting at 0",
         Replace(Replace(Replace(valid, "theta \\ r (cm),0.25,0.5,1,2", "theta,0,0.5,1,2"), "0,-,0.6,",
                         "0,0.5,0.6,"),
                 "180,-,-,0.7", "180,0.6,0.65,0.7"),
         ""},
        {"numbers with blanks, a sign and exponents",
         Replace(valid, "2,1.02,1.1\n", " 2.0e0 , +1.02 ,\t11E-1\n"), ""},
        {"g_L(1 cm) and F(1 cm, 90 degrees) at the edges of 1 %",
         Replace(Replace(valid, "1,1,1\n", "1,0.99,1\n"), "90,1,1,1,1", "90,1,1,1.01,1"), ""},
        {"g_L(1 cm) at 1.01 and F(1 cm, 90 degrees) at 0.99",
         Replace(Replace(valid, "1,1,1\n", "1,1.01,1\n"), "90,1,1,1,1", "90,1,1,0.99,1"), ""},
        // Normalised by value: 1 cm and 90 degrees need not be nodes of the tables.
        {"no 1 cm node in either table",
         Replace(Replace(Replace(valid, "1,1,1\n", "1.5,1.01,1.2\n"), "theta \\ r (cm),0.25,0.5,1,2",
                         "theta,0.25,0.5,1.5,2"),
                 "90,1,1,1,1", "90,1,1,1.005,1"),
         ""},
        {"no 90 degree row", Replace(Replace(valid, "90,1,1,1,1\n", "85,1,1,1.002,1\n"), "180,-,-,0.7,0.75\n",
                                     "95,1,1,0.998,1\n180,-,-,0.7,0.75\n"),
         ""},
        {"one angle row, at 90 degrees", header + radial + kAnisotropyIntro + "90,1,1,1,1\nend anisotropy function data\n",
         ""},
        {"F at 1 cm far from 1 away from 90 degrees", Replace(valid, "10,-,0.9,0.95,1.0", "10,-,0.9,0.5,1.0"), ""},
        {"zeros in g", Replace(valid, "4,1.04,1.2", "4,0,0"), ""},
        {"the bounds of every quantity",
         Replace(Replace(Replace(Replace(valid, "1.109 cGy/h/U", "1.5"), "4,1.04,1.2", "4,3,0"),
                         "180,-,-,0.7,0.75", "180,-,-,2,2"),
                 "point,0.9,", "point,2,"),
         ""},
        {"dose rate constant 0.5", Replace(valid, "1.109 cGy/h/U", "0.5 cGy/h/U"), ""},
        {"source length 0", Replace(valid, "(cm): 0.35", "(cm): 0"), ""},
        {"source length just below 5 cm", Replace(valid, "(cm): 0.35", "(cm): 4.99"), ""},
        {"last line without a line end", valid.substr(0, valid.size() - 1), ""},
    };
    ScratchFolder folder;
    for (const FormatCase& c : cases) {
        kyros::BrachyDoseTG43 engine;
        // Each case writes over the same file name and loads into a new engine.
        EXPECT_EQ(LoadError(engine, folder.Write("case.txt", c.text)), "") << c.name;
        EXPECT_TRUE(engine.dataLoaded) << c.name;
    }
}

TEST(BrachyDoseTG43Data, EdgeFormsStoreWhatTheFileMeans)
{
    ScratchFolder folder;
    const std::string valid = ValidSourceData();
    kyros::BrachyDoseTG43 engine;

    // The value starts at the second character after the colon, whatever the first is.
    engine.LoadData(folder.Write("a.txt", Replace(valid, "Version: 2.1", "Version:1.2")));
    EXPECT_EQ(engine.GetVersion(), ".2");

    engine.LoadData(folder.Write("b.txt", Replace(valid, "0.5,0.99,0.8\n", "0,0.98,0.7\n0.5,0.99,0.8\n")));
    // With a file row at r = 0, no row is added. The stored first g_L is the file's 0.98, not a
    // copy of 0.99.
    EXPECT_EQ(engine.radialDistances, (Table{0, 0.5, 1, 2, 4}));
    EXPECT_EQ(engine.radialDoseLine, (Table{0.98, 0.99, 1, 1.02, 1.04}));

    const std::string anisotropyHead = ValidHeader() + ValidRadialSection() + kAnisotropyIntro;
    engine.LoadData(folder.Write("c.txt", anisotropyHead + "point,0.9,0.95,0.97,0.98\nend anisotropy function data\n"));
    // A file with only the point row leaves the angle and F tables empty, while the factor still
    // gets its copy at radius 0.
    EXPECT_TRUE(engine.anisotropyFunction.empty());
    EXPECT_TRUE(engine.anisotropyAngles.empty());
    EXPECT_EQ(engine.anisotropyFactor, (Table{0.9, 0.9, 0.95, 0.97, 0.98}));

    engine.LoadData(folder.Write("d.txt", anisotropyHead + "0,1,1,1,1\n180,1,1,1,1\nend anisotropy function data\n"));
    // With only angle rows there is no factor at all.
    EXPECT_TRUE(engine.anisotropyFactor.empty());
    EXPECT_EQ(engine.anisotropyAngles, (Table{0, 180}));

    engine.LoadData(folder.Write("e.txt", Replace(valid, "90,1,1,1,1", "90,1,1,1,1,")));
    // The trailing comma adds no sixth value to the 90 degree row.
    EXPECT_EQ(engine.anisotropyFunction[2], (Table{1, 1, 1, 1, 1}));

    engine.LoadData(folder.Write("f.txt", Replace(valid, "2,1.02,1.1\n", " 2.0e0 , +1.02 ,\t11E-1\n")));
    // The padded, signed and exponent fields read as the same doubles as 2, 1.02 and 1.1.
    EXPECT_EQ(engine.radialDistances[3], 2.0);
    EXPECT_EQ(engine.radialDoseLine[3], 1.02);
    EXPECT_EQ(engine.radialDosePoint[3], 1.1);

    // No added column when the table starts at 0.
    engine.LoadData(folder.Write("g.txt", Replace(valid, "theta \\ r (cm),0.25,0.5,1,2", "theta,0,0.5,1,2")));
    // The file's own radius 0 stays the first column, so the factor keeps four values with no
    // copy.
    EXPECT_EQ(engine.anisotropyRadii, (Table{0, 0.5, 1, 2}));
    EXPECT_EQ(engine.anisotropyFactor, (Table{0.9, 0.95, 0.97, 0.98}));
}

// One engine loads twice and then fails twice. This shows that a load replaces everything from the
// earlier one, and that what survives a failure depends on how far the reader got.
TEST(BrachyDoseTG43Data, SecondLoadLeavesNothingOfTheFirst)
{
    ScratchFolder folder;
    kyros::BrachyDoseTG43 engine;
    engine.LoadData(folder.Write("first.txt", ValidSourceData()));

    const std::string second =
        ValidHeader() + engine_test::ValidRadialSection() + kAnisotropyIntro + "point,1,1,1,1\nend anisotropy function data\n";
    // The second file has the same radial section but only a point row of ones, so any angle rows
    // or factors left from the first load would show.
    engine.LoadData(folder.Write("second.txt", Replace(Replace(second, "Version: 2.1", "Version: 3.0"),
                                                       "Model: AX-1", "Model: BX-2")));
    EXPECT_EQ(engine.GetVersion(), "3.0");
    EXPECT_EQ(engine.GetModelName(), "BX-2");
    EXPECT_TRUE(engine.anisotropyAngles.empty());
    EXPECT_TRUE(engine.anisotropyFunction.empty());
    EXPECT_EQ(engine.anisotropyFactor, (Table{1, 1, 1, 1, 1}));

    // A load failing before header line 3 leaves only the version behind.
    EXPECT_EQ(LoadError(engine, folder.Write("short.txt", "Title\n---\n")).rfind(engine_test::kHeaderFormat, 0), 0u);
    EXPECT_FALSE(engine.dataLoaded);
    EXPECT_EQ(engine.GetVersion(), "3.0");
    EXPECT_EQ(engine.GetModelName(), "NA");
    EXPECT_TRUE(engine.radialDistances.empty());
    EXPECT_TRUE(engine.anisotropyFactor.empty());

    // One failing after line 3 has replaced the version.
    EXPECT_EQ(LoadError(engine, folder.Write("late.txt", ValidHeader())).rfind(engine_test::kRadialFormat, 0), 0u);
    // late.txt is ValidHeader alone. The header reads completely, version 2.1 included, and the
    // load then fails because the radial section is absent.
    EXPECT_EQ(engine.GetVersion(), "2.1");
    EXPECT_FALSE(engine.dataLoaded);
}

// Writes the loaded tables back with WriteData and compares the whole file byte for byte.
TEST(BrachyDoseTG43Data, WriteDataWritesTheHeldTablesInItsOwnLayout)
{
    ScratchFolder folder;
    kyros::BrachyDoseTG43 engine;
    engine.LoadData(folder.Write("source.txt", ValidSourceData()));
    engine.doseRateConstant = 1.1234567;   // six significant digits in the file
    engine.anisotropyFactor[1] = 0.00001;  // exponent form below 1e-4

    const std::string written = folder.Path() + "/written.txt";
    // The expected file holds the header values, the radial table with its added r = 0 row, and
    // the anisotropy radii with their leading 0 and the filled "-" cells. It has no radial column
    // names and no end lines. Values are written with six significant digits, so 1.0 becomes 1 and
    // 1.1234567 becomes 1.12346.
    engine.WriteData(written);
    EXPECT_EQ(corvane_test::ReadFileBytes(written),
              "TG-43 Brachytherapy Source Data\n"
              "-------------------------------\n"
              "Reference: Test reference, 2004  \n"
              "Source Type: HDR\n"
              "Nuclide: Ir-192\n"
              "Vendor: Acme Medical\n"
              "Model: AX-1\n"
              "Dose Rate Constant: 1.12346\n"
              "Source Length (cm): 0.35\n"
              "\n"
              "Radial Dose Function\n"
              "--------------------\n"
              "0,0.99,0.8\n"
              "0.5,0.99,0.8\n"
              "1,1,1\n"
              "2,1.02,1.1\n"
              "4,1.04,1.2\n"
              "\n"
              "Anisotropy Function\n"
              "-------------------\n"
              "0,0.25,0.5,1,2\n"
              "0,0.575,0.575,0.6,0.65,0.7\n"
              "10,0.875,0.875,0.9,0.95,1\n"
              "90,1,1,1,1,1\n"
              "180,0.6625,0.6625,0.675,0.7,0.75\n"
              "point,0.9,1e-05,0.95,0.97,0.98\n");

    // Its layout has nine header lines and no version: the reader rejects it at the header.
    kyros::BrachyDoseTG43 reader;
    EXPECT_EQ(LoadError(reader, written), std::string(engine_test::kHeaderFormat) + ": " + written + " line 10: \"\"");
}

TEST(BrachyDoseTG43Data, WriteDataReportsAFileItCannotCreate)
{
    ScratchFolder folder;
    kyros::BrachyDoseTG43 engine;
    // A path inside a folder that does not exist. Only the "BrachyDoseTG43 Error: " prefix is
    // required. Any exception type other than std::runtime_error leaves the test and fails it.
    try {
        engine.WriteData(folder.Path() + "/no such folder/out.txt");
        FAIL() << "a file that cannot be created must be reported";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("BrachyDoseTG43 Error: ", 0), 0u) << error.what();
    }
}

// Every published data set that ships with the tests, written as a source data file, loads.
TEST(BrachyDoseTG43Data, EveryConsensusDataSetLoads)
{
    const std::string folder = std::string(CORVANE_TEST_DATA) + "/tg43";
    const std::string suffix = "__params.txt";
    std::vector<std::string> stems;
    // Every file ending in "__params.txt" gives one stem; the length check skips a file named just
    // the suffix. The loop does not depend on the order of directory_iterator, which is
    // unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            stems.push_back(name.substr(0, name.size() - suffix.size()));
        }
    }
    // Six data sets ship with the tests; adding or losing a set changes this count.
    EXPECT_EQ(stems.size(), 6u);
    ScratchFolder scratch;
    for (const std::string& stem : stems) {
        // ConsensusTable throws std::runtime_error for a table it cannot read, and gtest reports
        // that as a failure of this test.
        const std::string text = engine_test::ConsensusSourceData(stem);
        ASSERT_FALSE(text.empty()) << stem;
        kyros::BrachyDoseTG43 engine;
        EXPECT_EQ(LoadError(engine, scratch.Write(stem + ".txt", text)), "") << stem;
        EXPECT_TRUE(engine.dataLoaded) << stem;
    }
}

// A real consensus data set as a source data file: the reader takes the published values
// as they are, the cells inside the source left to the "-" fill.
TEST(BrachyDoseTG43Data, ReadsConsensusDataWithFilledInnerCells)
{
    // ConsensusSourceData writes the sheet's two innermost anisotropy columns as "-", so both
    // cells checked below come from the fill.
    const std::string text = engine_test::ConsensusSourceData("192ir-hdr_gammamed_plus");
    ScratchFolder folder;
    kyros::BrachyDoseTG43 engine;
    engine.LoadData(folder.Write("gammamed.txt", text));
    EXPECT_DOUBLE_EQ(engine.GetDoseRateConstant(), 1.1165);
    EXPECT_DOUBLE_EQ(engine.GetSourceLength(), 0.35);
    EXPECT_EQ(engine.radialDistances.size(), 14u);  // the sheet starts at r = 0: nothing added
    EXPECT_EQ(engine.anisotropyRadii.size(), 18u);
    EXPECT_EQ(engine.anisotropyAngles.size(), 39u);
    ASSERT_EQ(engine.anisotropyFunction.size(), 39u);
    // theta = 0: 0.6656 at 0.4 cm and 0.6364 at 0.6 cm continue inward to the sheet's 0.6948
    // at 0.2 cm, and on to 0.724 at 0.
    EXPECT_NEAR(engine.anisotropyFunction.front()[1], 0.6948, 1e-12);
    // The slope from 0.6656 at 0.4 cm to 0.6364 at 0.6 cm is -0.146 per cm. So 0.2 cm gets 0.6656
    // + 0.2 * 0.146 = 0.6948, and 0 cm, on the line through 0.6948 and 0.6656, gets 0.724.
    EXPECT_NEAR(engine.anisotropyFunction.front()[0], 0.724, 1e-12);
}

}  // namespace
