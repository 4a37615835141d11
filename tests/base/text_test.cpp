/*
 * Checks quoting for messages, UTF-8 validation and repair, and trimming. The inputs are mostly
 * spelled as raw bytes, so the results do not depend on how the source is encoded.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

using namespace base::text;

TEST(Quote, EscapesLikeTheMessagesExpect) {
    // The text with a NUL is given its length of 8, since it would otherwise end at that byte.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("n\0t\tr\rl\n", 8), "\"n\\0t\\tr\\rl\\n\""},
        {"\x1b[1m", "\"\\u{1b}[1m\""},
        {"\x7f", "\"\\u{7f}\""},
        {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},
        {"\xC2\x85", "\"\\u{85}\""},
        {"a\xFF"
         "b",
         "\"a\\xFFb\""},
        {"\xE2\x80\x8B", "\"\\u{200b}\""},
        {"", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(Utf8, ValidityAndLossyConversion) {
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));         // truncated
    // A sequence cut short becomes one replacement character, while two bytes that can start
    // nothing become two.
    EXPECT_EQ(utf8_lossy("a\xE2\x82"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Trim, UnicodeWhiteSpace) {
    EXPECT_EQ(trim("  x y \t\n"), "x y");
    // An ideographic space (U+3000) in front and a no-break space (U+00A0) behind are both
    // removed.
    EXPECT_EQ(trim("\xE3\x80\x80z\xC2\xA0"), "z");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim(""), "");
}
