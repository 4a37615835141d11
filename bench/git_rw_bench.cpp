// A design folder of 2,000 files (20 MB) in a real repository: git_read_folder, and
// git_write_folder of the list it gave (nothing changed), each through the dispatcher, beside
// `git status --porcelain` on the same repository in the same run.
//
// Goal: the unchanged write no slower than that git status.

#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "git/commands.hpp"
#include "git/git_folders.hpp"
#include "shell/files/file_scope.hpp"
#include "support/subprocess.hpp"
#include "support/waiting_caller.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

using namespace vantle;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The expected answer in BM_GitWriteFolderUnchanged spells this count out as 2000, so the two must
// change together.
constexpr int FILES = 2000;
constexpr size_t FILE_BYTES = 10000;

using test_support::NoEvents;
using test_support::WaitingCaller;

// Runs git inside `dir`, which must already exist, and throws with git's error text on a non-zero
// exit, so a half-built repository is never measured.
void run_git(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/git", "-C", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = test_support::run(argv, {.timeout_ms = 120000});
    if (result.exit_code != 0)
        throw std::runtime_error("git failed: " + result.err);
}

// Members are initialised in the order they are declared: `services` is built from `state`,
// `events` and `paths`, and `dispatcher` from `services`, so reordering them would hand over
// objects not yet constructed.
struct Setup {
    std::string root;
    std::string repo;
    std::string dir;
    shell::ManagedState state;
    NoEvents events;
    shell::Paths paths;
    commands::Services services{state, events, paths, base::runtime::Runtime::global(),
                                [](std::function<void()> f) { f(); }};
    commands::Dispatcher dispatcher{services};
    std::shared_ptr<WaitingCaller> caller = std::make_shared<WaitingCaller>();
    uint64_t next_id = 1;
    // Kept across benchmarks: BM_GitReadFolder fills it, and BM_GitWriteFolderUnchanged sends it
    // back.
    Json list; // what the reading gave

    Setup() {
        std::string pattern = (fs::temp_directory_path() / "vantle-bench-rw.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        // mkdtemp has filled in the pattern in place; resolving symbolic links here gives every
        // path built from `root` its real spelling.
        root = fs::canonical(pattern).string();
        // The benchmark's own HOME, so that no personal git configuration takes part.
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        repo = root + "/repo";
        dir = repo + "/designs/bench.vantle";
        // A fixed seed gives the same file contents on every run, so results can be compared.
        std::mt19937 random(7);
        // Spreads the files over 40 folders of 50 each; file 41, for example, becomes
        // pages/1/node-41.json.
        for (int i = 0; i < FILES; ++i) {
            std::string path =
                dir + "/pages/" + std::to_string(i % 40) + "/node-" + std::to_string(i) + ".json";
            fs::create_directories(fs::path(path).parent_path());
            std::string content(FILE_BYTES, '\0');
            for (auto& c : content)
                c = static_cast<char>('a' + random() % 26);
            std::ofstream(path, std::ios::binary) << content;
        }
        run_git(repo, {"init", "-q", "-b", "main"});
        run_git(repo, {"add", "-A"});
        // The identity is passed on the command line because the new HOME holds no git
        // configuration. Committing everything leaves the tree clean, which BM_GitStatusPorcelain
        // checks for.
        run_git(repo, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m",
                       "files"});

        // The scope has to be in `state` before the grant below looks it up. The grant is
        // recursive on `repo`, so it covers `dir` beneath it.
        state.emplace<shell::FileScope>();
        git::install(dispatcher, state);
        (void)state.get<shell::FileScope>().allow_directory(repo, shell::Recursive::yes);
    }
    ~Setup() {
        // With an error code remove_all reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Sends one command and takes its reply before returning. All calls share one `caller`, each
    // under a fresh id, so they are made one at a time.
    shell::CommandReply call(const std::string& name, Json args) {
        shell::CommandRequest request{name, std::move(args), {}, shell::Responder(caller, next_id++)};
        dispatcher.dispatch(std::move(request));
        return caller->take();
    }
};

// Built on first use by whichever benchmark runs first, before its timed loop, then shared, since
// the library may enter a benchmark function several times. It is destroyed at program exit, which
// removes the folder.
Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_GitReadFolder(benchmark::State& state) {
    auto& s = setup();
    std::string body;
    for (auto _ : state) {
        auto reply = s.call("git_read_folder", Json{{"dir", s.dir}});
        if (reply.kind != shell::CommandReply::Kind::Json)
            return state.SkipWithError(reply.body.c_str());
        body = std::move(reply.body);
    }
    state.counters["reply_MB"] = static_cast<double>(body.size()) / 1e6;
    // Parsed after the loop, so the cost stays out of the measured time.
    s.list = Json::parse(body);
}

void BM_GitWriteFolderUnchanged(benchmark::State& state) {
    auto& s = setup();
    // Covers a run where a filter left the read benchmark out.
    if (s.list.empty())
        s.list = Json::parse(s.call("git_read_folder", Json{{"dir", s.dir}}).body);
    for (auto _ : state) {
        // Timed by hand: only the call, not the copying of the list it is given.
        Json args{{"dir", s.dir}, {"files", s.list}};
        auto start = std::chrono::steady_clock::now();
        auto reply = s.call("git_write_folder", std::move(args));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // An exact match proves that each round took the unchanged path; a single rewritten file
        // would end the benchmark with an error.
        if (reply.body != "{\"written\":[],\"removed\":[],\"unchanged\":2000}")
            return state.SkipWithError(reply.body.c_str());
    }
}

void BM_GitStatusPorcelain(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        auto result = test_support::run({"/usr/bin/git", "-C", s.repo, "status", "--porcelain"},
                                        {.timeout_ms = 120000});
        // Any output means the tree is no longer clean, and the timing would not be comparable.
        if (result.exit_code != 0 || !result.out.empty())
            return state.SkipWithError("git status failed or found changes");
    }
}

} // namespace

// Wall-clock time is used because git's work happens in a child process, which this process's own
// processor time would miss.
BENCHMARK(BM_GitStatusPorcelain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_GitReadFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
// Manual time makes the library use the figure given to SetIterationTime.
BENCHMARK(BM_GitWriteFolderUnchanged)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
BENCHMARK_MAIN();
