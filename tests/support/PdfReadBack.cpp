/*
 * Reads a produced PDF back in two independent ways. The first runs poppler's pdftotext through
 * RunCommand with a shell-quoted path, then splits its layout text at form feeds or parses its
 * -bbox HTML line by line into per-page words with y turned upwards. The second parses the raw
 * file: ReadObjects indexes the objects by number, the catalog's /Pages tree is walked in order,
 * and each page's MediaBox, font table and single content stream are read. Tokenize and Interpret
 * then turn that stream into text runs and stroked segments. OverlappingWords works on words from
 * either path that carry boxes.
 */
#include "tests/support/PdfReadBack.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace corvane_test {

namespace {

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's.pdf becomes 'it'\''s.pdf' and the shell sees one word.
std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Each form feed closes one page, so "a\fb\f" gives {"a", "b"}; anything after the last feed is
// not returned, and text without a feed gives no pages.
std::vector<std::string> SplitPages(const std::string& text)
{
    std::vector<std::string> pages;
    std::string::size_type start = 0;
    for (std::string::size_type feed; (feed = text.find('\f', start)) != std::string::npos;) {
        pages.push_back(text.substr(start, feed - start));
        start = feed + 1;
    }
    return pages;  // pdftotext ends every page with a form feed
}

std::string Attribute(const std::string& tag, const std::string& name)
{
    // The leading space stops a name from matching the tail of a longer one, so looking up Max
    // never lands inside xMax="...".
    const std::string key = " " + name + "=\"";
    const auto start = tag.find(key);
    if (start == std::string::npos) {
        throw std::runtime_error("pdftotext -bbox: no " + name + " in " + tag);
    }
    const auto valueStart = start + key.size();
    // The value runs to the next double quote; pdftotext writes each attribute as name="value".
    return tag.substr(valueStart, tag.find('"', valueStart) - valueStart);
}

// At each position the five entities are tried in turn and the first match is replaced, otherwise
// one character is copied. The scan resumes after a replacement, so "&amp;lt;" becomes "&lt;" and
// not "<".
std::string UnescapeXml(const std::string& text)
{
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string plain;
    for (std::string::size_type i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& entity : entities) {
            const std::string name = entity.first;
            if (text.compare(i, name.size(), name) == 0) {
                plain += entity.second;
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            plain += text[i++];
        }
    }
    return plain;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The objects of an uncompressed PDF by number: the dictionary text and, for streams, the data.
struct PdfObject {
    std::string dictionary;
    std::string stream;
};

// Finds each " 0 obj" marker and walks back over digits for the object number, so "12 0 obj" is
// object 12; only generation 0 is seen, and a marker with no digit before it is skipped. A later
// object with the same number replaces an earlier one in the map.
std::map<int, PdfObject> ReadObjects(const std::string& pdf)
{
    std::map<int, PdfObject> objects;
    const std::string marker = " 0 obj";
    for (auto found = pdf.find(marker); found != std::string::npos; found = pdf.find(marker, found + 1)) {
        auto numberStart = found;
        while (numberStart > 0 && std::isdigit(static_cast<unsigned char>(pdf[numberStart - 1]))) {
            --numberStart;
        }
        if (numberStart == found) {
            continue;
        }
        const int number = std::stoi(pdf.substr(numberStart, found - numberStart));
        const auto bodyStart = found + marker.size();
        auto end = pdf.find("endobj", bodyStart);
        const auto streamStart = pdf.find("stream", bodyStart);
        PdfObject object;
        if (streamStart != std::string::npos && streamStart < end) {
            // 6 is the length of "stream"; the data begins after the single CRLF or LF that
            // follows the keyword.
            auto dataStart = streamStart + 6;
            if (pdf.compare(dataStart, 2, "\r\n") == 0) {
                dataStart += 2;
            } else if (pdf[dataStart] == '\n') {
                dataStart += 1;
            }
            const auto dataEnd = pdf.find("endstream", dataStart);
            object.dictionary = pdf.substr(bodyStart, streamStart - bodyStart);
            object.stream = pdf.substr(dataStart, dataEnd - dataStart);
            // The object's end is searched after endstream, so an "endobj" inside the stream data
            // is not taken as the end.
            end = pdf.find("endobj", dataEnd);
        } else {
            object.dictionary = pdf.substr(bodyStart, end - bodyStart);
        }
        objects[number] = object;
        // The next search starts past this object's endobj, so marker-like text inside a body or
        // stream is never read as an object.
        found = end;
    }
    return objects;
}

// The object number of "/Key N 0 R" in a dictionary, or -1.
int Reference(const std::string& dictionary, const std::string& key)
{
    const auto at = dictionary.find(key + " ");
    if (at == std::string::npos) {
        return -1;
    }
    // std::stoi reads the leading number of the rest, so "/Contents 7 0 R ..." gives 7; generation
    // and R are ignored.
    return std::stoi(dictionary.substr(at + key.size() + 1));
}

// Reads the array after /Kids as triples "N G R" and keeps N, so "[3 0 R 5 0 R]" gives {3, 5}.
std::vector<int> KidReferences(const std::string& dictionary)
{
    std::vector<int> kids;
    const auto open = dictionary.find("/Kids");
    const auto begin = dictionary.find('[', open);
    const auto close = dictionary.find(']', begin);
    std::istringstream list(dictionary.substr(begin + 1, close - begin - 1));
    int number = 0;
    int generation = 0;
    std::string r;
    while (list >> number >> generation >> r) {
        kids.push_back(number);
    }
    return kids;
}

// Font resource name (without the slash) to base font name.
std::map<std::string, std::string> PageFonts(const std::string& pageDictionary,
                                             const std::map<int, PdfObject>& objects)
{
    std::map<std::string, std::string> fonts;
    const auto fontKey = pageDictionary.find("/Font");
    if (fontKey == std::string::npos) {
        return fonts;
    }
    // Only a font table written inline as "/Font << ... >>" in the page dictionary is read; each
    // entry is a name and a reference, e.g. "/F1 4 0 R".
    const auto open = pageDictionary.find("<<", fontKey);
    const auto close = pageDictionary.find(">>", open);
    std::istringstream entries(pageDictionary.substr(open + 2, close - open - 2));
    std::string name;
    int number = 0;
    int generation = 0;
    std::string r;
    while (entries >> name >> number >> generation >> r) {
        const std::string& font = objects.at(number).dictionary;
        const auto base = font.find("/BaseFont /");
        // 11 is the length of "/BaseFont /", so the base name is read without its slash up to the
        // next whitespace.
        std::istringstream baseName(font.substr(base + 11));
        std::string baseFont;
        baseName >> baseFont;
        // An embedded font's name begins with a six-letter tag and "+".
        if (baseFont.size() > 7 && baseFont[6] == '+') {
            // E.g. "ABCDEF+DejaVuSans" becomes "DejaVuSans"; a name whose seventh character is not
            // "+" is kept whole.
            baseFont.erase(0, 7);
        }
        // The slash is dropped ("/F1" becomes "F1") because name tokens in Tokenize are also
        // stored without it, so Tf lookups match.
        fonts[name.substr(1)] = baseFont;
    }
    return fonts;
}

// Depth first with kids in array order, so pages come out in document order; any node whose
// dictionary lacks "/Type /Pages" counts as a page.
void CollectPages(int number, const std::map<int, PdfObject>& objects, std::vector<int>& pages)
{
    const std::string& dictionary = objects.at(number).dictionary;
    if (dictionary.find("/Type /Pages") != std::string::npos) {
        for (const int kid : KidReferences(dictionary)) {
            CollectPages(kid, objects, pages);
        }
    } else {
        pages.push_back(number);
    }
}

// Encodes one, two or three UTF-8 bytes; four hex digits per code keep values below 0x10000, so
// three bytes suffice. E.g. 0xE9 gives C3 A9.
void AppendUtf8(std::string& text, unsigned long code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Content stream tokens: numbers, names, strings and operators.
struct Token {
    enum Kind { Number, Name, String, Operator } kind;
    std::string text;
    double number = 0;
};

// Splits content into literal strings, hex strings, names and words; a word starting with a digit,
// '-' or '.' is a number, any other is an operator. E.g. "/F1 12 Tf" gives Name F1, Number 12,
// Operator Tf.
std::vector<Token> Tokenize(const std::string& content)
{
    std::vector<Token> tokens;
    std::string::size_type i = 0;
    while (i < content.size()) {
        const char c = content[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '(') {
            std::string text;
            int depth = 1;
            ++i;
            while (i < content.size()) {
                char d = content[i++];
                if (d == '\\') {
                    const char e = content[i++];
                    if (e >= '0' && e <= '7') {
                        int code = e - '0';
                        // An octal escape takes at most three digits, so "\050" gives '(' and a
                        // fourth digit stays literal text.
                        for (int k = 0; k < 2 && content[i] >= '0' && content[i] <= '7'; ++k) {
                            code = code * 8 + (content[i++] - '0');
                        }
                        text += static_cast<char>(code);
                    } else {
                        static const std::map<char, char> escapes = {
                            {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'b', '\b'}, {'f', '\f'}};
                        const auto escape = escapes.find(e);
                        // An escape outside the table yields the escaped character itself, so "\("
                        // gives '(' and "\\" gives one backslash without changing depth.
                        text += escape != escapes.end() ? escape->second : e;
                    }
                    continue;
                }
                // Unescaped parentheses nest: each '(' raises depth and is kept, so "(a(b)c)"
                // gives "a(b)c" and only the balancing ')' ends the string.
                if (d == '(') {
                    ++depth;
                } else if (d == ')' && --depth == 0) {
                    break;
                }
                text += d;
            }
            tokens.push_back({Token::String, text});
        } else if (c == '<') {
            // A hex string: the two-byte codes of a composite font, which libharu writes as
            // the characters' Unicode values; kept as UTF-8.
            const auto close = content.find('>', i);
            std::string hex;
            for (auto k = i + 1; k < close; ++k) {
                if (std::isxdigit(static_cast<unsigned char>(content[k]))) {
                    hex += content[k];
                }
            }
            std::string text;
            // Each group of four hex digits is one character code; a trailing group of fewer than
            // four digits is dropped.
            for (std::string::size_type k = 0; k + 4 <= hex.size(); k += 4) {
                AppendUtf8(text, std::stoul(hex.substr(k, 4), nullptr, 16));
            }
            tokens.push_back({Token::String, text});
            i = close + 1;
        } else if (c == '/') {
            auto end = i + 1;
            // A name also stops at '[' so "/F1[" style input splits, while other words stop only
            // at whitespace, '/' and '('.
            while (end < content.size() && !std::isspace(static_cast<unsigned char>(content[end])) &&
                   content[end] != '/' && content[end] != '(' && content[end] != '[') {
                ++end;
            }
            tokens.push_back({Token::Name, content.substr(i + 1, end - i - 1)});
            i = end;
        } else {
            auto end = i;
            while (end < content.size() && !std::isspace(static_cast<unsigned char>(content[end])) &&
                   content[end] != '/' && content[end] != '(') {
                ++end;
            }
            const std::string word = content.substr(i, end - i);
            if (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-' || word[0] == '.') {
                tokens.push_back({Token::Number, word, std::stod(word)});
            } else {
                tokens.push_back({Token::Operator, word});
            }
            i = end;
        }
    }
    return tokens;
}

// Operands collect until an operator, and every operator clears them, including ones not handled
// here such as ET. Tj does not advance the position, so consecutive Tj after one Td share the same
// start.
void Interpret(const std::string& content, const std::map<std::string, std::string>& fonts,
               PdfPageContent& page)
{
    std::vector<Token> operands;
    std::string font;
    double size = 0;
    double lineX = 0;
    double lineY = 0;
    double lineWidth = 1;  // the PDF default
    double pointX = 0;
    double pointY = 0;
    std::vector<PdfLine> path;
    // number(1) is the last operand and number(2) the one before it; at() throws when an operator
    // has fewer operands.
    auto number = [&operands](std::size_t fromEnd) {
        return operands.at(operands.size() - fromEnd).number;
    };
    for (const auto& token : Tokenize(content)) {
        if (token.kind != Token::Operator) {
            operands.push_back(token);
            continue;
        }
        const std::string& op = token.text;
        if (op == "Tf") {
            const std::string& resource = operands.at(operands.size() - 2).text;
            const auto known = fonts.find(resource);
            // An unknown resource name is kept as the font, so a run is still recorded when the
            // table lacks it.
            font = known != fonts.end() ? known->second : resource;
            size = number(1);
        } else if (op == "BT") {
            // Td moves relative to the line start, which BT resets: "BT 72 700 Td ... 0 -14 Td"
            // puts the second line at (72, 686).
            lineX = 0;
            lineY = 0;
        } else if (op == "Td") {
            lineX += number(2);
            lineY += number(1);
        } else if (op == "Tj") {
            page.texts.push_back({operands.back().text, lineX, lineY, font, size});
        } else if (op == "w") {
            lineWidth = number(1);
        } else if (op == "m") {
            pointX = number(2);
            pointY = number(1);
        } else if (op == "l") {
            // Each l adds a segment from the current point and moves the point to its end, so m
            // then two l calls give two joined segments.
            path.push_back({pointX, pointY, number(2), number(1), 0});
            pointX = number(2);
            pointY = number(1);
        } else if (op == "S") {
            // The line width is stamped at stroke time, so a w between the l operators and S still
            // applies to all pending segments.
            for (auto& segment : path) {
                segment.width = lineWidth;
                page.lines.push_back(segment);
            }
            path.clear();
        }
        operands.clear();
    }
}

}  // namespace

std::string RunCommand(const std::string& command)
{
    // The whole output is read before pclose, so a command with a lot of output is not left
    // blocked on a full pipe.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // Starting failures, a signal end and a nonzero exit status all throw, each with the command
    // text.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
    return output;
}

std::vector<std::string> PdfLayoutText(const std::string& pdfPath)
{
    // pdftotext's standard error is dropped; a failure still shows as its exit status.
    return SplitPages(RunCommand("pdftotext -layout " + ShellQuoted(pdfPath) + " - 2>/dev/null"));
}

std::vector<PdfWordPage> PdfWords(const std::string& pdfPath)
{
    const std::string html = RunCommand("pdftotext -bbox " + ShellQuoted(pdfPath) + " - 2>/dev/null");
    std::vector<PdfWordPage> pages;
    std::istringstream lines(html);
    for (std::string line; std::getline(lines, line);) {
        const auto tagStart = line.find('<');
        // Lines are matched by their first tag after the indentation: "<page " opens a page and
        // "<word " adds to the last page, and words before any page are ignored.
        if (line.compare(tagStart, 6, "<page ") == 0) {
            PdfWordPage page;
            page.width = std::stod(Attribute(line, "width"));
            page.height = std::stod(Attribute(line, "height"));
            pages.push_back(page);
        } else if (line.compare(tagStart, 6, "<word ") == 0 && !pages.empty()) {
            const auto textStart = line.find('>', tagStart) + 1;
            const auto textEnd = line.rfind("</word>");
            PdfWord word;
            word.text = UnescapeXml(line.substr(textStart, textEnd - textStart));
            word.xMin = std::stod(Attribute(line, "xMin"));
            word.xMax = std::stod(Attribute(line, "xMax"));
            // pdftotext measures y downwards from the top, so both edges are flipped against the
            // page height; with height 842, yMin 100 and yMax 112 give yBottom 730 and yTop 742.
            word.yBottom = pages.back().height - std::stod(Attribute(line, "yMax"));
            word.yTop = pages.back().height - std::stod(Attribute(line, "yMin"));
            pages.back().words.push_back(word);
        }
    }
    return pages;
}

std::vector<std::string> OverlappingWords(const std::vector<PdfWord>& words)
{
    std::vector<std::string> overlaps;
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (std::size_t j = i + 1; j < words.size(); ++j) {
            const PdfWord& a = words[i];
            const PdfWord& b = words[j];
            // Comparisons are strict, so boxes that only touch along an edge do not count; each
            // unordered pair is checked once, in index order.
            if (a.xMin < b.xMax && b.xMin < a.xMax && a.yBottom < b.yTop && b.yBottom < a.yTop) {
                overlaps.push_back(a.text + " / " + b.text);
            }
        }
    }
    return overlaps;
}

std::vector<PdfPageContent> PdfContent(const std::string& pdfPath)
{
    const std::string pdf = ReadFile(pdfPath);
    const auto objects = ReadObjects(pdf);
    int catalog = -1;
    for (const auto& object : objects) {
        // When several objects say "/Type /Catalog", the one with the highest number is used,
        // since the map is walked in ascending order.
        if (object.second.dictionary.find("/Type /Catalog") != std::string::npos) {
            catalog = object.first;
        }
    }
    if (catalog < 0) {
        throw std::runtime_error(pdfPath + ": no catalog");
    }
    std::vector<int> pageNumbers;
    CollectPages(Reference(objects.at(catalog).dictionary, "/Pages"), objects, pageNumbers);

    std::vector<PdfPageContent> pages;
    for (const int number : pageNumbers) {
        const std::string& dictionary = objects.at(number).dictionary;
        PdfPageContent page;
        const auto box = dictionary.find("/MediaBox");
        // left and bottom are read and dropped, so width and height take the box's third and
        // fourth numbers, the size for a box starting at 0 0.
        std::istringstream mediaBox(dictionary.substr(dictionary.find('[', box) + 1));
        double left = 0;
        double bottom = 0;
        mediaBox >> left >> bottom >> page.width >> page.height;
        // Only the single stream named by /Contents is interpreted, and its bytes are tokenized as
        // they stand.
        Interpret(objects.at(Reference(dictionary, "/Contents")).stream, PageFonts(dictionary, objects), page);
        pages.push_back(page);
    }
    return pages;
}

}  // namespace corvane_test
