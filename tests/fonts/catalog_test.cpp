// The catalogue's reads against real files: ranges checked before anything is reserved.
#include "font_home.hpp"
#include "fonts/catalog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace fonts_test;
using vantle::fonts::FontRange;
using vantle::fonts::FontReadError;

TEST(FontRead, TheTotalLimitAndEmptyRanges) {
    FontHome fonts;
    ::setenv("FONTCONFIG_FILE", (fonts.home / "fonts.conf").c_str(), 1);
    vantle::fonts::Catalog catalog;
    vantle::fonts::reset_catalog(catalog);
    auto listed = vantle::fonts::all_files_task(catalog);
    ASSERT_EQ(listed.size(), 3u);
    const std::string path = fonts.sans.string();

    auto empty = vantle::fonts::read_font_ranges_task(catalog, path, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
    // Zero-length ranges are still positioned: a far offset fails even then.
    auto far = vantle::fonts::read_font_ranges_task(catalog, path, {{uint64_t(1) << 63, 0}});
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().message, path + ": Invalid argument (os error 22)");

    auto too_much = vantle::fonts::read_font_ranges_task(catalog, path, {{0, 8}, {0, 8}}, {.max_total = 10});
    ASSERT_FALSE(too_much);
    EXPECT_EQ(too_much.error().kind, FontReadError::Failed);
    EXPECT_EQ(too_much.error().message, path + ": Cannot allocate memory (os error 12)");
    auto within = vantle::fonts::read_font_ranges_task(catalog, path, {{0, 5}, {0, 5}}, {.max_total = 10});
    ASSERT_TRUE(within);
    EXPECT_EQ(within->size(), 10u);

    // Many giant ranges never ask for their sum: each is checked against the file first.
    std::vector<FontRange> giant(100000, FontRange{0, UINT32_MAX});
    auto refused = vantle::fonts::read_font_ranges_task(catalog, path, giant);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, path + ": failed to fill whole buffer");

    vantle::fonts::reset_catalog(catalog);
    auto forgotten = vantle::fonts::read_font_ranges_task(catalog, path, {{0, 1}});
    ASSERT_FALSE(forgotten);
    EXPECT_EQ(forgotten.error().kind, FontReadError::NotListed);
    ::unsetenv("FONTCONFIG_FILE");
}
