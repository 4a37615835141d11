// git_place: a design folder copied or moved beside itself, committed at once and granted.
#include "git/support/repo_fixture.hpp"

#include <gtest/gtest.h>

using namespace git_test;

namespace {

struct PlaceSetup : DesignRepo {
    std::string designs = repo + "/designs";
    PlaceSetup() {
        write_tree(dir, {{"page.json", "{}"},
                         {"sub/a.json", "a"},
                         {".meta", "hidden"},
                         {"draft.json.saving", "leftover"}});
        commit_all(repo, "base");
    }
    Reply place(const std::string& name, bool keep, Json author = nullptr, const std::string& from = {}) {
        Json args{{"dir", from.empty() ? dir : from}, {"name", name}, {"keep", keep}, {"message", "Place"}};
        if (!author.is_null())
            args["author"] = author;
        return driver.call("git_place", args);
    }
    std::string head() { return git(repo, {"rev-parse", "HEAD"}); }
    std::string changes() { return git(repo, {"show", "--name-status", "--format=", "HEAD"}); }
    std::string tree(const std::string& rev = "HEAD") {
        return git(repo, {"ls-tree", "-r", "--name-only", rev});
    }
};

std::string reply_body(const std::string& dir, const std::string& oid) {
    return "{\"dir\":\"" + dir + "\",\"commit\":{\"oid\":\"" + oid +
           "\",\"summary\":\"Place\",\"skipped\":false}}";
}

} // namespace

TEST(GitPlace, CopyLeavesBothFoldersAndCommitsTheNewOne) {
    PlaceSetup s;
    Reply reply = s.place("B", true);
    ASSERT_TRUE(reply.ok) << reply.str();
    const std::string placed = s.designs + "/B.vantle";
    EXPECT_EQ(reply.body, reply_body(placed, s.head()));
    EXPECT_EQ(s.changes(), "A\tdesigns/B.vantle/page.json\nA\tdesigns/B.vantle/sub/a.json");
    // Hidden files and leftovers are not copied; the source stays as it was.
    EXPECT_FALSE(fs::exists(placed + "/.meta"));
    EXPECT_FALSE(fs::exists(placed + "/draft.json.saving"));
    EXPECT_EQ(read_file(placed + "/sub/a.json"), "a");
    EXPECT_EQ(read_file(s.dir + "/.meta"), "hidden");
    EXPECT_EQ(git(s.repo, {"status", "--porcelain"}), "");
    // Granted with everything below it, and its snapshot records what was written.
    EXPECT_TRUE(s.driver.scope().is_allowed(placed + "/sub/a.json"));
    EXPECT_EQ(s.driver.folders().entry(placed)->snapshot.size(), 2u);
    EXPECT_EQ(s.driver.folders().entry(s.dir)->snapshot.size(), 2u);
}

TEST(GitPlace, MoveTakesEverythingAlongInOneCommit) {
    PlaceSetup s;
    std::string base = s.head();
    Reply reply = s.place("B", false);
    ASSERT_TRUE(reply.ok) << reply.str();
    const std::string placed = s.designs + "/B.vantle";
    EXPECT_EQ(reply.body, reply_body(placed, s.head()));
    EXPECT_EQ(git(s.repo, {"rev-parse", "HEAD~1"}), base);
    EXPECT_FALSE(fs::exists(s.dir));
    EXPECT_EQ(read_file(placed + "/.meta"), "hidden");
    EXPECT_EQ(read_file(placed + "/draft.json.saving"), "leftover");
    // The old folder leaves the tree, hidden files and leftovers included; HEAD's hidden files
    // come along to the new place, and the index agrees with the new commit.
    EXPECT_EQ(s.tree(), "designs/B.vantle/.meta\ndesigns/B.vantle/page.json\ndesigns/B.vantle/sub/a.json");
    EXPECT_EQ(git(s.repo, {"diff", "--cached", "--name-only"}), "");
    EXPECT_EQ(git(s.repo, {"ls-files", "--stage", "designs/B.vantle/.meta"}).empty(), false);
    EXPECT_TRUE(s.driver.scope().is_allowed(placed + "/sub/a.json"));
}

TEST(GitPlace, NamesThatCannotNameAFolder) {
    PlaceSetup s;
    for (const std::string& name :
         {std::string(".B"), std::string(" B"), std::string("B "), std::string("B."), std::string("a/b"),
          std::string("a:b"), std::string(""), std::string(201, 'x')}) {
        Reply reply = s.place(name, true);
        EXPECT_EQ(reply.error, "\"" + name + "\" cannot name a folder.") << name;
    }
    EXPECT_EQ(fs::directory_entry(s.designs).exists(), true);
    EXPECT_EQ(std::distance(fs::directory_iterator(s.designs), {}), 1);
}

TEST(GitPlace, TakenNames) {
    PlaceSetup s;
    EXPECT_EQ(s.place("d", true).error, "\"" + s.dir + "\" is taken: choose another name.");
    fs::create_symlink(s.tmp / "nowhere", s.designs + "/dangling.vantle");
    EXPECT_EQ(s.place("dangling", false).error,
              "\"" + s.designs + "/dangling.vantle\" is taken: choose another name.");
    EXPECT_TRUE(fs::exists(s.dir + "/page.json"));
}

TEST(GitPlace, UpperCaseSuffixIsKept) {
    PlaceSetup s;
    std::string upper = s.designs + "/D.VANTLE";
    write_file(upper + "/x.json", "x");
    commit_all(s.repo);
    Reply reply = s.place("Copy", true, nullptr, upper);
    ASSERT_TRUE(reply.ok) << reply.str();
    EXPECT_EQ(reply.value["dir"], s.designs + "/Copy.VANTLE");
    EXPECT_EQ(read_file(s.designs + "/Copy.VANTLE/x.json"), "x");
}

TEST(GitPlace, MissingIdentityUndoesTheCopyAndTheMove) {
    PlaceSetup s;
    std::string base = s.head();
    GitHome::write_global_config("[init]\n\tdefaultBranch = main\n");
    const std::string missing =
        "Set your name and email in git first: git config --global user.name \"Your Name\" and git config "
        "--global user.email ";
    Reply copy = s.place("B", true);
    Reply move = s.place("C", false);
    GitHome::write_global_config(GitHome::default_config());
    EXPECT_TRUE(copy.error.starts_with(missing)) << copy.str();
    EXPECT_TRUE(move.error.starts_with(missing)) << move.str();
    EXPECT_FALSE(fs::exists(s.designs + "/B.vantle"));
    EXPECT_FALSE(fs::exists(s.designs + "/C.vantle"));
    EXPECT_EQ(read_file(s.dir + "/.meta"), "hidden");
    EXPECT_EQ(s.head(), base);
    EXPECT_EQ(git(s.repo, {"status", "--porcelain"}), "");
    EXPECT_TRUE(s.driver.folders().entry(s.designs + "/B.vantle")->snapshot.empty());
}

TEST(GitPlace, DetachedHeadChangesNothing) {
    PlaceSetup s;
    git(s.repo, {"checkout", "-q", "--detach", "HEAD"});
    EXPECT_EQ(s.place("B", false).error, "The repository is on a detached HEAD: check out a branch first.");
    EXPECT_TRUE(fs::exists(s.dir + "/page.json"));
    EXPECT_FALSE(fs::exists(s.designs + "/B.vantle"));
}

TEST(GitPlace, AuthorForms) {
    PlaceSetup s;
    Reply reply = s.place("B", true, Json::array({"  Array Author ", "array@example.com"}));
    ASSERT_TRUE(reply.ok) << reply.str();
    EXPECT_EQ(git(s.repo, {"log", "-1", "--format=%an <%ae>|%cn"}),
              "Array Author <array@example.com>|Array Author");
    EXPECT_EQ(s.place("C", true, Json{{"name", "No Email"}}).error,
              "invalid args `author` for command `git_place`: missing field `email`");
    EXPECT_EQ(s.place("C", true, Json::array({"One"})).error,
              "invalid args `author` for command `git_place`: invalid length 1, expected struct GitSignature "
              "with 2 "
              "elements");
    EXPECT_FALSE(fs::exists(s.designs + "/C.vantle"));
}

TEST(GitPlace, FolderThatDoesNotExist) {
    PlaceSetup s;
    const std::string ghost = s.designs + "/ghost.vantle";
    Reply copy = s.place("Empty", true, nullptr, ghost);
    ASSERT_TRUE(copy.ok) << copy.str();
    EXPECT_EQ(copy.body,
              "{\"dir\":\"" + s.designs +
                  "/Empty.vantle\",\"commit\":{\"oid\":null,\"summary\":\"Place\",\"skipped\":true}}");
    EXPECT_TRUE(fs::is_directory(s.designs + "/Empty.vantle"));
    EXPECT_TRUE(s.driver.scope().is_allowed(s.designs + "/Empty.vantle/x"));
    EXPECT_EQ(s.place("Moved", false, nullptr, ghost).error,
              "Could not read or write the folder: No such file or directory (os error 2)");
}

TEST(GitPlace, LockedIndexRefusesBeforeTheDiskChanges) {
    PlaceSetup s;
    // A lock another git program left: the commit could not update the index, so nothing starts.
    const std::string head = s.head();
    const std::string tree = s.tree();
    write_file(s.repo + "/.git/index.lock", "");
    Reply reply = s.place("B", false);
    EXPECT_EQ(reply.error,
              "Git could not do it: a .git/index.lock file is in the way. Another git program may "
              "be running; if none is, the file can be removed.");
    EXPECT_TRUE(fs::exists(s.repo + "/.git/index.lock"));
    EXPECT_TRUE(fs::exists(s.dir));
    EXPECT_FALSE(fs::exists(s.designs + "/B.vantle"));
    EXPECT_EQ(s.head(), head);
    EXPECT_EQ(s.tree(), tree);
}

TEST(GitPlace, LinkedParentKeysTheCopyByItsCanonicalPath) {
    PlaceSetup s;
    fs::create_symlink(s.designs, s.tmp / "linked");
    s.driver.grant_tree(s.tmp / "linked");
    Reply reply = s.place("B", true, nullptr, s.tmp / "linked//d.vantle");
    ASSERT_TRUE(reply.ok) << reply.str();
    EXPECT_EQ(reply.value["dir"], s.tmp / "linked/B.vantle");
    EXPECT_EQ(s.driver.folders().entry(s.designs + "/B.vantle")->snapshot.size(), 2u);
    EXPECT_TRUE(s.driver.folders().entry(s.tmp / "linked/B.vantle")->snapshot.empty());
    EXPECT_EQ(s.changes(), "A\tdesigns/B.vantle/page.json\nA\tdesigns/B.vantle/sub/a.json");
}

TEST(GitPlace, CallerAndGrant) {
    PlaceSetup s;
    EXPECT_EQ(s.driver
                  .call("git_place", Json{{"dir", s.dir}, {"name", "B"}, {"keep", true}, {"message", "m"}},
                        "permission")
                  .error,
              "Only the editor reaches git folders.");
    EXPECT_EQ(
        s.driver.call("git_place", Json{{"dir", s.dir}, {"name", "B"}, {"keep", "yes"}, {"message", "m"}})
            .error,
        "invalid args `keep` for command `git_place`: invalid type: string \"yes\", expected a boolean");
    TempDir other;
    std::string outside = other / "o.vantle";
    fs::create_directories(outside);
    EXPECT_EQ(s.place("B", true, nullptr, outside).error, "Vantle was not given this folder: " + outside);
}

TEST(GitPlace, CopyThatTheWritingRefusesCreatesNothing) {
    PlaceSetup s;
    write_file(s.dir + "/assets/Not-A-Hash.png", "png");
    EXPECT_EQ(
        s.place("B", true).error,
        "\"assets/Not-A-Hash.png\" is not an asset name: assets are named by their SHA-1 and an extension.");
    EXPECT_FALSE(fs::exists(s.designs + "/B.vantle"));
}
