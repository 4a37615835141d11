/*
 * Spawns a child on three pipes, then feeds its input and drains both outputs from a single poll
 * loop, so that neither side can block the other on a full pipe. The loop lasts until both outputs
 * reach their end or the time runs out; only then is the child reaped and its status decoded. The
 * remaining helpers build the child's environment, locate built programs and tell whether a
 * process has ended.
 */
#pragma once
// Runs a real program for a test: argv in, standard input text in, exit code and both output
// streams out. A watchdog kills the child after `timeout_ms`, so a hang fails instead of stalling.

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test_support {

struct RunResult {
    // Also stays -1 when the pipes or the spawn failed, so -1 together with signal 0 means the
    // program never ran.
    int exit_code = -1; // -1 when killed by a signal
    int signal = 0;
    bool timed_out = false;
    std::string out, err;
};

struct RunOptions {
    std::string input;
    std::map<std::string, std::optional<std::string>> env; // nullopt removes the variable
    int timeout_ms = 30000;
};

// This process's environment with `edits` applied (nullopt removes a variable), as NAME=value.
inline std::vector<std::string>
environment_with(const std::map<std::string, std::optional<std::string>>& edits) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // Splits at the first '=' because a value may hold more of them: "A=b=c" gives A and
        // "b=c". An entry without one is dropped.
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : edits) {
        if (v)
            merged[k] = *v;
        else
            merged.erase(k);
    }
    std::vector<std::string> strings;
    for (const auto& [k, v] : merged)
        strings.push_back(k + "=" + v);
    return strings;
}

inline RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {}) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The pipes are close-on-exec but the dup2 copies are not, so the child keeps just descriptors
    // 0 to 2 of them. If it also inherited in[1], it would never see the end of its own input.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);

    std::vector<std::string> env_strings = environment_with(options.env);
    std::vector<char*> envp, args;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy)
        args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid;
    // No PATH search is done, so argv[0] must be a path to the program.
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The child's ends must be closed here: while this process held a write end, reading the
    // outputs would never reach their end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult result;
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }
    // A child that exits without reading its input would otherwise kill the test with SIGPIPE; now
    // write returns an error instead. The setting is process-wide and stays after the run.
    signal(SIGPIPE, SIG_IGN);
    // Non-blocking, so a large input is written in parts while the outputs are still being
    // drained.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (options.input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    auto elapsed_ms = [&] {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s gives 2000 -
        // 800 = 1200 ms.
        return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    };
    int fds_open = 2;
    while (fds_open > 0) {
        pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        int left = options.timeout_ms - static_cast<int>(elapsed_ms());
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        poll(p, in[1] >= 0 ? 3 : 2, left);
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts too, since a closed pipe may report it without POLLIN; the read then
            // returns 0 and the stream is retired. Its descriptor becomes -1, which poll ignores.
            if (p[i].fd >= 0 && (p[i].revents & (POLLIN | POLLHUP))) {
                char buf[65536];
                ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
                } else {
                    close(i == 0 ? out[0] : err[0]);
                    (i == 0 ? out[0] : err[0]) = -1;
                    --fds_open;
                }
            }
        }
        if (in[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in[1], options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n < 0 || written == options.input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    if (out[0] >= 0)
        close(out[0]);
    if (err[0] >= 0)
        close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

inline std::string bin(const std::string& name) {
    return std::string(VANTLE_BIN_DIR) + "/" + name;
}

// True when the process is gone or a zombie (a zombie of init's is not ours to reap).
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself contain ')', so the last one is
    // sought: in "42 (a) b) Z" it is at 8 and the state letter at 10.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace test_support
