// Grants mean what the user gave, through the real command harness: letter case counts, a new
// design folder needs a folder grant on its containing folder (or a recursive one above), and
// nothing a refusal touched is left behind.
#include "git/support/invoke.hpp"

#include <gtest/gtest.h>

using namespace git_test;

namespace {

std::string not_given(const std::string& path) {
    return "Vantle was not given this folder: " + path;
}

Json one_file() {
    return Json::array({Json{{"path", "x.json"}, {"base64", "eA=="}}});
}

} // namespace

TEST(GitGrants, LetterCaseOfAGrantCounts) {
    TempDir tmp;
    // Two different folders on Linux; only the lower-case one is granted.
    for (const char* name : {"cg", "CG"}) {
        std::string repo = tmp / name;
        init_repo(repo);
        write_file(repo + "/x.vantle/page.json", "1");
        write_file(repo + "/poster.fig", "fig");
        commit_all(repo);
    }
    const std::string upper = tmp / "CG/x.vantle";
    const std::string head = git(tmp / "CG", {"rev-parse", "HEAD"});
    auto lines = invoke(
        {
            {"git_read_folder", {{"dir", upper}}, ""},
            {"git_write_folder", {{"dir", upper}, {"files", one_file()}}, ""},
            {"git_commit", {{"dir", upper}, {"message", "m"}}, ""},
            {"git_commit_on_ref",
             {{"dir", upper}, {"refName", "refs/heads/agents/a"}, {"files", one_file()}, {"message", "m"}},
             ""},
            {"git_place", {{"dir", upper}, {"name", "y"}, {"keep", true}, {"message", "m"}}, ""},
            {"git_open", {{"dir", upper}}, ""},
            {"git_init", {{"folder", tmp / "CG/new"}}, ""},
            {"allow_sibling", {{"path", tmp / "CG/poster.fig"}, {"name", "Other"}}, ""},
            {"git_read_folder", {{"dir", tmp / "cg/.GIT/x.vantle"}}, ""},
            {"git_read_folder", {{"dir", tmp / "cg/x.vantle"}}, ""},
        },
        {"--grant-recursive", tmp / "cg"});
    ASSERT_EQ(lines.size(), 10u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(lines[i], (Json{{"error", not_given(i == 6 ? tmp / "CG/new" : upper)}})) << i;
    EXPECT_EQ(lines[7], (Json{{"error", "forbidden path: " + (tmp / "CG/poster.fig")}}));
    EXPECT_EQ(lines[8], (Json{{"error", "Vantle never reads or writes inside a .git folder."}}));
    EXPECT_TRUE(lines[9].contains("ok")) << lines[9];

    // Nothing happened in the ungranted folder.
    EXPECT_EQ(git(tmp / "CG", {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git(tmp / "CG", {"status", "--porcelain"}), "");
    EXPECT_EQ(git(tmp / "CG", {"for-each-ref", "refs/heads/agents"}), "");
    EXPECT_FALSE(fs::exists(tmp / "CG/y.vantle"));
    EXPECT_FALSE(fs::exists(tmp / "CG/new"));
    EXPECT_FALSE(fs::exists(tmp / "CG/Other.fig"));
}

TEST(GitGrants, AFileGrantOrAnEntryOfAGrantedFolderMakesNoNewTree) {
    TempDir tmp;
    fs::create_directories(tmp / "docs");
    write_file(tmp / "docs/poster.fig", "fig");
    fs::create_directories(tmp / "nr/sub");

    // The sibling grant is a file grant: it names one file, never a folder to fill.
    auto sibling = invoke({{"allow_sibling", {{"path", tmp / "docs/poster.fig"}, {"name", "Draft"}}, ""}},
                          {"--grant", tmp / "docs/poster.fig"});
    ASSERT_EQ(sibling.size(), 1u);
    const std::string draft = tmp / "docs/Draft.fig";
    ASSERT_EQ(sibling[0], (Json{{"ok", draft}}));

    const std::string inside = draft + "/in.vantle";
    const std::string deep = tmp / "nr/sub/new.vantle";
    auto lines = invoke(
        {
            {"git_init", {{"folder", draft}}, ""},
            {"git_write_folder", {{"dir", inside}, {"files", one_file()}}, ""},
            {"git_write_folder", {{"dir", deep}, {"files", one_file()}}, ""},
            {"git_init", {{"folder", tmp / "nr/sub/repo"}}, ""},
            {"git_init", {{"folder", tmp / "nr/a/b"}}, ""},
        },
        {"--grant", tmp / "docs/poster.fig", "--grant-folder", tmp / "nr"});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], (Json{{"error", not_given(draft)}}));
    EXPECT_EQ(lines[1], (Json{{"error", not_given(inside)}}));
    EXPECT_EQ(lines[2], (Json{{"error", not_given(deep)}}));
    EXPECT_EQ(lines[3], (Json{{"error", not_given(tmp / "nr/sub/repo")}}));
    EXPECT_EQ(lines[4], (Json{{"error", not_given(tmp / "nr/a/b")}}));
    EXPECT_FALSE(fs::exists(draft));
    EXPECT_FALSE(fs::exists(tmp / "nr/sub/new.vantle"));
    EXPECT_FALSE(fs::exists(tmp / "nr/sub/repo"));
    EXPECT_FALSE(fs::exists(tmp / "nr/a"));
}

TEST(GitGrants, NewDesignFoldersWhereTheGrantReaches) {
    TempDir tmp;
    // A repository whose root holds a folder grant, and one granted recursively.
    init_repo(tmp / "flat");
    commit_all(tmp / "flat");
    init_repo(tmp / "tree");
    commit_all(tmp / "tree");
    fs::create_directories(tmp / "fresh");
    const std::string direct = tmp / "flat/new.vantle";
    const std::string below = tmp / "tree/a/b/new.vantle";
    const std::vector<std::string> grants = {"--grant-folder", tmp / "flat",        "--grant-recursive",
                                             tmp / "tree",     "--grant-recursive", tmp / "fresh"};
    // One run per step: the harness runs the calls of one run side by side.
    auto written = invoke(
        {
            {"git_write_folder", {{"dir", direct}, {"files", one_file()}}, ""},
            {"git_write_folder", {{"dir", below}, {"files", one_file()}}, ""},
        },
        grants);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(written[0].contains("ok")) << written[0];
    EXPECT_TRUE(written[1].contains("ok")) << written[1];
    EXPECT_EQ(read_file(direct + "/x.json"), "x");
    auto lines = invoke(
        {
            {"git_commit", {{"dir", below}, {"message", "new"}}, ""},
            {"git_init", {{"folder", tmp / "flat/inner"}}, ""},
            {"git_init", {{"folder", tmp / "fresh/one/two"}}, ""},
        },
        grants);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].contains("ok")) << lines[0];
    EXPECT_EQ(git(tmp / "tree", {"show", "HEAD:a/b/new.vantle/x.json"}), "x");
    // Inside an existing repository: refused, and the folder it made on the way is gone again.
    EXPECT_EQ(lines[1], (Json{{"error", "The folder is already in a git repository."}}));
    EXPECT_FALSE(fs::exists(tmp / "flat/inner"));
    EXPECT_EQ(lines[2]["ok"]["unborn"], true) << lines[2];
    EXPECT_TRUE(fs::exists(tmp / "fresh/one/two/.git"));
}
