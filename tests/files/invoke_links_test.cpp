// Grants made through a link, through the real command harness: the new path is built beside
// the granted file the link leads to, never beside the link in a folder the editor was not given.
#include "files/invoke_home.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace grants_test;

TEST(InvokeGrantLinks, NewPathsFollowTheLinkToTheGrantedFile) {
    InvokeHome home;
    const fs::path granted = home.home / "granted";
    const fs::path ungranted = home.home / "ungranted";
    write_text(granted / "poster.fig", "fig");
    fs::create_directories(ungranted);
    fs::create_symlink(granted / "poster.fig", ungranted / "link.fig");

    auto lines = home.run(
        {
            call("allow_sibling", {{"path", (ungranted / "link.fig").string()}, {"name", "Draft"}}),
            call("allow_save_partial", {{"path", (ungranted / "link.fig").string()}}),
            // Had the sibling been built beside the link, these would now be granted.
            call("allow_save_partial", {{"path", (ungranted / "Draft.fig").string()}}),
            call("allow_sibling", {{"path", (ungranted / "Draft.fig").string()}, {"name", "More"}}),
        },
        {"--grant", (granted / "poster.fig").string()});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (Json{{"ok", (granted / "Draft.fig").string()}}));
    const std::string partial = lines[1].value("ok", "");
    EXPECT_TRUE(std::regex_match(partial, std::regex(".*/granted/poster\\.fig\\.[0-9a-f]{8}\\.saving")))
        << lines[1];
    EXPECT_EQ(lines[2], (Json{{"error", "forbidden path: " + (ungranted / "Draft.fig").string()}}));
    EXPECT_EQ(lines[3], (Json{{"error", "forbidden path: " + (ungranted / "Draft.fig").string()}}));
    EXPECT_FALSE(fs::exists(ungranted / "Draft.fig"));
}
