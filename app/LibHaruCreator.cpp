/*
 * Lays out a letter-size PDF report with libharu, from the top of each page down. LibHaruCreator
 * keeps a cursor (x, y); AddText, AddFieldValueList and AddTable write at it and call
 * CheckForNewPage, which writes the footer on the page being left and adds a new page once content
 * would reach the footer band. Each footer stores its page, font and position in pages, and
 * FinishFooters, called once after the last footer, adds "Page i of n" and the shortened patient
 * text to every page, because the page count is only known then. AddPage must come before any
 * writing, and each libharu call is followed by Check, which turns an error recorded on the
 * document into an exception.
 */
#include "app/LibHaruCreator.h"

#include <fontconfig/fontconfig.h>
#include <hpdf.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <type_traits>

#include "app/FitText.h"
#include "kyros/TextEncoding.h"

// The methods take libharu's record pointers in place of the HPDF_ typedefs; these asserts stop
// the build if the typedefs name other types.
static_assert(std::is_same<HPDF_Doc, _HPDF_Doc_Rec*>::value, "HPDF_Doc is not _HPDF_Doc_Rec*");
static_assert(std::is_same<HPDF_Page, _HPDF_Dict_Rec*>::value, "HPDF_Page is not _HPDF_Dict_Rec*");
static_assert(std::is_same<HPDF_Font, _HPDF_Dict_Rec*>::value, "HPDF_Font is not _HPDF_Dict_Rec*");

namespace {

const char* const kNoPageText = "Error: no PDF page to write on (AddPage first)";
const char* const kFinishedText = "Error: PDF footers are already finished (FinishFooters comes last)";

// The footer's second line lies this many font sizes below its first, inside the bottom margin,
// so that the boxes of the two lines do not meet.
const float kFooterLineStepEm = 1.25f;
// The patient text keeps this many font sizes clear of the page number.
const float kFooterGapEm = 1.0f;

// Read once, in the constructor, so every page shows the same time. asctime_r needs a 26-byte
// buffer and ends its text with a line end, which PdfText later drops; on failure only the label
// is returned.
std::string PrintTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64] = {};
    if (asctime_r(&local, buffer) == nullptr) {
        return "Printed: ";
    }
    return std::string("Printed: ") + buffer;
}

const char* const kFontFamily = "DejaVu Sans";

bool Readable(const std::string& path)
{
    // An empty path, which FontconfigFile gives when it finds no match, is rejected without
    // opening anything.
    return !path.empty() && std::ifstream(path, std::ios::binary).good();
}

// libharu takes any file for a TrueType font and may crash on one that is not: the file must
// at least begin as one.
bool LooksLikeTrueType(const std::string& path)
{
    // A file shorter than four bytes leaves gcount below 4 and is rejected.
    char tag[4] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(tag, sizeof tag);
    return in.gcount() == 4 && (std::string(tag, 4) == std::string("\0\1\0\0", 4) || std::string(tag, 4) == "true");
}

// The file fontconfig gives for the family in the weight asked, when it really is that family.
std::string FontconfigFile(int weight)
{
    std::string file;
    // FcConfigSubstitute and FcDefaultSubstitute must fill the pattern before FcFontMatch; a
    // failed allocation returns "" so FindFontFile falls back to its fixed path.
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) {
        return file;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFontFamily));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match != nullptr) {
        FcChar8* family = nullptr;
        FcChar8* path = nullptr;
        int matchWeight = 0;
        int slant = 0;
        // fontconfig always offers some font; only the family itself, in the weight asked, will do.
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
            FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
            FcPatternGetInteger(match, FC_WEIGHT, 0, &matchWeight) == FcResultMatch &&
            FcPatternGetInteger(match, FC_SLANT, 0, &slant) == FcResultMatch &&
            std::string(reinterpret_cast<const char*>(family)) == kFontFamily && matchWeight == weight &&
            slant == FC_SLANT_ROMAN) {
            // path points into match, so it is copied here, before match is destroyed.
            file = reinterpret_cast<const char*>(path);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

// Tries fontconfig first, then the fixed Debian path, and throws only when neither file can be
// read.
std::string FindFontFile(int weight, const char* debianPath, const char* styleName)
{
    std::string file = FontconfigFile(weight);
    if (!Readable(file)) {
        file = debianPath;
    }
    if (!Readable(file)) {
        throw std::runtime_error(std::string("Error: PDF font ") + kFontFamily + " " + styleName +
                                 " not found (install the package fonts-dejavu-core)");
    }
    return file;
}

// libharu's UTF-8 text takes characters of the Basic Multilingual Plane only; any other, and
// any byte that is not UTF-8, becomes U+FFFD so that it never shows as another character.
// Control characters (asctime's line end, a tab) have no glyph and are left out.
std::string PdfText(const std::string& text)
{
    // The loop below treats bytes as lead or continuation bytes, which holds only for valid UTF-8.
    // A lead byte of 0xF0 or more starts a four-byte character outside the Basic Multilingual
    // Plane, so its four bytes become the three bytes of U+FFFD. Lead bytes of two- and three-byte
    // characters, and their continuation bytes, are all 0x20 or above and are copied one by one.
    std::string valid = kyros::ValidUtf8(text);
    std::string shown;
    shown.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        if (byte >= 0xF0) {
            shown += "\xEF\xBF\xBD";
            i += 4;
        } else if (byte < 0x20 || byte == 0x7F) {
            ++i;
        } else {
            shown += valid[i++];
        }
    }
    return shown;
}

}  // namespace

// Regular and bold are searched separately; either one missing throws.
ReportFonts FindReportFonts()
{
    return {FindFontFile(FC_WEIGHT_REGULAR, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "regular"),
            FindFontFile(FC_WEIGHT_BOLD, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "bold")};
}

std::string LibHaruErrorText(unsigned long code, unsigned long detail)
{
    char text[96];
    // The code is shown as at least four hexadecimal digits, the detail in hexadecimal.
    std::snprintf(text, sizeof text, "LibHaru PDF Error: code = %04lX, detail = %lX", code, detail);
    return text;
}

void ThrowIfLibHaruError(_HPDF_Doc_Rec* document)
{
    // Reads the error that libharu recorded on the document during the failed call, as
    // error_handler describes.
    const HPDF_STATUS code = HPDF_GetError(document);
    if (code != HPDF_OK) {
        throw std::runtime_error(LibHaruErrorText(code, HPDF_GetErrorDetail(document)));
    }
}

// The font search runs before the delegated constructor body, so missing fonts are reported before
// a null document is.
LibHaruCreator::LibHaruCreator(_HPDF_Doc_Rec** document) : LibHaruCreator(document, FindReportFonts()) {}

LibHaruCreator::LibHaruCreator(_HPDF_Doc_Rec** document, const ReportFonts& fonts) : document(document)
{
    if (document == nullptr || *document == nullptr) {
        throw std::runtime_error("Error: cannot create PdfDoc object");
    }
    printedText = PrintTimeText();
    // Both files are checked here because libharu would otherwise be handed a file it could not
    // read or use.
    for (const std::string* path : {&fonts.regular, &fonts.bold}) {
        if (!Readable(*path)) {
            throw std::runtime_error("Error: PDF font file \"" + *path + "\" cannot be read");
        }
        if (!LooksLikeTrueType(*path)) {
            throw std::runtime_error("Error: PDF font file \"" + *path + "\" is not a TrueType font");
        }
    }
    // A document that already has the UTF encoders keeps them.
    if (HPDF_UseUTFEncodings(*document) == HPDF_DUPLICATE_REGISTRATION) {
        // libharu records the duplicate registration as an error on the document, so it is cleared
        // before Check would raise it.
        HPDF_ResetError(*document);
    }
    Check();
    regularFont = LoadFont(fonts.regular);
    boldFont = LoadFont(fonts.bold);
}

_HPDF_Dict_Rec* LibHaruCreator::LoadFont(const std::string& path)
{
    // HPDF_TRUE embeds the font in the PDF. A null name skips HPDF_GetFont, and a null font with
    // no recorded error still throws below.
    const char* name = HPDF_LoadTTFontFromFile(Document(), path.c_str(), HPDF_TRUE);
    Check();
    HPDF_Font font = name == nullptr ? nullptr : HPDF_GetFont(Document(), name, "UTF-8");
    Check();
    if (font == nullptr) {
        throw std::runtime_error("Error: PDF font file \"" + path + "\" cannot be used");
    }
    return font;
}

void LibHaruCreator::SetVersion(std::string text)
{
    version = std::move(text);
}

void LibHaruCreator::SetPatient(std::string text, std::size_t idBytes)
{
    patientText = std::move(text);
    // Clamped so the kept tail never exceeds the text: idBytes 20 on an 8-byte text becomes 8, and
    // with nothing before those bytes FitTextToWidth keeps no tail.
    patientIdBytes = std::min(idBytes, patientText.size());
}

float LibHaruCreator::GetPageMargin() const
{
    return pageMargin;
}

void LibHaruCreator::SetPageMargin(int margin)
{
    pageMargin = static_cast<float>(margin);
}

float LibHaruCreator::GetY() const
{
    return y;
}

void LibHaruCreator::SetY(int newY)
{
    // Clamped into the writing area: with a height of 792 and a margin of 36, 1000 becomes 756 and
    // 10 becomes 36.
    y = static_cast<float>(newY);
    if (y > pageHeight - pageMargin) {
        y = pageHeight - pageMargin;
    }
    if (y < pageMargin) {
        y = pageMargin;
    }
}

void LibHaruCreator::MoveY(int move)
{
    // Only the top is clamped; a move down into the footer band is handled by CheckForNewPage,
    // which starts a new page.
    y += static_cast<float>(move);
    if (y > pageHeight - pageMargin) {
        y = pageHeight - pageMargin;
    }
    CheckForNewPage(0);
}

void LibHaruCreator::SetFont(int size, bool bold)
{
    fontSize = static_cast<float>(size);
    RequirePage();
    // The font is set on the current page only; AddPage applies the stored size and weight again
    // to each new page.
    Check(HPDF_Page_SetFontAndSize(page, bold ? boldFont : regularFont, fontSize));
    isBold = bold;
}

void LibHaruCreator::AddPage()
{
    // A page added after FinishFooters would never get its page number.
    if (footersFinished) {
        throw std::runtime_error(kFinishedText);
    }
    page = HPDF_AddPage(Document());
    Check();
    if (page == nullptr) {
        throw std::runtime_error("Error: PDF page not found");
    }
    // The record holds the page alone until AddFooter fills in its footer fields.
    pages.push_back({page});
    Check(HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT));
    pageWidth = HPDF_Page_GetWidth(page);
    Check();
    pageHeight = HPDF_Page_GetHeight(page);
    Check();
    x = pageMargin;
    // The cursor starts at the top-left corner of the writing area.
    y = pageHeight - pageMargin;
    SetFont(static_cast<int>(fontSize), isBold);
}

void LibHaruCreator::CheckForNewPage(int move)
{
    // Inclusive: content may come down to, but not onto, 10 points above the footer band.
    if (pageMargin + footerHeight + 10 >= y + static_cast<float>(move)) {
        AddFooter();
        AddPage();
    }
}

void LibHaruCreator::AddText(std::string text, bool centred)
{
    // Fitted to the full width between the margins, and centred on the width of the fitted text.
    text = FitText(text, TextRoom());
    x = centred ? (pageWidth - TextWidth(text)) / 2 : pageMargin;
    // The move of one font size tests the baseline the line will get before y is lowered to it.
    CheckForNewPage(static_cast<int>(-fontSize));
    y -= fontSize;
    WriteText(x, y, text);
}

void LibHaruCreator::AddFieldValueList(std::vector<std::string> fields, std::vector<std::string> values)
{
    // Values beyond the number of fields are ignored.
    if (values.size() < fields.size()) {
        throw std::runtime_error("Error: PDF field list has " + std::to_string(fields.size()) +
                                 " fields but " + std::to_string(values.size()) + " values");
    }
    AddFieldList(fields, &values, 0);
}

void LibHaruCreator::AddFieldValueList(std::vector<std::string> fields, int lineLength)
{
    // Without values each field gets a rule of lineLength points and no text after its colon.
    AddFieldList(fields, nullptr, lineLength);
}

void LibHaruCreator::AddFieldList(const std::vector<std::string>& fields,
                                  const std::vector<std::string>* values, int lineLength)
{
    if (fields.empty()) {
        return;
    }
    // Each label ends at the widest label's right edge, so all colons line up: with a margin of 36
    // and labels 30 and 80 wide, labelRight is 116 and the narrower label starts at 86.
    const float labelRight = LabelRight(fields);
    const float colonWidth = TextWidth(": ");
    const float room = pageWidth - pageMargin - (labelRight + colonWidth);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        CheckForNewPage(static_cast<int>(-fontSize));
        y -= fontSize;
        std::string line = fields[i] + ": ";
        float ruleLength = static_cast<float>(lineLength);
        if (values != nullptr) {
            // A value is shortened to the room right of the colons, and its rule is only as long
            // as the shortened text.
            const std::string value = FitText((*values)[i], room);
            line += value;
            ruleLength = TextWidth(value);
        }
        WriteText(labelRight - TextWidth(fields[i]), y, line);
        // Set on every line, because a page break earlier in this loop gives a page with libharu's
        // default line width.
        Check(HPDF_Page_SetLineWidth(page, 0.5f));
        const float ruleStart = labelRight + colonWidth;
        DrawLine(ruleStart, y - 2, ruleStart + ruleLength, y - 2);
        // Six points of space below each line; this can itself start a new page.
        MoveY(-6);
    }
}

void LibHaruCreator::AddTable(std::vector<std::vector<std::string>> rows)
{
    if (rows.empty()) {
        return;
    }
    // The first row sets the column count, and every other row must match it.
    const std::size_t columnCount = rows[0].size();
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (rows[r].size() != columnCount) {
            throw std::runtime_error("Error: PDF table row " + std::to_string(r + 1) + " has " +
                                     std::to_string(rows[r].size()) + " cells, the header has " +
                                     std::to_string(columnCount));
        }
    }
    RequirePage();

    std::vector<float> columnWidths(columnCount, 0);
    for (std::size_t c = 0; c < columnCount; ++c) {
        float widestCell = 0;
        for (const auto& row : rows) {
            widestCell = std::max(widestCell, TextWidth(row[c]));
        }
        const int widest = static_cast<int>(widestCell);
        // Each width is the widest cell in the column plus cellPadding, cut to whole points.
        columnWidths[c] = static_cast<float>(static_cast<int>(widest + cellPadding));
    }
    // A table wider than the writing area gives its widest columns one common width, the
    // greatest that fits, and shortens the cells that no longer fit them.
    const float room = static_cast<float>(static_cast<int>(pageWidth - pageMargin) - static_cast<int>(pageMargin));
    // Capped columns get width cap, and their cells are shortened to cap - cellPadding so the
    // padding stays clear.
    const float cap = ColumnCap(columnWidths, room);
    float tableWidth = 0;
    for (std::size_t c = 0; c < columnCount; ++c) {
        if (columnWidths[c] > cap) {
            columnWidths[c] = cap;
            for (auto& row : rows) {
                row[c] = FitText(row[c], cap - cellPadding);
            }
        }
        tableWidth += columnWidths[c];
    }

    Check(HPDF_Page_SetLineWidth(page, 0.5f));
    for (const auto& row : rows) {
        // A changed page pointer is how a page break inside CheckForNewPage is detected.
        const HPDF_Page pageBefore = page;
        CheckForNewPage(static_cast<int>(-rowHeight));
        if (page != pageBefore) {
            // A new page starts with libharu's default line width.
            Check(HPDF_Page_SetLineWidth(page, 0.5f));
        }
        y -= rowHeight;

        const float left = static_cast<float>(static_cast<int>(pageMargin));
        // Each row draws its own top and bottom rules, so neighbouring rows stroke their shared
        // rule twice; vertical rules go at the left edge and after each column.
        DrawLine(left, y, left + tableWidth, y);
        DrawLine(left, y + rowHeight, left + tableWidth, y + rowHeight);
        float ruleX = left;
        DrawLine(ruleX, y, ruleX, y + rowHeight);
        for (const float width : columnWidths) {
            ruleX += width;
            DrawLine(ruleX, y, ruleX, y + rowHeight);
        }

        // Cell text sits 4 points above the row's bottom rule and 4 points right of its column's
        // left edge, cut to whole points.
        const float baseline = static_cast<float>(static_cast<int>(y + 4));
        float cellX = static_cast<float>(static_cast<int>(pageMargin + 4));
        for (std::size_t c = 0; c < columnCount; ++c) {
            Check(HPDF_Page_BeginText(page));
            Check(HPDF_Page_MoveTextPos(page, cellX, baseline));
            // PdfText is applied here too, because cells not shortened by FitText are still raw
            // text.
            Check(HPDF_Page_ShowText(page, PdfText(row[c]).c_str()));
            Check(HPDF_Page_EndText(page));
            cellX += columnWidths[c];
        }
    }
}

void LibHaruCreator::AddFooter()
{
    RequirePage();
    // The rule marks the top of the footer band; version and print time share the first baseline
    // at the margin, left and right.
    const float ruleY = pageMargin + footerHeight;
    DrawLine(pageMargin, ruleY, pageWidth - pageMargin, ruleY);
    WriteText(pageMargin, pageMargin, version);
    WriteText(pageWidth - pageMargin - TextWidth(printedText), pageMargin, printedText);

    // pages.back() is the current page, because AddPage appends each page and the footer is
    // written before the next page is added.
    PageRecord& record = pages.back();
    record.footerFont = isBold ? boldFont : regularFont;
    record.footerSize = fontSize;
    record.left = pageMargin;
    record.right = pageWidth - pageMargin;
    // The second line is written later by FinishFooters: with a margin of 36 and a size of 8 its
    // baseline is 36 - 10 = 26.
    record.secondBaseline = pageMargin - kFooterLineStepEm * fontSize;
}

void LibHaruCreator::FinishFooters()
{
    if (footersFinished) {
        throw std::runtime_error(kFinishedText);
    }
    // Every page is checked before any is written, so a missing footer leaves all pages as they
    // were.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].footerFont == nullptr) {
            throw std::runtime_error("Error: PDF page " + std::to_string(i + 1) + " has no footer");
        }
    }
    const std::string pageCount = std::to_string(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PageRecord& record = pages[i];
        Check(HPDF_Page_SetFontAndSize(record.page, record.footerFont, record.footerSize));
        const std::string number = "Page " + std::to_string(i + 1) + " of " + pageCount;
        // The number is measured on its own page, whose font was just set to that page's footer
        // font.
        const float numberLeft = record.right - TextWidthOn(record.page, number);
        WriteTextOn(record.page, numberLeft, record.secondBaseline, number);
        // With right 576, a number 60 wide, size 8 and left 36, numberLeft is 516 and the patient
        // text gets 516 - 8 - 36 = 472 points.
        const float patientRoom = numberLeft - kFooterGapEm * record.footerSize - record.left;
        const std::string patient =
            patientRoom > 0 ? FitTextOn(record.page, patientText, patientRoom, patientIdBytes) : "";
        if (!patient.empty()) {
            WriteTextOn(record.page, record.left, record.secondBaseline, patient);
        }
    }
    footersFinished = true;
    if (page != nullptr) {
        // The current page goes on in its own font, whatever its footer was written in.
        Check(HPDF_Page_SetFontAndSize(page, isBold ? boldFont : regularFont, fontSize));
    }
}

_HPDF_Doc_Rec* LibHaruCreator::Document() const
{
    // The document is read through the pointer at each call, so the handle current at that time is
    // used.
    return *document;
}

void LibHaruCreator::RequirePage() const
{
    if (page == nullptr) {
        throw std::runtime_error(kNoPageText);
    }
}

void LibHaruCreator::Check() const
{
    ThrowIfLibHaruError(Document());
}

void LibHaruCreator::Check(unsigned long status) const
{
    // The recorded error is checked first, so libharu's detail is reported when there is one.
    Check();
    // A failure that libharu did not record (it records every one it detects on a valid page).
    if (status != HPDF_OK) {
        throw std::runtime_error(LibHaruErrorText(status, 0));
    }
}

float LibHaruCreator::LabelRight(const std::vector<std::string>& fields) const
{
    float widestField = 0;
    for (const auto& field : fields) {
        widestField = std::max(widestField, TextWidth(field));
    }
    return pageMargin + widestField;
}

float LibHaruCreator::TextRoom() const
{
    return pageWidth - 2 * pageMargin;
}

float LibHaruCreator::ValueRoom(const std::vector<std::string>& fields) const
{
    // Gives the same room that AddFieldList computes for values.
    return pageWidth - pageMargin - (LabelRight(fields) + TextWidth(": "));
}

std::string LibHaruCreator::FitText(const std::string& text, float width, std::size_t keepTail) const
{
    RequirePage();
    return FitTextOn(page, text, width, keepTail);
}

std::string LibHaruCreator::FitTextOn(_HPDF_Dict_Rec* onPage, const std::string& text, float width,
                                      std::size_t keepTail) const
{
    // Pieces are measured in onPage's current font and size, so the caller must set that font
    // first, as FinishFooters does.
    return PdfText(FitTextToWidth(text, width, keepTail,
                                  [this, onPage](const std::string& piece) { return TextWidthOn(onPage, piece); }));
}

float LibHaruCreator::ColumnCap(std::vector<float> widths, float room)
{
    // Columns are taken from narrowest up; each one that fits in an equal share of the room left
    // keeps its width. Widths 100, 200 and 300 in a room of 450: 100 fits a share of 150, leaving
    // 350; 200 exceeds a share of 175, so the cap is 175 and the table becomes 100 + 175 + 175 =
    // 450.
    std::sort(widths.begin(), widths.end());
    float remaining = room;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const float share = static_cast<float>(static_cast<int>(remaining / static_cast<float>(widths.size() - i)));
        if (widths[i] > share) {
            return share;
        }
        remaining -= widths[i];
    }
    // When every column fits, the cap is the widest column, so nothing is shortened.
    return widths.empty() ? room : widths.back();
}

float LibHaruCreator::TextWidth(const std::string& text) const
{
    RequirePage();
    return TextWidthOn(page, text);
}

float LibHaruCreator::TextWidthOn(_HPDF_Dict_Rec* onPage, const std::string& text) const
{
    // HPDF_Page_TextWidth measures in the font and size currently set on onPage.
    const float width = HPDF_Page_TextWidth(onPage, PdfText(text).c_str());
    Check();
    return width;
}

void LibHaruCreator::WriteText(float textX, float baseline, const std::string& text)
{
    RequirePage();
    WriteTextOn(page, textX, baseline, text);
}

void LibHaruCreator::WriteTextOn(_HPDF_Dict_Rec* onPage, float textX, float baseline, const std::string& text)
{
    // Each text is written in its own text object, so any number of writes may follow in any
    // order.
    Check(HPDF_Page_BeginText(onPage));
    Check(HPDF_Page_TextOut(onPage, textX, baseline, PdfText(text).c_str()));
    Check(HPDF_Page_EndText(onPage));
}

void LibHaruCreator::DrawLine(float x1, float y1, float x2, float y2)
{
    // Each segment is stroked on its own at the page's current line width.
    Check(HPDF_Page_MoveTo(page, x1, y1));
    Check(HPDF_Page_LineTo(page, x2, y2));
    Check(HPDF_Page_Stroke(page));
}
