/*
 * Checks which paths git_status lists when a folder on disk is compared with the HEAD commit. Each
 * test makes a real repository in a temporary folder, changes it with the git program and plain
 * file calls, and sends the command through GitDriver, which needs a grant for the repository
 * first. Lists are compared element by element, so the order of the paths is tested too.
 */
#include "git/support/repo_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace git_test;

namespace {

// git's own view of the folder: `git status --porcelain --ignored -uall -- <folder>` gives the
// paths that differ from HEAD in the index or on disk; ours compares HEAD with the disk only.
Json status(GitDriver& driver, const std::string& dir) {
    // A refused call is recorded here without stopping the test; its value is then a JSON string,
    // so the key lookup in `changed` throws.
    auto reply = driver.call("git_status", Json{{"dir", dir}});
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.value;
}

std::vector<std::string> changed(GitDriver& driver, const std::string& dir) {
    return status(driver, dir)["changed"].get<std::vector<std::string>>();
}

} // namespace

TEST(GitStatus, CleanUnbornAndMissingFolders) {
    TempDir tmp;
    std::string repo = tmp / "repo", dir = repo + "/home.vantle";
    init_repo(repo);
    GitDriver driver;
    driver.grant_tree(repo);

    write_file(dir + "/page.json", "{}");
    write_file(dir + "/pages/a.json", "a");
    // Unborn branch: everything on disk is new.
    EXPECT_EQ(changed(driver, dir), (std::vector<std::string>{"page.json", "pages/a.json"}));

    commit_all(repo);
    // Compares the raw body, so the exact text and key order count too.
    auto clean = driver.call("git_status", Json{{"dir", dir}});
    EXPECT_EQ(clean.body, R"({"clean":true,"changed":[]})");

    // A folder that is not on disk but in HEAD lists HEAD's files.
    std::string missing = repo + "/gone.vantle";
    // Neither on disk nor in HEAD: still an ok reply, with an empty list.
    EXPECT_EQ(changed(driver, missing), std::vector<std::string>{});
    fs::remove_all(dir);
    EXPECT_EQ(changed(driver, dir), (std::vector<std::string>{"page.json", "pages/a.json"}));
}

TEST(GitStatus, WhatCountsAndWhatIsPassedOver) {
    TempDir tmp;
    std::string repo = tmp / "repo", dir = repo + "/designs/home.vantle";
    init_repo(repo);
    write_tree(dir, {{"keep.json", "1"},
                     {"staged.json", "1"},
                     {"index-only-delete.json", "1"},
                     {"moved.json", "m"},
                     {"b", "1"},
                     {"a/z", "1"},
                     {"a.txt", "1"}});
    fs::create_symlink("keep.json", dir + "/old-link");
    fs::create_symlink("keep.json", dir + "/link-to-file");
    // A plain prefix match on `designs/home.vantle` would wrongly let this sibling's later change
    // into the list.
    write_file(repo + "/designs/home.vantle-old/x.json", "1");
    commit_all(repo);
    GitDriver driver;
    driver.grant_tree(repo);

    write_file(dir + "/staged.json", "2");
    // Index and disk now agree, so comparing those two would miss this file; it is listed because
    // it differs from HEAD.
    git(repo, {"add", "designs/home.vantle/staged.json"});
    // Leaves the file on disk with HEAD's content, so it is not listed.
    git(repo, {"rm", "-q", "--cached", "designs/home.vantle/index-only-delete.json"});
    // Listed as two paths, the old and the new; renames are not paired.
    fs::rename(dir + "/moved.json", dir + "/renamed.json");
    // The first three fix the sort order: whole paths by byte, where '.' (0x2E) comes before '/'
    // (0x2F), so a.txt precedes a/z.
    write_tree(dir, {{"b", "2"},
                     {"a/z", "2"},
                     {"a.txt", "2"},
                     {".hidden", "x"},
                     {".cache/inside.json", "x"},
                     {"page.json.saving", "x"}});
    write_file(repo + "/.gitignore", "ignored.json\n");
    write_file(dir + "/ignored.json", "x");
    // A new link is passed over, but the removed old-link is listed because HEAD holds it.
    fs::create_symlink("keep.json", dir + "/new-link");
    fs::remove(dir + "/old-link");
    fs::remove(dir + "/link-to-file");
    write_file(dir + "/link-to-file", "now a file");
    write_file(repo + "/designs/home.vantle-old/x.json", "2");
    // 0xFF is not valid UTF-8, so the reply shows U+FFFD (EF BF BD) in its place.
    write_file(dir + "/bad\xff.json", "x");

    EXPECT_EQ(changed(driver, dir), (std::vector<std::string>{"a.txt", "a/z", "b", "bad\xEF\xBF\xBD.json",
                                                              "ignored.json", "link-to-file", "moved.json",
                                                              "old-link", "renamed.json", "staged.json"}));
}

TEST(GitStatus, FrameErrorsAndDetachedHead) {
    TempDir tmp;
    std::string repo = tmp / "repo", dir = repo + "/home.vantle";
    init_repo(repo);
    write_file(dir + "/a.json", "1");
    commit_all(repo);
    write_file(dir + "/a.json", "2");
    commit_all(repo);
    // Puts a.json back to "1", as in HEAD~1; main holds "2", so a comparison with the branch would
    // list it.
    git(repo, {"checkout", "-q", "--detach", "HEAD~1"});
    GitDriver driver;
    EXPECT_EQ(driver.call("git_status", Json{{"dir", dir}}).error,
              "Vantle was not given this folder: " + dir);
    driver.grant_tree(repo);
    EXPECT_EQ(driver.call("git_status", Json{{"dir", dir}}, "permission").error,
              "Only the editor reaches git folders.");
    // Wrong type and wrong window together: the argument error is the one reported.
    EXPECT_EQ(driver.call("git_status", Json{{"dir", 5}}, "permission").error,
              "invalid args `dir` for command `git_status`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(changed(driver, dir), std::vector<std::string>{}); // compares with the detached commit
}
