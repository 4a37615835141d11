// The announcement's checks, sentences and names, and an empty list, none of which reach the
// network.
#include "network/nearby.hpp"
#include "network/nearby/announce.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace announce = vantle::network::nearby::announce;
using Kind = announce::NearbyError;

namespace {

// Zero padding makes the order of the strings follow the order of the numbers: tag(9) ends in "09"
// and tag(10) in "0a", so 9 sorts first. The buffer holds 32 digits and the terminator.
std::string tag(int n) {
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

} // namespace

TEST(CheckTags, ShapeBeforeCountThenSortedAndDistinct) {
    // Built from 9 down to 1, so an accepted list that kept its input order would fail the sorted
    // check below.
    std::vector<std::string> nine;
    for (int n = 9; n >= 1; --n)
        nine.push_back(tag(n));
    // Ten entries that break both rules at once. The expected BadTag shows that the shape of the
    // tags is judged before their number.
    std::vector<std::string> nine_then_bad = nine;
    nine_then_bad.push_back("0123456789ABCDEF0123456789ABCDEF");

    struct Case {
        const char* what;
        std::vector<std::string> tags;
        std::optional<Kind> failure;
        // Left empty, it skips the exact comparison and only the sorting is checked. The case of
        // eight distinct tags does so: it drops tag(9) from `nine` and passes tags 8 to 1.
        std::vector<std::string> announced;
    } cases[] = {
        {"empty", {}, std::nullopt, {}},
        {"sorted and distinct", {tag(2), tag(1), tag(2)}, std::nullopt, {tag(1), tag(2)}},
        {"nine copies of one", std::vector<std::string>(9, tag(5)), std::nullopt, {tag(5)}},
        {"eight distinct", {nine.begin() + 1, nine.end()}, std::nullopt, {}},
        {"nine distinct", nine, Kind::TooManyRooms, {}},
        {"a bad tag after nine distinct", nine_then_bad, Kind::BadTag, {}},
        {"a capital letter", {"0123456789abcdeF0123456789abcdef"}, Kind::BadTag, {}},
        {"31 digits", {tag(1).substr(1)}, Kind::BadTag, {}},
        {"33 digits", {tag(1) + "0"}, Kind::BadTag, {}},
    };
    for (const auto& c : cases) {
        auto checked = announce::check_tags(c.tags);
        if (c.failure) {
            ASSERT_FALSE(checked) << c.what;
            EXPECT_EQ(checked.error().kind, *c.failure) << c.what;
            // A refused list has no value, so the checks below must not dereference it.
            continue;
        }
        ASSERT_TRUE(checked) << c.what;
        if (!c.announced.empty()) {
            EXPECT_EQ(*checked, c.announced) << c.what;
        }
        EXPECT_TRUE(std::is_sorted(checked->begin(), checked->end())) << c.what;
    }
}

TEST(NearbyError, Sentences) {
    EXPECT_EQ(announce::nearby_error(Kind::BadTag).message, "A room's tag must be 32 lowercase hex digits.");
    EXPECT_EQ(announce::nearby_error(Kind::TooManyRooms).message, "At most 8 rooms are announced at once.");
    EXPECT_EQ(announce::nearby_error(Kind::Network, "Daemon not running").message,
              "The local network could not be reached: Daemon not running");
}

// The length of 23 is the 7 characters of "vantle-" plus 16 hex digits.
TEST(RandomServiceName, VantleAndSixteenHexDigitsFreshEachTime) {
    auto first = announce::random_service_name();
    auto second = announce::random_service_name();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 23u);
    EXPECT_TRUE(std::regex_match(*first, std::regex("vantle-[0-9a-f]{16}"))) << *first;
    EXPECT_TRUE(std::regex_match(*second, std::regex("vantle-[0-9a-f]{16}"))) << *second;
    EXPECT_NE(*first, *second);
}

// A fresh Nearby holds no announcement, and the empty list must leave it that way.
TEST(StartAnnouncement, AnEmptyListWithNothingAnnouncedStartsNothing) {
    vantle::network::Nearby nearby;
    auto seen = announce::start_announcement(nearby, {});
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_TRUE(seen->empty());
    EXPECT_FALSE(nearby.announcement);
}
