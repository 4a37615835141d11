/*
 * Checks that TRY unwraps a success and leaves the function on a failure, and that a Result
 * compares like std::expected. Small helpers succeed or fail on demand, and both() chains a void
 * Result, a Result with a value and a plain std::expected.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using Refusal = base::Error;

base::Result<std::string> named(bool ok) {
    if (ok)
        return std::string("a");
    return std::unexpected(Refusal{"no"});
}

base::Result<void> done(bool ok) {
    if (ok)
        return {};
    return std::unexpected(Refusal{"no"});
}

// A plain std::expected turns into a Result where one is returned.
std::expected<int, Refusal> plain(bool ok) {
    if (ok)
        return 7;
    return std::unexpected(Refusal{"plain"});
}

base::Result<int> both(bool first, bool second, bool third) {
    TRY(done(first));
    // Here TRY is used as an expression: it yields the string on success and returns the error
    // from both() otherwise.
    std::string text = TRY(named(second));
    int number = TRY(plain(third));
    return static_cast<int>(text.size()) + number;
}

} // namespace

TEST(Result, TryPassesTheFirstFailureOnAndYieldsValues) {
    // The text "a" has size 1 and plain yields 7, so the sum is 8.
    EXPECT_EQ(both(true, true, true), 8);
    EXPECT_EQ(both(false, true, true).error(), Refusal{"no"});
    EXPECT_EQ(both(true, false, true).error(), Refusal{"no"});
    EXPECT_EQ(both(true, true, false).error(), Refusal{"plain"});
}

TEST(Result, ComparesLikeTheExpectedItIs) {
    EXPECT_EQ(named(true), named(true));
    EXPECT_NE(named(true), named(false));
    EXPECT_EQ(named(false), named(false));
    EXPECT_EQ(named(true), "a");
    EXPECT_EQ("a", named(true));
    EXPECT_NE("b", named(true));
    EXPECT_TRUE(named(false) == std::unexpected(Refusal{"no"}));
    EXPECT_TRUE(std::unexpected(Refusal{"no"}) == named(false));
    EXPECT_EQ(done(true), done(true));
    EXPECT_NE(done(true), done(false));
}
