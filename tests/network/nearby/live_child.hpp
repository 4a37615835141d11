#pragma once
// A child program a test talks to while it runs: lines written to its standard input, lines
// read from its standard output with a time limit each, so a silent child fails the wait
// instead of stalling the test. Its standard error goes to the test's. Stopping sends SIGTERM
// and reaps it; a child that is dropped unstopped is killed and reaped.

#include "base/process.hpp"

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace nearby_test {

class LiveChild {
  public:
    struct Options {
        std::vector<std::string> argv; // argv[0] is a path
        std::map<std::string, std::optional<std::string>> environment;
        bool piped_stdin = true;
    };

    static LiveChild start(const Options& options) {
        base::process::SpawnOptions spawn{.program = options.argv.at(0),
                                          .argv = options.argv,
                                          .environment = options.environment,
                                          .stdin_mode = options.piped_stdin ? base::process::Stdio::Pipe
                                                                            : base::process::Stdio::Null,
                                          .stdout_mode = base::process::Stdio::Pipe,
                                          .stderr_mode = base::process::Stdio::Inherit};
        auto child = base::process::spawn(spawn);
        if (!child)
            throw std::runtime_error("could not start " + options.argv.at(0) + ": " + child.error().message);
        return LiveChild(std::move(*child));
    }

    // The next whole line without its newline; nothing when `limit` passes first or output ends.
    std::optional<std::string> read_line(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            if (m_ended)
                return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{m_child.stdout_pipe().get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
            auto ended = base::process::read_available(m_child.stdout_pipe().get(), m_buffer);
            if (!ended || *ended)
                m_ended = true;
        }
    }

    bool write(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(m_child.stdin_pipe().get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EAGAIN) {
                pollfd p{m_child.stdin_pipe().get(), POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void close_stdin() { m_child.stdin_pipe().reset(); }

    // Waits up to `limit` for the end, then sends SIGKILL; gives how it ended.
    base::process::ExitStatus wait(std::chrono::milliseconds limit) {
        auto ended = m_child.wait_for(limit);
        if (ended && *ended)
            return **ended;
        (void)m_child.signal(SIGKILL);
        auto killed = m_child.wait();
        return killed ? *killed : base::process::ExitStatus{};
    }

    base::process::ExitStatus stop(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (!m_child.reaped())
            (void)m_child.signal(SIGTERM);
        return wait(limit);
    }

    base::process::Child& child() { return m_child; }

  private:
    explicit LiveChild(base::process::Child child) : m_child(std::move(child)) {}

    base::process::Child m_child;
    std::string m_buffer;
    bool m_ended = false;
};

} // namespace nearby_test
