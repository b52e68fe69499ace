// The source models shipped in resources/: every data file loads, the manifest lists exactly
// these files at their versions, and each model reproduces the published consensus data.
#include "kyros/BrachyDoseTG43.h"
#include "tools/PlanWriter.h"

#include <gtest/gtest.h>
#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The roots come from the compile-time definitions CORVANE_SOURCE_DIR, CORVANE_PROGRAM_DIR and
// CORVANE_TEST_DATA. The shipped files sit under resources, and the consensus tables sit in the
// tg43 folder of the test data.
const fs::path kResources = fs::path(CORVANE_SOURCE_DIR) / "resources";
const fs::path kSourceData = kResources / "SourceData";
const fs::path kManifest = kResources / "source_model_manifest.xml";
const fs::path kProgramDir = fs::path(CORVANE_PROGRAM_DIR);
const fs::path kConsensus = fs::path(CORVANE_TEST_DATA) / "tg43";

// 180 / pi converts the radians from atan2 and acos into the degrees that the engine's angle
// arguments take.
constexpr double kDegreesPerRadian = 57.29577951308232;

// A shipped data file and the prefix of the consensus tables it was written from.
struct ShippedModel {
    // The bare name inside SourceData.
    std::string fileName;
    // The prefix joined to "__params.txt", "__gL.csv", "__F.csv" and "__along_away_QA.csv" to find
    // this model's consensus files.
    std::string stem;
};

// Every consensus test iterates this list. The first test requires it to equal the SourceData
// folder's contents, so a newly shipped file fails until it gets an entry here.
const std::vector<ShippedModel> kModels = {
    {"GammaMedPlusHDR.txt", "192ir-hdr_gammamed_plus"},
    {"GammaMedPlusPDR.txt", "192ir-pdr_gammamed_plus"},
    {"MicroSelectronV2.txt", "192ir-pdr_nucletron-mpdr-v2"},
    {"FlexisourceIr192.txt", "192ir-hdr-flexisource"},
    {"VariSourceVS2000.txt", "192ir-hdr-vs2000"},
    {"SpecM19.txt", "192ir-hdr-m-19"},
};

// Only regular files count, so subfolders are ignored. A set gives sorted, unique names that
// compare directly with the manifest's and kModels' sets.
std::set<std::string> ShippedFileNames()
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(kSourceData)) {
        if (entry.is_regular_file()) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// Any exception from LoadData propagates out of the helper and fails the calling test.
kyros::BrachyDoseTG43 Load(const fs::path& path)
{
    kyros::BrachyDoseTG43 engine;
    engine.LoadData(path.string());
    return engine;
}

// Binary mode keeps line endings as they are, so byte comparisons between copies see every
// difference. A file that cannot be opened yields an empty string.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ManifestEntry {
    std::string label;
    std::string fileName;
    std::string version;
    std::string model;
};

// A missing child records a non-fatal failure and yields an empty string, so the walk goes on and
// reports every bad entry.
std::string ChildText(rapidxml::xml_node<>* entry, const char* name)
{
    rapidxml::xml_node<>* child = entry->first_node(name);
    if (child == nullptr) {
        ADD_FAILURE() << "manifest entry without <" << name << ">";
        return "";
    }
    return std::string(child->value(), child->value_size());
}

// Walks the manifest the way the program does: default parser flags, entries from the first
// <sourceModel> on, every following sibling element counted as an entry.
std::vector<ManifestEntry> ReadManifest(const fs::path& path)
{
    // rapidxml parses in place, so it needs a mutable, zero-terminated buffer. That is why the
    // bytes are copied into a vector with a trailing '\0'.
    const std::string bytes = ReadBytes(path);
    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0');
    rapidxml::xml_document<> document;
    document.parse<0>(text.data());
    std::vector<ManifestEntry> entries;
    rapidxml::xml_node<>* list = document.first_node("sourceModelList");
    if (list == nullptr) {
        ADD_FAILURE() << "no <sourceModelList> in " << path;
        return entries;
    }
    // next_sibling() with no name takes any following element, whatever its tag. Such an element
    // becomes an entry whose missing children ChildText reports.
    for (rapidxml::xml_node<>* entry = list->first_node("sourceModel"); entry != nullptr;
         entry = entry->next_sibling()) {
        entries.push_back({ChildText(entry, "label"), ChildText(entry, "fileName"), ChildText(entry, "version"),
                           ChildText(entry, "model")});
    }
    return entries;
}

// Splits one spreadsheet row; a quoted field may hold commas.
std::vector<std::string> SplitCsvRow(const std::string& line)
{
    // Starts with one empty field, so a line with n unquoted commas gives n + 1 fields. Quotes
    // only toggle the state and are dropped, and '\r' is dropped so CRLF files parse. Example:
    // a,"b,c",d gives {a, b,c, d}.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<std::vector<std::string>> ReadCsv(const fs::path& path)
{
    std::ifstream in(path);
    // The failure is non-fatal: an unreadable file yields no rows, and the callers' size checks
    // then stop the test.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        rows.push_back(SplitCsvRow(line));
    }
    return rows;
}

// Reads a leading double and ignores any trailing text, so "1.5cm" counts as a number. "" and "-"
// do not.
bool IsNumber(const std::string& text)
{
    std::istringstream in(text);
    double value = 0.0;
    in >> value;
    return !text.empty() && !in.fail();
}

// A non-number records a failure and yields 0, so the comparison loop can continue.
double Number(const std::string& text)
{
    EXPECT_TRUE(IsNumber(text)) << "not a number: \"" << text << "\"";
    return IsNumber(text) ? std::stod(text) : 0.0;
}

// Reads "name:value" lines. The key is everything before the first colon, spaces included. Lines
// without a colon or with a non-numeric rest are skipped, and a repeated key keeps its last value.
std::map<std::string, double> ReadParams(const fs::path& path)
{
    std::map<std::string, double> params;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && IsNumber(line.substr(colon + 1))) {
            params[line.substr(0, colon)] = std::stod(line.substr(colon + 1));
        }
    }
    return params;
}

// The vector is taken by value, so sorting leaves the caller's copy alone. It needs at least one
// value. Examples: {3, 1, 2} gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

TEST(ShippedSourceModels, EachFileLoadsAndGivesItsDoseRateConstantAtTheReferencePoint)
{
    const auto names = ShippedFileNames();
    ASSERT_FALSE(names.empty()) << "no source data files in " << kSourceData;
    std::set<std::string> checked;
    for (const auto& model : kModels) {
        checked.insert(model.fileName);
    }
    // EXPECT rather than ASSERT, so every present file still gets the load checks below.
    EXPECT_EQ(names, checked) << "every shipped file needs its consensus check below";

    for (const auto& name : names) {
        SCOPED_TRACE(name);
        kyros::BrachyDoseTG43 engine;
        // An ASSERT inside the loop ends the whole test, so later files go unchecked after the
        // first load that throws.
        ASSERT_NO_THROW(engine.LoadData((kSourceData / name).string()));
        EXPECT_TRUE(engine.dataLoaded);
        EXPECT_FALSE(engine.GetVersion().empty());
        EXPECT_FALSE(engine.GetModelName().empty());
        // Exactly the nuclide table's symbol: the decay looks it up by this text.
        EXPECT_EQ(engine.GetNuclideName(), "Ir-192");
        EXPECT_GT(engine.GetSourceLength(), 0.0);

        // The lookups need ascending radii and angles covering the whole polar range.
        EXPECT_TRUE(std::is_sorted(engine.radialDistances.begin(), engine.radialDistances.end()));
        EXPECT_TRUE(std::is_sorted(engine.anisotropyRadii.begin(), engine.anisotropyRadii.end()));
        ASSERT_FALSE(engine.anisotropyAngles.empty());
        EXPECT_TRUE(std::is_sorted(engine.anisotropyAngles.begin(), engine.anisotropyAngles.end()));
        // Exact equality: the table must hold 0 and 180 as values, not merely approximate them.
        EXPECT_EQ(engine.anisotropyAngles.front(), 0.0);
        EXPECT_EQ(engine.anisotropyAngles.back(), 180.0);

        const double lambda = engine.GetDoseRateConstant();
        // Only a loose lower bound; the exact value is checked against the consensus parameters in
        // a later test.
        EXPECT_GT(lambda, 1.0);
        // With first argument 1 at r = 1 cm and theta = 90 degrees, the TG-43 reference point, the
        // dose rate must equal Lambda within 0.1%.
        EXPECT_NEAR(engine.CalcDoseRateLine(1.0, 1.0, 90.0), lambda, 0.001 * lambda);
    }
}

TEST(ShippedSourceModels, ManifestListsExactlyTheShippedFilesAtTheirVersions)
{
    ASSERT_TRUE(fs::is_regular_file(kManifest)) << kManifest;
    const auto entries = ReadManifest(kManifest);
    std::set<std::string> listed;
    std::set<std::string> labels;
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.fileName);
        // set::insert returns false in .second for a name already present, which flags duplicates.
        EXPECT_TRUE(listed.insert(entry.fileName).second) << "file listed twice";
        EXPECT_TRUE(labels.insert(entry.label).second) << "label listed twice: " << entry.label;
        EXPECT_FALSE(entry.label.empty());
        // The preferences file joins a check source's fields, its model label last, with ",".
        EXPECT_EQ(entry.label.find(','), std::string::npos) << entry.label;
        // A value such as "sub/x.txt" has the filename "x.txt", which differs from the value, so
        // any entry with a directory part fails.
        EXPECT_EQ(fs::path(entry.fileName).filename().string(), entry.fileName) << "must name a file in SourceData";

        const fs::path path = kSourceData / entry.fileName;
        // ASSERT ends the test at the first listed file that is missing.
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        const auto engine = Load(path);
        // A version that differs from the file's would make every start fetch the file again.
        EXPECT_EQ(entry.version, engine.GetVersion());
        EXPECT_EQ(entry.model, engine.GetModelName());
    }
    // Comparing against the folder listing catches both listed-but-absent files and unlisted
    // files.
    EXPECT_EQ(listed, ShippedFileNames());
}

// The build copies the models into the program folder; present at the manifest's version,
// none of them is fetched at start-up.
TEST(ShippedSourceModels, ProgramFolderStartsWithEveryModelAtItsManifestVersion)
{
    const fs::path manifest = kProgramDir / "source_model_manifest.xml";
    ASSERT_TRUE(fs::is_regular_file(manifest)) << "program folder not prepared: " << kProgramDir;
    // Comparing inside EXPECT_TRUE reports only the two paths on a mismatch, not the contents of
    // both files.
    EXPECT_TRUE(ReadBytes(manifest) == ReadBytes(kManifest)) << manifest << " differs from " << kManifest;
    const auto entries = ReadManifest(manifest);
    EXPECT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.fileName);
        const fs::path path = kProgramDir / "SourceData" / entry.fileName;
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        // The copy must match the shipped file byte for byte, not just in version.
        EXPECT_TRUE(ReadBytes(path) == ReadBytes(kSourceData / entry.fileName)) << path << " differs from the shipped file";
        EXPECT_EQ(Load(path).GetVersion(), entry.version);
    }
}

TEST(ShippedSourceModels, TablesReproduceTheConsensusData)
{
    for (const auto& model : kModels) {
        SCOPED_TRACE(model.fileName);
        const auto engine = Load(kSourceData / model.fileName);
        const auto params = ReadParams(kConsensus / (model.stem + "__params.txt"));
        // Both keys must be present before at() below, which would otherwise throw.
        ASSERT_EQ(params.count("Lambda_cGy_per_h_per_U"), 1u);
        ASSERT_EQ(params.count("L_cm"), 1u);
        // EXPECT_DOUBLE_EQ allows only a few ULPs of difference, so the data file must carry the
        // same decimal value as the consensus parameters.
        EXPECT_DOUBLE_EQ(engine.GetDoseRateConstant(), params.at("Lambda_cGy_per_h_per_U"));
        EXPECT_DOUBLE_EQ(engine.GetSourceLength(), params.at("L_cm"));
        const double length = engine.GetSourceLength();

        // g_L at every tabulated radius, and g_P derived from it at the same radii:
        // g_P(r) = g_L(r) r^2 G_L(r, 90) / G_L(1 cm, 90).
        const auto gL = ReadCsv(kConsensus / (model.stem + "__gL.csv"));
        // A header row plus at least two data rows; the loop starts at 1 to skip the header.
        ASSERT_GT(gL.size(), 2u);
        for (size_t i = 1; i < gL.size(); ++i) {
            const double r = Number(gL[i][0]);
            const double expected = Number(gL[i][1]);
            EXPECT_NEAR(engine.GetRadialDoseFunctionLine(r), expected, 1e-8) << "g_L at r = " << r;
            if (r > 0.0) {
                EXPECT_NEAR(engine.GetRadialDoseFunctionPoint(r),
                            expected * r * r * kyros::GeometryFactorTG43(r, 90.0, length), 1e-6)
                    << "g_P at r = " << r;
            }
        }

        // F at every node of the consensus table, cells left to the fill rule included.
        const auto F = planwriter::ReadConsensusTable((kConsensus / (model.stem + "__F.csv")).string());
        // The angles must match the consensus rows exactly and in the same order.
        EXPECT_EQ(engine.anisotropyAngles, F.rows);
        const auto& radii = engine.anisotropyRadii;
        for (double r : F.columns) {
            // An exact double match: each consensus radius must appear verbatim among the engine's
            // radii.
            EXPECT_NE(std::find(radii.begin(), radii.end(), r), radii.end()) << "consensus radius " << r << " cm";
        }
        // Further columns sit at radii of the radial table (where the "point" row needs them), F on
        // the straight line between the consensus columns around them: the line model is unchanged.
        for (size_t k = 0; k < radii.size(); ++k) {
            const double r = radii[k];
            if (std::find(F.columns.begin(), F.columns.end(), r) != F.columns.end()) {
                continue;
            }
            SCOPED_TRACE("added radius " + std::to_string(r) + " cm");
            const auto& radial = engine.radialDistances;
            EXPECT_NE(std::find(radial.begin(), radial.end(), r), radial.end());
            // upper_bound finds the first consensus column greater than r. Because r is not itself
            // a column, columns[right - 1] < r < columns[right]. Example: columns 1 and 2 with r =
            // 1.5 give share 0.5, so the expected F is the mean of the two columns.
            const size_t right = static_cast<size_t>(std::upper_bound(F.columns.begin(), F.columns.end(), r) -
                                                     F.columns.begin());
            // An added radius must lie strictly inside the consensus range, where there is a
            // column on each side; nothing is extrapolated.
            ASSERT_TRUE(right > 0 && right < F.columns.size());
            const double share = (r - F.columns[right - 1]) / (F.columns[right] - F.columns[right - 1]);
            for (size_t i = 0; i < F.rows.size(); ++i) {
                const double onTheLine = (1.0 - share) * F.values[i][right - 1] + share * F.values[i][right];
                // anisotropyFunction is indexed [angle row][radius column], the same order as
                // F.values.
                EXPECT_NEAR(engine.anisotropyFunction[i][k], onTheLine, 1e-5) << "theta = " << F.rows[i] << " deg";
            }
        }
        for (size_t i = 0; i < F.rows.size(); ++i) {
            for (size_t j = 0; j < F.columns.size(); ++j) {
                // Goes through the lookup rather than the raw table, so the interpolation must
                // reproduce each node to 1e-8.
                EXPECT_NEAR(engine.GetAnisotropyFunctionLine(F.columns[j], F.rows[i]), F.values[i][j], 1e-8)
                    << "F at r = " << F.columns[j] << " cm, theta = " << F.rows[i] << " deg";
            }
        }
    }
}

TEST(ShippedSourceModels, LineSourceDoseRateAgreesWithTheConsensusAlongAwayTables)
{
    for (const auto& model : kModels) {
        SCOPED_TRACE(model.fileName);
        const auto engine = Load(kSourceData / model.fileName);
        // Rows are z along the source axis, +z toward the tip (theta = 0); columns y away from it.
        const auto table = planwriter::ReadConsensusTable((kConsensus / (model.stem + "__along_away_QA.csv")).string());
        std::vector<double> deviations;
        double largest = 0.0;
        std::string largestAt;
        for (size_t i = 0; i < table.rows.size(); ++i) {
            for (size_t j = 0; j < table.columns.size(); ++j) {
                const double z = table.rows[i];
                const double y = table.columns[j];
                const double r = std::hypot(y, z);
                // Skips points nearer than 0.5 cm to the source axis and points beyond 10 cm from
                // the centre.
                if (y < 0.5 || r > 10.0) {
                    continue;
                }
                // atan2(y, z) puts z > 0 below 90 degrees. Example: y = 1, z = 1 gives theta = 45
                // degrees at r = sqrt(2) cm.
                const double theta = std::atan2(y, z) * kDegreesPerRadian;
                const double deviation = std::fabs(engine.CalcDoseRateLine(1.0, r, theta) / table.values[i][j] - 1.0);
                deviations.push_back(deviation);
                if (deviation > largest) {
                    largest = deviation;
                    largestAt = "z = " + std::to_string(z) + " cm, y = " + std::to_string(y) + " cm";
                }
                // Each point must agree within 1%, and the median below within 0.3%.
                EXPECT_LT(deviation, 0.01) << "at z = " << z << " cm, y = " << y << " cm";
            }
        }
        // Guarantees enough compared points for a meaningful median and rules out the empty vector
        // that Median cannot take.
        ASSERT_GT(deviations.size(), 100u);
        const double median = Median(deviations);
        EXPECT_LT(median, 0.003);
        // Printed so the spread can be inspected even when the checks pass.
        std::cout << model.fileName << ": " << deviations.size() << " points, largest deviation "
                  << 100.0 * largest << " % (" << largestAt << "), median " << 100.0 * median << " %\n";
    }
}

// The shipped file with every row the edit function keeps, each changed as it says; the row's
// fields in file order.
using RowEdit = std::function<bool(std::vector<std::string>& fields)>;

// A line starting with firstRow switches editing on, and a line containing endLine switches it off
// before that line is handled. The end line is therefore copied verbatim, while the first row is
// edited. Edited lines are rejoined with commas, so quotes and '\r' are lost. Lines outside the
// block are copied as read, and every output line ends in "\n".
std::string EditRows(const std::string& text, const std::string& firstRow, const std::string& endLine,
                     const RowEdit& edit)
{
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind(firstRow, 0) == 0) {
            inside = true;
        }
        if (line.find(endLine) != std::string::npos) {
            inside = false;
        }
        std::vector<std::string> fields = SplitCsvRow(line);
        if (inside && !edit(fields)) {
            continue;
        }
        std::string joined;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            joined += (k == 0 ? "" : ",") + fields[k];
        }
        out << (inside ? joined : line) << "\n";
    }
    return out.str();
}

// The placeholder "-" passes unchanged. Any other field is scaled and written with 10 significant
// digits. Example: "1.0037" times 1.04 gives "1.043848".
std::string Times(const std::string& field, double factor)
{
    if (field == "-") {
        return field;
    }
    std::ostringstream text;
    text.precision(10);
    text << std::stod(field) * factor;
    return text.str();
}

// The number of the first line that begins with the text.
int LineOf(const std::string& text, const std::string& begin)
{
    std::istringstream in(text);
    std::string line;
    // Line numbers count from 1, so 0 together with the recorded failure means no line matched.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.rfind(begin, 0) == 0) {
            return number;
        }
    }
    ADD_FAILURE() << "no line begins with " << begin;
    return 0;
}

// Damage that once loaded and moved every dose of a real plan: a table without its 1 cm row
// or 90 degree row whose other values were all scaled, and a value ten thousand times too
// large. Each is refused, naming the file, the line, the value and the bound.
TEST(ShippedSourceModels, DamagedCopiesAreRefused)
{
    const std::string shipped = ReadBytes(kSourceData / "FlexisourceIr192.txt");
    const std::string radialRows = "0.25,";
    const std::string radialEnd = "end radial dose function data";
    const std::string angleRows = "0,-,";
    const std::string angleEnd = "end anisotropy function data";
    const std::string outside = ", which every published source meets";

    // Scales both value columns of every radial row by 1.04 and drops the row whose radius field
    // is exactly "1".
    const std::string withoutRadius = EditRows(shipped, radialRows, radialEnd, [](std::vector<std::string>& f) {
        f[1] = Times(f[1], 1.04);
        f[2] = Times(f[2], 1.04);
        return f[0] != "1";
    });
    const std::string withoutAngle = EditRows(shipped, angleRows, angleEnd, [](std::vector<std::string>& f) {
        // The loop condition fails at once for the "point" row, so its values stay unscaled. The
        // row labelled "90" is dropped.
        for (std::size_t k = 1; k < f.size() && f[0] != "point"; ++k) {
            f[k] = Times(f[k], 1.04);
        }
        return f[0] != "90";
    });
    std::string tenfold = shipped;
    const std::string lambda = "1.1125";
    tenfold.replace(tenfold.find(lambda), lambda.size(), "11.125");
    std::string nineteen = shipped;
    const std::string twoCm = "\n2,1.0037,";
    // The leading newline anchors the match to the start of the 2 cm radial row, so only that
    // row's first value becomes 19.
    nineteen.replace(nineteen.find(twoCm), twoCm.size(), "\n2,19,");
    std::string slipped = shipped;
    const std::string cell = ",0.7414,";
    // The first occurrence of the cell becomes 77414; the expected error places it on the 170
    // degree row at 2 cm.
    slipped.replace(slipped.find(cell), cell.size(), ",77414,");

    struct Case {
        const char* name;
        std::string text;
        std::string error;  // after the file's path
    };
    // Line numbers are taken from each damaged text with LineOf, so they follow rows that the
    // edits removed.
    const std::vector<Case> cases = {
        {"no 1 cm row, every g times 1.04", withoutRadius,
         " lines " + std::to_string(LineOf(withoutRadius, "0.75,")) + " and " +
             std::to_string(LineOf(withoutRadius, "1.5,")) + ": the radial dose function g_L(r) at r = 1 cm is 1.03"},
        {"no 90 degree row, every F times 1.04", withoutAngle,
         " lines " + std::to_string(LineOf(withoutAngle, "85,")) + " and " +
             std::to_string(LineOf(withoutAngle, "95,")) +
             ": the anisotropy function F(r, theta) at r = 1 cm, theta = 90 degrees is 1.03"},
        {"dose rate constant tenfold", tenfold,
         " line 9: the dose rate constant 11.125 cGy/(h U) is outside 0.5 <= Lambda <= 1.5 cGy/(h U)" + outside},
        {"g_L(2 cm) 19", nineteen,
         " line " + std::to_string(LineOf(nineteen, "2,19,")) +
             ": the radial dose function g_L(r) at r = 2 cm is 19, outside 0 <= g <= 3" + outside},
        {"one F cell of 77414", slipped,
         " line " + std::to_string(LineOf(slipped, "170,")) +
             ": the anisotropy function F(r, theta) at r = 2 cm, theta = 170 degrees is 77414, outside 0 < F <= 2" +
             outside},
    };
    // The process id keeps concurrent runs from sharing a folder. Each case reuses one file name
    // because the expected message begins with its path.
    const fs::path folder = fs::temp_directory_path() / ("corvane-damaged-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "FlexisourceIr192.txt";
        // The temporary stream is flushed and closed at the end of this statement, before LoadData
        // opens the file.
        std::ofstream(path, std::ios::binary) << c.text;
        kyros::BrachyDoseTG43 engine;
        std::string error;
        try {
            engine.LoadData(path.string());
        } catch (const std::runtime_error& refusal) {
            error = refusal.what();
        }
        // rfind(prefix, 0) == 0 is a starts-with test, so text after the expected bound is
        // allowed. A load that does not throw leaves the error empty and fails.
        EXPECT_EQ(error.rfind("BrachyDoseTG43 Error: " + path.string() + c.error, 0), 0u) << error;
        EXPECT_FALSE(engine.dataLoaded);
    }
    fs::remove_all(folder);
}

// Every model carries a "point" row, so a channel of one position can be checked; at each
// radius its point-source dose rate is the 4 pi average of its own line-source dose rate, here
// by the midpoint rule in cos(theta).
TEST(ShippedSourceModels, PointSourceDoseRateIsTheSphereAverageOfTheLineSource)
{
    // Equal steps in cos(theta) cover equal areas of the sphere, so the plain mean of the samples
    // is the sphere average. Example: i = 0 samples cos(theta) = -1 + 1/20000 = -0.99995.
    const int parts = 20000;
    for (const auto& model : kModels) {
        SCOPED_TRACE(model.fileName);
        const auto engine = Load(kSourceData / model.fileName);
        // One point-source anisotropy factor per anisotropy radius.
        ASSERT_EQ(engine.anisotropyFactor.size(), engine.anisotropyRadii.size());
        for (double r : {0.5, 1.0, 2.0, 5.0, 10.0}) {
            double sum = 0.0;
            for (int i = 0; i < parts; ++i) {
                const double cosine = -1.0 + (i + 0.5) * 2.0 / parts;
                sum += engine.CalcDoseRateLine(1.0, r, std::acos(cosine) * kDegreesPerRadian);
            }
            const double average = sum / parts;
            const double point = engine.CalcDoseRatePoint(1.0, r);
            // Allows 0.5% of the sphere average.
            EXPECT_NEAR(point, average, 0.005 * average) << "r = " << r << " cm";
            std::cout << model.fileName << " r = " << r << " cm: point / sphere average - 1 = "
                      << 100.0 * (point / average - 1.0) << " %\n";
        }
    }
}

}  // namespace
