#include "base/files.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/vantle-files-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
} // namespace

TEST(ReplaceFile, WritesWithModeAndLeavesNoTemporary) {
    TempDir dir;
    auto target = (dir.path / "grants.json").string();
    ASSERT_TRUE(base::files::replace_file(target, "old", {.mode = 0600}));
    ASSERT_TRUE(base::files::replace_file(target, "new", {.mode = 0600}));
    EXPECT_EQ(slurp(target), "new");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(target + ".partial"));
}

TEST(ReplaceFile, PlantedLinkAtTheTemporaryIsNotFollowed) {
    TempDir dir;
    auto outside = dir.path / "outside";
    std::ofstream(outside) << "keep";
    auto target = (dir.path / "t.json").string();
    fs::create_symlink(outside, target + ".partial");
    ASSERT_TRUE(base::files::replace_file(target, "data"));
    EXPECT_EQ(slurp(outside), "keep");
    EXPECT_EQ(slurp(target), "data");
}

TEST(ReplaceFile, FailureKeepsTheOldFile) {
    TempDir dir;
    auto target = (dir.path / "t.json").string();
    ASSERT_TRUE(base::files::replace_file(target, "old"));
    fs::create_directory(target + ".partial"); // cannot be removed by unlink
    auto r = base::files::replace_file(target, "new");
    EXPECT_FALSE(r);
    EXPECT_EQ(slurp(target), "old");
}

TEST(ReadRegularFile, RefusesLinksFifosAndOversizedFiles) {
    TempDir dir;
    auto file = dir.path / "f";
    std::ofstream(file) << "hello";
    EXPECT_EQ(base::files::read_regular_file(file.string()).value_or("?"), "hello");
    fs::create_symlink(file, dir.path / "link");
    EXPECT_FALSE(base::files::read_regular_file((dir.path / "link").string()));
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(base::files::read_regular_file((dir.path / "fifo").string())); // must not block
    EXPECT_FALSE(base::files::read_regular_file(file.string(), 4));
    EXPECT_TRUE(base::files::read_regular_file(file.string(), 5));
}
