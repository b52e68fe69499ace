/*
 * Tests XmlNestedDeeperThan, which reports whether the elements in a text nest deeper than a
 * limit. It counts levels the way the parser descends: comments, CDATA, processing instructions
 * and document types add none, quoted attribute values may hold '>', and a quote opens a value
 * only after '='. Nest builds nested elements for the depth cases.
 */
#include "update/XmlNesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Nest(2, "x") gives "<e><e>x</e></e>": depth opening tags, the inner text, then matching closing
// tags.
std::string Nest(int depth, const std::string& inner = "")
{
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<e>";
        close += "</e>";
    }
    return open + inner + close;
}

struct Case {
    std::string what;
    std::string text;
    // With limit 3, Nest(3) is at the limit and gives false, while Nest(4) gives true.
    bool tooDeep;  // with a limit of 3
};

TEST(XmlNesting, CountsElementLevelsAsTheParserDescends)
{
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"at the limit", Nest(3), false},
        {"one deeper", Nest(4), true},
        {"siblings do not add up", "<a><b/><b></b><b><c/></b></a>", false},
        {"self-closing with attributes", "<a x='1' y=\"/\"><b z=\"a>b\"/><b/></a>", false},
        {"quoted '>' does not end a tag", "<a x='>'><b y=\">\"><c z='/>'><d/></c></b></a>", false},
        {"quoted '>' keeps an open tag open", "<a x='/>'><b><c><d>", true},
        {"levels inside comments do not count", "<a><!-- <b><c><d><e> --></a>", false},
        {"levels inside CDATA do not count", "<a><![CDATA[<b><c><d><e>]]></a>", false},
        {"levels inside instructions do not count", "<?xml version=\"1.0\"?><?pi <b><c><d>?><a/>", false},
        {"document type with an internal subset", "<!DOCTYPE a [ <!ELEMENT a ANY> <!ENTITY e '>'> ]><a><b/></a>",
         false},
        {"other <! nodes end at the first '>'", "<!x [ > <a><b><c><d> ] >", true},
        {"closing tags unwind", "<a><b><c></c></b><b><c></c></b></a>" + Nest(3), false},
        {"unclosed siblings add up", "<a><b><c><b>", true},
        {"deep after text", "text < " + Nest(4), true},
        {"deep inside an unterminated comment stays hidden", "<a><!-- " + Nest(10), false},
        // The parser reads a quote as part of a name; only after "=" does one open a value.
        {"a quote in an element name opens no value", "<a\"><b><c><d></d></c></b><z\"/></a>", true},
        {"a quote after '=' in an element name opens no value", "<a=\"x><b><c><d></d></c></b></a><z\"/>", true},
        {"a quote in an attribute name opens no value", "<a b\"=''><b><c><d></d></c></b></a><z y=\"\"/>", true},
        {"a quote in a closing tag opens no value", "<a></a\"><b><c><d><e></e></d></c></b><z\"/>", true},
        {"a ']' outside the internal subset closes nothing",
         "<!DOCTYPE a ] [ > <!-- ]><a><b><c><d></d></c></b></a><!-- -->", true},
    };
    // Each failure prints the case's description.
    for (const Case& c : cases)
        EXPECT_EQ(XmlNestedDeeperThan(c.text.data(), c.text.size(), 3), c.tooDeep) << c.what;
}

TEST(XmlNesting, DefaultLimitIsThirtyTwoLevels)
{
    // Exactly 32 levels passes and 33 fails; 100000 levels must still report true.
    const std::string at = Nest(32), over = Nest(33), far = Nest(100000);
    EXPECT_FALSE(XmlNestedDeeperThan(at.data(), at.size()));
    EXPECT_TRUE(XmlNestedDeeperThan(over.data(), over.size()));
    EXPECT_TRUE(XmlNestedDeeperThan(far.data(), far.size()));
}

}  // namespace
