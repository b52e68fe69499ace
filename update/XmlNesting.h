#pragma once

#include <cstddef>

// The XML parser descends once per nested element; a document nested deeper than this is
// refused before it reaches the parser, so that no file can exhaust the stack.
constexpr int kMaxXmlNesting = 32;

// True when elements in text[0, size) nest deeper than limit. Comments, CDATA sections,
// processing instructions, declarations and quoted attribute values are skipped as the
// parser skips them; anything the scan cannot place counts as a deeper level, so the
// answer errs towards refusing.
bool XmlNestedDeeperThan(const char* text, std::size_t size, int limit = kMaxXmlNesting);
