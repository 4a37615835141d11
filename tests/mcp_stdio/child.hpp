#pragma once
// A real child process driven line by line: the bridge under test, or a Node server. Standard
// error is collected while standard output is read. Every wait has a limit, and the destructor
// kills and reaps the child, so a hang fails the test instead of stalling it.

#include "support/subprocess.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test_support {

class Child {
  public:
    // `env` edits the test's own environment: nullopt removes a variable.
    Child(const std::vector<std::string>& argv,
          const std::map<std::string, std::optional<std::string>>& env = {}) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> env_strings = environment_with(env), args = argv;
        std::vector<char*> envp, argp;
        for (auto& s : env_strings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& s : args)
            argp.push_back(s.data());
        argp.push_back(nullptr);
        // The child starts with SIGPIPE at its default, whatever this test process ignores:
        // the program under test must protect itself.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        int rc = posix_spawnp(&m_pid, argp[0], &actions, &attributes, argp.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
        if (rc != 0)
            m_pid = -1;
        signal(SIGPIPE, SIG_IGN);
    }
    ~Child() {
        kill_now();
        for (int fd : {m_in, m_out, m_err})
            if (fd >= 0)
                close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }

    bool write(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void close_input() {
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
    }
    void close_output() {
        if (m_out >= 0)
            close(m_out);
        m_out = -1;
    }

    // The next line of standard output (without its line feed), or nothing after `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = m_out_buffer.find('\n'); nl != std::string::npos) {
                std::string line = m_out_buffer.substr(0, nl);
                m_out_buffer.erase(0, nl + 1);
                return line;
            }
            if (!pump(deadline, true))
                return std::nullopt;
        }
    }

    // Waits until standard error holds `text`; false after `limit`.
    bool wait_for_error(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_err_buffer.find(text) == std::string::npos)
            if (!pump(deadline, false))
                return m_err_buffer.find(text) != std::string::npos;
        return true;
    }

    // Waits for the exit, draining both outputs; the exit code, or -1 after `limit` or a signal.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_out >= 0 || m_err >= 0)
            if (!pump(deadline, m_out >= 0))
                break;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return -1;
            usleep(10000);
        }
    }

    void kill_now() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    const std::string& error_text() const { return m_err_buffer; }
    const std::string& pending_output() const { return m_out_buffer; }

  private:
    // Reads whatever arrives on either output until the deadline; false when nothing more can come.
    bool pump(std::chrono::steady_clock::time_point deadline, bool want_output) {
        if (want_output && m_out < 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (m_out < 0 && m_err < 0)
            return false;
        pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        int ready = poll(p, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
            int& fd = i == 0 ? m_out : m_err;
            if (n > 0) {
                (i == 0 ? m_out_buffer : m_err_buffer).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    std::string m_out_buffer, m_err_buffer;
};

} // namespace test_support
