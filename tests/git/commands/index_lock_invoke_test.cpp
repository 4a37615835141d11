// A stale .git/index.lock, as a killed git program leaves it, through the real command harness:
// no commit is made while it is there, the answer says so, and the lock is left alone.
#include "git/support/invoke.hpp"

#include <gtest/gtest.h>

using namespace git_test;

namespace {

const std::string LOCKED =
    "Git could not do it: a .git/index.lock file is in the way. Another git program may be "
    "running; if none is, the file can be removed.";

} // namespace

TEST(GitIndexLock, CommitAndPlaceRefuseAndMoveNothing) {
    TempDir tmp;
    std::string repo = tmp / "repo";
    std::string dir = repo + "/d.vantle";
    init_repo(repo);
    write_file(dir + "/page.json", "1");
    const std::string head = commit_all(repo);
    write_file(dir + "/page.json", "2");
    const std::string lock = repo + "/.git/index.lock";
    write_file(lock, "");
    const std::vector<std::string> grant = {"--grant-recursive", repo};

    auto lines = invoke(
        {
            {"git_commit", {{"dir", dir}, {"message", "first"}}, ""},
            {"git_commit", {{"dir", dir}, {"message", "second"}}, ""},
            {"git_place", {{"dir", dir}, {"name", "copy"}, {"keep", true}, {"message", "copy"}}, ""},
            {"git_place", {{"dir", dir}, {"name", "moved"}, {"keep", false}, {"message", "move"}}, ""},
        },
        grant);
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines)
        EXPECT_EQ(line, (Json{{"error", LOCKED}}));
    EXPECT_EQ(git(repo, {"rev-parse", "HEAD"}), head);
    EXPECT_TRUE(fs::exists(lock)) << "the lock is never removed by us";
    EXPECT_EQ(read_file(dir + "/page.json"), "2");
    EXPECT_FALSE(fs::exists(repo + "/copy.vantle"));
    EXPECT_FALSE(fs::exists(repo + "/moved.vantle"));

    // Once the lock is gone the next commit lands and the index agrees with it.
    fs::remove(lock);
    auto after = invoke({{"git_commit", {{"dir", dir}, {"message", "now"}}, ""}}, grant);
    ASSERT_EQ(after.size(), 1u);
    ASSERT_TRUE(after[0].contains("ok")) << after[0];
    EXPECT_EQ(after[0]["ok"]["summary"], "now");
    EXPECT_EQ(git(repo, {"rev-parse", "HEAD"}), after[0]["ok"]["oid"]);
    EXPECT_EQ(git(repo, {"rev-parse", "HEAD~1"}), head);
    EXPECT_EQ(git(repo, {"status", "--porcelain"}), "");
}
