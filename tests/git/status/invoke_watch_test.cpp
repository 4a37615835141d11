// Watching through the real command harness: an outside change is announced once, the
// program's own write is not, and git_status agrees with the git program.

#include "base/crypto.hpp"
#include "git/support/repo_fixture.hpp"
#include "support/live_harness.hpp"

#include <gtest/gtest.h>

using namespace git_test;
using namespace std::chrono_literals;

namespace {

// vantle-invoke kept running, so that events can arrive between calls. The font watcher's
// "fonts:changed" (the harness making its data folder can raise one) is not ours to see.
class LiveHarness {
  public:
    LiveHarness(const std::string& grant, const fs::path& home)
        : m_harness(home.string(), {}, {"--grant-recursive", grant}) {}

    void send(const Json& line) { m_harness.send(line); }

    std::optional<Json> next(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto line = m_harness.next(std::max(left, 0ms));
            if (!line || line->value("event", "") != "fonts:changed")
                return line;
        }
    }

  private:
    test_support::LiveHarness m_harness;
};

} // namespace

TEST(GitWatchInvoke, OutsideChangeAnnouncedOnceOwnWriteSilentStatusLikeGit) {
    TempDir tmp;
    std::string repo = tmp / "repo", dir = repo + "/a.vantle";
    init_repo(repo);
    write_file(dir + "/page.json", "{}");
    commit_all(repo);
    LiveHarness harness(repo, tmp.path());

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
