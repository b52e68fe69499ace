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

// Past the '>' that ends a tag beginning at pos, quoted values skipped; sets selfClosing
// when the tag ends "/>".
std::size_t TagEnd(const char* text, std::size_t size, std::size_t pos, bool& selfClosing)
{
    selfClosing = false;
    char quote = 0;
    for (; pos < size; ++pos) {
        const char c = text[pos];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            selfClosing = text[pos - 1] == '/';
            return pos + 1;
        }
    }
    return size;
}

// Past the '>' that ends a document type declaration, bracketed parts included.
std::size_t DoctypeEnd(const char* text, std::size_t size, std::size_t pos)
{
    int brackets = 0;
    for (; pos < size; ++pos) {
        if (text[pos] == '[') ++brackets;
        else if (text[pos] == ']') --brackets;
        else if (text[pos] == '>' && brackets <= 0) return pos + 1;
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
            bool ignored = false;
            pos = TagEnd(text, size, pos + 2, ignored);
        } else {
            bool selfClosing = false;
            pos = TagEnd(text, size, pos + 1, selfClosing);
            if (!selfClosing && ++depth > limit) return true;
        }
    }
    return false;
}
