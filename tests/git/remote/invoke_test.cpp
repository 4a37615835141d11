// The remote commands through the command harness, against a local bare repository as origin
// and the real git program.

#include "base/process.hpp"
#include "files/invoke_home.hpp"
#include "sandbox.hpp"
#include "support/live_harness.hpp"
#include "support/stopping_thread.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

using namespace git_remote_test;
using git_test::Json;
using namespace std::chrono_literals;

namespace {

class Invoke : public ::testing::Test, protected RemoteRepos {
  protected:
    // Runs vantle-invoke with the work folder granted; one answer line per call.
    std::vector<Json> invoke(const std::vector<Json>& calls) {
        auto lines = invoke_home.run(calls, {"--grant-recursive", work});
        lines.resize(calls.size());
        return lines;
    }
    Json call(const std::string& name, Json args = Json::object()) {
        args["dir"] = dir;
        return Json{{"cmd", name}, {"args", args}};
    }

    grants_test::InvokeHome invoke_home;
};

// Processes whose command line mentions `needle`, zombies excluded.
std::vector<pid_t> live_processes_mentioning(const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = read_file(entry.path() / "cmdline");
        if (cmdline.find(needle) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

std::string children_of(pid_t pid) {
    std::string all;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        all += read_file(task.path() / "children");
    return all;
}

} // namespace

TEST_F(Invoke, FetchPullAndPushAgainstALocalOrigin) {
    commits_on_origin(2);
    commit(work, "mine");
    auto fetched = invoke({call("git_remote_state"), call("git_fetch")});
    EXPECT_EQ(fetched[0]["ok"]["behind"], 0);
    EXPECT_EQ(fetched[1], (Json{{"ok",
                                 {{"url", origin},
                                  {"branch", "main"},
                                  {"upstream", "origin/main"},
                                  {"ahead", 1},
                                  {"behind", 2},
                                  {"git", true}}}}));

    // Both sides moved: the exact sentence, naming the upstream.
    EXPECT_EQ(
        invoke({call("git_pull")})[0],
        (Json{{"error", "This branch and origin/main both have new commits. Merge them in a terminal, then "
                        "sync again."}}));

    // Behind only: fast-forwarded.
    sandbox.git(work, {"reset", "-q", "--hard", "origin/main"});
    commits_on_origin(1);
    auto pulled = invoke({call("git_pull")});
    EXPECT_EQ(pulled[0]["ok"]["behind"], 0);
    EXPECT_EQ(pulled[0]["ok"]["ahead"], 0);
    EXPECT_EQ(sandbox.git(work, {"rev-parse", "HEAD"}), sandbox.git(origin, {"rev-parse", "main"}));

    // A new branch gets its upstream; an agents/ branch is pushed without one; a branch
    // outside the rules is refused and nothing reaches origin.
    sandbox.git(work, {"checkout", "-q", "-b", "feature"});
    commit(work, "feature");
    sandbox.git(work, {"branch", "agents/run-1"});
    sandbox.git(work, {"branch", "other-work"});
    auto pushed = invoke({call("git_push"), call("git_push", {{"branch", "agents/run-1"}}),
                          call("git_push", {{"branch", "other-work"}})});
    EXPECT_EQ(pushed[0]["ok"]["upstream"], "origin/feature");
    EXPECT_EQ(pushed[1]["ok"]["branch"], "feature");
    EXPECT_EQ(sandbox.git(origin, {"rev-parse", "agents/run-1"}),
              sandbox.git(work, {"rev-parse", "agents/run-1"}));
    EXPECT_EQ(git_test::git_run(work, {"config", "branch.agents/run-1.merge"}).exit_code, 1);
    EXPECT_EQ(pushed[2], (Json{{"error", "Vantle doesn't push the branch other-work."}}));
    EXPECT_NE(git_test::git_run(origin, {"rev-parse", "--verify", "refs/heads/other-work"}).exit_code, 0);
}

// A remote that never answers: git and its remote helper are killed at the time limit, git is
// reaped by the harness and nothing of the run is left.
TEST_F(Invoke, ARemoteThatHangsIsKilledAtTheTimeLimit) {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    httplib::Server server;
    server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, 60s, [&] { return done; });
        response.status = 500;
    });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Whatever assertion ends the test, the server is released and its thread joined, so a
    // failure is reported as such and never ends the test program.
    test_support::StoppingThread serving([&] { server.listen_after_bind(); },
                                         [&] {
                                             {
                                                 std::lock_guard lock(mutex);
                                                 done = true;
                                             }
                                             released.notify_all();
                                             server.stop();
                                         });
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hangs.git";
    sandbox.git(work, {"remote", "set-url", "origin", url});

    test_support::LiveHarness harness(git_test::GitHome::home(),
                                      {.program = test_support::bin("git_remote_slow_invoke"),
                                       .args = {"--grant-recursive", work},
                                       .env = {{"GIT_TIME_LIMIT_MS", "1500"}},
                                       .pass_over_font_events = true});
    // The answer line as written.
    auto answer = harness.call_line(call("git_fetch"));
    EXPECT_EQ(answer.text + "\n", "{\"error\":\"The remote took too long to answer.\"}\n");
    // While the harness still runs: no child of it is left, not even a zombie, and no process
    // of the run (git, git-remote-http) is alive anywhere.
    EXPECT_EQ(children_of(harness.child().pid()), "");
    std::vector<pid_t> left;
    for (int i = 0; i < 100; ++i) {
        left = live_processes_mentioning(url);
        if (left.empty())
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(left.empty());

    harness.close_input();
    auto status = harness.child().wait_for(30s);
    EXPECT_TRUE(status && *status && (*status)->success());
}
