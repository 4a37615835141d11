/*
 * Exercises a FileScope through its public calls: paths are granted or forbidden, is_allowed is
 * asked about them, and the outcome is compared with a fixed expectation. The fixture gives each
 * test an empty scope and a temporary folder, so no grant carries over from one test to the next.
 * Many of the paths checked don't exist on disk; files and links are created just where following
 * a link matters. The later tests cover the listeners: which thread they run on, when they run
 * relative to the new grant, and whether they may call back into the scope.
 */
#include "shell/files/file_scope.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The parent folders come first because an output stream does not create missing folders. Failing
// to create a folder throws and so fails the test, while a failed write goes unreported.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

class FileScopeTest : public ::testing::Test {
  protected:
    // Declared before the scope, so it is destroyed after it. The folder outlives every use the
    // scope makes of it.
    test_support::TempDir tmp{"vantle-scope"};
    shell::FileScope scope;
    fs::path root() const { return tmp.path; }
};

TEST_F(FileScopeTest, FileFolderAndRecursiveFolder) {
    // Setup uses ASSERT, since the table below means nothing without all three grants. Neither
    // folder exists on disk, so granting must work for paths yet to be created.
    ASSERT_TRUE(scope.allow_file(root() / "one.txt"));
    ASSERT_TRUE(scope.allow_directory(root() / "flat", shell::Recursive::no));
    ASSERT_TRUE(scope.allow_directory(root() / "deep", shell::Recursive::yes));
    // Rows with ".." are judged by where they lead, not by how they begin. "deep/../one.txt" comes
    // down to the granted "one.txt" and passes, while "flat/a/../../two.txt" starts in a granted
    // folder but ends at "two.txt", which nobody granted.
    struct {
        fs::path path;
        bool allowed;
    } cases[] = {
        {root() / "one.txt", true},
        {root() / "two.txt", false},
        {root() / "flat", true},
        {root() / "flat" / "a", true},
        {root() / "flat" / "a" / "b", false},
        {root() / "deep", true},
        {root() / "deep" / "a" / "b", true},
        {root() / "deep" / ".hidden", false}, // dotted names need a literal dot
        {root() / "DEEP" / "x", false},       // another folder: letter case counts
        {root() / "deep" / ".." / "one.txt", true},
        {root() / "deep" / ".." / "two.txt", false},
        {root() / "flat" / "a" / ".." / ".." / "two.txt", false},
        {"relative/one.txt", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scope.is_allowed(c.path), c.allowed) << c.path;
}

TEST_F(FileScopeTest, RelativePathsAreRefusedWithoutNotice) {
    int calls = 0;
    // Counts notifications, so the test can tell a refusal that stays silent from one that still
    // reports a change.
    scope.listen([&](const shell::ScopeChange&) { ++calls; });
    auto r = scope.allow_file("x/y");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The path is not absolute: x/y");
    EXPECT_EQ(calls, 0);
}

TEST_F(FileScopeTest, PathsThatAreNotTextAreRefusedNotThrown) {
    int calls = 0;
    scope.listen([&](const shell::ScopeChange&) { ++calls; });
    // The byte 0xff never occurs in valid UTF-8. The hex escape ends at the dot, which is not a
    // hex digit; a letter from a to f there would be read as part of it.
    EXPECT_FALSE(scope.allow_file(root() / "bad\xff.fig"));
    EXPECT_FALSE(scope.allow_directory(root() / "bad\xff", shell::Recursive::yes));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(scope.is_allowed(root() / "bad\xff.fig"));
}

TEST_F(FileScopeTest, ForbiddenWinsOverAllowed) {
    // The whole root is granted first, so the two forbidden entries have to override a grant that
    // already covers them.
    ASSERT_TRUE(scope.allow_directory(root(), shell::Recursive::yes));
    ASSERT_TRUE(scope.forbid_directory(root() / "secret", shell::Recursive::yes));
    ASSERT_TRUE(scope.forbid_file(root() / "a" / "key"));
    // Forbidding "a/key" leaves its neighbour "a/b" admitted.
    EXPECT_TRUE(scope.is_allowed(root() / "a" / "b"));
    EXPECT_FALSE(scope.is_allowed(root() / "a" / "key"));
    EXPECT_FALSE(scope.is_allowed(root() / "secret"));
    EXPECT_FALSE(scope.is_allowed(root() / "secret" / "x" / "y"));
    // A forbidden folder also covers dotted names below it.
    EXPECT_FALSE(scope.is_allowed(root() / "secret" / ".x"));
}

TEST_F(FileScopeTest, LiteralPathsWithGlobCharacters) {
    // Read as a pattern, this name would have "*" match "XX" and "[1]" match the single character
    // "1", admitting both refused paths below. The grant has to take it literally.
    ASSERT_TRUE(scope.allow_directory(root() / "we*rd [1]", shell::Recursive::yes));
    EXPECT_TRUE(scope.is_allowed(root() / "we*rd [1]" / "f"));
    EXPECT_FALSE(scope.is_allowed(root() / "weXXrd 1" / "f"));
    EXPECT_FALSE(scope.is_allowed(root() / "we*rd 1" / "f"));
}

TEST_F(FileScopeTest, SymbolicLinksAreFollowed) {
    touch(root() / "granted" / "inside.txt");
    touch(root() / "outside" / "secret.txt");
    fs::create_directories(root() / "granted" / "sub");
    // Every link below lies under this recursive grant, so its own path would pass. The outcome
    // depends on where the link leads.
    ASSERT_TRUE(scope.allow_directory(root() / "granted", shell::Recursive::yes));
    // A link inside the granted folder that leads out of it.
    fs::create_symlink(root() / "outside" / "secret.txt", root() / "granted" / "abs-link");
    // A relative target counts from the link's folder, not from the working folder.
    fs::create_symlink("../../outside/secret.txt", root() / "granted" / "sub" / "rel-link");
    // The target counts from "granted", giving "granted/inside.txt", which the grant covers.
    fs::create_symlink("inside.txt", root() / "granted" / "ok-link");
    // A dangling link that would create a file outside when written through.
    fs::create_symlink(root() / "outside" / "new.txt", root() / "granted" / "dangling");
    EXPECT_FALSE(scope.is_allowed(root() / "granted" / "abs-link"));
    EXPECT_FALSE(scope.is_allowed(root() / "granted" / "sub" / "rel-link"));
    EXPECT_TRUE(scope.is_allowed(root() / "granted" / "ok-link"));
    // The target does not exist, so the check has to follow a link even when nothing is at its
    // end.
    EXPECT_FALSE(scope.is_allowed(root() / "granted" / "dangling"));
    // A loop resolves to nothing and is refused.
    fs::create_symlink(root() / "granted" / "loop", root() / "granted" / "loop");
    EXPECT_FALSE(scope.is_allowed(root() / "granted" / "loop"));
}

TEST_F(FileScopeTest, GrantThroughALinkAdmitsBothForms) {
    fs::create_directories(root() / "real");
    fs::create_directory_symlink(root() / "real", root() / "alias");
    // The grant names the link, yet the folder behind it is admitted under its own name too. The
    // file "f" exists in neither form.
    ASSERT_TRUE(scope.allow_directory(root() / "alias", shell::Recursive::yes));
    EXPECT_TRUE(scope.is_allowed(root() / "alias" / "f"));
    EXPECT_TRUE(scope.is_allowed(root() / "real" / "f"));
}

TEST_F(FileScopeTest, ListenersAreCalledSynchronouslyOnTheAddingThread) {
    std::vector<std::pair<shell::ScopeChange::Kind, fs::path>> seen;
    // A default-constructed id belongs to no running thread, so the comparison further down fails
    // if the listener never ran.
    std::thread::id listener_thread;
    bool allowed_when_called = false;
    auto id = scope.listen([&](const shell::ScopeChange& change) {
        seen.emplace_back(change.kind, change.path);
        listener_thread = std::this_thread::get_id();
        // The patterns are in place before the listeners run (the grant file probes them).
        if (change.kind == shell::ScopeChange::Kind::path_allowed)
            allowed_when_called = scope.is_allowed(change.path / "a" / "b");
    });
    std::thread worker([&] { ASSERT_TRUE(scope.allow_directory(root() / "d", shell::Recursive::yes)); });
    // Read before the join, because a joined thread object reports the id of no thread.
    const auto worker_id = worker.get_id();
    // Joining also makes the worker's writes to the captured locals visible here, so they need no
    // lock.
    worker.join();
    EXPECT_EQ(listener_thread, worker_id);
    EXPECT_TRUE(allowed_when_called);
    ASSERT_TRUE(scope.forbid_file(root() / "f"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, shell::ScopeChange::Kind::path_allowed);
    EXPECT_EQ(seen[0].second, root() / "d");
    EXPECT_EQ(seen[1].first, shell::ScopeChange::Kind::path_forbidden);
    scope.unlisten(id);
    // Made after unlisten, so the list has to stay at two entries.
    ASSERT_TRUE(scope.allow_file(root() / "g"));
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(FileScopeTest, AListenerMayGrantWithoutDeadlock) {
    scope.listen([&](const shell::ScopeChange& change) {
        // The inner grant notifies this same listener again, now with "second". The path test ends
        // the recursion there. If a non-recursive lock were held while listeners run, the inner
        // call would block forever.
        if (change.path == root() / "first") {
            ASSERT_TRUE(scope.allow_file(root() / "second"));
        }
    });
    ASSERT_TRUE(scope.allow_file(root() / "first"));
    EXPECT_TRUE(scope.is_allowed(root() / "second"));
}

TEST_F(FileScopeTest, ConcurrentGrantsAndChecks) {
    // Atomic because listeners run on the granting thread, so four threads may increment it at
    // once.
    std::atomic<int> heard{0};
    scope.listen([&](const shell::ScopeChange&) { ++heard; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Each thread writes below its own number, as in "2/57", so all 400 paths differ
                // and each grant must be heard once.
                const auto p = root() / std::to_string(t) / std::to_string(i);
                ASSERT_TRUE(scope.allow_file(p));
                EXPECT_TRUE(scope.is_allowed(p));
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(heard.load(), 400);
}

} // namespace
