#pragma once

#include <cstddef>
#include <string>
#include <vector>

// libharu's handle types, declared here so that this header needs no libharu include:
// HPDF_Doc is a _HPDF_Doc_Rec*, HPDF_Page and HPDF_Font are _HPDF_Dict_Rec* (checked in the source).
struct _HPDF_Doc_Rec;
struct _HPDF_Dict_Rec;

// "LibHaru PDF Error: code = " + code (upper-case hex, at least four digits) + ", detail = " + detail
// (upper-case hex): the text of every error that libharu reports.
std::string LibHaruErrorText(unsigned long code, unsigned long detail);

// libharu records each error on the document before it calls the error callback, so the error of
// the call that has just returned is read back from the document and thrown as std::runtime_error
// with LibHaruErrorText. The record is kept: a failed document stays failed.
void ThrowIfLibHaruError(_HPDF_Doc_Rec* document);

// The TrueType files of the report's fonts, DejaVu Sans regular and bold.
struct ReportFonts {
    std::string regular;
    std::string bold;
};

// Finds DejaVu Sans through fontconfig, else at its Debian path. Throws std::runtime_error
// when a face cannot be found: the report never falls back to a font that lacks its characters.
ReportFonts FindReportFonts();

// Page-layout writer for the calculation report: fills Letter portrait pages from the top down with
// a text cursor, breaks pages before the footer band, and draws text lines, field lists, ruled tables
// and the page footer. All lengths are PDF points, y upwards from the bottom of the page.
// The writer does not own the document: the caller creates, saves and frees it.
//
// Every footer gets a second line, the patient text at the left and "Page N of M" at the right, so
// that a page parted from the others still tells whose it is and a missing page shows. The page
// count is known only once the last page is done: FinishFooters writes these lines then.
class LibHaruCreator {
public:
    // document: the address of the caller's HPDF_Doc handle, which must already hold a document.
    // The fonts are embedded and take UTF-8 text; without fonts given, FindReportFonts().
    explicit LibHaruCreator(_HPDF_Doc_Rec** document);
    LibHaruCreator(_HPDF_Doc_Rec** document, const ReportFonts& fonts);

    void SetVersion(std::string text);
    // The patient text of the footers' second lines; its last idBytes bytes, the patient's ID,
    // stay whole when the text is shortened to the room left of the page number.
    void SetPatient(std::string text, std::size_t idBytes);
    float GetPageMargin() const;
    void SetPageMargin(int margin);
    float GetY() const;
    void SetY(int newY);
    void MoveY(int move);
    void SetFont(int size, bool bold);
    void AddPage();
    void CheckForNewPage(int move);
    void AddText(std::string text, bool centred);
    void AddFieldValueList(std::vector<std::string> fields, std::vector<std::string> values);
    void AddFieldValueList(std::vector<std::string> fields, int lineLength);
    void AddTable(std::vector<std::vector<std::string>> rows);
    void AddFooter();
    // Writes every footer's second line, below the version and the print time in that footer's
    // font: the patient text at the left, "Page N of M" at the right, M being the number of pages.
    // Called once, after the last AddFooter; every page must have its footer, and no page can be
    // added after.
    void FinishFooters();

    // The text, or as much of it as fits the width followed by "..." (and then its last
    // keepTail bytes, when they fit with the mark), measured in the current font.
    std::string FitText(const std::string& text, float width, std::size_t keepTail = 0) const;
    // The width of a line of text between the margins.
    float TextRoom() const;
    // The width a value of a field list with these fields has up to the right margin.
    float ValueRoom(const std::vector<std::string>& fields) const;

private:
    _HPDF_Dict_Rec* LoadFont(const std::string& path);
    float LabelRight(const std::vector<std::string>& fields) const;
    // The one width to which the widest columns are narrowed so that all fit the room.
    static float ColumnCap(std::vector<float> widths, float room);
    _HPDF_Doc_Rec* Document() const;
    void RequirePage() const;
    void Check() const;
    void Check(unsigned long status) const;
    float TextWidth(const std::string& text) const;
    float TextWidthOn(_HPDF_Dict_Rec* onPage, const std::string& text) const;
    std::string FitTextOn(_HPDF_Dict_Rec* onPage, const std::string& text, float width, std::size_t keepTail) const;
    void WriteText(float textX, float baseline, const std::string& text);
    void WriteTextOn(_HPDF_Dict_Rec* onPage, float textX, float baseline, const std::string& text);
    void DrawLine(float x1, float y1, float x2, float y2);
    void AddFieldList(const std::vector<std::string>& fields, const std::vector<std::string>* values,
                      int lineLength);

    // A page of the document and, once its footer is drawn, that footer's font and the place of
    // its second line.
    struct PageRecord {
        _HPDF_Dict_Rec* page = nullptr;
        _HPDF_Dict_Rec* footerFont = nullptr;
        float footerSize = 0;
        float left = 0;
        float right = 0;
        float secondBaseline = 0;
    };

    std::string version;
    std::string printedText;
    std::string patientText;
    std::size_t patientIdBytes = 0;
    std::vector<PageRecord> pages;
    bool footersFinished = false;
    _HPDF_Doc_Rec** document = nullptr;
    _HPDF_Dict_Rec* page = nullptr;
    _HPDF_Dict_Rec* regularFont = nullptr;
    _HPDF_Dict_Rec* boldFont = nullptr;
    float fontSize = 9;
    bool isBold = false;
    float pageWidth = 0;
    float pageHeight = 0;
    float pageMargin = 0;
    float footerHeight = 10;
    float rowHeight = 16;
    float cellPadding = 10;
    float x = 0;
    float y = 0;
};
