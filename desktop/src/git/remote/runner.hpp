#pragma once
// The user's own git program, run for one exchange with a remote (fetch, fast-forward merge,
// push). It is found only at fixed places, never through the search path, and runs so that
// it can never stop to ask anything: no terminal prompt, no password dialog, ssh in batch
// mode, no hooks, no file-system monitor. A run is bounded in time; at the limit git and
// everything it started (ssh, remote and credential helpers) are killed.

#include "git/git_error.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantle::git::remote {

struct RunnerSettings {
    // Where git is looked for, in order.
    std::vector<std::string> candidates{"/usr/bin/git", "/usr/local/bin/git", "/bin/git"};
    std::chrono::milliseconds time_limit{90'000};
};

// The git area's runner, which it installs: the settings every run takes. Only tests and the
// command harness change them.
class GitRunner {
  public:
    GitRunner() = default;
    GitRunner(const GitRunner&) = delete;
    GitRunner& operator=(const GitRunner&) = delete;

    RunnerSettings settings() const;
    void set_settings_for_testing(RunnerSettings settings);

  private:
    mutable std::mutex m_mutex;
    RunnerSettings m_settings;
};

// The first candidate that is a regular file (links followed), looked up afresh on each call.
std::optional<std::string> find_git(const RunnerSettings& settings);

// Runs git in `working_folder` with the runner's fixed options followed by `args`. Success
// carries nothing; git's output on success is dropped. Every failure of the run is Plain with
// the sentence the editor shows (git's own error output when it wrote one); Io only when the
// system cannot tell whether git has ended.
base::Result<void> run_git(const RunnerSettings& settings, const std::string& working_folder,
                           const std::vector<std::string>& args);

inline constexpr const char* install_git_message =
    "Install git to sync with the remote: Vantle uses yours, with your keys.";
inline constexpr const char* too_long_message = "The remote took too long to answer.";

} // namespace vantle::git::remote
