#include "update/XmlNesting.h"

#include <cstring>

namespace {

// Position just past the first occurrence of token at or after pos, or size.
std::size_t After(const char* text, std::size_t size, std::size_t pos, const char* token)
{
    const std::size_t length = std::strlen(token);
    for (; pos + length <= size; ++pos)
        if (std::memcmp(text + pos, token, length) == 0) return pos + length;
    return size;
}

bool StartsWith(const char* text, std::size_t size, std::size_t pos, const char* token)
{
    const std::size_t length = std::strlen(token);
    return pos + length <= size && std::memcmp(text + pos, token, length) == 0;
}

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The parser's name characters: a quote is one of them.
bool ElementNameChar(char c)
{
    return c != '\0' && !Blank(c) && std::strchr("/>?", c) == nullptr;
}

bool AttributeNameChar(char c)
{
    return c != '\0' && !Blank(c) && std::strchr("/<>=?!", c) == nullptr;
}

// Past the end of a start tag whose name begins at pos, read as the parser reads it: a quote
// opens a value only after an attribute name and "=". Sets selfClosing when the tag ends "/>".
// Where the parser would stop with an error the tag ends at the next '>', which can hide
// nothing that the parser reaches.
std::size_t StartTagEnd(const char* text, std::size_t size, std::size_t pos, bool& selfClosing)
{
    selfClosing = false;
    const auto skipBlanks = [&] {
        while (pos < size && Blank(text[pos])) ++pos;
    };
    while (pos < size && ElementNameChar(text[pos])) ++pos;
    skipBlanks();
    while (pos < size && AttributeNameChar(text[pos])) {
        while (pos < size && AttributeNameChar(text[pos])) ++pos;
        skipBlanks();
        if (pos == size || text[pos] != '=') return After(text, size, pos, ">");
        ++pos;
        skipBlanks();
        if (pos == size || (text[pos] != '"' && text[pos] != '\'')) return After(text, size, pos, ">");
        const char quote[2] = {text[pos], '\0'};
        pos = After(text, size, pos + 1, quote);
        skipBlanks();
    }
    if (pos < size && text[pos] == '>') return pos + 1;
    if (StartsWith(text, size, pos, "/>")) {
        selfClosing = true;
        return pos + 2;
    }
    return After(text, size, pos, ">");
}

// Past the '>' that ends a document type declaration, bracketed parts included.
std::size_t DoctypeEnd(const char* text, std::size_t size, std::size_t pos)
{
    int brackets = 0;
    for (; pos < size; ++pos) {
        if (text[pos] == '[') ++brackets;
        else if (text[pos] == ']' && brackets > 0) --brackets;  // outside the subset it closes nothing
        else if (text[pos] == '>' && brackets == 0) return pos + 1;
    }
    return size;
}

}  // namespace

bool XmlNestedDeeperThan(const char* text, std::size_t size, int limit)
{
    int depth = 0;
    std::size_t pos = 0;
    while (pos < size) {
        if (text[pos] != '<') {
            ++pos;
            continue;
        }
        if (StartsWith(text, size, pos, "<?")) {
            pos = After(text, size, pos + 2, "?>");
        } else if (StartsWith(text, size, pos, "<!--")) {
            pos = After(text, size, pos + 4, "-->");
        } else if (StartsWith(text, size, pos, "<![CDATA[")) {
            pos = After(text, size, pos + 9, "]]>");
        } else if (StartsWith(text, size, pos, "<!DOCTYPE") && pos + 9 < size &&
                   std::strchr(" \t\r\n", text[pos + 9]) != nullptr && text[pos + 9] != '\0') {
            pos = DoctypeEnd(text, size, pos + 9);
        } else if (StartsWith(text, size, pos, "<!")) {
            pos = After(text, size, pos + 2, ">");
        } else if (StartsWith(text, size, pos, "</")) {
            if (depth > 0) --depth;
            // A closing tag holds a name only, quotes included.
            pos = After(text, size, pos + 2, ">");
        } else {
            bool selfClosing = false;
            pos = StartTagEnd(text, size, pos + 1, selfClosing);
            if (!selfClosing && ++depth > limit) return true;
        }
    }
    return false;
}
