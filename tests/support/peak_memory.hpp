#pragma once
// vantle-invoke run for one large answer whose memory is the point. The answer line is read in
// pieces and only hashed, never held, so the test's own memory stays small; the program's
// resident memory is read from /proc while it still runs: its current size before the call and
// its high-water mark (VmHWM) after the answer. The growth between the two is what the call cost.

#include "base/process.hpp"
#include "support/isolated_home.hpp"
#include "support/subprocess.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace test_support {

// FNV-1a over a stream that arrives in pieces: the same bytes give the same value however cut.
struct StreamHash {
    uint64_t value = 14695981039346656037ull;
    uint64_t size = 0;
    void add(std::string_view bytes) {
        for (unsigned char c : bytes)
            value = (value ^ c) * 1099511628211ull;
        size += bytes.size();
    }
    bool operator==(const StreamHash&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const StreamHash& hash) {
        return out << hash.size << " bytes hashing to " << std::hex << hash.value << std::dec;
    }
};

// A kibibyte figure of /proc/<pid>/status ("VmRSS", "VmHWM"), in bytes; 0 when absent.
inline uint64_t status_bytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

struct PeakRun {
    std::string first_answer; // the warm-up call's answer line
    StreamHash answer;        // the measured call's answer line, without its newline
    std::string answer_head;  // its first bytes, to show what came when it is not as expected
    bool answered = false;
    uint64_t resident_before = 0; // VmRSS after the warm-up call
    uint64_t peak = 0;            // VmHWM after the measured call
    uint64_t growth() const { return peak > resident_before ? peak - resident_before : 0; }
};

// Starts vantle-invoke with `args` and HOME at `home`, makes the warm-up call (whose answer is
// kept) and then the measured call, and ends the program.
inline PeakRun run_for_peak(const std::filesystem::path& home, const std::vector<std::string>& args,
                            const nlohmann::json& warm_up, const nlohmann::json& measured,
                            std::chrono::seconds watchdog = std::chrono::seconds(120)) {
    base::process::SpawnOptions options;
    options.program = bin("vantle-invoke");
    options.argv = {options.program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = IsolatedHome::env_for(home, {{"XDG_RUNTIME_DIR", (home / "run").string()}});
    options.stdin_mode = base::process::Stdio::Pipe;
    options.stdout_mode = base::process::Stdio::Pipe;
    auto child = base::process::spawn(options);
    if (!child)
        throw std::runtime_error(child.error().message);
    const auto deadline = std::chrono::steady_clock::now() + watchdog;
    auto send = [&](const nlohmann::json& line) {
        const std::string text = line.dump() + "\n";
        return ::write(child->stdin_pipe().get(), text.data(), text.size()) == ssize_t(text.size());
    };
    // Hands each piece of the next line to `take`, up to its newline; false when none came.
    std::string rest;
    auto read_line = [&](const std::function<void(std::string_view)>& take) {
        for (;;) {
            if (!rest.empty()) {
                const size_t end = rest.find('\n');
                take(std::string_view(rest).substr(0, end));
                if (end != std::string::npos) {
                    rest.erase(0, end + 1);
                    return true;
                }
                rest.clear();
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::seconds(0))
                return false;
            pollfd p{child->stdout_pipe().get(), POLLIN, 0};
            ::poll(&p, 1, 100);
            if (!(p.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[65536];
            const ssize_t n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return false;
            if (n > 0)
                rest.assign(buffer, size_t(n));
        }
    };
    PeakRun run;
    // Lines that come without a call (events) are passed over: a line is judged by its first
    // bytes, held back until there are enough of them.
    auto answer_line = [&](const std::function<void(std::string_view)>& take) {
        constexpr std::string_view event_start = "{\"event\"";
        for (;;) {
            std::string head;
            std::optional<bool> event;
            const bool whole = read_line([&](std::string_view piece) {
                if (!event) {
                    head.append(piece);
                    if (head.size() < event_start.size())
                        return;
                    event = head.starts_with(event_start);
                    piece = head;
                }
                if (!*event)
                    take(piece);
            });
            if (whole && !event) {
                event = head.starts_with(event_start);
                if (!*event)
                    take(head);
            }
            if (!whole || !*event)
                return whole;
        }
    };
    if (send(warm_up) &&
        answer_line([&](std::string_view piece) { run.first_answer.append(piece.substr(0, 4096)); })) {
        run.resident_before = status_bytes(child->pid(), "VmRSS");
        if (send(measured))
            run.answered = answer_line([&](std::string_view piece) {
                run.answer.add(piece);
                if (run.answer_head.size() < 200)
                    run.answer_head.append(piece.substr(0, 200 - run.answer_head.size()));
            });
        run.peak = status_bytes(child->pid(), "VmHWM");
    }
    child->stdin_pipe().reset();
    if (auto ended = child->wait_for(std::chrono::seconds(30)); !ended || !*ended) {
        (void)child->signal(SIGKILL);
        (void)child->wait();
    }
    return run;
}

} // namespace test_support
