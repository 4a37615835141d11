/*
 * Checks parsing, printing and ordering of semantic versions. Accepted texts are compared part by
 * part and must print back unchanged; refused ones must give an error that quotes the input.
 * Ordering is tested through compare, which is kept apart from equality because build metadata
 * counts for just one of them.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

using base::semver::Version;

TEST(Semver, ParsesEveryPart) {
    struct Case {
        const char* text;
        Version version;
    } cases[] = {
        {"0.18.0", {0, 18, 0, {}, {}}},
        {"0.18.0-beta.15", {0, 18, 0, {"beta", uint64_t{15}}, {}}},
        {"1.2.3-0.a-b.x7+build.007.sha-1", {1, 2, 3, {uint64_t{0}, "a-b", "x7"}, {"build", "007", "sha-1"}}},
        {"10.20.30+meta", {10, 20, 30, {}, {"meta"}}},
        {"1.0.0-alpha-", {1, 0, 0, {"alpha-"}, {}}},
        {"9999999999999999999.0.0", {9999999999999999999u, 0, 0, {}, {}}},
    };
    // Numeric pre-release parts are held as numbers, while build parts stay text, so "007" keeps
    // its zeros. The 19 nines still fit into 64 bits; the 20 nines among the refused texts do not.
    for (const auto& c : cases) {
        auto parsed = base::semver::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.version) << c.text;
        EXPECT_EQ(parsed->text(), c.text);
    }
}

TEST(Semver, RefusesWhatIsNoSemanticVersion) {
    for (const char* text : {"", "0.18", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                             "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", "1.2.3-é", "v1.2.3", " 1.2.3", "1.2.-3",
                             "1.2.3-beta!", "99999999999999999999.0.0", "1..3"}) {
        auto parsed = base::semver::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message, "\"" + std::string(text) + "\" is not a semantic version");
    }
}

TEST(Semver, OrdersByPrecedence) {
    // In ascending order, as SemVer 2.0.0 lists them, with the numbers compared as numbers.
    const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0"};
    // Each text is paired with all 12, itself included, so both directions and equality are
    // covered. The order of the indexes is the expected answer.
    for (size_t i = 0; i < std::size(ascending); ++i) {
        for (size_t j = 0; j < std::size(ascending); ++j) {
            auto a = base::semver::parse(ascending[i]), b = base::semver::parse(ascending[j]);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(base::semver::compare(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
        }
    }
}

TEST(Semver, BuildMetadataTakesNoPartInPrecedence) {
    auto a = base::semver::parse("1.0.0+a"), b = base::semver::parse("1.0.0+b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(base::semver::compare(*a, *b), std::strong_ordering::equal);
    // Equality looks at all the parts, so two versions can rank the same and still differ.
    EXPECT_NE(*a, *b);
}
