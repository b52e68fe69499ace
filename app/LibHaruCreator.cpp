#include "app/LibHaruCreator.h"

#include <hpdf.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <type_traits>

static_assert(std::is_same<HPDF_Doc, _HPDF_Doc_Rec*>::value, "HPDF_Doc is not _HPDF_Doc_Rec*");
static_assert(std::is_same<HPDF_Page, _HPDF_Dict_Rec*>::value, "HPDF_Page is not _HPDF_Dict_Rec*");
static_assert(std::is_same<HPDF_Font, _HPDF_Dict_Rec*>::value, "HPDF_Font is not _HPDF_Dict_Rec*");

namespace {

const char* const kNoPageText = "Error: no PDF page to write on (AddPage first)";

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

}  // namespace

std::string LibHaruErrorText(unsigned long code, unsigned long detail)
{
    char text[96];
    std::snprintf(text, sizeof text, "LibHaru PDF Error: code = %04lX, detail = %lX", code, detail);
    return text;
}

void ThrowIfLibHaruError(_HPDF_Doc_Rec* document)
{
    const HPDF_STATUS code = HPDF_GetError(document);
    if (code != HPDF_OK) {
        throw std::runtime_error(LibHaruErrorText(code, HPDF_GetErrorDetail(document)));
    }
}

LibHaruCreator::LibHaruCreator(_HPDF_Doc_Rec** document) : document(document)
{
    if (document == nullptr || *document == nullptr) {
        throw std::runtime_error("Error: cannot create PdfDoc object");
    }
    printedText = PrintTimeText();
    regularFont = HPDF_GetFont(*document, "Helvetica", nullptr);
    Check();
    boldFont = HPDF_GetFont(*document, "Helvetica-Bold", nullptr);
    Check();
    if (regularFont == nullptr || boldFont == nullptr) {
        throw std::runtime_error("Error: PDF fonts Helvetica and Helvetica-Bold not found");
    }
}

void LibHaruCreator::SetVersion(std::string text)
{
    version = std::move(text);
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
    Check(HPDF_Page_SetFontAndSize(page, bold ? boldFont : regularFont, fontSize));
    isBold = bold;
}

void LibHaruCreator::AddPage()
{
    page = HPDF_AddPage(Document());
    Check();
    if (page == nullptr) {
        throw std::runtime_error("Error: PDF page not found");
    }
    Check(HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT));
    pageWidth = HPDF_Page_GetWidth(page);
    Check();
    pageHeight = HPDF_Page_GetHeight(page);
    Check();
    x = pageMargin;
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
    x = centred ? (pageWidth - TextWidth(text)) / 2 : pageMargin;
    CheckForNewPage(static_cast<int>(-fontSize));
    y -= fontSize;
    WriteText(x, y, text);
}

void LibHaruCreator::AddFieldValueList(std::vector<std::string> fields, std::vector<std::string> values)
{
    if (values.size() < fields.size()) {
        throw std::runtime_error("Error: PDF field list has " + std::to_string(fields.size()) +
                                 " fields but " + std::to_string(values.size()) + " values");
    }
    AddFieldList(fields, &values, 0);
}

void LibHaruCreator::AddFieldValueList(std::vector<std::string> fields, int lineLength)
{
    AddFieldList(fields, nullptr, lineLength);
}

void LibHaruCreator::AddFieldList(const std::vector<std::string>& fields,
                                  const std::vector<std::string>* values, int lineLength)
{
    if (fields.empty()) {
        return;
    }
    float widestField = 0;
    for (const auto& field : fields) {
        widestField = std::max(widestField, TextWidth(field));
    }
    const float labelRight = pageMargin + widestField;
    const float colonWidth = TextWidth(": ");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        CheckForNewPage(static_cast<int>(-fontSize));
        y -= fontSize;
        std::string line = fields[i] + ": ";
        float ruleLength = static_cast<float>(lineLength);
        if (values != nullptr) {
            line += (*values)[i];
            ruleLength = TextWidth((*values)[i]);
        }
        WriteText(labelRight - TextWidth(fields[i]), y, line);
        Check(HPDF_Page_SetLineWidth(page, 0.5f));
        const float ruleStart = labelRight + colonWidth;
        DrawLine(ruleStart, y - 2, ruleStart + ruleLength, y - 2);
        MoveY(-6);
    }
}

void LibHaruCreator::AddTable(std::vector<std::vector<std::string>> rows)
{
    if (rows.empty()) {
        return;
    }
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
    float tableWidth = 0;
    for (std::size_t c = 0; c < columnCount; ++c) {
        float widestCell = 0;
        for (const auto& row : rows) {
            widestCell = std::max(widestCell, TextWidth(row[c]));
        }
        const int widest = static_cast<int>(widestCell);
        columnWidths[c] = static_cast<float>(static_cast<int>(widest + cellPadding));
        tableWidth += columnWidths[c];
    }

    Check(HPDF_Page_SetLineWidth(page, 0.5f));
    for (const auto& row : rows) {
        const HPDF_Page pageBefore = page;
        CheckForNewPage(static_cast<int>(-rowHeight));
        if (page != pageBefore) {
            // A new page starts with libharu's default line width.
            Check(HPDF_Page_SetLineWidth(page, 0.5f));
        }
        y -= rowHeight;

        const float left = static_cast<float>(static_cast<int>(pageMargin));
        DrawLine(left, y, left + tableWidth, y);
        DrawLine(left, y + rowHeight, left + tableWidth, y + rowHeight);
        float ruleX = left;
        DrawLine(ruleX, y, ruleX, y + rowHeight);
        for (const float width : columnWidths) {
            ruleX += width;
            DrawLine(ruleX, y, ruleX, y + rowHeight);
        }

        const float baseline = static_cast<float>(static_cast<int>(y + 4));
        float cellX = static_cast<float>(static_cast<int>(pageMargin + 4));
        for (std::size_t c = 0; c < columnCount; ++c) {
            Check(HPDF_Page_BeginText(page));
            Check(HPDF_Page_MoveTextPos(page, cellX, baseline));
            Check(HPDF_Page_ShowText(page, row[c].c_str()));
            Check(HPDF_Page_EndText(page));
            cellX += columnWidths[c];
        }
    }
}

void LibHaruCreator::AddFooter()
{
    RequirePage();
    const float ruleY = pageMargin + footerHeight;
    DrawLine(pageMargin, ruleY, pageWidth - pageMargin, ruleY);
    WriteText(pageMargin, pageMargin, version);
    WriteText(pageWidth - pageMargin - TextWidth(printedText), pageMargin, printedText);
}

_HPDF_Doc_Rec* LibHaruCreator::Document() const
{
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
    Check();
    // A failure that libharu did not record (it records every one it detects on a valid page).
    if (status != HPDF_OK) {
        throw std::runtime_error(LibHaruErrorText(status, 0));
    }
}

float LibHaruCreator::TextWidth(const std::string& text) const
{
    RequirePage();
    const float width = HPDF_Page_TextWidth(page, text.c_str());
    Check();
    return width;
}

void LibHaruCreator::WriteText(float textX, float baseline, const std::string& text)
{
    RequirePage();
    Check(HPDF_Page_BeginText(page));
    Check(HPDF_Page_TextOut(page, textX, baseline, text.c_str()));
    Check(HPDF_Page_EndText(page));
}

void LibHaruCreator::DrawLine(float x1, float y1, float x2, float y2)
{
    Check(HPDF_Page_MoveTo(page, x1, y1));
    Check(HPDF_Page_LineTo(page, x2, y2));
    Check(HPDF_Page_Stroke(page));
}
