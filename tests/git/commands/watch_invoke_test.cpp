// Watching through the real command harness: an outside change is announced once, the
// program's own write is not, and git_status agrees with the git program.

#include "base/crypto.hpp"
#include "git/support/repo_fixture.hpp"
#include "support/live_harness.hpp"

#include <gtest/gtest.h>

using namespace git_test;
using namespace std::chrono_literals;

TEST(GitWatchInvoke, OutsideChangeAnnouncedOnceOwnWriteSilentStatusLikeGit) {
    TempDir tmp;
    std::string repo = tmp / "repo", dir = repo + "/a.vantle";
    init_repo(repo);
    write_file(dir + "/page.json", "{}");
    commit_all(repo);
    // vantle-invoke kept running, so that events can arrive between calls.
    test_support::LiveHarness harness(tmp.path(),
                                      {.args = {"--grant-recursive", repo}, .pass_over_font_events = true});

    harness.send({{"cmd", "git_watch"}, {"args", {{"dir", dir}}}});
    auto watched = harness.next(30s);
    ASSERT_TRUE(watched);
    EXPECT_EQ(*watched, (Json{{"ok", nullptr}}));

    write_file(dir + "/n", "x\n"); // as `echo x > a.vantle/n` would
    auto event = harness.next(10s);
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (Json{{"event", "git://folder-changed"}, {"payload", {{"dir", dir}}}}));
    EXPECT_FALSE(harness.next(1500ms)) << "a second event";

    Json files = Json::array({{{"path", "n"}, {"base64", base::crypto::base64_encode("x\n")}},
                              {{"path", "page.json"}, {"text", "{\"changed\":true}"}}});
    harness.send({{"cmd", "git_write_folder"}, {"args", {{"dir", dir}, {"files", files}}}});
    auto written = harness.next(30s);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->contains("ok")) << written->dump();
    EXPECT_FALSE(harness.next(1500ms)) << "the program's own write was announced";

    harness.send({{"cmd", "git_status"}, {"args", {{"dir", dir}}}});
    auto status = harness.next(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (Json{{"ok", {{"clean", false}, {"changed", {"n", "page.json"}}}}}));
    EXPECT_EQ(git(repo, {"status", "--porcelain", "--ignored", "-uall", "--", "a.vantle"}),
              " M a.vantle/page.json\n?? a.vantle/n");
}
