/*
 * Runs a folder watcher on real folders and checks which paths it reports. The callback puts
 * events into a Recorder, where the test thread looks for a path under the mutex or sleeps on the
 * condition variable until it comes. The watch must be set before the files are changed, and waits
 * are bounded so that a lost event fails a test instead of hanging it.
 */
#include "base/folder_watcher.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<base::FolderEvent> events;

    void operator()(const base::FolderEvent& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
        changed.notify_all();
    }
    // Waits (bounded) until an event for `path` arrives.
    bool wait_for(const std::string& path, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        // The search covers all events recorded so far, so one that arrived before the wait began
        // still counts. On a timeout the result is false.
        return changed.wait_for(lock, timeout, [&] {
            for (const auto& e : events)
                if (e.path == path)
                    return true;
            return false;
        });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

} // namespace

using test_support::TempDir;

TEST(FolderWatcher, ReportsChangesInFoldersCreatedLater) {
    TempDir dir;
    // The callback holds a share of the Recorder, so it stays alive for as long as the callback
    // does.
    auto recorder = std::make_shared<Recorder>();
    auto watcher = base::FolderWatcher::create([recorder](const base::FolderEvent& e) { (*recorder)(e); });
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch(dir.path.string(), base::Recursive::Yes));

    std::ofstream(dir.path / "a") << "1";
    EXPECT_TRUE(recorder->wait_for((dir.path / "a").string()));

    fs::create_directories(dir.path / "new" / "deeper");
    EXPECT_TRUE(recorder->wait_for((dir.path / "new").string()));
    // The new folders are watched once the watcher has seen them: a write deep inside is
    // then reported (retried briefly, since adding the watch races with this thread).
    bool seen = false;
    for (int i = 0; i < 50 && !seen; ++i) {
        // A fresh name each round ties a hit to this very write. Fifty rounds of 100 ms bound the
        // attempts at about five seconds.
        auto file = dir.path / "new" / "deeper" / ("f" + std::to_string(i));
        std::ofstream(file) << "x";
        seen = recorder->wait_for(file.string(), 100ms);
    }
    EXPECT_TRUE(seen);

    fs::rename(dir.path / "a", dir.path / "b");
    EXPECT_TRUE(recorder->wait_for((dir.path / "b").string()));
}

TEST(FolderWatcher, NonRecursiveAndUnwatch) {
    TempDir dir;
    fs::create_directory(dir.path / "sub");
    auto recorder = std::make_shared<Recorder>();
    auto watcher = base::FolderWatcher::create([recorder](const base::FolderEvent& e) { (*recorder)(e); });
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch(dir.path.string(), base::Recursive::No));
    std::ofstream(dir.path / "sub" / "inside") << "x"; // below: not reported
    std::ofstream(dir.path / "top") << "x";
    // The write inside "sub" came before this one, so its event, if there were one, should be
    // close by when "top" arrives. The further 200 ms allow for a late one.
    EXPECT_TRUE(recorder->wait_for((dir.path / "top").string()));
    EXPECT_FALSE(recorder->wait_for((dir.path / "sub" / "inside").string(), 200ms));

    (*watcher)->unwatch(dir.path.string());
    size_t before = recorder->count();
    std::ofstream(dir.path / "after") << "x";
    std::this_thread::sleep_for(200ms);
    // Comparing the count catches an event for any path, not just for "after".
    EXPECT_EQ(recorder->count(), before);
}

TEST(FolderWatcher, MissingFolderFails) {
    auto watcher = base::FolderWatcher::create([](const base::FolderEvent&) {});
    ASSERT_TRUE(watcher);
    EXPECT_FALSE((*watcher)->watch("/nonexistent/vantle/folder", base::Recursive::Yes));
}
