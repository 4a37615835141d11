#pragma once
// The user's own git program, run for one exchange with a remote (fetch, fast-forward merge,
// push). It is found only at fixed places, never through the search path, and runs so that
// it can never stop to ask anything: no terminal prompt, no password dialog, ssh in batch
// mode, no hooks, no file-system monitor. A run is bounded in time; at the limit git and
// everything it started (ssh, remote and credential helpers) are killed.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vantle::git::remote {

// A failed run. Plain carries the whole message the editor shows; Io carries the system's
// error text (the caller words it as an I/O failure).
struct RunError {
    enum class Kind { Plain, Io };
    Kind kind;
    std::string message;
};

struct RunnerSettings {
    // Where git is looked for, in order.
    std::vector<std::string> candidates{"/usr/bin/git", "/usr/local/bin/git", "/bin/git"};
    std::chrono::milliseconds time_limit{90'000};
};

// The process-wide settings; only tests and the command harness change them.
RunnerSettings runner_settings();
void set_runner_settings_for_testing(RunnerSettings settings);

// The first candidate that is a regular file (links followed), looked up afresh on each call.
std::optional<std::string> find_git();

// Runs git in `working_folder` with the runner's fixed options followed by `args`. Success
// carries nothing; git's output on success is dropped.
std::expected<void, RunError> run_git(const std::string& working_folder,
                                      const std::vector<std::string>& args);

inline constexpr const char* install_git_message =
    "Install git to sync with the remote: Vantle uses yours, with your keys.";
inline constexpr const char* too_long_message = "The remote took too long to answer.";

} // namespace vantle::git::remote
