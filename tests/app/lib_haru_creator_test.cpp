/*
 * Tests LibHaruCreator, which writes text, aligned field lists, ruled tables and page footers onto
 * a libharu document. Each test saves the document and reads it back through the PdfReadBack
 * helpers, which give text runs with positions and fonts, drawn line segments, word boxes, and
 * layout text per page. Each fixture test gets a fresh temporary folder and a libharu document
 * whose error handler only records into an ErrorRecord, so failures surface through the writer or
 * ThrowIfLibHaruError. Expected coordinates follow a 612 by 792 point page with a 36-point margin:
 * content runs down from 756, a line or row that would reach below 57 goes to a new page, and the
 * footer rule sits at 46. The tests also show the call order the writer enforces: AddPage before
 * any drawing, AddFooter on every page, and FinishFooters last.
 */
#include "app/LibHaruCreator.h"

#include "tests/app/PlanCheckFixture.h"
#include "tests/support/PdfReadBack.h"

#include <hpdf.h>

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

namespace {

using corvane_test::PdfContent;
using corvane_test::PdfLayoutText;
using corvane_test::PdfLine;
using corvane_test::PdfPageContent;
using corvane_test::PdfTextRun;
using corvane_test::PdfWord;
using corvane_test::PdfWords;
using plan_check_test::ErrorOf;

// Read-back coordinates are floating point, so positions are compared within a thousandth of a
// point.
const double kTolerance = 1e-3;
// DejaVu Sans advance widths in 1/1000 of the font size, as libharu rounds them.
const double kDejaVuSpace = 317;

// Holds the last error libharu reported and how many times the handler ran; later errors overwrite
// code and detail, so only calls shows whether more than one happened.
struct ErrorRecord {
    int calls = 0;
    unsigned long code = 0;
    unsigned long detail = 0;
};

// Passed to HPDF_New with the fixture's ErrorRecord as userData; it returns normally, so libharu
// carries on and the writer must detect the failed document itself.
void RecordError(HPDF_STATUS code, HPDF_STATUS detail, void* userData)
{
    auto* record = static_cast<ErrorRecord*>(userData);
    ++record->calls;
    record->code = code;
    record->detail = detail;
}

class LibHaruCreatorTest : public ::testing::Test {
protected:
    // mkdtemp replaces the six X characters in place and creates the folder, so pattern holds the
    // real path afterwards.
    void SetUp() override
    {
        char pattern[] = "/tmp/corvane-pdf-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        pdf = HPDF_New(RecordError, &errors);
        ASSERT_NE(pdf, nullptr);
    }

    // Frees whichever document pdf holds last, including those tests swap in, then removes the
    // folder with its files; the error_code overload keeps a failed removal from throwing.
    void TearDown() override
    {
        HPDF_Free(pdf);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A writer set up as the report sets it up: version text and a 36-point margin.
    LibHaruCreator MakeWriter()
    {
        // The writer gets the address of the fixture's handle; tests that free and recreate pdf
        // build a new writer afterwards.
        LibHaruCreator writer(&pdf);
        writer.SetVersion("Corvane v1.0.3");
        writer.SetPageMargin(36);
        return writer;
    }

    // Every save goes to the same file name; because the handler only records, ThrowIfLibHaruError
    // is what turns a failed save into an exception before the path is returned.
    std::string Save()
    {
        const std::string path = folder + "/out.pdf";
        HPDF_SaveToFile(pdf, path.c_str());
        ThrowIfLibHaruError(pdf);
        return path;
    }

    // errors must outlive pdf, since its address is the handler's userData for every document the
    // fixture creates.
    HPDF_Doc pdf = nullptr;
    ErrorRecord errors;
    std::string folder;
};

// Matches the whole run text exactly, and a run is what one call drew, so a field row's label and
// value are found as one run; throwing turns a missing run into a failure that names the text.
const PdfTextRun& FindRun(const PdfPageContent& page, const std::string& text)
{
    const auto found = std::find_if(page.texts.begin(), page.texts.end(),
                                    [&](const PdfTextRun& run) { return run.text == text; });
    if (found == page.texts.end()) {
        throw std::runtime_error("no text run \"" + text + "\" on the page");
    }
    return *found;
}

// Words come from pdftotext and are split on spaces, so callers look up single words such as
// "Printed:".
const PdfWord& FindWord(const std::vector<PdfWord>& words, const std::string& text)
{
    const auto found = std::find_if(words.begin(), words.end(),
                                    [&](const PdfWord& word) { return word.text == text; });
    if (found == words.end()) {
        throw std::runtime_error("pdftotext shows no word \"" + text + "\"");
    }
    return *found;
}

// Counts segments drawn from (x1, y1) to (x2, y2) in that direction, each coordinate within
// kTolerance; a segment drawn the other way round is not counted.
int CountLines(const PdfPageContent& page, double x1, double y1, double x2, double y2)
{
    return static_cast<int>(std::count_if(page.lines.begin(), page.lines.end(), [&](const PdfLine& line) {
        return std::fabs(line.x1 - x1) < kTolerance && std::fabs(line.y1 - y1) < kTolerance &&
               std::fabs(line.x2 - x2) < kTolerance && std::fabs(line.y2 - y2) < kTolerance;
    }));
}

// Every rule above the footer (lowest end above minY) is 0.5 points wide.
void ExpectHalfPointRulesAbove(const PdfPageContent& page, double minY)
{
    // The footer rule at 46 keeps width 1, so callers pass a minY above it to check only content
    // rules.
    for (const auto& line : page.lines) {
        if (std::min(line.y1, line.y2) > minY) {
            EXPECT_EQ(line.width, 0.5) << "rule at " << line.x1 << "," << line.y1;
        }
    }
}

// Each search restarts one byte after the last hit, so overlapping matches count: "aa" in "aaa"
// counts 2.
int CountOccurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(LibHaruCreatorTest, LetterPageStartsAt756AndFooterSitsInTheMargin)
{
    LibHaruCreator writer = MakeWriter();
    EXPECT_EQ(writer.GetPageMargin(), 36);
    writer.AddPage();
    // 756 is the page height of 792 less the 36-point margin.
    EXPECT_EQ(writer.GetY(), 756);
    writer.SetFont(10, true);
    writer.AddFooter();
    EXPECT_EQ(writer.GetY(), 756) << "the footer does not move the cursor";
    const std::string path = Save();

    const auto pages = PdfContent(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 612);
    EXPECT_EQ(pages[0].height, 792);
    ASSERT_EQ(pages[0].lines.size(), 1u);
    // The footer rule runs margin to margin, from 36 to 612 - 36 = 576, 10 points above the footer
    // text at 36.
    EXPECT_EQ(CountLines(pages[0], 36, 46, 576, 46), 1);
    EXPECT_EQ(pages[0].lines[0].width, 1) << "the footer keeps the page's line width";

    const PdfTextRun& version = FindRun(pages[0], "Corvane v1.0.3");
    EXPECT_NEAR(version.x, 36, kTolerance);
    EXPECT_NEAR(version.y, 36, kTolerance);
    EXPECT_EQ(version.font, "DejaVuSans-Bold,Bold") << "the footer uses the current font";
    EXPECT_EQ(version.size, 10);

    // Exactly two runs, the version text and the print time, so AddFooter alone draws no page
    // number or patient text.
    ASSERT_EQ(pages[0].texts.size(), 2u);
    // asctime's text; its line end has no glyph and is not drawn.
    const PdfTextRun& printed = pages[0].texts[1];
    EXPECT_TRUE(std::regex_match(printed.text, std::regex("Printed: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                                          "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")))
        << printed.text;
    EXPECT_NEAR(printed.y, 36, kTolerance);

    const auto words = PdfWords(path);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].width, 612);
    EXPECT_EQ(words[0].height, 792);
    // The last word listed is taken as the end of the print time, which is right-aligned so it
    // ends at 576.
    EXPECT_NEAR(words[0].words.back().xMax, 576, kTolerance) << "the print time ends at the right margin";
    EXPECT_NEAR(FindWord(words[0].words, "Printed:").xMin, printed.x, kTolerance);
}

// One cursor case: setY goes through SetY, then moveY through MoveY unless it is zero; expectedY
// is the cursor afterwards and expectedPages the page count once saved.
struct CursorCase {
    const char* name;
    int setY;
    int moveY;  // 0: SetY only
    float expectedY;
    std::size_t expectedPages;
};

TEST_F(LibHaruCreatorTest, CursorIsClampedToTheWritingAreaAndBreaksAtTheFooterBand)
{
    // Worked cases: 157 - 100 = 57 is the lowest cursor MoveY keeps, while 156 - 100 = 56 starts a
    // new page with the cursor back at 756; SetY alone only clamps to 36..756 and never breaks,
    // even at 40.
    const std::vector<CursorCase> cases = {
        {"SetY below the margin", 0, 0, 36, 1},
        {"SetY above the top", 1000, 0, 756, 1},
        {"SetY inside, even below the break line", 40, 0, 40, 1},
        {"MoveY up stops at the top", 700, 100, 756, 1},
        {"MoveY down", 756, -100, 656, 1},
        {"MoveY to 57 stays", 157, -100, 57, 1},
        {"MoveY to 56 breaks", 156, -100, 756, 2},
        {"MoveY far below the page breaks", 756, -2000, 756, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreating pdf gives each case an empty document; errors is not reset, so calls
        // accumulates over all cases and must still be 0 at the end.
        HPDF_Free(pdf);
        pdf = HPDF_New(RecordError, &errors);
        LibHaruCreator writer = MakeWriter();
        writer.AddPage();
        writer.SetY(c.setY);
        if (c.moveY != 0) {
            writer.MoveY(c.moveY);
        }
        EXPECT_EQ(writer.GetY(), c.expectedY);
        // AddFooter runs once, yet every page must show one footer rule, so a break taken by MoveY
        // puts the footer on the page it leaves.
        writer.AddFooter();
        const auto pages = PdfContent(Save());
        ASSERT_EQ(pages.size(), c.expectedPages);
        for (const auto& page : pages) {
            EXPECT_EQ(CountLines(page, 36, 46, 576, 46), 1) << "one footer rule on every page";
        }
    }
    EXPECT_EQ(errors.calls, 0);
}

TEST_F(LibHaruCreatorTest, TextBreakIsInclusiveAtTheBreakLine)
{
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    // At the default size of 9 the cursor drops by 9 before drawing: 66 - 9 = 57 still fits, while
    // 65 - 9 = 56 sends the text to the next page at 756 - 9 = 747.
    writer.SetY(66);
    writer.AddText("fits at 57", false);
    EXPECT_EQ(writer.GetY(), 57);
    writer.SetY(65);
    writer.AddText("moves to the next page", false);
    EXPECT_EQ(writer.GetY(), 747);
    writer.AddFooter();
    const std::string path = Save();

    const auto pages = PdfContent(path);
    ASSERT_EQ(pages.size(), 2u);
    const PdfTextRun& fits = FindRun(pages[0], "fits at 57");
    EXPECT_NEAR(fits.x, 36, kTolerance);
    EXPECT_NEAR(fits.y, 57, kTolerance);
    const PdfTextRun& moved = FindRun(pages[1], "moves to the next page");
    EXPECT_NEAR(moved.x, 36, kTolerance);
    EXPECT_NEAR(moved.y, 747, kTolerance);

    const auto text = PdfLayoutText(path);
    ASSERT_EQ(text.size(), 2u);
    EXPECT_NE(text[0].find("fits at 57"), std::string::npos);
    EXPECT_EQ(text[0].find("moves to the next page"), std::string::npos);
    EXPECT_NE(text[1].find("moves to the next page"), std::string::npos);
    // The text at 57 stands above the footer rule, not on it.
    const auto words = PdfWords(path);
    // Word boxes are compared with the rule's y, so the text's lowest edge at 57 must stay above
    // 46.
    EXPECT_GT(FindWord(words[0].words, "fits").yBottom, 46);
}

TEST_F(LibHaruCreatorTest, LinesAreOneFontSizeApartAndCentredOnThePage)
{
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    writer.SetFont(14, true);
    writer.AddText("Brachytherapy Calculation", true);
    // Each AddText lowers the cursor by the current font size: 756 - 14 = 742 for the title, then
    // 733 and 724 at 9 points.
    EXPECT_EQ(writer.GetY(), 742);
    writer.SetFont(9, false);
    writer.AddText("first", false);
    writer.AddText("second", false);
    EXPECT_EQ(writer.GetY(), 724);
    writer.AddFooter();
    const std::string path = Save();

    const auto pages = PdfContent(path);
    ASSERT_EQ(pages.size(), 1u);
    const PdfTextRun& title = FindRun(pages[0], "Brachytherapy Calculation");
    EXPECT_NEAR(title.y, 742, kTolerance);
    EXPECT_EQ(title.font, "DejaVuSans-Bold,Bold");
    EXPECT_EQ(title.size, 14);
    EXPECT_NEAR(FindRun(pages[0], "first").y, 733, kTolerance);
    EXPECT_NEAR(FindRun(pages[0], "second").y, 724, kTolerance);
    EXPECT_EQ(FindRun(pages[0], "second").font, "DejaVuSans,Book");

    const auto words = PdfWords(path)[0].words;
    const double left = FindWord(words, "Brachytherapy").xMin;
    const double right = FindWord(words, "Calculation").xMax;
    // Centring uses the full page width of 612 rather than the area between the margins, so the
    // title's midpoint is 306.
    EXPECT_NEAR((left + right) / 2, 306, kTolerance) << "centred on the full page width";
    EXPECT_NEAR(left, title.x, kTolerance);
}

TEST_F(LibHaruCreatorTest, FieldValueListAlignsColonsAndUnderlinesEachValue)
{
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    // Four values for three fields: the surplus value is ignored, while fewer values than fields
    // throws, as the precondition test shows; the comma and backslash in the values are drawn as
    // given.
    writer.AddFieldValueList({"Patient", "Plan Label", "Empty"}, {"Doe, John (12345)", "HDR \\ cervix", "", "unused"});
    // Each row takes 15 points, so three rows move the cursor from 756 to 711.
    EXPECT_EQ(writer.GetY(), 756 - 3 * 15);
    writer.AddFooter();
    const std::string path = Save();

    const auto pages = PdfContent(path);
    ASSERT_EQ(pages.size(), 1u);
    const auto& page = pages[0];
    // Each baseline is 9 below its row's top: 756 - 9 = 747, then 15 apart.
    const double baselines[] = {747, 732, 717};
    const PdfTextRun& patient = FindRun(page, "Patient: Doe, John (12345)");
    const PdfTextRun& label = FindRun(page, "Plan Label: HDR \\ cervix");
    const PdfTextRun& empty = FindRun(page, "Empty: ");
    EXPECT_NEAR(patient.y, baselines[0], kTolerance);
    EXPECT_NEAR(label.y, baselines[1], kTolerance);
    EXPECT_NEAR(empty.y, baselines[2], kTolerance);
    // Labels are right-aligned on their colons, so the widest label starts at the left margin and
    // shorter ones are indented.
    EXPECT_NEAR(label.x, 36, kTolerance) << "the widest label starts at the margin";
    for (const auto& run : page.texts) {
        EXPECT_EQ(run.text.find("unused"), std::string::npos) << "extra values are not shown";
    }

    const auto words = PdfWords(path)[0].words;
    const PdfWord& patientLabel = FindWord(words, "Patient:");
    const PdfWord& planLabel = FindWord(words, "Label:");
    const PdfWord& emptyLabel = FindWord(words, "Empty:");
    EXPECT_NEAR(patientLabel.xMax, planLabel.xMax, kTolerance) << "colons in one column";
    EXPECT_NEAR(emptyLabel.xMax, planLabel.xMax, kTolerance);

    // Each value is underlined over exactly its own width, 2 points below its baseline.
    const double valueStart = planLabel.xMax + kDejaVuSpace * 9 / 1000;
    EXPECT_NEAR(FindWord(words, "Doe,").xMin, valueStart, kTolerance);
    EXPECT_NEAR(FindWord(words, "HDR").xMin, valueStart, kTolerance);
    // Underlines lie 2 points below each baseline: 747 - 2 = 745 and 732 - 2 = 730.
    EXPECT_EQ(CountLines(page, valueStart, 745, FindWord(words, "(12345)").xMax, 745), 1);
    EXPECT_EQ(CountLines(page, valueStart, 730, FindWord(words, "cervix").xMax, 730), 1);
    EXPECT_EQ(CountLines(page, valueStart, 715, valueStart, 715), 1) << "an empty value gets a rule of no length";
    // Rules above 100 leave out the footer rule at 46, which keeps width 1.
    ExpectHalfPointRulesAbove(page, 100);
}

TEST_F(LibHaruCreatorTest, BlankFieldListGivesRulesOfTheLineLength)
{
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    // Two 15-point rows from 96 end at 66; their baselines, 87 and 72, stay above the break line
    // at 57, so no page is added.
    writer.SetY(96);
    writer.AddFieldValueList({"Calculated By", "Reviewed By"}, 200);
    EXPECT_EQ(writer.GetY(), 66);
    writer.AddFooter();
    const std::string path = Save();

    const auto pages = PdfContent(path);
    ASSERT_EQ(pages.size(), 1u) << "the signature block fits above the footer band";
    const PdfTextRun& calculated = FindRun(pages[0], "Calculated By: ");
    const PdfTextRun& reviewed = FindRun(pages[0], "Reviewed By: ");
    EXPECT_NEAR(calculated.y, 87, kTolerance);
    EXPECT_NEAR(reviewed.y, 72, kTolerance) << "baselines 15 points apart";
    EXPECT_NEAR(calculated.x, 36, kTolerance);

    const auto words = PdfWords(path)[0].words;
    // Both labels end in "By:", and FindWord would return only the first, so the loop collects
    // both.
    std::vector<const PdfWord*> colonWords;
    for (const auto& word : words) {
        if (word.text == "By:") {
            colonWords.push_back(&word);
        }
    }
    ASSERT_EQ(colonWords.size(), 2u);
    EXPECT_NEAR(colonWords[0]->xMax, colonWords[1]->xMax, kTolerance) << "colons in one column";
    const double ruleStart = colonWords[0]->xMax + kDejaVuSpace * 9 / 1000;
    // In this form the second argument is the rule length: each rule runs 200 points from the
    // value start, 2 below its baseline (87 - 2 = 85, 72 - 2 = 70).
    EXPECT_EQ(CountLines(pages[0], ruleStart, 85, ruleStart + 200, 85), 1);
    EXPECT_EQ(CountLines(pages[0], ruleStart, 70, ruleStart + 200, 70), 1);
}

TEST_F(LibHaruCreatorTest, FieldListRowsBreakThePageOneRowAtATime)
{
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    // From 81 the first row's baseline is 81 - 9 = 72 and the second's 72 - 15 = 57.
    writer.SetY(81);
    // Rows at 72 and 57; the 6-point gap after the second row reaches 51, below the break line.
    writer.AddFieldValueList({"A", "B", "C"}, {"1", "2", "3"});
    // The third row moves to a new page and takes 15 points there, 756 - 15 = 741.
    EXPECT_EQ(writer.GetY(), 756 - 15);
    writer.AddFooter();
    const std::string path = Save();

    const auto pages = PdfContent(path);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NEAR(FindRun(pages[0], "A: 1").y, 72, kTolerance);
    EXPECT_NEAR(FindRun(pages[0], "B: 2").y, 57, kTolerance);
    EXPECT_NEAR(FindRun(pages[1], "C: 3").y, 747, kTolerance);
    // The label column is kept across the break.
    const auto words = PdfWords(path);
    // The colon on page 2 lines up with page 1's, so the label column is measured over all labels
    // and not per page.
    EXPECT_NEAR(FindWord(words[1].words, "C:").xMax, FindWord(words[0].words, "A:").xMax, kTolerance);
}

// The x of every vertical rule of one table row between yBottom and yBottom + 16, left to right.
std::vector<double> VerticalRules(const PdfPageContent& page, double yBottom)
{
    // Vertical rules are drawn with one x, so x1 == x2 is compared exactly; 16 is the row height.
    std::vector<double> xs;
    for (const auto& line : page.lines) {
        if (line.x1 == line.x2 && std::fabs(line.y1 - yBottom) < kTolerance &&
            std::fabs(line.y2 - (yBottom + 16)) < kTolerance) {
            xs.push_back(line.x1);
        }
    }
    // Sorting makes the result comparable with the expected column edges whatever order the rules
    // were drawn in.
    std::sort(xs.begin(), xs.end());
    return xs;
}

TEST_F(LibHaruCreatorTest, TableColumnsFollowTheWidestCellOfThatTable)
{
    const std::vector<std::vector<std::string>> doseTable = {
        {"ID: (X, Y, Z)", "Plan Dose", "Diff. (%)"},
        {"1: (100.0, -2.5, 33.1)", "700.0", "-1.25"},
        {"12: (0.0, 0.0, 0.0)", "45.0", "100.00"},
    };
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    writer.AddTable(doseTable);
    // Three 16-point rows move the cursor from 756 to 708, so the second table's row spans 692 to
    // 708.
    EXPECT_EQ(writer.GetY(), 756 - 3 * 16);
    writer.AddTable({{"Wide header only"}});
    writer.AddFooter();
    const std::string path = Save();

    const auto pages = PdfContent(path);
    ASSERT_EQ(pages.size(), 1u);
    const auto& page = pages[0];
    const auto words = PdfWords(path)[0].words;

    // Column width: the widest cell truncated to whole points, plus the padding of 10.
    const double widest[] = {
        FindWord(words, "33.1)").xMax - FindWord(words, "1:").xMin,
        FindWord(words, "Dose").xMax - FindWord(words, "Plan").xMin,
        FindWord(words, "(%)").xMax - FindWord(words, "Diff.").xMin,
    };
    // Column edges accumulate from the left margin; each is the previous one plus floor(widest
    // text) + 10, so a widest cell of 97.6 points gives a column of 107.
    std::vector<double> expectedRules = {36};
    for (const double width : widest) {
        expectedRules.push_back(expectedRules.back() + std::floor(width) + 10);
    }
    const double tableRight = expectedRules.back();
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        // Row r spans 740 - 16r to 756 - 16r; the cell text sits 4 points in from the column's
        // left edge and 4 above the row's bottom.
        const double bottom = 740 - 16 * row;
        EXPECT_EQ(VerticalRules(page, bottom), expectedRules);
        // EXPECT_GE because a horizontal rule shared by two adjacent rows is drawn by each of
        // them.
        EXPECT_GE(CountLines(page, 36, bottom, tableRight, bottom), 1);
        EXPECT_GE(CountLines(page, 36, bottom + 16, tableRight, bottom + 16), 1);
        for (std::size_t column = 0; column < 3; ++column) {
            const PdfTextRun& cell = FindRun(page, doseTable[row][column]);
            EXPECT_NEAR(cell.x, expectedRules[column] + 4, kTolerance);
            EXPECT_NEAR(cell.y, bottom + 4, kTolerance);
        }
    }
    // Shared rules are drawn by both rows.
    EXPECT_EQ(CountLines(page, 36, 724, tableRight, 724), 2);

    // A one-row table is fully ruled, with its own column width.
    const double ownWidth = FindWord(words, "only").xMax - FindWord(words, "Wide").xMin;
    // The width comes from this table's own cell alone, so column widths do not carry over from
    // the previous table.
    const double ownRight = 36 + std::floor(ownWidth) + 10;
    EXPECT_EQ(VerticalRules(page, 692), (std::vector<double>{36, ownRight}));
    EXPECT_EQ(CountLines(page, 36, 692, ownRight, 692), 1);
    EXPECT_EQ(CountLines(page, 36, 708, ownRight, 708), 1);
    ExpectHalfPointRulesAbove(page, 100);
}

TEST_F(LibHaruCreatorTest, TableRowBreaksAt72WithoutRepeatingTheHeader)
{
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    // At 73 the header spans 57 to 73 and fits; the next row would end at 41, so it opens page 2
    // at 740 to 756, and the third row follows at 724 to 740.
    writer.SetY(73);
    writer.AddTable({{"Channel", "Dwell"}, {"1", "1"}, {"1", "2"}});
    writer.SetY(72);
    writer.AddTable({{"Second", "table"}});
    writer.AddFooter();
    const std::string path = Save();

    const auto pages = PdfContent(path);
    // Three pages: the first table splits over pages 1 and 2, and the second table's single row
    // cannot fit at 72 (72 - 16 = 56), so it opens page 3.
    ASSERT_EQ(pages.size(), 3u);
    // At 73 the header still fits (57 to 73); the next row starts the second page at the top.
    EXPECT_EQ(VerticalRules(pages[0], 57).size(), 3u);
    EXPECT_NEAR(FindRun(pages[0], "Channel").y, 61, kTolerance);
    EXPECT_EQ(VerticalRules(pages[1], 740).size(), 3u);
    EXPECT_EQ(VerticalRules(pages[1], 724).size(), 3u);
    EXPECT_NEAR(FindRun(pages[1], "2").y, 728, kTolerance);
    // At 72 the row goes to the next page, spanning 740 to 756 with its baseline at 744.
    EXPECT_EQ(VerticalRules(pages[2], 740).size(), 3u);
    EXPECT_NEAR(FindRun(pages[2], "Second").y, 744, kTolerance);

    for (std::size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        // Above 50 takes in every table rule, including the one at 57, and leaves out the footer
        // rule at 46.
        ExpectHalfPointRulesAbove(pages[p], 50);
    }
    const auto text = PdfLayoutText(path);
    ASSERT_EQ(text.size(), 3u);
    // The header text appears only once in the document, because page 2 starts directly with the
    // data row.
    EXPECT_EQ(CountOccurrences(text[0], "Channel"), 1);
    EXPECT_EQ(CountOccurrences(text[1], "Channel"), 0) << "no repeated header";
}

TEST_F(LibHaruCreatorTest, EveryPageHasOneFooterWithTheSamePrintTimeFromConstruction)
{
    // before and after bracket construction to the second, so the print time must be the asctime
    // text of one of these seconds.
    const std::time_t before = std::time(nullptr);
    LibHaruCreator writer = MakeWriter();
    const std::time_t after = std::time(nullptr);
    // Pages written later still show the time taken at construction.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    writer.AddPage();
    writer.SetFont(10, true);
    writer.AddText("Heading", false);
    writer.SetFont(9, false);
    for (int line = 1; line <= 200; ++line) {
        writer.AddText("line " + std::to_string(line), false);
    }
    writer.AddFooter();
    const std::string path = Save();

    const auto text = PdfLayoutText(path);
    ASSERT_EQ(text.size(), 3u);
    // The capture is the asctime text without its trailing newline, so it can be compared across
    // pages.
    const std::regex printedPattern("Printed: ([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4})");
    std::string firstPrinted;
    for (std::size_t p = 0; p < text.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        EXPECT_EQ(CountOccurrences(text[p], "Corvane v1.0.3"), 1);
        EXPECT_EQ(CountOccurrences(text[p], "Printed: "), 1);
        std::smatch printed;
        ASSERT_TRUE(std::regex_search(text[p], printed, printedPattern));
        if (p == 0) {
            firstPrinted = printed[1];
        }
        EXPECT_EQ(printed[1], firstPrinted);
        // The footer is the last line of the page.
        const auto lastLine = text[p].substr(text[p].find_last_not_of('\n') == std::string::npos
                                                 ? 0
                                                 : text[p].rfind('\n', text[p].find_last_not_of('\n')) + 1);
        EXPECT_NE(lastLine.find("Corvane v1.0.3"), std::string::npos) << lastLine;
    }
    bool matchesConstruction = false;
    // asctime_r writes the form ending in a newline, so "\n" is added to the capture; each second
    // from before to after is tried in local time.
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char buffer[64];
        asctime_r(&local, buffer);
        matchesConstruction = matchesConstruction || firstPrinted + "\n" == buffer;
    }
    EXPECT_TRUE(matchesConstruction) << firstPrinted;

    const auto pages = PdfContent(path);
    ASSERT_EQ(pages.size(), 3u);
    for (const auto& page : pages) {
        EXPECT_EQ(CountLines(page, 36, 46, 576, 46), 1) << "one footer rule per page";
    }
    // Lines run on across the breaks, each page starting at the top in the font in force.
    EXPECT_NEAR(FindRun(pages[0], "line 1").y, 737, kTolerance);
    EXPECT_NEAR(FindRun(pages[0], "line 76").y, 62, kTolerance);
    EXPECT_NEAR(FindRun(pages[1], "line 77").y, 747, kTolerance);
    EXPECT_EQ(FindRun(pages[1], "line 77").font, "DejaVuSans,Book");
    EXPECT_NEAR(FindRun(pages[2], "line 154").y, 747, kTolerance);
}

// The words that reach below the footer rule.
std::vector<PdfWord> FooterWords(const corvane_test::PdfWordPage& page)
{
    // Only footer text reaches below the rule at 46; body text stops at the break line of 57.
    std::vector<PdfWord> words;
    std::copy_if(page.words.begin(), page.words.end(), std::back_inserter(words),
                 [](const PdfWord& word) { return word.yBottom < 46; });
    return words;
}

// The footer's second line on the page: the patient text from the left margin, "Page N of M"
// ending at the right one, both below the version and the print time, no two words meeting.
void ExpectSecondFooterLine(const corvane_test::PdfWordPage& page, const std::string& firstPatientWord,
                            const std::string& lastPatientWord, const std::string& pageNumber)
{
    const std::vector<PdfWord> words = FooterWords(page);
    // No two footer words may overlap, so a patient text long enough to run into the page number
    // fails here.
    EXPECT_EQ(corvane_test::OverlappingWords(words), std::vector<std::string>{});
    const PdfWord& printed = FindWord(words, "Printed:");
    const PdfWord& patientStart = FindWord(words, firstPatientWord);
    const PdfWord& patientEnd = FindWord(words, lastPatientWord);
    const PdfWord& numberStart = FindWord(words, "Page");
    // The last word listed is taken as the page count, which the check below compares with the end
    // of pageNumber.
    const PdfWord& numberEnd = words.back();
    EXPECT_NEAR(patientStart.xMin, 36, kTolerance);
    EXPECT_LT(patientEnd.xMax, numberStart.xMin);
    // "Page 2 of 3" gives "3", the part after its last space.
    EXPECT_EQ(numberEnd.text, pageNumber.substr(pageNumber.rfind(' ') + 1)) << "the page count comes last";
    EXPECT_NEAR(numberEnd.xMax, 576, kTolerance) << "the page number ends at the right margin";
    for (const PdfWord* word : {&patientStart, &patientEnd, &numberStart, &numberEnd}) {
        EXPECT_LT(word->yTop, printed.yBottom) << word->text << " stands below the print time";
        EXPECT_NEAR(word->yBottom, numberEnd.yBottom, kTolerance) << word->text << " on the page number's line";
        // yBottom > 0 keeps the second footer line on the page rather than past its lower edge.
        EXPECT_GT(word->yBottom, 0) << word->text << " on the page";
    }
}

TEST_F(LibHaruCreatorTest, FootersNameThePatientAndNumberEveryPageInTheirOwnFont)
{
    LibHaruCreator writer = MakeWriter();
    // The 8 is the byte length of " (12345)", the trailing ID that SetPatient must keep whole.
    writer.SetPatient("DOE, JANE (12345)", 8);
    writer.AddPage();
    for (int line = 1; line <= 100; ++line) {
        writer.AddText("line " + std::to_string(line), false);
    }
    // The footers of the pages from here on are drawn in this font, page 1's in 9-point regular.
    writer.SetFont(10, true);
    for (int line = 101; line <= 200; ++line) {
        writer.AddText("line " + std::to_string(line), false);
    }
    writer.AddFooter();
    writer.FinishFooters();
    const std::string path = Save();

    const auto pages = PdfContent(path);
    const auto words = PdfWords(path);
    const auto text = PdfLayoutText(path);
    ASSERT_EQ(pages.size(), 3u);
    ASSERT_EQ(words.size(), 3u);
    ASSERT_EQ(text.size(), 3u);
    // Page 1 was left while 9-point regular was in force and pages 2 and 3 while 10-point bold
    // was; each footer keeps that font even though FinishFooters runs at the end.
    const std::pair<const char*, double> footerFonts[] = {
        {"DejaVuSans,Book", 9}, {"DejaVuSans-Bold,Bold", 10}, {"DejaVuSans-Bold,Bold", 10}};
    for (std::size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        // The total of 3 is known only once every page exists, which is why the page numbers are
        // written by FinishFooters.
        const std::string pageNumber = "Page " + std::to_string(p + 1) + " of 3";
        EXPECT_EQ(CountOccurrences(text[p], "Page "), 1);
        EXPECT_EQ(CountOccurrences(text[p], pageNumber), 1);
        EXPECT_EQ(CountOccurrences(text[p], "DOE, JANE (12345)"), 1);
        const PdfTextRun& version = FindRun(pages[p], "Corvane v1.0.3");
        const PdfTextRun& patient = FindRun(pages[p], "DOE, JANE (12345)");
        const PdfTextRun& number = FindRun(pages[p], pageNumber);
        EXPECT_NEAR(version.x, 36, kTolerance);
        EXPECT_NEAR(version.y, 36, kTolerance);
        EXPECT_NEAR(patient.x, 36, kTolerance);
        EXPECT_LT(patient.y, 36);
        EXPECT_EQ(number.y, patient.y);
        for (const PdfTextRun* run : {&version, &patient, &number}) {
            EXPECT_EQ(run->font, footerFonts[p].first) << run->text;
            EXPECT_EQ(run->size, footerFonts[p].second) << run->text;
        }
        ExpectSecondFooterLine(words[p], "DOE,", "(12345)", pageNumber);
        EXPECT_EQ(CountLines(pages[p], 36, 46, 576, 46), 1);
    }
    // The content stays where it was: lines one font size apart, breaking where they did.
    EXPECT_NEAR(FindRun(pages[0], "line 77").y, 63, kTolerance);
    EXPECT_NEAR(FindRun(pages[1], "line 78").y, 747, kTolerance);
    EXPECT_NEAR(FindRun(pages[1], "line 149").y, 59, kTolerance);
    EXPECT_NEAR(FindRun(pages[2], "line 150").y, 746, kTolerance);
    EXPECT_EQ(FindRun(pages[2], "line 200").font, "DejaVuSans-Bold,Bold") << "the last page keeps its font";
    EXPECT_EQ(errors.calls, 0);
}

TEST_F(LibHaruCreatorTest, FooterShortensALongPatientTextAndKeepsTheIdWhole)
{
    // Names of 64 characters, the most a DICOM name holds.
    const std::string name64 = "Vandenberghe-Oosterhuis, Maximiliana Anastasia Josephine Elisabet";
    const std::string wide64 = std::string(40, 'W') + ", " + std::string(23, 'M');
    // The ID is 2 + 64 + 1 = 67 bytes, and idBytes takes its full size, so the whole ID must
    // survive the cut.
    const std::string longestId = " (" + std::string(64, '7') + ")";
    const struct {
        const char* name;
        std::string patient;
        std::size_t idBytes;
        int size;
        bool bold;
        bool whole;
    } cases[] = {
        {"short", "DOE, JANE (12345)", 8, 9, false, true},
        {"no ID", "NA", 0, 9, false, true},
        {"64 characters that fit", name64 + " (MRN-0043217)", 14, 9, false, true},
        {"64 characters in a large bold font", name64 + " (MRN-0043217)", 14, 14, true, false},
        {"64 wide characters and the longest ID", wide64 + longestId, longestId.size(), 9, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HPDF_Free(pdf);
        pdf = HPDF_New(RecordError, &errors);
        LibHaruCreator writer = MakeWriter();
        writer.SetPatient(c.patient, c.idBytes);
        writer.AddPage();
        writer.SetFont(c.size, c.bold);
        writer.AddFooter();
        writer.FinishFooters();
        const std::string path = Save();

        const auto pages = PdfContent(path);
        ASSERT_EQ(pages.size(), 1u);
        // The patient text is the fourth run, drawn after the page number.
        ASSERT_EQ(pages[0].texts.size(), 4u) << "version, print time, page number, patient";
        const PdfTextRun& patient = pages[0].texts[3];
        if (c.whole) {
            EXPECT_EQ(patient.text, c.patient);
        } else {
            // A shortened text must be a prefix of the name, then "...", then the last idBytes
            // bytes of the input unchanged.
            const std::string id = c.patient.substr(c.patient.size() - c.idBytes);
            ASSERT_GT(patient.text.size(), id.size() + 3) << patient.text;
            EXPECT_EQ(patient.text.substr(patient.text.size() - id.size() - 3), "..." + id) << "the ID stays whole";
            const std::string shownName = patient.text.substr(0, patient.text.size() - id.size() - 3);
            // rfind(shownName, 0) returns 0 only when shownName is a prefix of the patient text.
            EXPECT_EQ(c.patient.rfind(shownName, 0), 0u) << "the name is cut at its end: " << shownName;
            EXPECT_GE(shownName.size(), 10u) << "the name keeps its start";
        }
        const std::string firstWord = c.patient.substr(0, c.patient.find(' '));
        const std::string lastWord = c.patient.substr(c.patient.rfind(' ') + 1);
        // For a shortened text the first word is taken from the output, since the cut may fall
        // inside the name's first word.
        ExpectSecondFooterLine(PdfWords(path)[0], c.whole ? firstWord : patient.text.substr(0, patient.text.find(' ')),
                               lastWord, "Page 1 of 1");
    }
    EXPECT_EQ(errors.calls, 0);
}

TEST_F(LibHaruCreatorTest, FootersAreFinishedOnceAndOnlyWhenEveryPageHasOne)
{
    {
        LibHaruCreator writer = MakeWriter();
        writer.SetPatient("DOE, JANE (12345)", 8);
        writer.AddPage();
        writer.AddFooter();
        writer.AddPage();
        // Page 2 has no footer; FinishFooters checks every page before drawing, so page 1 still
        // holds only the version and the print time.
        EXPECT_EQ(ErrorOf([&] { writer.FinishFooters(); }), "Error: PDF page 2 has no footer");
        const auto pages = PdfContent(Save());
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].texts.size(), 2u) << "no page is finished when one cannot be";
    }

    HPDF_Free(pdf);
    pdf = HPDF_New(RecordError, &errors);
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    writer.AddFooter();
    writer.FinishFooters();
    // After FinishFooters, a second FinishFooters call and any new page are both refused, since
    // the "of M" count is already drawn.
    const std::string finished = "Error: PDF footers are already finished (FinishFooters comes last)";
    EXPECT_EQ(ErrorOf([&] { writer.FinishFooters(); }), finished);
    EXPECT_EQ(ErrorOf([&] { writer.AddPage(); }), finished);
    const auto pages = PdfContent(Save());
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].texts.size(), 3u) << "no patient text without SetPatient";
    EXPECT_EQ(pages[0].texts[2].text, "Page 1 of 1");
    EXPECT_EQ(errors.calls, 0);
}

TEST_F(LibHaruCreatorTest, FontAndSizeCarryOverToTheNextPage)
{
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    writer.SetFont(10, true);
    // A move far below the page breaks once to a fresh page; the heading then stands at 756 - 10 =
    // 746 in the 10-point bold font set on page 1.
    writer.MoveY(-1000);
    writer.AddText("Applicator Channels", false);
    writer.AddFooter();
    const auto pages = PdfContent(Save());
    ASSERT_EQ(pages.size(), 2u);
    const PdfTextRun& heading = FindRun(pages[1], "Applicator Channels");
    EXPECT_EQ(heading.font, "DejaVuSans-Bold,Bold");
    EXPECT_EQ(heading.size, 10);
    EXPECT_NEAR(heading.y, 746, kTolerance);
}

TEST(LibHaruErrorText, CodeHasFourHexDigitsAndDetailNoFill)
{
    const struct {
        unsigned long code;
        unsigned long detail;
        const char* text;
    } cases[] = {
        {0x1017, 2, "LibHaru PDF Error: code = 1017, detail = 2"},
        {0x1017, 22, "LibHaru PDF Error: code = 1017, detail = 16"},
        {0x5, 0, "LibHaru PDF Error: code = 0005, detail = 0"},
        {0x104e, 0xabc, "LibHaru PDF Error: code = 104E, detail = ABC"},
        {0x12345, 0, "LibHaru PDF Error: code = 12345, detail = 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibHaruErrorText(c.code, c.detail), c.text);
    }
}

TEST_F(LibHaruCreatorTest, SavingIntoAMissingFolderReportsFileOpenErrorAndLeavesNoFile)
{
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    writer.AddText("text", false);
    writer.AddFooter();
    const std::string missing = folder + "/Reports/out.pdf";
    // Saving goes straight through libharu, which records code 0x1017 with detail 2 when the file
    // cannot be opened; ThrowIfLibHaruError turns that into the message text.
    HPDF_SaveToFile(pdf, missing.c_str());
    try {
        ThrowIfLibHaruError(pdf);
        FAIL() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "LibHaru PDF Error: code = 1017, detail = 2");
    }
    EXPECT_EQ(errors.calls, 1);
    EXPECT_EQ(errors.code, 0x1017u);
    EXPECT_EQ(errors.detail, 2u);
    // The save does not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(folder + "/Reports"));
}

TEST_F(LibHaruCreatorTest, LibHaruErrorInsideTheWriterIsRaisedAfterTheCallReturns)
{
    // libharu gives the rejected size as the detail: 601 is 259 in hexadecimal.
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "LibHaru PDF Error: code = 1050, detail = 0"},
        {601, "LibHaru PDF Error: code = 1050, detail = 259"},
    };
    for (const auto& [size, text] : cases) {
        SCOPED_TRACE(size);
        HPDF_Free(pdf);
        // errors is reset for each case, so calls counts only this case's reports.
        errors = ErrorRecord{};
        pdf = HPDF_New(RecordError, &errors);
        LibHaruCreator writer = MakeWriter();
        writer.AddPage();
        try {
            // libharu rejects the size inside SetFont and its handler returns; the exception comes
            // from the writer once that call is back.
            writer.SetFont(size, true);
            FAIL() << "no error raised";
        } catch (const std::runtime_error& error) {
            // The callback returned normally; the writer raised what libharu recorded.
            EXPECT_STREQ(error.what(), text);
        }
        EXPECT_EQ(errors.calls, 1);
        EXPECT_EQ(LibHaruErrorText(errors.code, errors.detail), text) << "the callback saw the same error";
        // The document stays failed: the next call reports an error rather than writing on.
        EXPECT_THROW(writer.AddText("after the failure", false), std::runtime_error);
    }
}

TEST_F(LibHaruCreatorTest, CallsAgainstThePreconditionsFailWithoutDrawing)
{
    {
        LibHaruCreator writer = MakeWriter();
        // Each of these calls, made before AddPage, must raise the same message; both forms of
        // AddFieldValueList are included.
        const std::vector<std::pair<const char*, std::function<void()>>> beforeAnyPage = {
            {"SetFont", [&] { writer.SetFont(9, false); }},
            {"AddText", [&] { writer.AddText("x", true); }},
            {"AddFieldValueList", [&] { writer.AddFieldValueList({"a"}, {"b"}); }},
            {"blank AddFieldValueList", [&] { writer.AddFieldValueList({"a"}, 200); }},
            {"AddTable", [&] { writer.AddTable({{"a"}}); }},
            {"AddFooter", [&] { writer.AddFooter(); }},
        };
        for (const auto& call : beforeAnyPage) {
            SCOPED_TRACE(call.first);
            try {
                call.second();
                FAIL() << "no error";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Error: no PDF page to write on (AddPage first)");
            }
        }
    }

    // One writer per document: the next one starts on a document of its own.
    HPDF_Free(pdf);
    pdf = HPDF_New(RecordError, &errors);
    ASSERT_NE(pdf, nullptr);
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    try {
        writer.AddFieldValueList({"Patient", "Plan Label"}, {"Doe"});
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error: PDF field list has 2 fields but 1 values");
    }
    try {
        writer.AddTable({{"a", "b", "c"}, {"1", "2", "3"}, {"1", "2"}});
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error: PDF table row 3 has 2 cells, the header has 3");
    }
    // A row with more cells than the header is rejected as well as a shorter one.
    EXPECT_THROW(writer.AddTable({{"a"}, {"1", "2"}}), std::runtime_error);
    // An empty table draws nothing and leaves the cursor at 756.
    writer.AddTable({});
    EXPECT_EQ(writer.GetY(), 756) << "an empty table takes no room";
    EXPECT_EQ(errors.calls, 0);

    const auto pages = PdfContent(Save());
    ASSERT_EQ(pages.size(), 1u);
    // The failed calls left no text and no lines, so each check runs before anything is drawn.
    EXPECT_TRUE(pages[0].texts.empty());
    EXPECT_TRUE(pages[0].lines.empty());

    // A null handle makes construction itself fail.
    HPDF_Doc none = nullptr;
    try {
        LibHaruCreator noDocument(&none);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error: cannot create PdfDoc object");
    }
}

TEST_F(LibHaruCreatorTest, FontsThatCannotBeFoundFailClearly)
{
    // FindReportFonts returns paths to the regular and bold DejaVu files found on the system.
    const ReportFonts found = FindReportFonts();
    EXPECT_NE(found.regular.find("DejaVuSans.ttf"), std::string::npos) << found.regular;
    EXPECT_NE(found.bold.find("DejaVuSans-Bold.ttf"), std::string::npos) << found.bold;

    const std::string missing = folder + "/none.ttf";
    const std::string notAFont = folder + "/text.ttf";
    // A file named .ttf that holds plain text shows that the file's contents are checked, not only
    // its name.
    std::ofstream(notAFont) << "not a font";
    // A missing regular file and a missing bold file give the same message, naming the missing
    // path.
    for (const ReportFonts& fonts : {ReportFonts{missing, found.bold}, ReportFonts{found.regular, missing}}) {
        try {
            LibHaruCreator writer(&pdf, fonts);
            FAIL() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Error: PDF font file \"" + missing + "\" cannot be read");
        }
    }
    try {
        LibHaruCreator writer(&pdf, ReportFonts{found.regular, notAFont});
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Error: PDF font file \"" + notAFont + "\" is not a TrueType font");
    }
    EXPECT_EQ(errors.calls, 0) << "the document is left untouched";
}

TEST_F(LibHaruCreatorTest, FitTextShortensToTheWidthWithAMark)
{
    LibHaruCreator writer = MakeWriter();
    writer.AddPage();
    writer.SetFont(9, false);
    // Expected widths are measured with libharu on the writer's current page, in the 9-point
    // regular font just set.
    const HPDF_Page page = HPDF_GetCurrentPage(pdf);
    const auto width = [&](const std::string& text) { return HPDF_Page_TextWidth(page, text.c_str()); };
    const std::string name = "M\xC3\xBCller, J\xC3\xBCrgen";
    // Each limit is the expected text's width plus 0.01, so float rounding cannot push it just
    // over; ".." is narrower than "...", so "no room" leaves an empty result; with "tail too long"
    // only the shortened name and its mark fit, so the 7-byte tail is dropped; the invalid byte
    // and the four-byte sequence each come back as the same three bytes.
    const struct {
        const char* name;
        std::string text;
        float width;
        std::size_t keepTail;
        std::string expected;
    } cases[] = {
        {"fits", name, width(name), 0, name},
        {"cut at the end", name, width("M\xC3\xBCller...") + 0.01f, 0, "M\xC3\xBCller..."},
        {"cut on a character", name, width("M\xC3\xBC...") + 0.01f, 0, "M\xC3\xBC..."},
        {"tail kept", name + " (ID-7)", width("M\xC3\xBC... (ID-7)") + 0.01f, 7, "M\xC3\xBC... (ID-7)"},
        {"tail too long", name + " (ID-7)", width("M\xC3\xBC...") + 0.01f, 7, "M\xC3\xBC..."},
        {"no room", name, width("..") , 0, ""},
        {"not UTF-8", "a\xFF" "b", 1000, 0, "a\xEF\xBF\xBD" "b"},
        {"beyond the plane", "a\xF0\x9F\x98\x80", 1000, 0, "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fitted = writer.FitText(c.text, c.width, c.keepTail);
        EXPECT_EQ(fitted, c.expected);
        // Every result, including those with replaced bytes, must measure no wider than its limit.
        EXPECT_LE(width(fitted), c.width);
    }
    EXPECT_EQ(errors.calls, 0);
}

}  // namespace
