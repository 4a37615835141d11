#pragma once
// vantle-invoke kept running for a test, one call at a time: each call gives the lines that
// came before its answer (events) and the answer, so a test can act between calls (on the key
// ring, on the disk) with the same process.

#include "base/process.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace test_support {

using Json = nlohmann::json;

struct Exchange {
    std::vector<Json> events;
    Json answer; // {"ok": ...} or {"error": ...}; {"timeout": true} when none came
};

class LiveHarness {
  public:
    explicit LiveHarness(const std::string& home, std::map<std::string, std::optional<std::string>> env = {},
                         std::vector<std::string> args = {}) {
        base::process::SpawnOptions options;
        options.program = test_support::bin("vantle-invoke");
        options.argv = {options.program};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.environment = std::move(env);
        options.environment["HOME"] = home;
        options.environment["XDG_DATA_HOME"] = home + "/data";
        options.environment["XDG_CACHE_HOME"] = home + "/cache";
        options.environment["XDG_CONFIG_HOME"] = home + "/config";
        options.stdin_mode = base::process::Stdio::Pipe;
        options.stdout_mode = base::process::Stdio::Pipe;
        auto child = base::process::spawn(options);
        if (!child)
            throw std::runtime_error(child.error().message);
        m_child.emplace(std::move(*child));
    }
    ~LiveHarness() {
        if (m_child) {
            m_child->stdin_pipe().reset();
            (void)m_child->wait_for(std::chrono::seconds(30));
        }
    }

    // Ends the harness at once with SIGKILL, as a crash would.
    void kill() {
        (void)m_child->signal(SIGKILL);
        (void)m_child->wait();
        m_child.reset();
    }

    Exchange call(const std::string& cmd, const Json& args = Json::object()) {
        return call_line(Json{{"cmd", cmd}, {"args", args}});
    }

    // Writes one input line without waiting for its answer; false when the harness took none.
    bool send(const Json& input) {
        std::string text = input.dump() + "\n";
        bool sent = ::write(m_child->stdin_pipe().get(), text.data(), text.size()) ==
                    static_cast<ssize_t>(text.size());
        if (!sent)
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
        for (;;) {
            auto line = next();
            if (!line) {
                exchange.answer = {{"timeout", true}};
                return exchange;
            }
            if (line->contains("event")) {
                exchange.events.push_back(std::move(*line));
                continue;
            }
            exchange.answer = std::move(*line);
            return exchange;
        }
    }

    // The next output line that comes without a call (an event), or nothing within `wait`.
    std::optional<Json> next(std::chrono::milliseconds wait = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                Json line = Json::parse(m_buffer.substr(0, end), nullptr, false);
                m_buffer.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{m_child->stdout_pipe().get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
            auto eof = base::process::read_available(m_child->stdout_pipe().get(), m_buffer);
            if (!eof || *eof)
                return std::nullopt;
        }
    }

  private:
    std::optional<base::process::Child> m_child;
    std::string m_buffer;
};

} // namespace test_support
