#pragma once
// Python's http.server on a free port of 127.0.0.1 for the updater's tests, and the line reader
// of a running child it is built on.

#include "base/process.hpp"
#include "support/running_program.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_support {

inline constexpr std::chrono::seconds LINE_WATCHDOG{60};

// A started child whose standard output (and error) are read line by line.
class Lines {
  public:
    Lines(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env, bool input) {
        base::process::SpawnOptions options;
        options.program = argv.front();
        options.argv = std::move(argv);
        options.environment = std::move(env);
        options.stdin_mode = input ? base::process::Stdio::Pipe : base::process::Stdio::Null;
        options.stdout_mode = base::process::Stdio::Pipe;
        options.stderr_mode = base::process::Stdio::Pipe;
        auto child = base::process::spawn(options);
        if (!child)
            throw std::runtime_error(child.error().message);
        m_child.emplace(std::move(*child));
    }
    ~Lines() {
        if (m_child && !m_child->reaped()) {
            // A harness ends when its input does; a server has to be told.
            if (!m_child->stdin_pipe())
                (void)m_child->signal(SIGTERM);
            m_child->stdin_pipe().reset();
            if (!m_child->wait_for(std::chrono::seconds(10)).value_or(std::nullopt))
                (void)m_child->signal(SIGKILL);
        }
    }

    bool write(const std::string& text) {
        return ::write(m_child->stdin_pipe().get(), text.data(), text.size()) == ssize_t(text.size());
    }
    // The next whole line of standard output, or nothing at the end or after the watchdog.
    std::optional<std::string> next() {
        auto deadline = std::chrono::steady_clock::now() + LINE_WATCHDOG;
        for (;;) {
            if (auto nl = out.find('\n', m_used); nl != std::string::npos) {
                std::string line = out.substr(m_used, nl - m_used);
                m_used = nl + 1;
                return line;
            }
            if (std::chrono::steady_clock::now() > deadline || !pump(std::chrono::milliseconds(100)))
                return std::nullopt;
        }
    }
    // Whatever standard error holds by now.
    const std::string& error_text() {
        pump(std::chrono::milliseconds(0));
        return err;
    }

    std::string out, err;

  private:
    bool pump(std::chrono::milliseconds wait) { return read_output(*m_child, out, err, wait); }

    std::optional<base::process::Child> m_child;
    size_t m_used = 0;
};

// Python's http.server on a free port of 127.0.0.1, serving `folder`; its log is on stderr.
class PythonServer {
  public:
    explicit PythonServer(const std::filesystem::path& folder)
        : m_server({"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                    folder.string()},
                   {}, false) {
        auto line = m_server.next().value_or("");
        auto at = line.find(" port ");
        if (at == std::string::npos)
            throw std::runtime_error("http.server did not start: " + line);
        port = std::stoi(line.substr(at + 6));
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    bool was_asked_for(const std::string& path) {
        return m_server.error_text().find("\"GET " + path + " ") != std::string::npos;
    }
    int port = 0;

  private:
    Lines m_server;
};

} // namespace test_support
