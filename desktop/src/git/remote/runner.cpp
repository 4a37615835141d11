#include "git/remote/runner.hpp"

#include "base/process.hpp"
#include "base/text.hpp"
#include "launch/child_env.hpp"

#include <mutex>
#include <sys/stat.h>

namespace vantle::git::remote {

namespace {

// Enough for any message git writes; the excess is read and dropped so git never stalls on
// a full pipe.
constexpr size_t error_output_limit = 1 << 20;
constexpr size_t message_chars = 2000;

std::unexpected<base::Error> plain(std::string message) {
    return git_fail(GitError::Plain, std::move(message));
}

// Bytes cut at the output limit may end inside a character; drop that partial character.
void drop_partial_tail(std::string& bytes) {
    for (size_t cut = 0; cut < 4 && cut < bytes.size(); ++cut) {
        if (base::text::is_valid_utf8(std::string_view(bytes).substr(0, bytes.size() - cut))) {
            bytes.resize(bytes.size() - cut);
            return;
        }
    }
}

base::process::SpawnOptions git_spawn_options(const std::string& git, const std::string& working_folder,
                                              const std::vector<std::string>& args) {
    base::process::SpawnOptions options;
    options.program = git;
    options.argv = {git, "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_folder = working_folder;
    // Bundled libraries of an AppImage must not load into git.
    launch::apply_clean_child_environment(options);
    auto& env = options.environment;
    env["GIT_TERMINAL_PROMPT"] = "0";
    env["GCM_INTERACTIVE"] = "never";
    env["GIT_SSH_COMMAND"] = "ssh -o BatchMode=yes";
    // Empty rather than removed: git then skips core.askPass from the user's configuration too.
    env["GIT_ASKPASS"] = "";
    env["SSH_ASKPASS"] = std::nullopt;
    // The repository is chosen by the working folder alone, never by inherited variables.
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                             "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE"})
        env[name] = std::nullopt;
    options.stdin_mode = base::process::Stdio::Null;
    options.stdout_mode = base::process::Stdio::Null;
    options.stderr_mode = base::process::Stdio::Pipe;
    // Its own group, so the time limit reaches ssh and the helpers git started.
    options.group = base::process::ProcessGroup::Own;
    return options;
}

} // namespace

RunnerSettings GitRunner::settings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void GitRunner::set_settings_for_testing(RunnerSettings settings) {
    std::lock_guard lock(m_mutex);
    m_settings = std::move(settings);
}

std::optional<std::string> find_git(const RunnerSettings& settings) {
    for (const auto& candidate : settings.candidates) {
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return candidate;
    }
    return std::nullopt;
}

base::Result<void> run_git(const RunnerSettings& settings, const std::string& working_folder,
                           const std::vector<std::string>& args) {
    auto git = find_git(settings);
    if (!git)
        return plain(install_git_message);
    auto time_limit = settings.time_limit;

    auto spawned = base::process::spawn(git_spawn_options(*git, working_folder, args));
    if (!spawned)
        return plain("Couldn't start git: " + spawned.error().message);
    auto collected = base::process::collect(*spawned, time_limit, error_output_limit);
    if (!collected)
        return git_fail(GitError::Io, collected.error().message);
    if (collected->timed_out)
        return plain(too_long_message);
    std::string& output = collected->err;
    const auto& status = collected->status;

    if (status.success())
        return {};
    if (output.size() >= error_output_limit)
        drop_partial_tail(output);
    std::string text;
    if (base::text::is_valid_utf8(output))
        text = base::text::truncate_chars(base::text::trim(output), message_chars);
    if (!text.empty())
        return plain(std::move(text));
    return plain("git stopped with " + status.describe());
}

} // namespace vantle::git::remote
