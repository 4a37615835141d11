// The grant commands through the real command harness: each grant lands at the front of
// file-grants.json, and a later run finds it restored.
#include "files/grants.hpp"
#include "files/invoke_home.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace grants_test;

TEST(InvokeGrants, GrantsAreKeptAndRestoredByTheNextRun) {
    InvokeHome home;
    const fs::path docs = home.home / "docs";
    write_text(docs / "poster.fig", "fig");
    const fs::path grants_file = home.data_dir() / "file-grants.json";

    auto first =
        home.run({call("allow_sibling", {{"path", (docs / "poster.fig").string()}, {"name", "Draft"}}),
                  call("allow_save_partial", {{"path", (docs / "poster.fig").string()}}),
                  call("allow_kept_file", {{"name", " Poster "}})},
                 {"--grant-folder", docs.string()});
    ASSERT_EQ(first.size(), 3u);
    const fs::path sibling = docs / "Draft.fig";
    const fs::path kept = home.documents_dir() / "Vantle/Poster.vantle";
    EXPECT_EQ(first[0], (Json{{"ok", sibling.string()}}));
    const std::string partial = first[1].value("ok", "");
    EXPECT_TRUE(std::regex_match(partial, std::regex(".*/docs/poster\\.fig\\.[0-9a-f]{8}\\.saving")))
        << first[1];
    EXPECT_EQ(first[2], (Json{{"ok", kept.string()}}));

    // Most recent first, compact; the partial save is never kept.
    EXPECT_EQ(read_text(grants_file),
              Json(std::vector<std::string>{kept.string(), sibling.string(), docs.string()}).dump());

    // No grant option this time: what the scope allows comes from the file alone.
    auto second =
        home.run({call("allow_sibling", {{"path", (docs / "poster.fig").string()}, {"name", "Other"}}),
                  call("allow_save_partial", {{"path", kept.string()}}),
                  call("allow_save_partial", {{"path", (home.home / "elsewhere.fig").string()}})});
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0], (Json{{"ok", (docs / "Other.fig").string()}}));
    EXPECT_TRUE(second[1].contains("ok")) << second[1];
    EXPECT_EQ(second[2], (Json{{"error", "forbidden path: " + (home.home / "elsewhere.fig").string()}}));
    EXPECT_EQ(read_text(grants_file),
              Json(std::vector<std::string>{(docs / "Other.fig").string(), kept.string(), sibling.string(),
                                            docs.string()})
                  .dump());
}

TEST(InvokeGrants, OtherWindowsAreRefused) {
    InvokeHome home;
    auto lines =
        home.run({call("allow_kept_file", {{"name", "x"}}), call("allow_save_partial", {{"path", "/x"}}),
                  call("allow_sibling", {{"path", "/x"}, {"name", "y"}})},
                 {"--label", "permission"});
    for (const auto& line : lines)
        EXPECT_EQ(line, (Json{{"error", "Only the editor reaches documents."}}));
    EXPECT_FALSE(fs::exists(home.data_dir() / "file-grants.json"));
}
