// The menu state commands and the recent-file checks through vantle-invoke, which runs the real
// dispatcher without a display: there is no window "main" there, as before the editor window
// exists in the application.
#include "support/invoke.hpp"
#include "support/isolated_home.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// One request as the harness reads it. A caller other than the default is named by a "label"
// beside "cmd" and "args", which a test adds itself.
Json call(const char* name, Json args) {
    return {{"cmd", name}, {"args", std::move(args)}};
}
// The whole answer is compared, so ok(nullptr) stands for {"ok": null} and not for just any
// success.
Json ok(Json value) {
    return {{"ok", std::move(value)}};
}
Json error(const std::string& text) {
    return {{"error", text}};
}

// Answer lines of one run, in call order.
std::vector<Json> run(const fs::path& home, const std::vector<Json>& calls,
                      std::map<std::string, std::optional<std::string>> env = {}) {
    // dump() without an indent puts no line break into its text, so each call is exactly one input
    // line. All calls go to one harness process, in order.
    std::string input;
    for (const Json& c : calls)
        input += c.dump() + "\n";
    auto result = test_support::run_harness(input, {.program = "vantle-invoke", .home = home, .env = env});
    EXPECT_EQ(result.result.exit_code, 0) << result.result.err;
    // These checks do not end the test, since ASSERT needs a function that returns void. Callers
    // therefore assert the number of lines before they index them.
    EXPECT_EQ(result.lines.size(), calls.size()) << result.result.out << result.result.err;
    return result.lines;
}

} // namespace

TEST(MenuInvoke, WithoutTheEditorWindow) {
    test_support::TempDir home("vantle-menu");
    // Valid calls come first, then arguments of the wrong type. In these lists a pair led by a
    // string becomes an object member, and {"save"} becomes an array of one.
    auto lines =
        run(home.path, {
                           call("set_recent_files", {{"paths", {"/srv/Designs/logo.stq"}}}),
                           call("set_native_menu_features", {{"features", {"document"}}}),
                           call("set_native_menu_accelerators", {{"accelerators", {{"new", nullptr}}}}),
                           call("set_native_menu_disabled", {{"ids", {"save"}}}),
                           call("set_native_menu_checked", {{"id", "view-rulers"}, {"checked", false}}),
                           call("native_menu_checked", {{"id", "view-rulers"}}),
                           call("set_native_menu_checked", {{"id", "save"}, {"checked", true}}),
                           call("set_native_menu_label", {{"id", "open-recent"}, {"label", "Recent"}}),
                           call("set_native_menu_label", {{"id", "nope"}, {"label", "x"}}),
                           call("set_menu_bar_shown", {{"shown", false}}),
                           call("set_native_menu_accelerators", {{"accelerators", Json::array()}}),
                           call("set_native_menu_accelerators", {{"accelerators", {{"new", 5}}}}),
                           call("set_recent_files", {{"paths", "one"}}),
                       });
    // Must be fatal, as the lines below are indexed up to 12.
    ASSERT_EQ(lines.size(), 13u);
    // These four setters succeed without a window; there is no bar for them to change yet.
    EXPECT_EQ(lines[0], ok(nullptr));
    EXPECT_EQ(lines[1], ok(nullptr));
    EXPECT_EQ(lines[2], ok(nullptr));
    EXPECT_EQ(lines[3], ok(nullptr));
    // Setting or reading a mark needs the live bar, so both calls fail here.
    EXPECT_EQ(lines[4], error("Application menu is unavailable"));
    EXPECT_EQ(lines[5], error("Application menu is unavailable"));
    // The kind of the item is checked before the bar is looked for; otherwise "save" would get the
    // answer of "view-rulers".
    EXPECT_EQ(lines[6], error("Menu item is not a check item: save"));
    // A label can be set without a bar, but only for an id that the menu has, as the next answer
    // shows.
    EXPECT_EQ(lines[7], ok(nullptr));
    EXPECT_EQ(lines[8], error("Menu item not found: nope"));
    EXPECT_EQ(lines[9], ok(nullptr));
    EXPECT_EQ(lines[10], error("invalid args `accelerators` for command `set_native_menu_accelerators`: "
                               "invalid type: sequence, expected a map"));
    // An accelerator is a string or null: {"new": null} passed above, while the number 5 is
    // refused.
    EXPECT_EQ(lines[11], error("invalid args `accelerators` for command `set_native_menu_accelerators`: "
                               "invalid type: integer `5`, expected a string"));
    EXPECT_EQ(lines[12], error("invalid args `paths` for command `set_recent_files`: "
                               "invalid type: string \"one\", expected a sequence"));
}

TEST(MenuInvoke, SetMenuBarShownIsTheEditorsOnly) {
    test_support::TempDir home("vantle-menu");
    Json from_permission = call("set_menu_bar_shown", {{"shown", false}});
    // The label goes beside "args", not into it, and holds for this one call; the next call in the
    // same run has none and is accepted as the editor.
    from_permission["label"] = "permission";
    auto lines = run(home.path, {from_permission, call("set_menu_bar_shown", {{"shown", true}})});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], error("Only the editor sets its menu bar"));
    EXPECT_EQ(lines[1], ok(nullptr));
}

TEST(RecentFiles, MissingRecentFiles) {
    test_support::TempDir home("vantle-recent");
    test_support::TempDir t("vantle-recent");
    const fs::path file = t.path / "design.stq";
    const fs::path folder = t.path / "folder";
    const fs::path unreadable = t.path / "unreadable.stq";
    std::ofstream(file) << "x";
    std::ofstream(unreadable) << "x";
    // The file is there but may not be opened. It must not count as missing, and that holds for
    // root as well, who could open it anyway.
    fs::permissions(unreadable, fs::perms::none);
    fs::create_directories(folder);
    // The link's target is never created. It is "gone", a different path from "gone.stq" below.
    fs::create_symlink(t.path / "gone", t.path / "dangling");
    const std::string gone = (t.path / "gone.stq").string();
    // A path that goes on below a regular file, which the system refuses with ENOTDIR rather than
    // ENOENT.
    const std::string below_file = (file / "inner.stq").string();
    // Json::array() is spelled out for the empty list because {} would become null.
    auto lines =
        run(home.path,
            {
                call("missing_recent_files", {{"paths", Json::array()}}),
                call("missing_recent_files", {{"paths",
                                               {file.string(), gone, folder.string(), unreadable.string(),
                                                (t.path / "dangling").string(), "", below_file, gone}}}),
                call("missing_recent_files", {{"paths", {1}}}),
            });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ok(Json::array()));
    // Of eight paths four come back, in the order given: the duplicate is kept, the empty path and
    // the dangling link count as missing, and the path below a file does not.
    EXPECT_EQ(lines[1], ok({gone, (t.path / "dangling").string(), "", gone}));
    EXPECT_EQ(lines[2], error("invalid args `paths` for command `missing_recent_files`: "
                              "invalid type: integer `1`, expected a string"));
}

// A folder the user may not search (EACCES): not missing. Root searches every folder, so the
// harness runs as "nobody" then; without setpriv the case is skipped.
TEST(RecentFiles, UnsearchableFolderIsNotMissing) {
    test_support::TempDir t("vantle-recent");
    // The harness may run as another user, who has to pass through this folder to reach `locked`
    // and the home.
    fs::permissions(t.path, fs::perms::all);
    const fs::path locked = t.path / "locked";
    fs::create_directories(locked);
    // Written before the folder is closed, since an ordinary user could not create it afterwards.
    std::ofstream(locked / "inside.stq") << "x";
    fs::permissions(locked, fs::perms::none);
    const fs::path home = t.path / "home";
    fs::create_directories(home);
    // Set after creation, because the umask would take bits away from a mode given at creation.
    fs::permissions(home, fs::perms::all);
    std::vector<std::string> prefix;
    if (::getuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "setpriv is needed to drop root";
        // Supplementary groups are cleared too, so that none of root's groups stays with the
        // harness.
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    // setpriv runs the command that follows its options. For an ordinary user the prefix is empty
    // and the harness starts directly.
    std::vector<std::string> argv = prefix;
    argv.push_back(std::string(VANTLE_BIN_DIR) + "/vantle-invoke");
    const std::string input =
        call("missing_recent_files", {{"paths", {(locked / "inside.stq").string()}}}).dump() + "\n";
    auto result = test_support::run(
        argv, {.input = input, .env = test_support::IsolatedHome::env_for(home), .timeout_ms = 60000});
    // Comes before every exit below: an ordinary user cannot delete the contents of a folder
    // without access to it, so the temporary folder could not be cleared away.
    fs::permissions(locked, fs::perms::owner_all);
    // Skips only when the run failed without any output; a harness that gave an answer is always
    // judged by it.
    if (result.exit_code != 0 && result.out.empty())
        GTEST_SKIP() << "the harness does not run as an unprivileged user here: " << result.err;
    EXPECT_EQ(Json::parse(result.out), ok(Json::array())) << result.err;
}

TEST(RecentFiles, PathMatchesSuffix) {
    test_support::TempDir home("vantle-recent");
    test_support::TempDir t("vantle-recent");
    fs::create_directories(t.path / "real" / "target");
    std::ofstream(t.path / "real" / "target" / "file.stq") << "x";
    // A link whose own path and target path share no folder below t, so the cases can tell which
    // of the two matched.
    fs::create_symlink(t.path / "real" / "target" / "file.stq", t.path / "link.stq");
    struct Case {
        std::string candidate;
        std::string suffix;
        bool matches;
    };
    // Whole components are compared, with case. A backslash separates in the suffix but is part of
    // a name in the candidate, so "/a/b\c" does not end in "c". A suffix that is empty, starts
    // with a separator or holds "." or ".." never matches. In the candidate ".." is passed over,
    // not resolved: "/x/b/../c" matches "b/c" although it leads to /x/c. A link matches by its own
    // path or by its target, but not by a mix such as "real/link.stq".
    const std::vector<Case> cases = {
        {"/a/b/c", "b/c", true},
        {"a/b/c/", "b/c", true},
        {"/a/b//c", "b/c", true},
        {"/a/b/c", "b\\c", true},
        {"/a/b/c", "B/c", false},
        {"/a/b/c", "/b/c", false},
        {"/a/b/c", "\\b", false},
        {"/a/b/c", "", false},
        {"/a/b/c", "//", false},
        {"/a/b/c", "./c", false},
        {"/a/b/c", "b/../c", false},
        {"/x/b/../c", "b/c", true},
        {"/a/b\\c", "c", false},
        {"/", "c", false},
        {"/c", "a/b/c", false},
        {(t.path / "link.stq").string(), "link.stq", true},
        {(t.path / "link.stq").string(), "target/file.stq", true},
        {(t.path / "link.stq").string(), "real/link.stq", false},
    };
    std::vector<Json> calls;
    for (const auto& c : cases)
        calls.push_back(call("path_matches_suffix", {{"candidate", c.candidate}, {"suffix", c.suffix}}));
    // Added last, so that answer i still belongs to case i in the loop below.
    calls.push_back(call("path_matches_suffix", {{"candidate", "/a"}}));
    auto lines = run(home.path, calls);
    ASSERT_EQ(lines.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], ok(cases[i].matches)) << cases[i].candidate << " / " << cases[i].suffix;
    EXPECT_EQ(lines.back(), error("invalid args `suffix` for command `path_matches_suffix`: "
                                  "command path_matches_suffix missing required key suffix"));
}
