/*
 * Tests FitTextToWidth, which shortens a text to a width while keeping a tail of a given byte
 * count whole, and NarrowestKeepingTail, which gives the shortest text that still keeps that tail.
 * Widths come from a measuring function passed in, here one that counts characters, so each
 * expected string can be checked by counting. Every result is also checked to fit its width.
 */
#include "app/FitText.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Widths in characters: each UTF-8 character is one unit wide.
double Characters(const std::string& text)
{
    double count = 0;
    // Counts every byte that is not a UTF-8 continuation byte (top bits 10), so "M\xC3\xBC"
    // measures 2, not 3.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

TEST(FitText, ShortensTheNameAndKeepsTheIdWhole)
{
    const std::string patient = "Vandersteenhoven, Max (MRN-1)";
    const std::size_t idBytes = std::string(" (MRN-1)").size();
    const std::string umlauts = "M\xC3\xBCller, J\xC3\xB6rg (7)";
    // Width 15 leaves four name characters: 4 + 3 for "..." + 8 for " (MRN-1)". At width 10 the
    // mark and the tail need 11, so the tail is given up and the head is cut to 7 + 3. A keepTail
    // of 0 or of the whole text's size acts as no tail. In the umlaut case, 2 + 3 + 4 = 9, and the
    // cut falls after the two-byte "ü", never inside it.
    const struct {
        const char* name;
        std::string text;
        double width;
        std::size_t keepTail;
        std::string expected;
    } cases[] = {
        {"fits", patient, 29, idBytes, patient},
        {"name gives way", patient, 15, idBytes, "Vand... (MRN-1)"},
        {"only the id and the mark", patient, 11, idBytes, "... (MRN-1)"},
        {"the id alone does not fit", patient, 10, idBytes, "Vanders..."},
        {"nothing kept", patient, 10, 0, "Vanders..."},
        {"tail as long as the text", patient, 10, patient.size(), "Vanders..."},
        {"cut on a character", umlauts, 9, 4, "M\xC3\xBC""... (7)"},
        {"no room for the mark", patient, 2, idBytes, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fitted = FitTextToWidth(c.text, c.width, c.keepTail, Characters);
        EXPECT_EQ(fitted, c.expected);
        // Even the empty result for width 2 must fit, since the three-character mark alone is too
        // wide.
        EXPECT_LE(Characters(fitted), c.width);
    }
}

// A place as wide as the narrowest text keeping the tail shows the tail whole; one unit less
// does not.
TEST(FitText, NarrowestTextKeepingTheTail)
{
    const std::string patient = "Vandersteenhoven, Max (MRN-1)";
    const std::size_t idBytes = std::string(" (MRN-1)").size();
    const std::string narrowest = NarrowestKeepingTail(patient, idBytes);
    EXPECT_EQ(narrowest, "... (MRN-1)");
    EXPECT_EQ(FitTextToWidth(patient, Characters(narrowest), idBytes, Characters), narrowest);
    EXPECT_EQ(FitTextToWidth(patient, Characters(narrowest) - 1, idBytes, Characters), "Vanders...");
    // No tail to keep, as FitTextToWidth counts it.
    EXPECT_EQ(NarrowestKeepingTail(patient, 0), "...");
    EXPECT_EQ(NarrowestKeepingTail(patient, patient.size()), "...");
}

}  // namespace
