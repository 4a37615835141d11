/*
 * Checks the file helpers of base::files against real files: replacing a file by way of a
 * temporary beside it, reading regular files only, and listing a folder by path or by open
 * descriptor. Tests fill a fresh TempDir with links, pipes, folders or plain files, call the
 * helper, then look at the disk or at the error's sys_errno. The default temporary is the target's
 * name plus ".partial", and some replace tests occupy or look for that name. Listings are compared
 * as a map by name, except where their order is itself under test.
 */
#include "base/files.hpp"
#include "support/files.hpp"
#include "support/interrupted_calls.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

TEST(ReplaceFile, WritesWithModeAndLeavesNoTemporary) {
    TempDir dir;
    auto target = (dir.path / "grants.json").string();
    ASSERT_TRUE(base::files::replace_file(target, "old", {.mode = 0600}));
    ASSERT_TRUE(base::files::replace_file(target, "new", {.mode = 0600}));
    EXPECT_EQ(read_file(target), "new");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // st_mode also carries the file type, 0100600 for this regular file, so the mask is needed to
    // compare the permission bits alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(target + ".partial"));
}

TEST(ReplaceFile, PlantedLinkAtTheTemporaryIsNotFollowed) {
    TempDir dir;
    auto outside = dir.path / "outside";
    std::ofstream(outside) << "keep";
    auto target = (dir.path / "t.json").string();
    // A helper that opened this name and followed links would write "data" into the outside file,
    // so both files are read afterwards.
    fs::create_symlink(outside, target + ".partial");
    ASSERT_TRUE(base::files::replace_file(target, "data"));
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_EQ(read_file(target), "data");
}

TEST(ReplaceFile, FailureKeepsTheOldFile) {
    TempDir dir;
    auto target = (dir.path / "t.json").string();
    ASSERT_TRUE(base::files::replace_file(target, "old"));
    // The folder takes the temporary's name, which makes the replacement fail. The target must
    // then still read "old", neither emptied nor half written.
    fs::create_directory(target + ".partial"); // cannot be removed by unlink
    auto r = base::files::replace_file(target, "new");
    EXPECT_FALSE(r);
    EXPECT_EQ(read_file(target), "old");
}

TEST(ReplaceFile, InterruptedFlushesAreRetried) {
    struct Case {
        const char* name;
        std::function<base::Result<void>(const std::string& target)> replace;
    };
    const Case cases[] = {
        {"replace_file", [](const std::string& target) { return base::files::replace_file(target, "new"); }},
        {"replace_file flushing the folder",
         [](const std::string& target) {
             return base::files::replace_file(target, "new", {.sync_folder = true});
         }},
        {"replace_with_temporary",
         [](const std::string& target) -> base::Result<void> {
             std::string temporary = target + ".mine";
             // Here the caller makes and fills the temporary under a name of its own. O_EXCL
             // refuses a name that already exists, and moving the descriptor into the call hands
             // over its ownership.
             base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
             if (!fd || !base::files::write_all(fd.get(), "new"))
                 return std::unexpected(base::Error{"could not write the temporary"});
             return base::files::replace_with_temporary(std::move(fd), temporary, target,
                                                        {.mode = 0640, .sync_folder = true});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto target = (dir.path / "t.json").string();
        std::ofstream(target) << "old";
        // A default-made result already counts as success, so the check for "new" below is what
        // shows that the replacement ran.
        base::Result<void> replaced;
        auto run =
            test_support::run_with_interrupted_calls(SYS_fsync, 2, [&] { replaced = c.replace(target); });
        // GTEST_SKIP returns from the whole test, so a refusal at the first case leaves out the
        // other cases too.
        if (!run.filtered)
            GTEST_SKIP() << "the kernel refused a seccomp filter, so no call can be interrupted";
        EXPECT_EQ(run.interrupted, 2);
        ASSERT_TRUE(replaced) << replaced.error().message;
        EXPECT_EQ(read_file(target), "new");
        // Counting the entries covers both temporary names, ".partial" and ".mine", since the
        // target is the one file that may remain.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1)
            << "no temporary is left";
    }
}

TEST(ReadRegularFile, RefusesLinksFifosAndOversizedFiles) {
    TempDir dir;
    auto file = dir.path / "f";
    std::ofstream(file) << "hello";
    EXPECT_EQ(base::files::read_regular_file(file.string()).value_or("?"), "hello");
    fs::create_symlink(file, dir.path / "link");
    EXPECT_FALSE(base::files::read_regular_file((dir.path / "link").string()));
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    // Nothing has this pipe open for writing, and an ordinary open for reading would wait here for
    // a writer.
    EXPECT_FALSE(base::files::read_regular_file((dir.path / "fifo").string())); // must not block
    // The limit is inclusive: "hello" has 5 bytes, so 4 refuses the file outright instead of
    // cutting it short, and 5 lets it through.
    EXPECT_FALSE(base::files::read_regular_file(file.string(), 4));
    EXPECT_TRUE(base::files::read_regular_file(file.string(), 5));
}

namespace {
// Sorts entries by name, because the order in which a folder yields them is not fixed. Two entries
// of one name would collapse into the later one.
std::map<std::string, base::files::EntryKind> kinds(const std::vector<base::files::FolderEntry>& entries) {
    std::map<std::string, base::files::EntryKind> out;
    for (const auto& entry : entries)
        out[entry.name] = entry.kind;
    return out;
}
} // namespace

TEST(ListFolder, NamesEachEntryWithItsOwnKindAndLeavesOutDots) {
    using base::files::EntryKind;
    TempDir dir;
    std::ofstream(dir.path / "file.txt") << "abc";
    fs::create_directory(dir.path / "folder");
    fs::create_symlink(dir.path / "folder", dir.path / "link-to-folder");
    fs::create_symlink(dir.path / "nowhere", dir.path / "dangling");
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    const std::string raw_name = "bad-\xff-name"; // not UTF-8: listed with its own bytes
    std::ofstream(dir.path / raw_name) << "";

    auto entries = base::files::list_folder(dir.path.string());
    ASSERT_TRUE(entries) << entries.error().message;
    // Whole maps are compared, so an extra "." or ".." fails the test as surely as a missing name.
    EXPECT_EQ(kinds(*entries), (std::map<std::string, EntryKind>{{"file.txt", EntryKind::File},
                                                                 {"folder", EntryKind::Folder},
                                                                 {"link-to-folder", EntryKind::Link},
                                                                 {"dangling", EntryKind::Link},
                                                                 {"pipe", EntryKind::Other},
                                                                 {raw_name, EntryKind::File}}));
    for (const auto& entry : *entries)
        EXPECT_EQ(entry.size, 0u) << "sizes only when asked";
}

TEST(ListFolder, GivesSizeAndTimeWhenAsked) {
    TempDir dir;
    std::ofstream(dir.path / "five") << "12345";
    // utimensat takes the access time first and the modification time second. The two differ
    // widely, so a listing that reported the wrong one would be noticed.
    struct timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path / "five").c_str(), times, 0), 0);
    auto entries = base::files::list_folder(dir.path.string(), {.status = true});
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].size, 5u);
    EXPECT_EQ((*entries)[0].modified.tv_sec, 1700000000);
    EXPECT_EQ((*entries)[0].modified.tv_nsec, 123456789);
}

TEST(ListFolder, AnEmptyFolderHasNoEntriesAndAMissingOneFails) {
    TempDir dir;
    auto empty = base::files::list_folder(dir.path.string());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto missing = base::files::list_folder((dir.path / "gone").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().sys_errno, ENOENT);
    std::ofstream(dir.path / "plain") << "x";
    auto not_folder = base::files::list_folder((dir.path / "plain").string());
    ASSERT_FALSE(not_folder);
    EXPECT_EQ(not_folder.error().sys_errno, ENOTDIR);
}

TEST(ListFolder, ByDescriptorListsTheFolderThatWasOpenedAsThePathFormDoes) {
    TempDir dir;
    const fs::path folder = dir.path / "folder";
    fs::create_directory(folder);
    std::ofstream(folder / "file.txt") << "abc";
    fs::create_directory(folder / "sub");
    fs::create_symlink("nowhere", folder / "dangling");
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    auto by_path = base::files::list_folder(folder.string());
    ASSERT_TRUE(by_path);

    // The same entries in the same order, and again from the first entry on a second listing.
    for (int round = 0; round < 2; ++round) {
        // Reading a folder moves a position kept with the open descriptor. A helper that neither
        // rewound nor opened the folder afresh would find nothing left in the second round.
        auto by_fd = base::files::list_folder(fd.get());
        ASSERT_TRUE(by_fd) << by_fd.error().message;
        ASSERT_EQ(by_fd->size(), by_path->size());
        for (size_t i = 0; i < by_fd->size(); ++i) {
            EXPECT_EQ((*by_fd)[i].name, (*by_path)[i].name);
            EXPECT_EQ((*by_fd)[i].kind, (*by_path)[i].kind);
        }
    }

    // Moved away and replaced by another folder: the descriptor still lists the one it opened.
    fs::rename(folder, dir.path / "moved");
    fs::create_directory(folder);
    std::ofstream(folder / "other") << "";
    // A lookup by the old path would now find "other". Asking for the status as well means that
    // sizes too must come by way of the descriptor, since the old path no longer leads to
    // file.txt.
    auto after = base::files::list_folder(fd.get(), {.status = true});
    ASSERT_TRUE(after);
    EXPECT_EQ(kinds(*after),
              (std::map<std::string, base::files::EntryKind>{{"file.txt", base::files::EntryKind::File},
                                                             {"sub", base::files::EntryKind::Folder},
                                                             {"dangling", base::files::EntryKind::Link}}));
    for (const auto& entry : *after) {
        if (entry.name == "file.txt") {
            EXPECT_EQ(entry.size, 3u);
        }
    }
}

TEST(ListFolder, ByDescriptorFailsWithTheSystemsReason) {
    TempDir dir;
    std::ofstream(dir.path / "plain") << "x";
    base::UniqueFd file(::open((dir.path / "plain").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    struct Case {
        int fd;
        int err;
    };
    // One descriptor is valid but belongs to a plain file, the other is no descriptor at all, and
    // the two errors must stay distinct.
    for (const auto& c : {Case{file.get(), ENOTDIR}, Case{-1, EBADF}}) {
        auto listed = base::files::list_folder(c.fd);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().sys_errno, c.err);
    }
}
