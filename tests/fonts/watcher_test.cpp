// The font-folder watcher: the quiet period folding bursts, the font folders and their watch
// targets, and the watches following folders that come and go.
#include "fonts/catalog.hpp"
#include "fonts/watcher.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace vantle::fonts;
using namespace std::chrono_literals;

namespace {

base::environment::Lookup table(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
}

// Runs the loop with a short quiet period and counts its bursts.
struct Loop {
    std::optional<base::runtime::mpsc::Sender<FontNotice>> sender;
    std::atomic<int> bursts = 0;
    std::thread thread;

    explicit Loop(std::chrono::milliseconds quiet, std::function<void()> during = {}) {
        auto [tx, rx] = base::runtime::mpsc::channel<FontNotice>();
        sender.emplace(std::move(tx));
        thread = std::thread([this, quiet, during, rx = std::move(rx)]() mutable {
            watch_font_folders(std::move(rx), nullptr, {.quiet = quiet, .after_burst = [this, during] {
                                                            ++bursts;
                                                            if (during)
                                                                during();
                                                        }});
        });
    }
    ~Loop() {
        sender.reset(); // the loop's channel closes once its last sender goes
        thread.join();
    }
    void notice() { (void)sender->send({}); }
};

void wait_for(const std::atomic<int>& value, int wanted) {
    for (int i = 0; i < 300 && value < wanted; ++i) // watchdog, 30 s
        std::this_thread::sleep_for(100ms);
}

} // namespace

TEST(FontWatchLoop, ABurstIsOneCycleAfterItSettles) {
    Loop loop(300ms);
    for (int i = 0; i < 10; ++i) {
        loop.notice();
        std::this_thread::sleep_for(30ms);
    }
    wait_for(loop.bursts, 1);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(loop.bursts, 1);
}

TEST(FontWatchLoop, NoticesCloserThanTheQuietPeriodHoldTheCycleBack) {
    Loop loop(400ms);
    for (int i = 0; i < 10; ++i) {
        loop.notice();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(loop.bursts, 0) << "a cycle during the burst";
    }
    wait_for(loop.bursts, 1);
    EXPECT_EQ(loop.bursts, 1);
}

TEST(FontWatchLoop, ANoticeDuringTheWorkGivesASecondCycle) {
    std::atomic<bool> sent_once = false;
    Loop* self = nullptr;
    Loop loop(200ms, [&] {
        if (!sent_once.exchange(true))
            self->notice();
    });
    self = &loop;
    loop.notice();
    wait_for(loop.bursts, 2);
    EXPECT_EQ(loop.bursts, 2);
}

TEST(FontFolders, FromTheEnvironment) {
    using V = std::vector<std::string>;
    const V system{"/usr/share/fonts", "/usr/local/share/fonts"};
    auto with = [&](V more) {
        V all = system;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    EXPECT_EQ(font_folders(table({{"HOME", "/h"}})), with({"/h/.local/share/fonts", "/h/.fonts"}));
    EXPECT_EQ(font_folders(table({{"HOME", "/h/"}, {"XDG_DATA_HOME", "/d"}})),
              with({"/d/fonts", "/h/.fonts"}));
    EXPECT_EQ(font_folders(table({{"XDG_DATA_HOME", ""}})), with({"fonts"}));
    EXPECT_EQ(font_folders(table({})), system);
    EXPECT_TRUE(path_starts_with("/h/fonts//a/./b", "/h/fonts/"));
    EXPECT_FALSE(path_starts_with("/h/fonts2/a", "/h/fonts"));
}

TEST(FontFolders, WatchTargets) {
    test_support::TempDir dir("vantle-font-watch");
    const fs::path home = dir.path;
    fs::create_directories(home / ".local/share");
    const std::string local_fonts = (home / ".local/share/fonts").string();
    const std::string dot_fonts = (home / ".fonts").string();

    EXPECT_EQ(watch_targets({local_fonts, dot_fonts}),
              (std::vector<WatchTarget>{{(home / ".local/share").string(), false}, {home.string(), false}}));
    fs::create_directories(local_fonts);
    EXPECT_EQ(watch_targets({local_fonts}), (std::vector<WatchTarget>{{local_fonts, true}}));
    fs::remove_all(home / ".local");
    // Both user folders missing: the home folder once.
    EXPECT_EQ(watch_targets({local_fonts, dot_fonts}), (std::vector<WatchTarget>{{home.string(), false}}));
    // A link to a folder is watched whole; a file makes its parent the target.
    fs::create_directories(home / "real");
    fs::create_symlink(home / "real", dot_fonts);
    std::ofstream(home / "file") << "x";
    EXPECT_EQ(watch_targets({dot_fonts, (home / "file").string()}),
              (std::vector<WatchTarget>{{dot_fonts, true}, {home.string(), false}}));
    // An entry wanted both ways is watched recursively.
    EXPECT_EQ(watch_targets({(home / "missing").string(), home.string()}),
              (std::vector<WatchTarget>{{home.string(), true}}));
}

TEST(FontFolders, WatchesFollowFoldersThatComeAndGo) {
    test_support::TempDir dir("vantle-font-watch");
    const fs::path home = dir.path;
    const std::string fonts = (home / "fonts").string();
    std::atomic<int> notices = 0;
    auto watch = FontWatch::create([&] { return std::vector<std::string>{fonts}; }, [&] { ++notices; });
    ASSERT_TRUE(watch);
    watch->rescan();
    EXPECT_EQ(watch->watched(), std::vector<std::string>{home.string()});

    // A file beside the missing font folder is no notice; the font folder itself is.
    std::ofstream(home / "beside") << "x";
    fs::create_directories(home / "fonts2");
    fs::create_directories(fonts);
    wait_for(notices, 1);
    EXPECT_GE(notices, 1);
    watch->rescan();
    EXPECT_EQ(watch->watched(), std::vector<std::string>{fonts});

    // Removed and made again before any rescan: the kernel dropped the watch, so it is renewed.
    fs::remove_all(fonts);
    fs::create_directories(fonts);
    std::this_thread::sleep_for(200ms);
    watch->rescan();
    int before = notices;
    std::ofstream(fs::path(fonts) / "new.ttf") << "font";
    wait_for(notices, before + 1);
    EXPECT_GT(notices, before);
}

// The area's watcher: started once, a new font folder gives one "fonts:changed", and its end
// ends the watch and the loop's thread with it.
TEST(FontWatcher, StartsOnceAndItsEndEndsTheLoop) {
    test_support::TempDir dir("vantle-font-watcher");
    const fs::path data = dir.path / "data";
    fs::create_directories(data);
    std::mutex mutex;
    std::vector<std::string> events;
    auto emit = [&](const std::string& name) {
        std::lock_guard lock(mutex);
        events.push_back(name);
    };
    auto count = [&] {
        std::lock_guard lock(mutex);
        return events.size();
    };
    {
        FontWatcher watcher(std::make_shared<Catalog>());
        const auto lookup = table({{"XDG_DATA_HOME", data.string()}});
        ASSERT_TRUE(watcher.start(emit, lookup));
        ASSERT_TRUE(watcher.start(emit, lookup)) << "a second start does nothing";
        fs::create_directories(data / "fonts");
        for (int i = 0; i < 300 && count() == 0; ++i) // watchdog, 30 s
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(1500ms); // a second loop would have emitted by now
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, std::vector<std::string>{"fonts:changed"});
    }
    // The loop's thread has been joined: nothing comes after the end.
    fs::create_directories(data / "fonts" / "more");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(count(), 1u);
}
