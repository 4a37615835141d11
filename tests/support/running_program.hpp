#pragma once
// A program a test starts in a process group of its own and reads as it goes: its standard
// output and error are collected while the test waits for lines, for its exit, or for a
// condition on what it printed; it is killed (the whole group) when the test ends. And a
// session bus of the test's own, on a real dbus-daemon.

#include "base/process.hpp"

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

// One poll of a child's standard output and error pipes, for at most `wait`, appending what
// came; a pipe at its end is closed. False once both have ended.
inline bool read_output(base::process::Child& child, std::string& out, std::string& err,
                        std::chrono::milliseconds wait) {
    pollfd fds[2] = {{child.stdout_pipe().get(), POLLIN, 0}, {child.stderr_pipe().get(), POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0)
        return false;
    ::poll(fds, 2, static_cast<int>(wait.count()));
    for (int i = 0; i < 2; ++i) {
        auto& pipe = i == 0 ? child.stdout_pipe() : child.stderr_pipe();
        if (!pipe)
            continue;
        auto end = base::process::read_available(pipe.get(), i == 0 ? out : err);
        if (!end || *end)
            pipe.reset();
    }
    return true;
}

class RunningProgram {
  public:
    using Env = std::map<std::string, std::optional<std::string>>;
    static constexpr std::chrono::seconds WATCHDOG{90};

    RunningProgram(std::vector<std::string> argv, const Env& env,
                   std::optional<std::string> folder = std::nullopt) {
        base::process::SpawnOptions options;
        options.program = argv.front();
        options.argv = std::move(argv);
        options.environment = env;
        options.working_folder = std::move(folder);
        options.stdin_mode = base::process::Stdio::Null;
        options.stdout_mode = base::process::Stdio::Pipe;
        options.stderr_mode = base::process::Stdio::Pipe;
        options.group = base::process::ProcessGroup::Own;
        auto child = base::process::spawn(options);
        if (!child)
            throw std::runtime_error(child.error().message);
        m_child.emplace(std::move(*child));
    }
    ~RunningProgram() {
        if (m_child && !m_child->reaped())
            (void)m_child->signal_group(SIGKILL);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return m_child->pid(); }
    base::process::Child& child() { return *m_child; }

    // Reads until `done` holds for what standard output holds, for at most the watchdog.
    bool wait_out(const std::function<bool(const std::string&)>& done) {
        auto deadline = std::chrono::steady_clock::now() + WATCHDOG;
        while (!done(out)) {
            if (std::chrono::steady_clock::now() > deadline || !pump(std::chrono::milliseconds(100)))
                return done(out);
        }
        return true;
    }
    bool wait_line(const std::string& line) {
        return wait_out([&](const std::string& text) { return text.find(line + "\n") != std::string::npos; });
    }

    // The rest of the `nth` line (from 1) that begins with `prefix`, once it has come.
    std::optional<std::string> line(const std::string& prefix, int nth = 1) {
        std::optional<std::string> found;
        wait_out([&](const std::string& text) {
            int seen = 0;
            for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; ++at) {
                size_t end = text.find('\n', at);
                if ((at == 0 || text[at - 1] == '\n') && end != std::string::npos && ++seen == nth) {
                    found = text.substr(at + prefix.size(), end - at - prefix.size());
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The count of lines read so far that begin with `prefix`.
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (size_t at = 0; (at = out.find(prefix, at)) != std::string::npos; ++at)
            if (at == 0 || out[at - 1] == '\n')
                ++n;
        return n;
    }
    // The rest of the first line read so far that begins with `prefix`.
    std::string line_after(const std::string& prefix) const {
        for (size_t at = 0; (at = out.find(prefix, at)) != std::string::npos; ++at)
            if (at == 0 || out[at - 1] == '\n')
                return out.substr(at + prefix.size(), out.find('\n', at) - at - prefix.size());
        return {};
    }

    // The exit status, reading the output meanwhile.
    std::optional<base::process::ExitStatus> wait_exit() {
        auto deadline = std::chrono::steady_clock::now() + WATCHDOG;
        while (std::chrono::steady_clock::now() < deadline) {
            pump(std::chrono::milliseconds(50));
            auto status = m_child->try_wait();
            if (status && *status)
                return **status;
        }
        return std::nullopt;
    }
    bool running() {
        pump(std::chrono::milliseconds(0));
        auto status = m_child->try_wait();
        return status && !*status;
    }

    std::string out, err;

  private:
    bool pump(std::chrono::milliseconds wait) { return read_output(*m_child, out, err, wait); }

    std::optional<base::process::Child> m_child;
};

// A session bus of the test's own: a real dbus-daemon, ended with the test.
class PrivateBus {
  public:
    PrivateBus() : m_daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}) {
        address = m_daemon.line("").value_or("");
    }
    std::string address;

  private:
    RunningProgram m_daemon;
};

} // namespace test_support
