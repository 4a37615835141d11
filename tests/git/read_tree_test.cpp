// git_read_tree: a design folder's files at a revision, from the object database alone.
#include "base/crypto.hpp"
#include "git/support/repo_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace git_test;

namespace {

struct TreeSetup : DesignRepo {
    Reply read(const std::string& rev, const std::string& label = "main") {
        return driver.call("git_read_tree", Json{{"dir", dir}, {"rev", rev}}, label);
    }
};

Json file_out(const std::string& path, const std::string& content) {
    return Json{{"path", path}, {"base64", base::crypto::base64_encode(content)}};
}

// A blob of `size` zero bytes, written by git from a sparse file.
std::string zero_blob(const std::string& repo, const TempDir& tmp, uint64_t size) {
    std::string path = tmp / "zeros";
    write_file(path, "");
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    std::string id = git(repo, {"hash-object", "-w", path});
    fs::remove(path);
    return id;
}

} // namespace

TEST(GitReadTree, RevisionForms) {
    TreeSetup s;
    write_file(s.repo + "/outside.txt", "o");
    std::string before = commit_all(s.repo, "before the folder");
    write_file(s.dir + "/a.json", "one");
    write_file(s.dir + "/B.json", "b");
    std::string second = commit_all(s.repo, "folder");
    git(s.repo, {"tag", "-a", "-m", "first design", "v1"});
    write_file(s.dir + "/a.json", "two");
    commit_all(s.repo, "change");

    const Json old_list = Json::array({file_out("B.json", "b"), file_out("a.json", "one")});
    const Json new_list = Json::array({file_out("B.json", "b"), file_out("a.json", "two")});
    struct Case {
        std::string rev;
        Json want;
    };
    for (const Case& c : std::vector<Case>{{"HEAD", new_list},
                                           {"main", new_list},
                                           {"v1", old_list},
                                           {second.substr(0, 7), old_list},
                                           {"HEAD~1", old_list}}) {
        Reply reply = s.read(c.rev);
        ASSERT_TRUE(reply.ok) << c.rev << ": " << reply.str();
        EXPECT_EQ(reply.value, c.want) << c.rev;
    }

    for (const std::string& rev : {std::string("HEAD:outside.txt"), std::string("nowhere"),
                                   std::string("HEAD\0x", 6), std::string("")}) {
        Reply reply = s.read(rev);
        EXPECT_EQ(reply.error, "\"" + rev + "\" is not a revision in this repository.") << reply.str();
    }
    EXPECT_EQ(s.read(before).error, "The folder is not in the repository at " + before + ".");
}

TEST(GitReadTree, FolderThatWasAFileIsNotAtTheRevision) {
    TreeSetup s;
    write_file(s.dir, "a file where the folder goes");
    commit_all(s.repo, "file");
    EXPECT_EQ(s.read("HEAD").error, "The folder is not in the repository at HEAD.");
}

TEST(GitReadTree, WhichEntriesAreFiles) {
    TreeSetup s;
    write_tree(s.dir, {{"a.b", "dot"}, {"a/b", "slash"}, {"B", "upper"}, {"run.sh", "#!/bin/sh\n"}});
    ::chmod((s.dir + "/run.sh").c_str(), 0755);
    write_tree(s.dir, {{"draft.json.saving", "kept in a revision"},
                       {".hidden", "h"},
                       {"sub/.git-like/x", "h"},
                       {".folder/y", "h"}});
    fs::create_symlink("a.b", s.dir + "/link");
    git(s.repo, {"add", "-A"});
    // A submodule entry: a commit id in the tree, with nothing behind it here.
    git(s.repo, {"update-index", "--add", "--cacheinfo",
                 "160000,1111111111111111111111111111111111111111,designs/d.vantle/module"});
    git(s.repo, {"commit", "-q", "-m", "entries"});
    ASSERT_NE(git(s.repo, {"ls-tree", "-r", "--name-only", "HEAD"}).find("d.vantle/module"),
              std::string::npos);

    // The disk and the snapshot stay as they are, whatever the reading finds.
    write_file(s.dir + "/a.b", "changed on disk");
    Reply reply = s.read("HEAD");
    ASSERT_TRUE(reply.ok) << reply.str();
    EXPECT_EQ(reply.value,
              Json::array({file_out("B", "upper"), file_out("a.b", "dot"), file_out("a/b", "slash"),
                           file_out("draft.json.saving", "kept in a revision"),
                           file_out("run.sh", "#!/bin/sh\n")}));
    EXPECT_EQ(read_file(s.dir + "/a.b"), "changed on disk");
    EXPECT_TRUE(s.driver.folders().entry(s.dir)->snapshot.empty());
}

TEST(GitReadTree, HeadStateDoesNotMatter) {
    TreeSetup s;
    write_file(s.dir + "/a.json", "1");
    std::string first = commit_all(s.repo);
    git(s.repo, {"checkout", "-q", "--detach", first});
    write_file(s.repo + "/.git/MERGE_HEAD", first + "\n");
    Reply reply = s.read(first);
    ASSERT_TRUE(reply.ok) << reply.str();
    EXPECT_EQ(reply.value, Json::array({file_out("a.json", "1")}));
}

TEST(GitReadTree, CallerAndArguments) {
    TreeSetup s;
    write_file(s.dir + "/a.json", "1");
    commit_all(s.repo);
    EXPECT_EQ(s.read("HEAD", "permission").error, "Only the editor reaches git folders.");
    EXPECT_EQ(
        s.driver.call("git_read_tree", Json{{"dir", s.dir}}, "permission").error,
        "invalid args `rev` for command `git_read_tree`: command git_read_tree missing required key rev");
    EXPECT_EQ(s.driver.call("git_read_tree", Json{{"dir", s.tmp / "other.vantle"}, {"rev", "HEAD"}}).error,
              "Vantle was not given this folder: " + (s.tmp / "other.vantle"));
    EXPECT_EQ(s.driver.call("git_read_tree", Json{{"dir", s.repo + "/x"}, {"rev", "HEAD"}}).error,
              "The path is not an Vantle folder: its name must end in .vantle.");
}

TEST(GitReadTree, SizeLimits) {
    TreeSetup s;
    constexpr uint64_t limit = 104857600;
    std::string at_limit = zero_blob(s.repo, s.tmp, limit);
    std::string over = zero_blob(s.repo, s.tmp, limit + 1);
    auto add = [&](const std::string& id, const std::string& name) {
        git(s.repo, {"update-index", "--add", "--cacheinfo", "100644," + id + ",designs/d.vantle/" + name});
    };

    // One blob a byte over the limit, after a small one.
    add(git(s.repo, {"hash-object", "-w", "--stdin"}), "a");
    add(over, "b");
    git(s.repo, {"commit", "-q", "-m", "large"});
    EXPECT_EQ(s.read("HEAD").error, "\"b\" is larger than 100 MB.");

    // Blobs exactly at the file limit pass it; eleven of them exceed the reading's limit.
    git(s.repo, {"rm", "-q", "--cached", "designs/d.vantle/b"});
    for (int i = 0; i < 11; ++i)
        add(at_limit, "f" + std::to_string(10 + i));
    git(s.repo, {"commit", "-q", "-m", "many"});
    EXPECT_EQ(s.read("HEAD").error, "The folder is larger than 1024 MB.");
}
