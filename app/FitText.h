#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The one rule by which a text too wide for its place is shortened, in the report and in the
// windows alike; each measures the width of a text in its own way.
//
// The text whole when widthOf(text) <= width. Otherwise as much of its start as fits followed
// by "..." and then its last keepTail bytes (a patient text's " (<ID>)"), which stay whole as
// long as the mark and they fit; when they do not, the whole text is cut at its end. Cuts fall
// on UTF-8 character boundaries. "" when not even the mark fits.
std::string FitTextToWidth(const std::string& text, double width, std::size_t keepTail,
                           const std::function<double(const std::string&)>& widthOf);
// The narrowest text FitTextToWidth gives with the last keepTail bytes whole: the mark and
// those bytes. A place at least this wide shows a shortened text's tail whole.
std::string NarrowestKeepingTail(const std::string& text, std::size_t keepTail);
