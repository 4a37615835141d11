// Design folders at 200, 2,000 and 20,000 files, each figure beside its peer from the same run:
//   - git_status beside `git status --porcelain --ignored -uall -- <folder>`, with git's own fresh
//     index and with the index as our git_commit leaves it (goal: at most 0.7x at 2,000 and 20,000);
//   - the unchanged git_write_folder, through the command, beside `git status --porcelain` at
//     2,000 files of 1 KB and of 10 KB (goal: at most 0.9x);
//   - a write of 2,000 and 20,000 changed 1 KB files, flushed, beside the same write with the
//     flushes left out (goal: at most 2x), and the unflushed write beside a plain loop that writes
//     each file to a temporary and renames it over the file (goal: at most 1.5x);
//   - the scaling table: read, unchanged write, status and listing in ms, with the peak memory;
//   - first of all, while the process is fresh: the memory git_read_folder holds at 100,000 files
//     beside the size of its answer (goal: at most 1.5x).

#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "git/commands.hpp"
#include "git/git_folders.hpp"
#include "git/write_folder.hpp"
#include "shell/files/file_scope.hpp"
#include "support/subprocess.hpp"
#include "support/waiting_caller.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace vantle;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

using test_support::NoEvents;
using test_support::WaitingCaller;

void run_git(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/git", "-C", dir});
    auto r = test_support::run(args, {.timeout_ms = 300000});
    if (r.exit_code != 0) {
        std::fprintf(stderr, "git failed: %s\n", r.err.c_str());
        std::exit(1);
    }
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The process's resident and peak resident memory in bytes, from /proc.
size_t status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stoull(line.substr(std::strlen(field))) * 1024;
    return 0;
}

double peak_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Commands {
    shell::ManagedState state;
    NoEvents events;
    shell::Paths paths;
    commands::Services services{state, events, paths, base::runtime::Runtime::global(),
                                [](std::function<void()> f) { f(); }};
    commands::Dispatcher dispatcher{services};
    std::shared_ptr<WaitingCaller> caller = std::make_shared<WaitingCaller>();
    uint64_t next_id = 1;

    explicit Commands(const std::string& root) {
        state.emplace<shell::FileScope>();
        git::install(dispatcher, state);
        (void)state.get<shell::FileScope>().allow_directory(root, shell::Recursive::yes);
    }

    std::string call(const std::string& name, Json args) {
        dispatcher.dispatch({name, std::move(args), {}, shell::Responder(caller, next_id++)});
        auto reply = caller->take();
        if (reply.kind == shell::CommandReply::Kind::Error) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), reply.body.c_str());
            std::exit(1);
        }
        return std::move(reply.body);
    }
};

// A repository holding one design folder of `count` files of `bytes` bytes, committed by git.
struct Design {
    std::string repo;
    std::string dir;
    int count;
    Design(const std::string& root, int count, size_t bytes) : count(count) {
        repo = root + "/repo-" + std::to_string(count) + "-" + std::to_string(bytes);
        dir = repo + "/designs/scale.vantle";
        for (int i = 0; i < count; ++i)
            write(i, std::string(bytes, static_cast<char>('a' + i % 26)));
        run_git(repo, {"init", "-q", "-b", "main"});
        run_git(repo, {"add", "-A"});
        run_git(repo, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m",
                       "base"});
    }
    std::string path(int i) const {
        return dir + "/pages/p" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".json";
    }
    void write(int i, const std::string& content) const {
        fs::create_directories(fs::path(path(i)).parent_path());
        std::ofstream(path(i), std::ios::binary | std::ios::trunc) << content;
    }
    // Changes one file in a hundred (at least two), with `tag` making the content new.
    void change_some(const std::string& tag) const {
        int step = std::max(1, std::min(100, count / 2));
        for (int i = 0; i < count; i += step)
            write(i, "changed " + tag + " " + std::to_string(i));
    }
};

double time_ms(int rounds, const std::function<void()>& work) {
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        work();
        samples.push_back(ms_since(start));
    }
    return median(samples);
}

void status_pair(Commands& commands, const Design& design, const char* index, int rounds) {
    std::vector<double> ours, theirs;
    size_t changed = 0;
    // The first round of each, unmeasured, brings the files' metadata into the caches and lets
    // git refresh its index, as every later round finds them.
    for (int i = -1; i < rounds; ++i) {
        auto start = Clock::now();
        auto body = commands.call("git_status", Json{{"dir", design.dir}});
        if (i >= 0)
            ours.push_back(ms_since(start));
        changed = Json::parse(body)["changed"].size();
        start = Clock::now();
        run_git(design.repo, {"status", "--porcelain", "--ignored", "-uall", "--", "designs/scale.vantle"});
        if (i >= 0)
            theirs.push_back(ms_since(start));
    }
    double a = median(ours), b = median(theirs);
    std::printf("  %6d files, %-22s %4zu changed: ours %8.2f ms, git %8.2f ms, ratio %.2f\n", design.count,
                index, changed, a, b, a / b);
}

} // namespace

int main(int argc, char** argv) {
    // Sections may be named on the command line (status, write, flush); all run by default.
    auto wanted = [&](std::string_view section) {
        return argc < 2 || std::find(argv + 1, argv + argc, section) != argv + argc;
    };
    char pattern[] = "/tmp/vantle-bench-scale-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    std::string root = fs::canonical(pattern).string();
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    std::ofstream(root + "/.gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.com\n";
    Commands commands(root);
    const int sizes[] = {200, 2000, 20000};

    if (wanted("memory")) {
        // Before anything else has raised the peak: what the read holds above what the process
        // held before it, beside the answer it gives.
        Design design(root, 100000, 1000);
        size_t before = status_bytes("VmRSS:");
        std::string answer = commands.call("git_read_folder", Json{{"dir", design.dir}});
        size_t peak = status_bytes("VmHWM:");
        double held = peak > before ? static_cast<double>(peak - before) : 0;
        std::printf(
            "git_read_folder at 100,000 files of 1 KB: answer %.1f MB, held above idle %.1f MB, ratio %.2f "
            "(goal <= 1.5)\n\n",
            answer.size() / 1e6, held / 1e6, held / static_cast<double>(answer.size()));
        fs::remove_all(design.repo);
    }

    struct Row {
        int count;
        double read, write, status, listing, peak;
    };
    std::vector<Row> table;
    if (wanted("status"))
        std::printf("git_status beside git status --porcelain --ignored -uall -- <folder> (goal <= 0.7 at "
                    "2,000 and 20,000)\n");
    for (int count : sizes) {
        if (!wanted("status"))
            break;
        // Medians of many rounds: several programs share this machine and each round is short.
        int rounds = count >= 20000 ? 15 : 31;
        Design design(root, count, 1000);
        design.change_some("a");
        status_pair(commands, design, "git's fresh index", rounds);
        // Our commit stages the folder and leaves the index as it writes it.
        commands.call("git_commit", Json{{"dir", design.dir}, {"message", "ours"}});
        design.change_some("b");
        status_pair(commands, design, "index after git_commit", rounds);

        Row row{count, 0, 0, 0, 0, 0};
        std::string listed;
        row.read = time_ms(rounds, [&] {
            listed = commands.call("git_read_folder", Json{{"dir", design.dir}});
        });
        Json files = Json::parse(listed);
        row.write = time_ms(rounds, [&] {
            commands.call("git_write_folder", Json{{"dir", design.dir}, {"files", files}});
        });
        row.status = time_ms(rounds, [&] { commands.call("git_status", Json{{"dir", design.dir}}); });
        row.listing = time_ms(rounds, [&] {
            commands.call("git_list_designs", Json{{"root", design.repo}});
        });
        row.peak = peak_mb();
        table.push_back(row);
        fs::remove_all(design.repo);
    }

    if (wanted("write"))
        std::printf("\nunchanged git_write_folder (command) beside git status --porcelain, 2,000 files (goal "
                    "<= 0.9)\n");
    for (size_t bytes : {size_t(1000), size_t(10000)}) {
        if (!wanted("write"))
            break;
        Design design(root, 2000, bytes);
        Json files = Json::parse(commands.call("git_read_folder", Json{{"dir", design.dir}}));
        commands.call("git_write_folder", Json{{"dir", design.dir}, {"files", files}});
        std::vector<double> ours, theirs;
        // One round of each unmeasured first, as in the status pairs.
        for (int i = -1; i < 41; ++i) {
            Json args{{"dir", design.dir}, {"files", files}};
            auto start = Clock::now();
            auto body = commands.call("git_write_folder", std::move(args));
            if (i >= 0)
                ours.push_back(ms_since(start));
            if (body != R"({"written":[],"removed":[],"unchanged":2000})") {
                std::fprintf(stderr, "unexpected write: %.200s\n", body.c_str());
                return 1;
            }
            start = Clock::now();
            run_git(design.repo, {"status", "--porcelain"});
            if (i >= 0)
                theirs.push_back(ms_since(start));
        }
        double a = median(ours), b = median(theirs);
        std::printf("  %5zu B files: ours %8.2f ms, git status %8.2f ms, ratio %.2f\n", bytes, a, b, a / b);
        fs::remove_all(design.repo);
    }

    if (wanted("flush"))
        std::printf("\nwrite of changed 1 KB files, flushed beside the same write unflushed (goal <= 2), and "
                    "unflushed beside a plain temporary-and-rename loop (goal <= 1.5)\n");
    for (int count : {2000, 20000}) {
        if (!wanted("flush"))
            break;
        std::string dir = root + "/flush-" + std::to_string(count);
        fs::create_directories(dir);
        std::vector<vantle::git::GitFileIn> files(count);
        auto fill = [&](char c) {
            for (int i = 0; i < count; ++i)
                files[i] = {"pages/p" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".json",
                            std::string(1000, c), std::nullopt};
        };
        vantle::git::folder::FolderSnapshot snapshot;
        std::vector<double> flushed, unflushed, plain;
        // Every timed round starts from the same disk: the files it replaces, and the journal that
        // records their last replacement, written out. Otherwise a round pays for writing back
        // what the round before it left dirty (and, with online discard, for trimming the blocks
        // that round freed), and which round pays depends only on the order of the rounds.
        int settle_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        auto settle = [&] {
            if (settle_fd >= 0)
                ::syncfs(settle_fd);
        };
        char c = 'a';
        for (int i = 0; i < 5; ++i) {
            for (auto flush : {vantle::git::folder::Flush::yes, vantle::git::folder::Flush::no}) {
                fill(c++);
                settle();
                auto start = Clock::now();
                auto result = vantle::git::folder::write_folder(snapshot, dir, std::move(files), flush);
                double ms = ms_since(start);
                if (!result || result->written.size() != static_cast<size_t>(count)) {
                    std::fprintf(stderr, "write failed\n");
                    return 1;
                }
                (flush == vantle::git::folder::Flush::yes ? flushed : unflushed).push_back(ms);
            }
            // The same files, changed, written the plainest way: a temporary each, renamed over.
            fill(c++);
            settle();
            auto start = Clock::now();
            for (const auto& file : files) {
                std::string target = dir + "/" + file.path;
                std::string temporary = target + ".saving";
                int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd < 0 ||
                    ::write(fd, file.text->data(), file.text->size()) !=
                        static_cast<ssize_t>(file.text->size()) ||
                    ::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
                    std::fprintf(stderr, "plain write failed\n");
                    return 1;
                }
            }
            plain.push_back(ms_since(start));
        }
        double a = median(flushed), b = median(unflushed), p = median(plain);
        std::printf("  %6d files: flushed %9.1f ms, unflushed %9.1f ms, ratio %.2f; plain loop %9.1f ms, "
                    "unflushed / plain %.2f (runs:",
                    count, a, b, a / b, p, b / p);
        for (size_t i = 0; i < plain.size(); ++i)
            std::printf(" %.2f", unflushed[i] / plain[i]);
        std::printf(")\n");
        if (settle_fd >= 0)
            ::close(settle_fd);
        fs::remove_all(dir);
    }

    if (table.empty()) {
        fs::remove_all(root);
        return 0;
    }
    std::printf("\nscaling (ms, median; peak memory of the process so far)\n");
    std::printf("  %7s %9s %15s %9s %9s %10s\n", "files", "read", "unchanged write", "status", "listing",
                "peak MB");
    for (const Row& row : table)
        std::printf("  %7d %9.2f %15.2f %9.2f %9.2f %10.1f\n", row.count, row.read, row.write, row.status,
                    row.listing, row.peak);
    fs::remove_all(root);
    return 0;
}
