// Truncated and mutated copies of valid source data files: each must load into tables the
// lookups can read safely, or fail with one of the reader's own texts. Run under the
// sanitizers, this catches reads outside a table and undefined arithmetic.

#include "kyros/BrachyDoseTG43.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "SourceDataTestFiles.h"

namespace {

using engine_test::ScratchFolder;

// The fixed texts that a format error begins with; LoadAndCheck keys each load failure by the one
// that prefixes its message.
const std::set<std::string> kLoadErrors = {
    engine_test::kBadStream,     engine_test::kHeaderFormat,     engine_test::kRadialFormat,
    engine_test::kRadialMissing, engine_test::kAnisotropyFormat, engine_test::kAnisotropyMissing,
};

// What a successful load promises the lookups.
void ExpectSoundTables(const kyros::BrachyDoseTG43& engine, const std::string& label)
{
    // A loaded engine must have both grids start at 0 with at least two entries, and every table
    // row or column sized to its grid. This keeps lookups between neighbouring grid points inside
    // the vectors.
    ASSERT_TRUE(engine.dataLoaded) << label;
    ASSERT_GE(engine.radialDistances.size(), 2u) << label;
    EXPECT_EQ(engine.radialDistances.front(), 0.0) << label;
    ASSERT_EQ(engine.radialDoseLine.size(), engine.radialDistances.size()) << label;
    ASSERT_EQ(engine.radialDosePoint.size(), engine.radialDistances.size()) << label;
    ASSERT_GE(engine.anisotropyRadii.size(), 2u) << label;
    EXPECT_EQ(engine.anisotropyRadii.front(), 0.0) << label;
    ASSERT_EQ(engine.anisotropyFunction.size(), engine.anisotropyAngles.size()) << label;
    for (const auto& row : engine.anisotropyFunction) {
        ASSERT_EQ(row.size(), engine.anisotropyRadii.size()) << label;
    }
    // The anisotropy factor may be absent, but if present it must match the radii. A file must
    // yield the factor, the 2D function, or both.
    ASSERT_TRUE(engine.anisotropyFactor.empty() ||
                engine.anisotropyFactor.size() == engine.anisotropyRadii.size())
        << label;
    ASSERT_FALSE(engine.anisotropyFactor.empty() && engine.anisotropyFunction.empty()) << label;

    // Values that describe a source: the lookups get nothing negative, nothing unnormalised.
    EXPECT_TRUE(std::isnormal(engine.doseRateConstant) && engine.doseRateConstant > 0.0) << label;
    // A source length of 0 is accepted; any other length must be a positive normal number below 5.
    EXPECT_TRUE(engine.sourceLength == 0.0 ||
                (std::isnormal(engine.sourceLength) && engine.sourceLength > 0.0 && engine.sourceLength < 5.0))
        << label;
    const auto sound = [](const std::vector<double>& values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v) && v >= 0.0; });
    };
    // Tables are normalised at the reference point: the radial line value at distance 1, and the
    // anisotropy function at 90 degrees and radius 1, must lie within 0.99..1.01.
    const auto nearOne = [](double value) { return value >= 0.99 && value <= 1.01; };
    EXPECT_TRUE(sound(engine.radialDoseLine) && sound(engine.radialDosePoint) && sound(engine.anisotropyFactor))
        << label;
    for (std::size_t k = 0; k < engine.radialDistances.size(); ++k) {
        EXPECT_TRUE(engine.radialDistances[k] != 1.0 || nearOne(engine.radialDoseLine[k])) << label;
    }
    for (std::size_t a = 0; a < engine.anisotropyAngles.size(); ++a) {
        const std::vector<double>& row = engine.anisotropyFunction[a];
        EXPECT_TRUE(sound(row)) << label;
        for (std::size_t k = 0; k < engine.anisotropyRadii.size(); ++k) {
            EXPECT_TRUE(engine.anisotropyAngles[a] != 90.0 || engine.anisotropyRadii[k] != 1.0 || nearOne(row[k]))
                << label;
        }
    }
}

// Every dose rate is a finite number or the engine's own error.
void ExpectSafeDoseRates(const kyros::BrachyDoseTG43& engine, const std::string& label)
{
    // A non-finite rate fails. A runtime_error passes only with the engine's prefix, and any other
    // exception escapes the lambda and fails the test.
    const auto check = [&](auto&& call) {
        try {
            const double rate = call();
            EXPECT_TRUE(std::isfinite(rate)) << label;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("BrachyDoseTG43 Error: ", 0), 0u)
                << label << ": " << error.what();
        }
    };
    // The probes include distances 0 and 60 and angles beyond 180, so grid ends and points off the
    // grids are exercised for both dose forms.
    for (double r : {0.0, 0.1, 0.2, 1.0, 2.7, 60.0}) {
        check([&] { return engine.CalcDoseRatePoint(1000.0, r); });
        for (double theta : {0.0, 0.5, 45.0, 90.0, 180.0, 200.0}) {
            check([&] { return engine.CalcDoseRateLine(1000.0, r, theta); });
        }
    }
}

// Failures are keyed by the matched section text or by "values refused". An empty key means no
// text matched, in which case an EXPECT has already failed.
struct Outcomes {
    int loaded = 0;
    std::map<std::string, int> errors;
};

void LoadAndCheck(const ScratchFolder& folder, const std::string& bytes, const std::string& label,
                  Outcomes& outcomes)
{
    // Every case overwrites the one file, so the path is the same in every expected error text.
    const std::string path = folder.Write("fuzz.txt", bytes);
    kyros::BrachyDoseTG43 engine;
    try {
        engine.LoadData(path);
    } catch (const std::runtime_error& error) {
        // A format error has its section's fixed text followed by the file and where in it;
        // values without physical sense are refused with a text that names the file and the line.
        const std::string text = error.what();
        // rfind(prefix, 0) == 0 is a starts-with test: it looks for a match only at position 0.
        const bool refusedValues = text.rfind("BrachyDoseTG43 Error: " + path + " line", 0) == 0;
        std::string section;
        for (const std::string& fixed : kLoadErrors) {
            // The trailing space requires the section text to be followed by exactly the file path
            // and then a position.
            if (text.rfind(fixed + ": " + path + " ", 0) == 0) {
                section = fixed;
            }
        }
        EXPECT_TRUE(!section.empty() || refusedValues) << label << ": " << text;
        EXPECT_FALSE(engine.dataLoaded) << label;
        // A values refusal takes precedence over any section match.
        ++outcomes.errors[refusedValues ? "values refused" : section];
        return;
    }
    ++outcomes.loaded;
    ExpectSoundTables(engine, label);
    // ASSERT failures in ExpectSoundTables return only from that helper, so this check keeps the
    // dose-rate probes off tables already found inconsistent.
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    ExpectSafeDoseRates(engine, label);

    // Resampling too, where the mutated ranges keep the grids small.
    const bool smallGrids =
        engine.radialDistances.back() <= 100.0 &&
        (engine.anisotropyAngles.empty() ||
         std::fabs(engine.anisotropyAngles.back() - engine.anisotropyAngles.front()) <= 1000.0);
    // PreCompute(0.5, 15.0) is tried only within these bounds. Any runtime_error it throws must
    // carry the engine prefix, and after a success the rates are probed again.
    if (smallGrids) {
        try {
            engine.PreCompute(0.5, 15.0);
            ExpectSafeDoseRates(engine, label + " (precomputed)");
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("BrachyDoseTG43 Error: ", 0), 0u)
                << label << ": " << error.what();
        }
    }
}

// Splits after each '\n' and keeps it, and any '\r' before it, in the line, so JoinLines restores
// the exact text. A last line without '\n' is kept, and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

// One random edit: bytes that matter to the format, extreme numbers, or whole lines moved.
std::string Mutate(std::string text, std::mt19937& random)
{
    // Separators, signs, digits, exponent letters, blanks and line ends: bytes that keep an edit
    // close to the file's number syntax.
    static const std::string kSignificant = ",-:\n\r .0123456789eE+x";
    // Replacement fields: empty text and lone signs, overflow (1e999), a subnormal (1e-320), nan,
    // inf, hex, stray commas and incomplete numbers. The two section end texts let a section close
    // early or twice.
    static const std::vector<std::string> kTokens = {
        "", "-", "0", "-0", "1e308", "-1e308", "1e999", "1e-320", "nan", "inf", "99999999",
        "point", ",", ",,,", "0x10", "+", ".", "1e",
        "end radial dose function data", "end anisotropy function data"};
    // Draws uniformly in 0..count-1. count must be at least 1, which each call site ensures
    // through its empty checks or by passing size() + 1.
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    // Cases 0 to 3 each take 1 in 7 draws; the line edits take the other 3 in 7.
    switch (pick(7)) {
    case 0:  // replace a byte
        if (!text.empty()) {
            // One replacement in four uses any of the 256 byte values, including ones outside the
            // file's syntax.
            text[pick(text.size())] =
                pick(4) == 0 ? static_cast<char>(pick(256)) : kSignificant[pick(kSignificant.size())];
        }
        break;
    case 1:  // delete a byte
        if (!text.empty()) {
            text.erase(pick(text.size()), 1);
        }
        break;
    case 2:  // insert a byte
        text.insert(pick(text.size() + 1), 1, kSignificant[pick(kSignificant.size())]);
        break;
    case 3: {  // replace the field around a position by a token
        if (text.empty()) {
            break;
        }
        std::size_t at = pick(text.size());
        // The field runs from just after the last ',', ':' or newline at or before the position to
        // the next ',', CR or newline. For example, in "a,12,b", picking the '2' replaces "12". If
        // the position is on a separator, the field after it is replaced.
        std::size_t begin = text.find_last_of(",:\n", at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        std::size_t end = text.find_first_of(",\r\n", begin);
        end = end == std::string::npos ? text.size() : end;
        text.replace(begin, end - begin, kTokens[pick(kTokens.size())]);
        break;
    }
    default: {  // delete, duplicate or swap whole lines
        std::vector<std::string> lines = SplitLines(text);
        if (lines.empty()) {
            break;
        }
        // a and b are drawn independently and may be equal. A swap with itself changes nothing,
        // and kind 1 inserts a copy of line a before line b.
        const std::size_t a = pick(lines.size());
        const std::size_t b = pick(lines.size());
        const std::size_t kind = pick(3);
        if (kind == 0) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(a));
        } else if (kind == 1) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(b), lines[a]);
        } else {
            std::swap(lines[a], lines[b]);
        }
        text = JoinLines(lines);
        break;
    }
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> Seeds()
{
    // The consensus file joins the seeds only when its lookup returns text, so the tests still run
    // without it.
    std::vector<std::pair<std::string, std::string>> seeds = {
        {"LF file", engine_test::ValidSourceData()},
        {"CR LF file", engine_test::WithCrLf(engine_test::ValidSourceData())},
    };
    const std::string consensus = engine_test::ConsensusSourceData("192ir-hdr-flexisource");
    if (!consensus.empty()) {
        seeds.emplace_back("consensus file", consensus);
    }
    return seeds;
}

TEST(SourceDataFuzz, EveryTruncationLoadsOrFailsWithAReaderText)
{
    ScratchFolder folder;
    for (const auto& [name, text] : Seeds()) {
        Outcomes outcomes;
        // Every prefix from the empty text to the whole file is loaded, one byte longer each time.
        for (std::size_t length = 0; length <= text.size(); ++length) {
            LoadAndCheck(folder, text.substr(0, length),
                         name + " cut to " + std::to_string(length) + " bytes", outcomes);
        }
        // Only the cut of the last line end loads: a file without its end lines is cut off,
        // and is refused in the section where it ends.
        EXPECT_GE(outcomes.loaded, 2) << name << ": the whole file and the one without its last line end";
        EXPECT_LE(outcomes.loaded, 3) << name << ": and for CR LF, the one without its CR LF";
        // There must be exactly three distinct failure keys, each a format text: a cut never
        // surfaces as a stream, missing-section or refused-values error.
        EXPECT_EQ(outcomes.errors.size(), 3u) << name;
        for (const auto& [section, count] : outcomes.errors) {
            EXPECT_TRUE(section == engine_test::kHeaderFormat || section == engine_test::kRadialFormat ||
                        section == engine_test::kAnisotropyFormat)
                << name << ": a cut fails as cut off in the section where it ends, not with " << section;
        }
    }
}

TEST(SourceDataFuzz, EveryMutationLoadsOrFailsWithAReaderText)
{
    ScratchFolder folder;
    std::mt19937 random(20240611);  // fixed: a failure names a case that can be replayed
    for (const auto& [name, text] : Seeds()) {
        Outcomes outcomes;
        for (int round = 0; round < 1500; ++round) {
            std::string mutated = text;
            // One to four stacked edits per round, 1500 rounds per seed, all drawn from the one
            // generator.
            const int edits = 1 + static_cast<int>(std::uniform_int_distribution<int>(0, 3)(random));
            for (int edit = 0; edit < edits; ++edit) {
                mutated = Mutate(mutated, random);
            }
            LoadAndCheck(folder, mutated, name + ", mutation round " + std::to_string(round), outcomes);
            // HasFatalFailure stays set once a fatal assertion fails, so stopping here prints the
            // first text that broke a promise.
            if (HasFatalFailure()) {
                FAIL() << "stopped at the first broken promise; file text:\n" << mutated;
            }
        }
        // The edits must reach both outcomes, or the test proves little.
        EXPECT_GT(outcomes.loaded, 100) << name;
        int failed = 0;
        for (const auto& [text, count] : outcomes.errors) {
            failed += count;
            // Prints how often each failure kind occurred, which shows the sections the edits
            // reach.
            std::cout << name << ": " << count << " x " << text << "\n";
        }
        EXPECT_GT(failed, 100) << name;
    }
}

}  // namespace
