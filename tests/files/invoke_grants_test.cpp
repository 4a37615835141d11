// The grant commands through the real command harness: each grant lands at the front of
// file-grants.json, and a later run finds it restored.
#include "base/crypto.hpp"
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
    EXPECT_EQ(read_file(grants_file),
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
    EXPECT_EQ(read_file(grants_file),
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

// A link that the page moves onto a granted name, in a granted folder, must not bring its target
// into the scope at the next start: a grant comes back as it was given, never resolved afresh.
TEST(InvokeGrants, ALinkMovedOntoAGrantedNameAdmitsNothingAfterARestart) {
    InvokeHome home;
    const fs::path g = home.home / "g";
    const fs::path outside = home.home / "outside";
    write_text(g / "design.vantle", "design");
    write_text(outside / "secret.txt", "secret");
    write_text(outside / "key.txt", "key");
    write_text(home.home / "docs/report.vantle", "report");
    fs::create_symlink(outside, g / "shared");               // a folder link
    fs::create_symlink(outside / "key.txt", g / "key-link"); // a file link
    const fs::path notes = g / "Notes.vantle";
    const fs::path report = home.home / "docs/report.vantle";

    const auto fs_call = [](const std::string& command, Json args) {
        return Json{{"cmd", "plugin:fs|" + command}, {"args", std::move(args)}};
    };
    const auto refused = [](const fs::path& path) {
        return Json{{"error", "forbidden path: " + path.string()}};
    };

    // Run 1: the user grants g with everything below it and the file report.vantle; the page makes
    // a sibling of its document a grant.
    auto first =
        home.run({call("allow_sibling", {{"path", (g / "design.vantle").string()}, {"name", "Notes"}})},
                 {"--grant-recursive", g.string(), "--grant", report.string()});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (Json{{"ok", notes.string()}}));

    // Run 2: the page moves the links onto the granted names.
    auto second =
        home.run({fs_call("rename", {{"oldPath", (g / "shared").string()}, {"newPath", notes.string()}})});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], (Json{{"ok", nullptr}}));
    auto third =
        home.run({fs_call("rename", {{"oldPath", (g / "key-link").string()}, {"newPath", report.string()}})});
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0], (Json{{"ok", nullptr}}));
    ASSERT_TRUE(fs::is_symlink(notes));
    ASSERT_TRUE(fs::is_symlink(report));

    // Run 3, a new start: nothing the links lead to is reachable, through them or directly.
    const fs::path secret = outside / "secret.txt";
    const fs::path key = outside / "key.txt";
    const Json overwrite{{"cmd", "plugin:fs|write_file"},
                         {"bytes", base::crypto::base64_encode("overwritten")},
                         {"headers", {{"x-path", secret.string()}}}};
    const std::vector<std::pair<Json, Json>> cases = {
        {fs_call("read_text_file", {{"path", secret.string()}}), refused(secret)},
        {fs_call("read_text_file", {{"path", (notes / "secret.txt").string()}}),
         refused(notes / "secret.txt")},
        {overwrite, refused(secret)},
        {fs_call("read_text_file", {{"path", key.string()}}), refused(key)},
        {fs_call("read_text_file", {{"path", report.string()}}), refused(report)},
        {fs_call("read_text_file", {{"path", (g / "design.vantle").string()}}), Json{{"ok", "design"}}},
    };
    std::vector<Json> calls;
    for (const auto& [c, expected] : cases)
        calls.push_back(c);
    auto last = home.run(calls);
    ASSERT_EQ(last.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(last[i], cases[i].second) << cases[i].first.dump();
    EXPECT_EQ(read_file(secret), "secret");
}
