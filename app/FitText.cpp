#include "app/FitText.h"

#include <vector>

namespace {

const char* const kEllipsis = "...";

// Offsets at which a character of a UTF-8 text starts, and its end.
std::vector<std::size_t> CharacterStarts(const std::string& text)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    starts.push_back(text.size());
    return starts;
}

// The tail kept whole: the last keepTail bytes, when there are more bytes before them.
std::string KeptTail(const std::string& text, std::size_t keepTail)
{
    return keepTail > 0 && keepTail < text.size() ? text.substr(text.size() - keepTail) : std::string();
}

}  // namespace

std::string FitTextToWidth(const std::string& text, double width, std::size_t keepTail,
                           const std::function<double(const std::string&)>& widthOf)
{
    if (widthOf(text) <= width) {
        return text;
    }
    std::string tail = KeptTail(text, keepTail);
    if (widthOf(kEllipsis + tail) > width) {
        tail.clear();
    }
    const std::string head = text.substr(0, text.size() - tail.size());
    const std::vector<std::size_t> starts = CharacterStarts(head);
    // The most characters of the head that fit with the mark and the tail.
    std::size_t low = 0;
    std::size_t high = starts.size() - 1;
    while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        if (widthOf(head.substr(0, starts[middle]) + kEllipsis + tail) <= width) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    const std::string fitted = head.substr(0, starts[low]) + kEllipsis + tail;
    return widthOf(fitted) <= width ? fitted : "";
}

std::string NarrowestKeepingTail(const std::string& text, std::size_t keepTail)
{
    return kEllipsis + KeptTail(text, keepTail);
}
