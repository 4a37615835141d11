/*
 * Checks which changes to a watched folder make git_watch send an event and which leave it silent.
 * The tests change a committed folder on disk, sleep until the watcher has had time to act, then
 * count the recorded events and clear them, so a count covers only what happened since the last
 * one.
 */
#include "git/support/repo_fixture.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace git_test;
using namespace std::chrono_literals;

namespace {

// Long enough for the quiet time and a pass on a loaded machine.
constexpr auto SETTLE = 1500ms;

// Members are built in order: repo needs tmp, and dir needs repo. The destructor's body runs
// before they are destroyed, so the unwatch call still has its driver.
struct Watched {
    TempDir tmp;
    std::string repo = tmp / "repo";
    std::string dir = repo + "/a.vantle";
    GitDriver driver;

    Watched() {
        init_repo(repo);
        write_file(dir + "/page.json", "1");
        commit_all(repo);
        driver.grant_tree(repo);
    }
    ~Watched() { driver.call("git_unwatch", Json{{"dir", dir}}); }

    void watch(const std::string& as_passed) {
        auto reply = driver.call("git_watch", Json{{"dir", as_passed}});
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(reply.body, "null") << reply.error;
    }
    size_t changes_after_settling() {
        std::this_thread::sleep_for(SETTLE);
        auto events = driver.events().events();
        driver.events().clear();
        return events.size();
    }
};

} // namespace

TEST(GitWatch, OutsideChangesGiveOneEventNamingTheFolderAsPassed) {
    Watched w;
    w.watch(w.dir + "/");
    // A burst: many writes with short gaps make one pass.
    for (int i = 0; i < 5; ++i) {
        write_file(w.dir + "/n" + std::to_string(i), "x");
        std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(SETTLE);
    auto events = w.driver.events().events();
    w.driver.events().clear();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "git://folder-changed");
    EXPECT_EQ(events[0].second.dump(), "{\"dir\":\"" + w.dir + "/\"}");

    // The steps share one folder and build on each other: n0 from the burst becomes m0, which the
    // next step deletes, and page.json must hold "1" until the last step writes "3".
    struct Step {
        const char* what;
        std::function<void()> act;
        size_t events;
    } steps[] = {
        {"touch with the same content", [&] { write_file(w.dir + "/page.json", "1"); }, 0},
        {"change and change back",
         [&] {
             // Written back to back, so the content has returned to its earlier state by the time
             // the folder is quiet.
             write_file(w.dir + "/page.json", "2");
             write_file(w.dir + "/page.json", "1");
         },
         0},
        {"hidden and temporary files",
         [&] {
             write_file(w.dir + "/.hidden", "x");
             write_file(w.dir + "/p.json.saving", "x");
         },
         0},
        {"rename", [&] { fs::rename(w.dir + "/n0", w.dir + "/m0"); }, 1},
        {"delete", [&] { fs::remove(w.dir + "/m0"); }, 1},
        {"new folder with a file", [&] { write_file(w.dir + "/sub/deep/f.json", "x"); }, 1},
        {"content change", [&] { write_file(w.dir + "/page.json", "3"); }, 1},
    };
    for (auto& step : steps) {
        step.act();
        EXPECT_EQ(w.changes_after_settling(), step.events) << step.what;
    }
}

TEST(GitWatch, WatchTwiceUnwatchAndRemovedFolder) {
    Watched w;
    w.watch(w.dir);
    w.watch(w.dir);
    write_file(w.dir + "/x", "1");
    EXPECT_EQ(w.changes_after_settling(), 1u); // one watcher, one thread

    // One unwatch is enough after two watch calls; they are not counted.
    ASSERT_EQ(w.driver.call("git_unwatch", Json{{"dir", w.dir}}).body, "null");
    write_file(w.dir + "/y", "1");
    EXPECT_EQ(w.changes_after_settling(), 0u);

    w.watch(w.dir);
    // Several files vanish at once, yet one event is expected.
    fs::remove_all(w.dir);
    EXPECT_EQ(w.changes_after_settling(), 1u);
    // With the watched folder gone, changes elsewhere in the repository must stay silent.
    fs::create_directories(w.repo + "/other");
    write_file(w.repo + "/other/z", "1");
    EXPECT_EQ(w.changes_after_settling(), 0u);
}

TEST(GitWatch, UnwatchNeverWatchedAndWindowRule) {
    Watched w;
    // Without a watch the answer is still null, so the destructor may repeat the call.
    EXPECT_EQ(w.driver.call("git_unwatch", Json{{"dir", w.dir}}).body, "null");
    EXPECT_EQ(w.driver.call("git_watch", Json{{"dir", w.dir}}, "permission").error,
              "Only the editor reaches git folders.");
    // The path lies inside the granted tree, but unlike git_status, watching needs an existing
    // folder.
    EXPECT_EQ(w.driver.call("git_watch", Json{{"dir", w.repo + "/missing.vantle"}}).ok, false);
}
