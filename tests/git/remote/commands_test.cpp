// git_remote_state, git_fetch, git_pull and git_push through the real dispatcher, against
// local bare repositories as origin and the real git program.

#include "base/text.hpp"
#include "git/remote/runner.hpp"
#include "git/remote/state.hpp"
#include "git/remote/sync.hpp"
#include "sandbox.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace git_remote_test;
using namespace vantle::git::remote;
using git_test::Json;
using namespace std::chrono_literals;

namespace {

const std::string diverged =
    "This branch and origin/main both have new commits. Merge them in a terminal, then sync again.";
const std::string no_origin = "The repository has no remote called origin.";

class Remote : public ::testing::Test, protected RemoteRepos {
  protected:
    void SetUp() override {
        m_saved = runner().settings();
        driver.grant_tree(work);
    }
    void TearDown() override { set_runner_settings_for_testing(m_saved); }

    // The settings of the driver's git area, which its remote commands run git with.
    GitRunner& runner() { return driver.state().get<GitRunner>(); }
    void set_runner_settings_for_testing(RunnerSettings settings) {
        runner().set_settings_for_testing(std::move(settings));
    }

    git_test::Reply call(const std::string& name, Json args = Json::object()) {
        if (!args.contains("dir"))
            args["dir"] = dir;
        return driver.call(name, args);
    }
    Json state(const std::string& name, Json args = Json::object()) {
        auto reply = call(name, std::move(args));
        EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
        return reply.value;
    }

    // A git that waits for a file before it runs the real git, so a test can look at what
    // happens while git runs.
    void gated_git(const std::string& before = {}) {
        fs::path wrapper = sandbox.root() / "gated-git";
        write_script(wrapper, before + "i=0; while [ ! -e \"$HOME/go\" ] && [ $i -lt 400 ]; do sleep 0.05; "
                                       "i=$((i+1)); done\nexec /usr/bin/git \"$@\"\n");
        set_runner_settings_for_testing({.candidates = {wrapper.string()}});
    }

    git_test::GitDriver driver;
    RunnerSettings m_saved;
};

} // namespace

TEST(RemoteUrl, UserInformationIsRemoved) {
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://user:token@example.com/org/repo.git", "https://example.com/org/repo.git"},
        {"ssh://git@example.com/org/repo.git", "ssh://example.com/org/repo.git"},
        {"git@example.com:org/repo.git", "git@example.com:org/repo.git"},
        {"https://example.com/org/repo.git", "https://example.com/org/repo.git"},
        {"https://example.com/org/repo@v2.git", "https://example.com/org/repo@v2.git"},
        {"https://user:p@ss@example.com/x", "https://example.com/x"},
        {"https://example.com?q=a@b", "https://example.com?q=a@b"},
        {"https://example.com#a@b", "https://example.com#a@b"},
        {"https://token@example.com", "https://example.com"},
        {"file:///srv/repo@1.git", "file:///srv/repo@1.git"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_user_info(c.url), c.shown) << c.url;
}

TEST_F(Remote, StateInItsKeyOrder) {
    auto reply = call("git_remote_state");
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(
        reply.body,
        "{\"url\":\"" + origin +
            "\",\"branch\":\"main\",\"upstream\":\"origin/main\",\"ahead\":0,\"behind\":0,\"git\":true}");
}

TEST_F(Remote, StatesOfUnusualRepositories) {
    // Ahead 2 and behind 3, made with real git.
    commits_on_origin(3);
    sandbox.git(work, {"fetch", "-q", "origin"});
    commit(work, "mine1");
    commit(work, "mine2");
    Json counted = state("git_remote_state");
    EXPECT_EQ(counted["ahead"], 2);
    EXPECT_EQ(counted["behind"], 3);

    // The upstream's tracking ref deleted.
    sandbox.git(work, {"update-ref", "-d", "refs/remotes/origin/main"});
    Json deleted = state("git_remote_state");
    EXPECT_EQ(deleted["upstream"], nullptr);
    EXPECT_EQ(deleted["ahead"], 0);
    EXPECT_EQ(deleted["behind"], 0);

    // A branch without upstream.
    sandbox.git(work, {"checkout", "-q", "-b", "feature"});
    Json no_upstream = state("git_remote_state");
    EXPECT_EQ(no_upstream["branch"], "feature");
    EXPECT_EQ(no_upstream["upstream"], nullptr);

    // Detached.
    sandbox.git(work, {"checkout", "-q", "--detach"});
    Json detached = state("git_remote_state");
    EXPECT_EQ(detached["branch"], nullptr);
    EXPECT_EQ(detached["upstream"], nullptr);
    EXPECT_EQ(detached["ahead"], 0);

    // An unborn branch.
    sandbox.git(work, {"checkout", "-q", "--orphan", "fresh"});
    Json unborn = state("git_remote_state");
    EXPECT_EQ(unborn["branch"], nullptr);
    EXPECT_EQ(unborn["url"], origin);

    // Only a push URL, then no origin at all.
    sandbox.git(work, {"config", "--unset", "remote.origin.url"});
    sandbox.git(work, {"config", "remote.origin.pushurl", origin});
    EXPECT_EQ(state("git_remote_state")["url"], "");
    sandbox.git(work, {"config", "--remove-section", "remote.origin"});
    EXPECT_EQ(state("git_remote_state")["url"], nullptr);
    EXPECT_EQ(call("git_fetch").error, no_origin);
    EXPECT_EQ(call("git_pull").error, no_origin);
    EXPECT_EQ(call("git_push").error, no_origin);
}

TEST_F(Remote, FetchUpdatesBehindAndAhead) {
    commits_on_origin(3);
    commit(work, "mine");
    Json before = state("git_remote_state");
    EXPECT_EQ(before["behind"], 0);
    EXPECT_EQ(before["ahead"], 1);
    Json after = state("git_fetch");
    EXPECT_EQ(after["behind"], 3);
    EXPECT_EQ(after["ahead"], 1);
    EXPECT_EQ(after["upstream"], "origin/main");
}

TEST_F(Remote, PullFastForwardsOrStopsWhenBothMoved) {
    commits_on_origin(2);
    Json pulled = state("git_pull");
    EXPECT_EQ(pulled["behind"], 0);
    EXPECT_EQ(pulled["ahead"], 0);
    EXPECT_TRUE(fs::exists(dir + "/theirs1.txt"));

    // Ahead only: nothing merges.
    commit(work, "mine");
    Json ahead = state("git_pull");
    EXPECT_EQ(ahead["ahead"], 1);
    EXPECT_EQ(ahead["behind"], 0);

    // Both moved: the sentence names the upstream; the branch stays where it was.
    sandbox.git(other, {"pull", "-q", "--ff-only"});
    commits_on_origin(1);
    std::string head = sandbox.git(work, {"rev-parse", "HEAD"});
    EXPECT_EQ(call("git_pull").error, diverged);
    EXPECT_EQ(sandbox.git(work, {"rev-parse", "HEAD"}), head);
    Json fetched = state("git_remote_state");
    EXPECT_EQ(fetched["behind"], 1);

    // No upstream: only the fetch runs.
    sandbox.git(work, {"checkout", "-q", "-b", "solo"});
    Json solo = state("git_pull");
    EXPECT_EQ(solo["upstream"], nullptr);
}

TEST_F(Remote, PushRules) {
    // A new branch checked out gets its upstream from the push.
    sandbox.git(work, {"checkout", "-q", "-b", "feature"});
    commit(work, "feature");
    Json pushed = state("git_push");
    EXPECT_EQ(pushed["branch"], "feature");
    EXPECT_EQ(pushed["upstream"], "origin/feature");
    EXPECT_EQ(pushed["ahead"], 0);

    // An agents/ branch is pushed without an upstream, and the state still describes HEAD's.
    sandbox.git(work, {"branch", "agents/bot"});
    Json agent = state("git_push", {{"branch", "agents/bot"}});
    EXPECT_EQ(agent["branch"], "feature");
    EXPECT_EQ(sandbox.git(origin, {"rev-parse", "refs/heads/agents/bot"}),
              sandbox.git(work, {"rev-parse", "agents/bot"}));
    EXPECT_EQ(git_test::git_run(work, {"config", "branch.agents/bot.remote"}).exit_code, 1);

    // Refused before git is looked for: also when git is missing.
    set_runner_settings_for_testing({.candidates = {(sandbox.root() / "no-git").string()}});
    for (std::string branch : {std::string("Vantle/x"), std::string("korvelan/x"), std::string("vantle/"),
                               std::string("refs/heads/feature"), std::string("-x"), std::string("HEAD"),
                               std::string(""), std::string("main"), std::string("vantle/a..b"),
                               std::string("agents/x y"), std::string("agents/x\0y", 10)})
        EXPECT_EQ(call("git_push", {{"branch", branch}}).error,
                  "Vantle doesn't push the branch " + branch + ".")
            << branch;
    EXPECT_EQ(call("git_push", {{"branch", "vantle/x"}}).error,
              "Install git to sync with the remote: Vantle uses yours, with your keys.");
    EXPECT_EQ(state("git_remote_state")["git"], false);
    EXPECT_EQ(call("git_fetch").error,
              "Install git to sync with the remote: Vantle uses yours, with your keys.");
    set_runner_settings_for_testing(m_saved);

    // A vantle/ branch that does not exist: git's own message.
    auto missing = call("git_push", {{"branch", "vantle/missing"}});
    EXPECT_NE(missing.error.find("vantle/missing"), std::string::npos) << missing.error;

    // A rejected non-fast-forward: git's message, cut and trimmed.
    sandbox.git(work, {"checkout", "-q", "main"});
    commits_on_origin(1);
    commit(work, "mine");
    auto rejected = call("git_push");
    EXPECT_FALSE(rejected.ok);
    EXPECT_NE(rejected.error.find("rejected"), std::string::npos) << rejected.error;
    EXPECT_EQ(rejected.error, std::string(base::text::trim(rejected.error)));

    // HEAD on an unborn branch and no branch given.
    sandbox.git(work, {"checkout", "-q", "--orphan", "fresh"});
    EXPECT_EQ(call("git_push").error, "Pick a branch to push: HEAD is detached.");
    Json detached_agent = state("git_push", {{"branch", "agents/bot"}});
    EXPECT_EQ(detached_agent["branch"], nullptr);
}

TEST_F(Remote, FrameRulesComeFirst) {
    EXPECT_EQ(driver.call("git_fetch", Json{{"dir", dir}}, "permission").error,
              "Only the editor reaches git folders.");
    EXPECT_EQ(driver.call("git_push", Json{{"dir", dir}, {"branch", 5}}, "permission").error,
              "invalid args `branch` for command `git_push`: invalid type: integer `5`, expected a string");
    // A null branch is no branch: HEAD's own is pushed.
    auto null_branch = driver.call("git_push", Json{{"dir", dir}, {"branch", nullptr}});
    EXPECT_TRUE(null_branch.ok) << null_branch.error;
    EXPECT_EQ(call("git_remote_state", {{"dir", "/elsewhere/a.vantle"}}).error,
              "Vantle was not given this folder: /elsewhere/a.vantle");
}

TEST_F(Remote, AFetchWithLargeErrorOutputSucceeds) {
    // 3,000 new branches: git reports each on its error output, far more than a pipe holds.
    std::string head = sandbox.git(other, {"rev-parse", "HEAD"});
    std::string lines;
    for (int i = 0; i < 3000; ++i)
        lines += "create refs/heads/topic/branch-with-a-long-name-" + std::to_string(i) + " " + head + "\n";
    test_support::run({"/usr/bin/git", "-C", origin, "update-ref", "--stdin"},
                      {.input = lines, .timeout_ms = 60000});
    set_runner_settings_for_testing({.time_limit = 60s});
    Json fetched = state("git_fetch");
    EXPECT_EQ(fetched["behind"], 0);
    EXPECT_EQ(sandbox.git(work, {"rev-parse", "origin/topic/branch-with-a-long-name-2999"}), head);
}

TEST_F(Remote, PullHoldsTheFolderLockAndFetchesRunSideBySide) {
    commits_on_origin(1);
    gated_git();
    std::string folder = fs::canonical(work).string() + "/a.vantle";
    uint64_t pull = driver.start("git_pull", Json{{"dir", dir}});
    auto entry = driver.folders().entry(folder);
    // While git runs under the pull, the folder's lock is taken.
    bool held = false;
    for (int i = 0; i < 400 && !held; ++i) {
        held = !entry->lock.try_lock();
        if (!held) {
            entry->lock.unlock();
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_TRUE(held);
    // A state read does not wait for it.
    EXPECT_TRUE(call("git_remote_state").ok);
    git_test::write_file(sandbox.home() / "go", "");
    auto pulled = driver.wait(pull);
    EXPECT_TRUE(pulled.ok) << pulled.error;
    EXPECT_TRUE(entry->lock.try_lock());
    entry->lock.unlock();
    fs::remove(sandbox.home() / "go");

    // Two fetches: each git waits until both have started, so they must run side by side.
    gated_git("touch \"$HOME/started.$$\"; n=0; while [ $(ls \"$HOME\" | grep -c '^started') -lt 2 ] && "
              "[ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done; touch \"$HOME/go\"\n");
    uint64_t first = driver.start("git_fetch", Json{{"dir", dir}});
    uint64_t second = driver.start("git_fetch", Json{{"dir", dir}});
    EXPECT_TRUE(driver.wait(first).ok);
    EXPECT_TRUE(driver.wait(second).ok);
    int started = 0;
    for (const auto& entry : fs::directory_iterator(sandbox.home()))
        started += entry.path().filename().string().starts_with("started");
    EXPECT_EQ(started, 2);
}
