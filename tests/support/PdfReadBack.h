#pragma once

#include <string>
#include <vector>

// Reading a produced PDF back in tests: the words as poppler's pdftotext places them, and the
// drawing operations of each page's (uncompressed) content stream in PDF page space.
namespace corvane_test {

// One word from `pdftotext -bbox`, with the box converted to PDF page space (y upwards).
struct PdfWord {
    std::string text;
    double xMin = 0;
    double xMax = 0;
    double yBottom = 0;  // lowest point of the box (below the baseline by the font's descent)
    double yTop = 0;
};

struct PdfWordPage {
    double width = 0;
    double height = 0;
    std::vector<PdfWord> words;
};

// One shown string: its start (the text position set by Td) and the font in force.
struct PdfTextRun {
    std::string text;
    double x = 0;
    double y = 0;
    std::string font;  // the base font name without a subset tag, e.g. "DejaVuSans-Bold,Bold"
    double size = 0;
};

// One stroked straight segment with the line width in force when it was stroked.
struct PdfLine {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    double width = 0;
};

struct PdfPageContent {
    double width = 0;
    double height = 0;
    std::vector<PdfTextRun> texts;
    std::vector<PdfLine> lines;
};

// Runs a command and returns its standard output; throws std::runtime_error when it fails.
std::string RunCommand(const std::string& command);

// `pdftotext -layout`, one string per page.
std::vector<std::string> PdfLayoutText(const std::string& pdfPath);

// `pdftotext -bbox`, one entry per page.
std::vector<PdfWordPage> PdfWords(const std::string& pdfPath);

// "a / b" for every two words whose boxes share some area, in the order the words are given.
std::vector<std::string> OverlappingWords(const std::vector<PdfWord>& words);

// The pages in document order with their text runs and stroked lines. Understands the operators
// an uncompressed libharu page uses for text and lines (Tf, BT, ET, Td, Tj, w, m, l, S).
std::vector<PdfPageContent> PdfContent(const std::string& pdfPath);

}  // namespace corvane_test
