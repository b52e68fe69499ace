/*
 * Tests LineRead, which splits text at one delimiter character. Empty leading and middle fields
 * are kept, a trailing delimiter adds no field, spaces and carriage returns stay in the fields,
 * and the three-argument form appends to an existing vector.
 */
#include "kyros/FileIO.h"

#include <gtest/gtest.h>

namespace {

struct LineReadCase {
    std::string text;
    std::vector<std::string> fields;
};

TEST(LineRead, SplitsAtTheDelimiterOnly)
{
    const std::vector<LineReadCase> cases = {
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,b,", {"a", "b"}},
        {"", {}},
        {",", {""}},
        {" a ,\tb\r", {" a ", "\tb\r"}},
        {"r;1.0", {"r;1.0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kyros::LineRead(c.text, ','), c.fields) << "text: \"" << c.text << "\"";
    }
}

TEST(LineRead, ThreeArgumentFormAppends)
{
    std::vector<std::string> fields = {"kept"};
    kyros::LineRead("Doe^John", '^', fields);
    EXPECT_EQ(fields, (std::vector<std::string>{"kept", "Doe", "John"}));
}

}  // namespace
