// git_status on a design folder of 2,000 files with 20 changed, beside the git program's own
// `git status --porcelain --ignored -uall -- <folder>` on the same repository, in one run.

#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "git/commands.hpp"
#include "git/git_folders.hpp"
#include "shell/files/file_scope.hpp"
#include "support/no_events.hpp"
#include "support/recording_caller.hpp"
#include "support/subprocess.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using test_support::NoEvents;

// Runs git with `-C dir` so the caller's working directory doesn't matter, and ends the whole
// benchmark with status 1 when git fails, so no later step measures a half-built repository.
void git(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/git", "-C", dir});
    // `GIT_CONFIG_NOSYSTEM` keeps the machine-wide git configuration out of both the setup and the
    // timed runs.
    auto r = test_support::run(args, {.env = {{"GIT_CONFIG_NOSYSTEM", "1"}}, .timeout_ms = 120000});
    if (r.exit_code != 0) {
        std::fprintf(stderr, "git failed: %s\n", r.err.c_str());
        std::exit(1);
    }
}

// The samples come in by value, so sorting leaves the caller's order alone. They must not be
// empty; for 30 samples this returns index 15, the 16th smallest.
double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main() {
    char tmpl[] = "/tmp/vantle-bench-status-XXXXXX";
    std::string repo = ::mkdtemp(tmpl);
    std::string dir = repo + "/designs/home.vantle";
    git(repo, {"init", "-q", "-b", "main"});
    // The commit below needs an author, and setting one in the repository makes it independent of
    // the user's own configuration.
    git(repo, {"config", "user.name", "Bench"});
    git(repo, {"config", "user.email", "bench@example.com"});
    for (int i = 0; i < 2000; ++i) {
        // Integer division spreads the files over 20 folders of 100: file 1234 becomes
        // pages/p12/f1234.json.
        fs::path file =
            fs::path(dir) / ("pages/p" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".json");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << std::string(1000, 'a' + i % 26);
    }
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "base"});
    // Rewriting after the commit leaves these as modified tracked files: one per folder (0, 100,
    // ... 1900), 20 in all. Each shrinks from 1000 bytes to 7.
    for (int i = 0; i < 2000; i += 100)
        std::ofstream(fs::path(dir) / ("pages/p" + std::to_string(i / 100)) /
                      ("f" + std::to_string(i) + ".json"))
            << "changed";

    shell::ManagedState state;
    auto& scope = state.emplace<shell::FileScope>();
    (void)scope.allow_directory(repo, shell::Recursive::yes);
    NoEvents events;
    shell::Paths paths;
    // The last argument runs posted functions at once on the posting thread, so no main loop is
    // needed here.
    vantle::commands::Services services{state, events, paths, base::runtime::Runtime::global(),
                                        [](std::function<void()> f) { f(); }};
    vantle::commands::Dispatcher dispatcher(services);
    vantle::git::install(dispatcher, state);
    auto caller = std::make_shared<test_support::RecordingCaller>();

    constexpr int ROUNDS = 30;
    std::vector<double> ours, theirs;
    size_t changed = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        // The sample covers building the request, dispatching it and waiting for the answer; the
        // reply is parsed only after the sample is stored.
        auto start = Clock::now();
        // Each round uses its own request id, i + 1, so `wait_answer` can't pick up an earlier
        // round's reply.
        shell::CommandRequest request{
            "git_status", nlohmann::json{{"dir", dir}}, {}, shell::Responder(caller, i + 1)};
        dispatcher.dispatch(std::move(request));
        auto reply = caller->wait_answer(i + 1);
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (i == 0 && reply)
            changed = nlohmann::json::parse(reply->body)["changed"].size();

        start = Clock::now();
        // This time includes starting the git process and collecting its output.
        git(repo, {"status", "--porcelain", "--ignored", "-uall", "--", "designs/home.vantle"});
        theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("git_status, 2,000 files, %zu changed (median of %d)\n", changed, ROUNDS);
    std::printf("  ours (git_status command)          %8.2f ms\n", median_ms(ours));
    std::printf("  git status --porcelain --ignored   %8.2f ms\n", median_ms(theirs));
    fs::remove_all(repo);
    return 0;
}
