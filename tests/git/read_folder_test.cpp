// git_read_folder on real repositories, and the reading's limits.
#include "base/crypto.hpp"
#include "git/read_folder.hpp"
#include "git/support/rw_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace git_test;
namespace folder = vantle::git::folder;

namespace {

std::string b64(const std::string& bytes) {
    return base::crypto::base64_encode(bytes);
}

// A file of `size` bytes that takes no room on disk.
void sparse_file(const std::string& path, off_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

} // namespace

TEST(GitReadFolder, ListsFilesInByteOrderSkippingHiddenTemporariesAndLinks) {
    RwRepo r;
    write_tree(r.dir, {{"a/b", "inner"},
                       {"a.b", std::string("\0\xff\x01", 3)},
                       {"B", "upper"},
                       {"empty", ""},
                       {".hidden", "h"},
                       {".git/config", "g"},
                       {"p.json.saving", "t"},
                       {"x.saving/inside", "t"}});
    write_file(r.tmp / "outside/f", "o");
    fs::create_symlink(r.tmp / "outside/f", r.dir + "/link");
    fs::create_symlink(r.tmp / "outside", r.dir + "/linkdir");
    ASSERT_EQ(::mkfifo((r.dir + "/fifo").c_str(), 0644), 0);

    auto reply = r.read();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.body, "[{\"path\":\"B\",\"base64\":\"" + b64("upper") +
                              "\"},{\"path\":\"a.b\",\"base64\":\"" + b64(std::string("\0\xff\x01", 3)) +
                              "\"},{\"path\":\"a/b\",\"base64\":\"" + b64("inner") +
                              "\"},{\"path\":\"empty\",\"base64\":\"\"}]");

    // The snapshot describes exactly what was handed out.
    auto snapshot = r.snapshot();
    ASSERT_EQ(snapshot.size(), 4u);
    EXPECT_EQ(snapshot["a/b"].digest, base::crypto::sha256("inner"));
    EXPECT_EQ(snapshot["a/b"].size, 5u);
    struct stat st;
    ASSERT_EQ(::stat((r.dir + "/a/b").c_str(), &st), 0);
    ASSERT_TRUE(snapshot["a/b"].modified);
    EXPECT_EQ(snapshot["a/b"].modified->seconds, st.st_mtim.tv_sec);
    EXPECT_EQ(snapshot["a/b"].modified->nanoseconds, st.st_mtim.tv_nsec);
}

TEST(GitReadFolder, MissingEmptyAndLinkedFolders) {
    RwRepo r;
    write_file(r.repo + "/keep", "");
    commit_all(r.repo);
    auto missing = r.read();
    EXPECT_EQ(missing.body, "[]") << missing.error;
    EXPECT_TRUE(r.snapshot().empty());

    fs::create_directories(r.dir);
    EXPECT_EQ(r.read().body, "[]");

    write_file(r.repo + "/real.vantle/f", "x");
    fs::create_symlink(r.repo + "/real.vantle", r.repo + "/linked.vantle");
    EXPECT_EQ(r.driver.call("git_read_folder", Json{{"dir", r.repo + "/linked.vantle"}}).error,
              "\"" + r.repo + "/linked.vantle\" is a link, which Vantle does not follow in a git folder.");
    EXPECT_EQ(r.driver.call("git_read_folder", Json{{"dir", r.dir}}, "permission").error,
              "Only the editor reaches git folders.");
    EXPECT_EQ(
        r.driver.call("git_read_folder", Json{{"dir", 5}}, "permission").error,
        "invalid args `dir` for command `git_read_folder`: invalid type: integer `5`, expected a string");
}

TEST(GitReadFolder, NamesThatAreNotUtf8ReadAsReplacementCharacters) {
    RwRepo r;
    write_file(r.dir + "/bad\xff"
                       "name.json",
               "content");
    auto reply = r.read();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value,
              Json::parse("[{\"path\":\"bad\xEF\xBF\xBDname.json\",\"base64\":\"" + b64("content") + "\"}]"));
}

TEST(GitReadFolder, DepthSixteenIsReadSeventeenIsNot) {
    RwRepo r;
    std::string sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += "d/";
    write_file(r.dir + "/" + sixteen + "f", "x");
    auto reply = r.read();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value[0]["path"], sixteen + "f");

    write_file(r.dir + "/" + sixteen + "e/f", "x");
    EXPECT_EQ(r.read().error, "\"" + sixteen + "e\" is not a file path inside the folder.");
    EXPECT_EQ(r.snapshot().size(), 1u); // the earlier reading's
}

TEST(GitReadFolder, FileAndFolderLimits) {
    TempDir tmp;
    std::string dir = tmp / "d.vantle";
    fs::create_directories(dir);
    sparse_file(dir + "/big", 104857600);
    folder::FolderSnapshot snapshot;
    auto exact = folder::read_folder(snapshot, dir);
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ((*exact)[0].base64.size(), 104857600u / 3 * 4 + 4);
    EXPECT_EQ(snapshot["big"].size, 104857600u);
    exact->clear();

    // One byte more fails, and the snapshot of the earlier reading stays.
    write_file(dir + "/a", "first");
    sparse_file(dir + "/big", 104857601);
    auto over = folder::read_folder(snapshot, dir);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "\"big\" is larger than 100 MB.");
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_TRUE(snapshot.contains("big"));
    fs::remove(dir + "/big");

    // The reading's total counts every listed size, the limit itself included.
    write_file(dir + "/b", "12345");
    EXPECT_TRUE(folder::read_folder(snapshot, dir, {.folder = 10}));
    write_file(dir + "/c", "1");
    auto total = folder::read_folder(snapshot, dir, {.folder = 10});
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error().message, "The folder is larger than 1024 MB.");
}

TEST(GitReadFolder, TheAnswerIsTheListOfWhatTheReadingHandsOut) {
    RwRepo r;
    // Names that JSON must escape, one not UTF-8, and content of every length modulo three.
    write_tree(
        r.dir,
        {{"quote\"d", "a"}, {"tab\there", "ab"}, {std::string("bad\xfe"), "abc"}, {"plain/x", "abcd"}});
    auto reply = r.read();
    ASSERT_TRUE(reply.ok) << reply.error;
    folder::FolderSnapshot snapshot;
    auto files = folder::read_folder(snapshot, r.dir);
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(reply.body, vantle::git::write_file_list(std::move(*files)));
}
