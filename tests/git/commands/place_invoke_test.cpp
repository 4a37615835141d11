// git_place and git_read_tree through the real command harness, as the editor reaches them.
#include "files/grants.hpp"
#include "git/support/invoke.hpp"

#include <gtest/gtest.h>

using namespace git_test;

// With keep false the folder is moved: one commit removes the old paths and adds the new ones.
TEST(GitPlaceInvoke, MoveIsOneCommitGrantedAndTheOldListStaysReadable) {
    TempDir tmp;
    std::string repo = tmp / "repo";
    std::string dir = repo + "/designs/A.vantle";
    std::string placed = repo + "/designs/B.vantle";
    init_repo(repo);
    write_file(dir + "/page.json", "{\"title\":\"A\"}");
    write_file(dir + "/assets/logo.svg", "<svg/>");
    commit_all(repo, "base");
    // Only designs is granted, which covers both the old folder and its new sibling.
    std::vector<std::string> grant = {"--grant-recursive", repo + "/designs"};

    auto placing = invoke(
        {{"git_place", {{"dir", dir}, {"name", "B"}, {"keep", false}, {"message", "Rename"}}, ""}}, grant);
    ASSERT_EQ(placing.size(), 1u);
    std::string head = git(repo, {"rev-parse", "HEAD"});
    EXPECT_EQ(
        placing[0],
        (Json{{"ok",
               {{"dir", placed}, {"commit", {{"oid", head}, {"summary", "Rename"}, {"skipped", false}}}}}}));
    // Without --no-renames git could pair the identical files and list renames instead of the
    // deletions and additions expected here.
    EXPECT_EQ(git(repo, {"show", "--no-renames", "--name-status", "--format=%s", "HEAD"}),
              "Rename\n\nD\tdesigns/A.vantle/assets/logo.svg\nD\tdesigns/A.vantle/page.json\n"
              "A\tdesigns/B.vantle/assets/logo.svg\nA\tdesigns/B.vantle/page.json");

    // The newest grant is the new folder with everything below it.
    std::string data = GitHome::home() + "/.local/share/com.meadowfern.glassriver";
    auto grants = vantle::files::grants::read_grants(read_file(data + "/file-grants.json"));
    ASSERT_TRUE(grants && !grants->empty());
    // The marker at the end of the path makes this a recursive grant, so files in assets are
    // covered too.
    EXPECT_EQ(grants->front(), placed + std::string(vantle::files::grants::recursive_marker));

    // This run passes no grants of its own. The old folder is gone from the disk by now, so its
    // files have to come from the commit before the move.
    auto reading = invoke({{"git_read_tree", {{"dir", dir}, {"rev", "HEAD~1"}}, ""},
                           {"git_read_tree", {{"dir", placed}, {"rev", "HEAD~1"}}, ""}},
                          {});
    ASSERT_EQ(reading.size(), 2u);
    EXPECT_EQ(reading[0], Json::parse(R"({"ok":[{"path":"assets/logo.svg","base64":"PHN2Zy8+"},)"
                                      R"({"path":"page.json","base64":"eyJ0aXRsZSI6IkEifQ=="}]})"));
    // The new folder did not exist at HEAD~1, so the error is about the revision, not about a
    // grant.
    EXPECT_EQ(reading[1], Json::parse(R"({"error":"The folder is not in the repository at HEAD~1."})"));
}
