/*
 * Commits a design folder from disk to the current branch, mostly through the git_commit command,
 * and reads the outcome back with the git program. Visible files are taken from the disk, while
 * hidden entries and paths outside the folder keep what HEAD has, and the tests make these sources
 * differ to tell them apart. They also cover the states and inputs that are refused, where no
 * commit may appear. The last test calls commit_folder directly, because it passes the former
 * place of a moved folder, which the command calls here do not.
 */
#include "base/runtime.hpp"
#include "git/commit.hpp"
#include "git/git_call.hpp"
#include "git/support/repo_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace git_test;
using vantle::git::GitCall;

namespace {

struct CommitSetup : DesignRepo {
    Reply commit(const std::string& message = "Save", Json author = nullptr) {
        Json args{{"dir", dir}, {"message", message}};
        // A null author is left out of the request, so the identity then comes from git's
        // configuration.
        if (!author.is_null())
            args["author"] = author;
        return driver.call("git_commit", args);
    }
    std::string head() { return git(repo, {"rev-parse", "HEAD"}); }
    std::string tree_of(const std::string& rev) { return git(repo, {"ls-tree", "-r", "--name-only", rev}); }
};

} // namespace

TEST(GitCommit, FirstCommitThenSkippedWhenUnchanged) {
    CommitSetup s;
    write_file(s.repo + "/outside.txt", "not committed");
    // x.json.saving has the ending of a temporary file, so it must not reach the tree; outside.txt
    // is never staged and stays out too.
    write_tree(s.dir, {{"page.json", "{}"}, {"sub/a.json", "a"}, {"x.json.saving", "leftover"}});
    Reply first = s.commit("Title  \r\n\nBody\n");
    ASSERT_TRUE(first.ok) << first.str();
    // The summary is the first line without its trailing spaces and carriage return, whereas the
    // commit keeps them.
    EXPECT_EQ(first.body, "{\"oid\":\"" + s.head() + "\",\"summary\":\"Title\",\"skipped\":false}");
    EXPECT_EQ(s.tree_of("HEAD"), "designs/d.vantle/page.json\ndesigns/d.vantle/sub/a.json");
    EXPECT_EQ(git(s.repo, {"rev-list", "--count", "HEAD"}), "1");
    EXPECT_EQ(git(s.repo, {"log", "-1", "--format=%B"}), "Title  \r\n\nBody");
    EXPECT_EQ(git(s.repo, {"log", "-1", "--format=%an <%ae>"}), "Test Person <test@example.com>");

    // Unchanged: skipped, no commit, but the index is written (a.json is staged again).
    git(s.repo, {"rm", "-q", "--cached", "designs/d.vantle/sub/a.json"});
    std::string before = s.head();
    // A message without any text is no error here, and the summary is simply empty.
    EXPECT_EQ(s.commit("\n").body, "{\"oid\":null,\"summary\":\"\",\"skipped\":true}");
    EXPECT_EQ(s.head(), before);
    EXPECT_EQ(git(s.repo, {"diff", "--cached", "--name-only"}), "");
}

// Files outside the folder may be staged for a later commit of the user's own; this commit must
// neither include nor unstage them.
TEST(GitCommit, OnlyTheFolderChanges) {
    CommitSetup s;
    write_tree(s.dir, {{"page.json", "1"}, {".meta", "old meta"}, {"notes/.keep", ""}});
    write_file(s.repo + "/outside.txt", "1");
    commit_all(s.repo, "base");

    // .meta is in HEAD and differs on disk, .unknown is only on disk. Neither change may be
    // committed: the first keeps its old text and the second stays untracked.
    write_tree(s.dir, {{"page.json", "2"},
                       {"new.json", "n"},
                       {".meta", "new meta on disk"},
                       {".unknown", "never committed"}});
    write_file(s.repo + "/outside.txt", "staged elsewhere");
    git(s.repo, {"add", "outside.txt"});
    ::chmod((s.dir + "/new.json").c_str(), 0755);

    Reply reply = s.commit("Change");
    ASSERT_TRUE(reply.ok) << reply.str();
    EXPECT_EQ(git(s.repo, {"show", "--name-status", "--format=", "HEAD"}),
              "A\tdesigns/d.vantle/new.json\nM\tdesigns/d.vantle/page.json");
    EXPECT_EQ(git(s.repo, {"show", "HEAD:designs/d.vantle/.meta"}), "old meta");
    // The executable bit is read from the disk, unlike in git_commit_on_ref, where listed files
    // are stored as 100644.
    EXPECT_EQ(git(s.repo, {"ls-tree", "HEAD", "designs/d.vantle/new.json"}).substr(0, 6), "100755");
    // One name is left: outside.txt is still staged, and the folder's index entries match the new
    // HEAD, .meta included.
    EXPECT_EQ(git(s.repo, {"diff", "--cached", "--name-only"}), "outside.txt");

    // Deleting every visible file keeps the hidden ones; then with those gone from HEAD too the
    // folder and its empty parent leave the tree.
    fs::remove(s.dir + "/page.json");
    fs::remove(s.dir + "/new.json");
    ASSERT_TRUE(s.commit("Empty").ok);
    EXPECT_EQ(git(s.repo, {"ls-tree", "-r", "--name-only", "HEAD", "designs"}),
              "designs/d.vantle/.meta\ndesigns/d.vantle/notes/.keep");
    // This also takes the hidden files out of HEAD, so nothing is left to carry over. The
    // untracked .unknown stays on disk and is still not committed by the next call.
    git(s.repo, {"rm", "-q", "-r", "-f", "designs"});
    git(s.repo, {"commit", "-q", "-m", "drop"});
    write_file(s.dir + "/last.json", "x");
    ASSERT_TRUE(s.commit("Again").ok);
    fs::remove_all(s.dir);
    // The folder no longer exists on disk, yet the commit goes through and records the removal.
    ASSERT_TRUE(s.commit("Gone").ok);
    EXPECT_EQ(git(s.repo, {"ls-tree", "--name-only", "HEAD"}), "outside.txt");
}

TEST(GitCommit, IdentityAndMessage) {
    CommitSetup s;
    write_file(s.dir + "/a.json", "1");
    const std::string missing = "Set your name and email in git first: git config --global user.name \"Your "
                                "Name\" and git config --global user.email you@example.com";
    // A name without an email is not enough. The default configuration is put back right after, so
    // the later refusals have another cause.
    GitHome::write_global_config("[user]\n\tname = Solo\n");
    EXPECT_EQ(s.commit().error, missing);
    GitHome::write_global_config(GitHome::default_config());
    // A given author that is blank after trimming is refused; it does not fall back to the
    // configured identity, which is complete again.
    EXPECT_EQ(s.commit("m", Json{{"name", "   "}, {"email", "a@x"}}).error, missing);
    // Compares only the start of the text: rfind with position 0 can match nowhere else.
    EXPECT_EQ(
        s.commit("m", Json{{"name", "A <b>"}, {"email", "a@x"}}).error.rfind("Git could not do it: ", 0), 0u);
    EXPECT_EQ(s.commit(std::string("a\0b", 3)).error,
              "Git could not do it: data contained a nul byte that could not be represented as a string");
    // None of the four refused calls left a commit on any reference.
    EXPECT_EQ(git(s.repo, {"rev-list", "--all", "--count"}), "0");

    ASSERT_TRUE(s.commit("By Ada", Json::array({"  Ada  ", " ada@example.com"})).ok);
    // The given author, trimmed, becomes the committer as well. It is sent as an array here, which
    // reads as name and email by position.
    EXPECT_EQ(git(s.repo, {"log", "-1", "--format=%an|%ae|%cn"}), "Ada|ada@example.com|Ada");
}

TEST(GitCommit, RefusedStates) {
    CommitSetup s;
    write_file(s.dir + "/a.json", "1");
    std::string first = commit_all(s.repo);
    git(s.repo, {"checkout", "-q", "--detach"});
    EXPECT_EQ(s.commit().error, "The repository is on a detached HEAD: check out a branch first.");
    git(s.repo, {"checkout", "-q", "main"});

    // A rebase stopped on a conflict.
    write_file(s.repo + "/f.txt", "base");
    commit_all(s.repo);
    git(s.repo, {"checkout", "-q", "-b", "side"});
    write_file(s.repo + "/f.txt", "side");
    commit_all(s.repo);
    git(s.repo, {"checkout", "-q", "main"});
    write_file(s.repo + "/f.txt", "main");
    commit_all(s.repo);
    git(s.repo, {"checkout", "-q", "side"});
    // The two branches change the same file from "base", so the rebase stops. Git detaches HEAD
    // meanwhile, and the next check therefore also shows that the rebase is reported ahead of the
    // detached HEAD.
    EXPECT_NE(git_run(s.repo, {"rebase", "main"}).exit_code, 0);
    EXPECT_EQ(s.commit().error, "A rebase is in progress in the repository: finish it first.");
    (void)first;
}

TEST(GitCommit, FileSizeLimit) {
    CommitSetup s;
    // Sparse files: the limit is judged on the listed size, before anything is read.
    auto sparse = [](const std::string& path, off_t size) {
        write_file(path, "");
        // Lengthens the file without writing data, so the large sizes cost little disk space.
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
    };
    // One byte more than 100 * 1024 * 1024 = 104857600; the second round uses exactly that number
    // and passes.
    sparse(s.dir + "/big.bin", 104857601);
    write_file(s.dir + "/a.json", "1");
    EXPECT_EQ(s.commit().error, "\"big.bin\" is larger than 100 MB.");
    // The refusal comes before the index is written, even though a.json alone could have been
    // staged.
    EXPECT_FALSE(fs::exists(s.repo + "/.git/index"));
    sparse(s.dir + "/big.bin", 104857600);
    Reply reply = s.commit();
    EXPECT_TRUE(reply.ok) << reply.str();
}

TEST(CommitFolder, AMovedFolderIsCommittedInOneCommit) {
    // What git_place does after moving a folder: commit the new place, naming the old one.
    DesignRepo s("designs/new.vantle");
    std::string old_dir = s.repo + "/designs/old.vantle";
    write_file(old_dir + "/page.json", "page");
    write_file(old_dir + "/.meta", "committed meta");
    write_file(s.repo + "/keep.txt", "k");
    commit_all(s.repo, "base");
    // Changed after the commit and then moved along, so the text found at the new place shows
    // whether hidden files come from HEAD or from the disk.
    write_file(old_dir + "/.meta", "meta changed on disk");
    fs::rename(old_dir, s.dir);

    // Puts together by hand, from the driver's parts, the call that open_folder needs.
    GitCall call{s.dir, s.driver.scope(), s.driver.folders(), s.driver.events(),
                 base::runtime::Runtime::global()};
    auto opened = vantle::git::open_folder(call);
    ASSERT_TRUE(opened);
    // The old place is given relative to the repository. Without it the commit would only add the
    // new folder and leave the old one in the tree.
    auto result = vantle::git::commit_folder(*opened, "designs/old.vantle", "Rename", std::nullopt);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->skipped);
    EXPECT_EQ(git(s.repo, {"ls-tree", "-r", "--name-only", "HEAD"}),
              "designs/new.vantle/.meta\ndesigns/new.vantle/page.json\nkeep.txt");
    EXPECT_EQ(git(s.repo, {"show", "HEAD:designs/new.vantle/.meta"}), "committed meta");
    // The index follows: nothing at the old place, the hidden file staged at the new one.
    EXPECT_EQ(git(s.repo, {"ls-files", "designs"}), "designs/new.vantle/.meta\ndesigns/new.vantle/page.json");
}
