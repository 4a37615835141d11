// Watching through the real command harness: an outside change is announced once, the
// program's own write is not, and git_status agrees with the git program.

#include "base/crypto.hpp"
#include "base/process.hpp"
#include "git/support/repo_fixture.hpp"

#include <gtest/gtest.h>
#include <poll.h>

using namespace git_test;
using namespace std::chrono_literals;

namespace {

// vantle-invoke kept running, so that events can arrive between calls.
class LiveHarness {
  public:
    LiveHarness(const std::string& grant, const std::string& data_home) {
        base::process::SpawnOptions options;
        options.program = test_support::bin("vantle-invoke");
        options.argv = {options.program, "--grant-recursive", grant};
        options.environment = {{"XDG_DATA_HOME", data_home}};
        options.stdin_mode = base::process::Stdio::Pipe;
        options.stdout_mode = base::process::Stdio::Pipe;
        auto child = base::process::spawn(options);
        if (!child)
            throw std::runtime_error(child.error().message);
        m_child.emplace(std::move(*child));
    }
    ~LiveHarness() {
        if (m_child) {
            m_child->stdin_pipe().reset();
            (void)m_child->wait_for(30s);
        }
    }

    void send(const Json& line) {
        std::string text = line.dump() + "\n";
        ASSERT_EQ(::write(m_child->stdin_pipe().get(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }

    // The next output line, or nullopt when none comes within `timeout`. The font watcher's
    // "fonts:changed" (the harness making its data folder can raise one) is not ours to see.
    std::optional<Json> next(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                Json line = Json::parse(m_buffer.substr(0, end), nullptr, false);
                m_buffer.erase(0, end + 1);
                if (line.value("event", "") == "fonts:changed")
                    continue;
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return std::nullopt;
            pollfd p{m_child->stdout_pipe().get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
            auto eof = base::process::read_available(m_child->stdout_pipe().get(), m_buffer);
            if (!eof || *eof)
                return std::nullopt;
        }
    }

  private:
    std::optional<base::process::Child> m_child;
    std::string m_buffer;
};

} // namespace

TEST(GitWatchInvoke, OutsideChangeAnnouncedOnceOwnWriteSilentStatusLikeGit) {
    TempDir tmp;
    std::string repo = tmp / "repo", dir = repo + "/a.vantle";
    init_repo(repo);
    write_file(dir + "/page.json", "{}");
    commit_all(repo);
    LiveHarness harness(repo, tmp / "data");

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
