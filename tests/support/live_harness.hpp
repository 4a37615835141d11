#pragma once
// vantle-invoke kept running for a test, one call at a time: each call gives the lines that
// came before its answer (events) and the answer, so a test can act between calls (on the key
// ring, on the disk) with the same process. The probe build (vantle-invoke-probe, or a copy of it)
// runs the same way, named in the options.

#include "base/process.hpp"
#include "support/isolated_home.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace test_support {

using Json = nlohmann::json;

struct Exchange {
    std::vector<Json> events;
    Json answer;      // {"ok": ...} or {"error": ...}; {"timeout": true} when none came
    std::string text; // the answer line as written
};

struct LiveHarnessOptions {
    std::string program = bin("vantle-invoke");
    std::vector<std::string> args;
    // Set on top of the home's variables; nullopt removes one.
    std::map<std::string, std::optional<std::string>> env;
    // Standard error piped and kept (err()) instead of going to the test's own.
    bool keep_stderr = false;
    // The font watcher's "fonts:changed" lines passed over: the harness making its data folder
    // may raise one in any run, and only the font tests look for it.
    bool pass_over_font_events = false;
};

class LiveHarness {
  public:
    explicit LiveHarness(const std::string& home, std::map<std::string, std::optional<std::string>> env = {},
                         std::vector<std::string> args = {})
        : LiveHarness(home, LiveHarnessOptions{.args = std::move(args), .env = std::move(env)}) {}

    LiveHarness(const std::filesystem::path& home, LiveHarnessOptions given) {
        base::process::SpawnOptions options;
        options.program = given.program;
        options.argv = {options.program};
        options.argv.insert(options.argv.end(), given.args.begin(), given.args.end());
        options.environment = std::move(given.env);
        for (auto& [name, value] : IsolatedHome::env_for(home))
            options.environment[name] = value;
        options.stdin_mode = base::process::Stdio::Pipe;
        options.stdout_mode = base::process::Stdio::Pipe;
        if (given.keep_stderr)
            options.stderr_mode = base::process::Stdio::Pipe;
        auto child = base::process::spawn(options);
        if (!child)
            throw std::runtime_error(child.error().message);
        m_child.emplace(std::move(*child));
        m_pass_over_font_events = given.pass_over_font_events;
    }
    ~LiveHarness() {
        if (m_child) {
            m_child->stdin_pipe().reset();
            (void)m_child->wait_for(std::chrono::seconds(30));
        }
    }
    LiveHarness(const LiveHarness&) = delete;
    LiveHarness& operator=(const LiveHarness&) = delete;

    // Ends the harness at once with SIGKILL, as a crash would; false when it could not be ended.
    bool kill() {
        bool ended = m_child->signal(SIGKILL).has_value();
        m_child->stdin_pipe().reset();
        ended = m_child->wait().has_value() && ended;
        m_child.reset();
        return ended;
    }

    // Ends the input; the lines the harness still writes are read with next() until it gives none.
    void close_input() { m_child->stdin_pipe().reset(); }
    bool input_open() { return m_child && m_child->stdin_pipe(); }

    // Standard error so far (with keep_stderr).
    std::string err() {
        if (m_child && m_child->stderr_pipe())
            (void)base::process::read_available(m_child->stderr_pipe().get(), m_err);
        return m_err;
    }

    Exchange call(const std::string& cmd, const Json& args = Json::object()) {
        return call_line(Json{{"cmd", cmd}, {"args", args}});
    }
    // A call from the window `label` (the probe build tells windows apart).
    Exchange call(const std::string& cmd, const Json& args, const std::string& label) {
        return call_line(Json{{"cmd", cmd}, {"args", args}, {"label", label}});
    }

    // Writes one input line without waiting for its answer; false when the harness took none
    // (a test failure unless `quiet`, for lines a harness may be gone before).
    bool send(const Json& input, bool quiet = false) {
        std::string text = input.dump() + "\n";
        bool sent = ::write(m_child->stdin_pipe().get(), text.data(), text.size()) ==
                    static_cast<ssize_t>(text.size());
        if (!sent && !quiet)
            ADD_FAILURE() << "could not write to vantle-invoke";
        return sent;
    }

    // One whole input line (raw bodies, headers, labels).
    Exchange call_line(const Json& input) {
        Exchange exchange;
        if (!send(input)) {
            exchange.answer = {{"timeout", true}};
            return exchange;
        }
        return answer(std::move(exchange));
    }

    // Reads up to the next answer; the event and channel lines before it go to `events`.
    Exchange answer(Exchange exchange = {}) {
        for (;;) {
            auto line = next();
            if (!line) {
                exchange.answer = {{"timeout", true}};
                return exchange;
            }
            if (line->contains("event") || line->contains("channel")) {
                exchange.events.push_back(std::move(*line));
                continue;
            }
            exchange.answer = std::move(*line);
            exchange.text = m_last;
            return exchange;
        }
    }

    // The next output line that comes without a call (an event), or nothing within `wait`.
    std::optional<Json> next(std::chrono::milliseconds wait = std::chrono::seconds(60)) {
        auto line = next_text(wait);
        if (!line)
            return std::nullopt;
        return Json::parse(*line, nullptr, false);
    }

    // The next output line as written, or nothing within `wait` or once the output has ended.
    std::optional<std::string> next_text(std::chrono::milliseconds wait = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                m_last = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (m_pass_over_font_events && m_last == R"({"event":"fonts:changed","payload":null})")
                    continue;
                return m_last;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{m_child->stdout_pipe().get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
            if (m_child->stderr_pipe())
                (void)base::process::read_available(m_child->stderr_pipe().get(), m_err);
            auto eof = base::process::read_available(m_child->stdout_pipe().get(), m_buffer);
            // A last line may have come with the end of the output.
            if (!eof || (*eof && m_buffer.find('\n') == std::string::npos))
                return std::nullopt;
        }
    }

    base::process::Child& child() { return *m_child; }

  private:
    std::optional<base::process::Child> m_child;
    std::string m_buffer;
    std::string m_last;
    std::string m_err;
    bool m_pass_over_font_events = false;
};

} // namespace test_support
