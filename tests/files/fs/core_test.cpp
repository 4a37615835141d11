// The file-system plugin's core over real files: a link put in place after the check and before
// the open makes the call fail and leaves the link's target untouched.
#include "files/fs/handle.hpp"
#include "files/fs/operations.hpp"
#include "files/fs/watch.hpp"
#include "support/files.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace core = vantle::files::fs;

namespace {

using test_support::read_file;
using test_support::write_file;

// Makes a race happen in a fixed order: the after_check hook swaps a folder for a link while a
// call is under way. Both `granted/sub` and `outside` hold a file named "file", so a call that
// followed the link would find something to open, and the differing contents show which of the two
// was touched.
class SwappedLink : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.allow_directory(granted, shell::Recursive::yes));
        write_file(granted / "sub/file", "granted content");
        write_file(outside / "file", "outside content");
    }

    // A watch's lists: those of `scope`, with its run-time scope shared.
    core::KeptScope kept(const core::Scope& scope) {
        // The shared pointer has a deleter that does nothing, because `runtime` is a member of the
        // fixture and must not be freed by a watch. The fixture therefore has to outlive any watch
        // made from this. The hook is copied along so that the swap also happens when a watch
        // starts.
        return core::KeptScope{.global = {},
                               .commands = {},
                               .runtime = std::shared_ptr<const shell::FileScope>(&runtime, [](auto*) {}),
                               .resolve = {},
                               .after_check = scope.after_check};
    }

    // After the check, the checked folder is moved away and a link to `outside` takes its place.
    core::Scope swapping_scope() {
        // The hook holds `this` and changes real folders under `tmp`, so the scope is good only
        // while the fixture lives, and the folders must be put back before it is used for another
        // call.
        return core::Scope{.global = nullptr,
                           .commands = {},
                           .runtime = runtime,
                           .resolve = {},
                           .after_check = [this](const fs::path&) {
                               // A rename checks two paths, so the hook can run twice. Without the
                               // return, the second run would try to rename the link over the
                               // folder `moved`, and fs::rename would throw.
                               if (fs::is_symlink(granted / "sub"))
                                   return; // swapped for an earlier path of the same call
                               // The name has to be free before the link can be made. The moved
                               // folder keeps its file, so a test can still look at the content.
                               fs::rename(granted / "sub", granted / "moved");
                               fs::create_symlink(outside, granted / "sub");
                           }};
    }

    // Declared first because the two paths below are built from it; members are initialised in
    // this order.
    test_support::TempDir tmp{"vantle-fs-core"};
    fs::path granted = tmp.path / "granted";
    fs::path outside = tmp.path / "outside";
    shell::FileScope runtime;
};

TEST_F(SwappedLink, AWriteFailsAndTheTargetStaysAsItWas) {
    auto written = core::write_file(swapping_scope(), granted / "sub/file", "attacker", {});
    ASSERT_FALSE(written);
    // This is the system's text for ELOOP, which an open that must not follow links gives when it
    // meets one; there is no real loop of links here.
    EXPECT_EQ(written.error().message, "failed to open file " + (granted / "sub/file").string() +
                                           ": Too many levels of symbolic links");
    // Neither copy may change: not the one behind the link, nor the checked one, which now lies
    // under `moved`.
    EXPECT_EQ(read_file(outside / "file"), "outside content");
    EXPECT_EQ(read_file(granted / "moved/file"), "granted content");
}

TEST_F(SwappedLink, EveryCommandFailsWithoutTouchingTheTarget) {
    struct Case {
        // `run` tells whether the command succeeded, and for this table success is the failure.
        // For `exists` that means an error is wanted, not an answer of false.
        const char* name;
        std::function<bool(const core::Scope&)> run;
    };
    const fs::path file = granted / "sub/file";
    const Case cases[] = {
        {"read_file", [&](const core::Scope& s) { return core::read_file(s, file).has_value(); }},
        {"read_text_file", [&](const core::Scope& s) { return core::read_text_file(s, file).has_value(); }},
        {"stat", [&](const core::Scope& s) { return core::stat(s, file).has_value(); }},
        {"lstat", [&](const core::Scope& s) { return core::lstat(s, file).has_value(); }},
        {"exists", [&](const core::Scope& s) { return core::exists(s, file).has_value(); }},
        {"read_dir", [&](const core::Scope& s) { return core::read_dir(s, granted / "sub").has_value(); }},
        {"append",
         [&](const core::Scope& s) { return core::write_file(s, file, "x", {.append = true}).has_value(); }},
        {"mkdir",
         [&](const core::Scope& s) {
             // Followed through the link, this would make `outside/new`, which the loop below
             // looks for.
             return core::mkdir(s, granted / "sub/new", core::Recursive::no).has_value();
         }},
        {"mkdir recursive",
         [&](const core::Scope& s) {
             return core::mkdir(s, granted / "sub/new/deeper", core::Recursive::yes).has_value();
         }},
        {"remove",
         [&](const core::Scope& s) { return core::remove(s, file, core::Recursive::no).has_value(); }},
        {"rename",
         [&](const core::Scope& s) { return core::rename(s, file, granted / "renamed").has_value(); }},
        {"open", [&](const core::Scope& s) { return core::open(s, file, {}).has_value(); }},
        {"open for writing",
         [&](const core::Scope& s) {
             // Truncation would empty the file behind the link as part of the open itself, so the
             // content check below would notice even though nothing is written.
             return core::open(s, file, {.write = true, .truncate = true}).has_value();
         }},
        {"watch a file",
         [&](const core::Scope& s) {
             // The result is a temporary, so a watch that did start would be gone again at the end
             // of this statement.
             return core::Watch::start(
                        kept(s), {file}, {}, [](const core::WatchEvent&) {}, base::runtime::Runtime::global())
                 .has_value();
         }},
        {"watch a folder",
         [&](const core::Scope& s) {
             return core::Watch::start(
                        kept(s), {granted / "sub"}, {}, [](const core::WatchEvent&) {},
                        base::runtime::Runtime::global())
                 .has_value();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all takes away a link itself without going into the folder it points to. In the
        // first round `sub` is still the real folder from SetUp and is simply made again.
        fs::remove_all(granted / "sub"); // the link of the case before, not its target
        write_file(granted / "sub/file", "granted content");
        // A `moved` folder left from the case before is not empty, so the hook's rename onto it
        // would throw.
        fs::remove_all(granted / "moved");
        EXPECT_FALSE(c.run(swapping_scope()));
        EXPECT_EQ(read_file(outside / "file"), "outside content");
        EXPECT_FALSE(fs::exists(outside / "new"));
        EXPECT_FALSE(fs::exists(granted / "renamed"));
    }
}

TEST(FsCore, ChangeKinds) {
    // IN_ISDIR is a flag added to the event bit and must not change the answer. Both halves of a
    // move count as "rename", and messages about the queue or the file system rather than a file
    // fall under "other".
    const std::pair<uint32_t, std::string_view> cases[] = {
        {IN_CREATE, "create"},
        {IN_CREATE | IN_ISDIR, "create"},
        {IN_MODIFY, "modify"},
        {IN_CLOSE_WRITE, "modify"},
        {IN_ATTRIB, "modify"},
        {IN_DELETE, "remove"},
        {IN_DELETE_SELF, "remove"},
        {IN_MOVED_FROM, "rename"},
        {IN_MOVED_TO | IN_ISDIR, "rename"},
        {IN_MOVE_SELF, "rename"},
        {IN_Q_OVERFLOW, "other"},
        {IN_UNMOUNT, "other"},
    };
    for (const auto& [mask, kind] : cases)
        EXPECT_EQ(core::change_kind(mask), kind) << mask;
}

// A folder watched, then moved away with a link to another folder put in its place: the watch
// stays on the folder it watched and tells nothing of the other one, though that one is granted
// too.
TEST(FsCore, AWatchStaysOnTheFolderItWatched) {
    test_support::TempDir tmp{"vantle-fs-core"};
    // Held by a shared pointer because the watch keeps its scope beyond the call that starts it.
    auto runtime = std::make_shared<shell::FileScope>();
    const fs::path granted = tmp.path / "granted";
    const fs::path outside = granted / "outside";
    fs::create_directories(granted / "watched");
    fs::create_directories(outside);
    ASSERT_TRUE(runtime->allow_directory(granted, shell::Recursive::yes));

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<core::WatchEvent> events;
    // The callback may run on another thread, hence the mutex around `events`. The three objects
    // it refers to are declared before the watch, so they are destroyed after it.
    auto watch = core::Watch::start(
        core::KeptScope{.runtime = runtime}, {granted / "watched"}, {.recursive = true},
        [&](const core::WatchEvent& e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
            arrived.notify_all();
        },
        base::runtime::Runtime::global());
    ASSERT_TRUE(watch) << watch.error().message;
    fs::rename(granted / "watched", granted / "moved");
    fs::create_symlink(outside, granted / "watched");
    // Written before mine.txt, so a watch that heard both folders would have had this change to
    // tell first.
    write_file(outside / "secret.txt", "s");
    write_file(granted / "moved/mine.txt", "m");
    std::unique_lock lock(mutex);
    // The file was written under `moved`, yet the path is expected under `watched`, the name the
    // watch was started with. wait_for releases the mutex while it waits, so that the callback can
    // add events.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] {
        for (const auto& e : events)
            for (const auto& p : e.paths)
                if (p == (granted / "watched/mine.txt").string())
                    return true;
        return false;
    }));
    for (const auto& e : events)
        for (const auto& p : e.paths)
            EXPECT_EQ(p.find("secret"), std::string::npos) << e.kind << " " << p;
    // A callback still running needs this mutex to finish, so it is released before stop is
    // called.
    lock.unlock();
    (*watch)->stop();
    // Read without the mutex: this relies on stop letting no callback run after it returns. The
    // later write and the second stop, which must be harmless, check just that.
    const size_t told = events.size();
    write_file(granted / "moved/late.txt", "l");
    (*watch)->stop();
    EXPECT_EQ(events.size(), told);
}

TEST(FsCore, AFifoIsOpenedWithoutWaiting) {
    test_support::TempDir tmp{"vantle-fs-core"};
    shell::FileScope runtime;
    ASSERT_TRUE(runtime.allow_directory(tmp.path, shell::Recursive::yes));
    ASSERT_EQ(::mkfifo((tmp.path / "pipe").c_str(), 0600), 0);
    const core::Scope scope{.runtime = runtime};
    // Opening a pipe for writing only, with no reader, would block; a non-blocking open fails at
    // once with ENXIO instead. Opening it for reading succeeds without a writer.
    auto writing = core::open(scope, tmp.path / "pipe", {.read = false, .write = true});
    ASSERT_FALSE(writing);
    EXPECT_EQ(writing.error().sys_errno, ENXIO) << writing.error().message;
    auto reading = core::open(scope, tmp.path / "pipe", {});
    ASSERT_TRUE(reading) << reading.error().message;
}

TEST(FsCore, InvalidUtf8BecomesTheReplacementCharacter) {
    test_support::TempDir tmp{"vantle-fs-core"};
    shell::FileScope runtime;
    ASSERT_TRUE(runtime.allow_directory(tmp.path, shell::Recursive::yes));
    // 0xFF can't occur in UTF-8, and E2 82 is a three-byte character cut short at the end. The
    // literal is split because "\xffb" would be read as one longer escape.
    write_file(tmp.path / "t.txt", std::string("a\xff"
                                               "b\xe2\x82",
                                               5));
    const core::Scope scope{.runtime = runtime};
    auto text = core::read_text_file(scope, tmp.path / "t.txt");
    ASSERT_TRUE(text) << text.error().message;
    // EF BF BD is U+FFFD. The two bytes of the cut character become one replacement, not two.
    EXPECT_EQ(*text, "a\xEF\xBF\xBD"
                     "b\xEF\xBF\xBD");
}

TEST(FsCore, APipeInAGrantedFolderIsNeitherReadNorWaitedFor) {
    test_support::TempDir tmp{"vantle-fs-core"};
    shell::FileScope runtime;
    ASSERT_TRUE(runtime.allow_directory(tmp.path, shell::Recursive::yes));
    ASSERT_EQ(::mkfifo((tmp.path / "pipe").c_str(), 0600), 0);
    const core::Scope scope{.runtime = runtime};
    auto read = core::read_file(scope, tmp.path / "pipe");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "failed to read file " + (tmp.path / "pipe").string() + ": not a regular file");
    // Nobody reads the pipe, so the open for writing fails before a byte is written; a blocking
    // open would hang the test here.
    auto written = core::write_file(scope, tmp.path / "pipe", "x", {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().sys_errno, ENXIO) << written.error().message;
}

TEST(FsCore, ARepositoryMovedInAfterTheTreeCheckStopsTheRemovalAndKeepsItsGitFolder) {
    test_support::TempDir tmp{"vantle-fs-core"};
    shell::FileScope runtime;
    const fs::path granted = tmp.path / "granted";
    ASSERT_TRUE(runtime.allow_directory(granted, shell::Recursive::yes));
    // Spreads 50 files over d0 to d4, ten in each; f7, for example, goes to d2, the folder the
    // repository is moved into.
    for (int i = 0; i < 50; ++i)
        write_file(granted / "tree" / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i)), "x");
    write_file(granted / "repo/.git/HEAD", "ref: refs/heads/main\n");
    write_file(granted / "repo/README", "readme");
    // Between the check of the whole tree, which the tree passes, and its removal, a repository
    // is moved into it, as a call running at the same time could.
    const core::Scope scope{.runtime = runtime, .after_tree_check = [&] {
                                fs::rename(granted / "repo", granted / "tree/d2/repo");
                            }};
    auto removed = core::remove(scope, granted / "tree", core::Recursive::yes);
    ASSERT_FALSE(removed);
    // The path in the message is the new place inside the tree, so the refusal came from a check
    // made during the removal and not from the one before it.
    EXPECT_EQ(removed.error().message, "forbidden path: " + (granted / "tree/d2/repo/.git").string());
    EXPECT_EQ(read_file(granted / "tree/d2/repo/.git/HEAD"), "ref: refs/heads/main\n");
}

TEST(FsCore, ANameDeniedByTheListsThatAppearsAfterTheTreeCheckStopsTheRemoval) {
    test_support::TempDir tmp{"vantle-fs-core"};
    shell::FileScope runtime;
    const fs::path granted = tmp.path / "granted";
    ASSERT_TRUE(runtime.allow_directory(granted, shell::Recursive::yes));
    write_file(granted / "tree/a/f", "x");
    write_file(granted / "id_rsa", "secret");
    // `**` matches at any depth, so the pattern covers the key both where it starts and where the
    // hook moves it.
    const std::string deny = (granted / "**/id_rsa").string();
    // The scope takes the address of these lists, so they have to outlive it. The allow list is
    // empty: access comes from the run-time grant alone, and the deny entry wins over it.
    const shell::ScopeLists lists{.allow = {}, .deny = {{"path", deny}}};
    const core::Scope scope{.global = &lists, .runtime = runtime, .after_tree_check = [&] {
                                fs::rename(granted / "id_rsa", granted / "tree/a/id_rsa");
                            }};
    auto removed = core::remove(scope, granted / "tree", core::Recursive::yes);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "forbidden path: " + (granted / "tree/a/id_rsa").string());
    EXPECT_EQ(read_file(granted / "tree/a/id_rsa"), "secret");
}

} // namespace
