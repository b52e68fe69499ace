/*
 * Checks that ForEachPointInParallel returns one outcome per index from 0 to count minus 1, in
 * index order, each holding the call's value or, in error, the exception that call threw.
 */
#include "app/Parallel.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace {

// Outcomes come back in item order whatever the count, and everything before the first
// failing item is complete.
TEST(ForEachPointInParallel, OutcomesInOrderUpToTheFirstFailure)
{
    // A count of 0 covers the empty run, which must give an empty result rather than fail.
    for (std::size_t count : {0u, 1u, 2u, 7u, 100u}) {
        SCOPED_TRACE(count);
        const auto outcomes = ForEachPointInParallel(count, [](std::size_t j) { return 3 * j; });
        ASSERT_EQ(outcomes.size(), count);
        for (std::size_t j = 0; j < count; ++j) {
            EXPECT_EQ(outcomes[j].value, 3 * j);
            EXPECT_FALSE(outcomes[j].error);
        }
    }

    // Items 17 and 30 both throw, but only outcomes 0 to 17 are checked, so the test holds whether
    // or not items after the first failure ran.
    const auto outcomes = ForEachPointInParallel(50, [](std::size_t j) {
        if (j == 17 || j == 30) throw std::runtime_error("item " + std::to_string(j));
        return j;
    });
    for (std::size_t j = 0; j < 17; ++j) {
        EXPECT_EQ(outcomes[j].value, j);
        EXPECT_FALSE(outcomes[j].error);
    }
    ASSERT_TRUE(outcomes[17].error);
    try {
        std::rethrow_exception(outcomes[17].error);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "item 17");
    }
}

}  // namespace
