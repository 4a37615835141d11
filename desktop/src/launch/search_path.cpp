#include "launch/search_path.hpp"

#include "base/child_environment.hpp"
#include "base/log.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/terminal.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

namespace vantle::launch {

namespace {

// How much lower the login shell's scheduling priority is than ours.
constexpr int LOGIN_SHELL_NICENESS = 10;

// Output beyond this is read and dropped; an env listing is a few kilobytes.
constexpr size_t OUTPUT_LIMIT = 4 << 20;

std::string describe_limit(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

} // namespace

std::string login_shell_script() {
    std::string echo = "echo -n \"" + std::string(SHELL_ENV_DELIMITER) + "\"";
    return echo + "; env; " + echo + "; exit";
}

std::optional<std::string> path_from_listing(std::string_view output) {
    std::string text = base::text::utf8_lossy(output);
    size_t first = text.find(SHELL_ENV_DELIMITER);
    if (first == std::string::npos)
        return std::nullopt;
    // Up to the last delimiter, not the second: a shell may list the delimiter itself as the
    // value of "_" (the last argument of its previous command) before PATH.
    size_t begin = first + SHELL_ENV_DELIMITER.size();
    size_t end = text.rfind(SHELL_ENV_DELIMITER);
    if (end < begin)
        end = std::string::npos;
    std::string_view listing =
        std::string_view(text).substr(begin, end == std::string::npos ? end : end - begin);
    std::string plain = base::text::utf8_lossy(base::terminal::strip_escapes(listing));

    std::optional<std::string> path;
    for (auto line : base::text::split(plain, '\n')) {
        auto eq = line.find('=');
        if (line.empty() || eq == std::string_view::npos)
            continue;
        if (line.substr(0, eq) == "PATH")
            path = std::string(line.substr(eq + 1));
    }
    return path;
}

std::string login_shell_program() {
    const char* shell = std::getenv("SHELL");
    if (shell && base::text::is_valid_utf8(shell))
        return shell;
    return "/bin/sh";
}

namespace {

base::process::SpawnOptions login_shell_options(const LoginShell& shell) {
    base::process::SpawnOptions options;
    options.program = shell.shell;
    options.argv = {shell.shell, "-ilc", login_shell_script()};
    if (shell.home)
        options.working_folder = *shell.home;
    // The inherited PATH: the search path itself waits for this shell.
    base::child_environment::apply_clean_inherited(options);
    options.environment["DISABLE_AUTO_UPDATE"] = "true";
    options.stdin_mode = base::process::Stdio::Null;
    options.stdout_mode = base::process::Stdio::Pipe;
    options.stderr_mode = base::process::Stdio::Pipe;
    // A session of its own: an interactive shell must not take our terminal.
    options.group = base::process::ProcessGroup::Session;
    return options;
}

LoginShellPath take_login_shell_path(base::process::Child& child, std::chrono::milliseconds left) {
    auto collected = base::process::collect(child, left, OUTPUT_LIMIT);
    if (!collected)
        return {};
    if (collected->timed_out)
        return {.path = std::nullopt, .timed_out = true};
    if (!collected->status.success())
        return {};
    return {.path = path_from_listing(collected->out), .timed_out = false};
}

} // namespace

SearchPathImport::SearchPathImport(std::chrono::milliseconds limit)
    : m_limit(limit), m_started(std::chrono::steady_clock::now()) {
    auto child = base::process::spawn(
        login_shell_options({.shell = login_shell_program(), .home = home_folder(), .limit = limit}));
    if (!child)
        return;
    // The shell's start-up files run while the window starts: they should not take the
    // processor from it. The child is not reaped yet, so its pid is still its own.
    errno = 0;
    int ours = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(child->pid()),
                            std::min(ours + LOGIN_SHELL_NICENESS, 19));
    m_child.emplace(std::move(*child));
}

SearchPathImport::~SearchPathImport() = default;

std::string SearchPathImport::search_path() {
    std::lock_guard lock(m_mutex);
    if (!m_value) {
        // Read before the login shell is asked: the import never changes the environment.
        std::string path = base::search_path::inherited();
        if (m_child) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - m_started);
            auto found =
                take_login_shell_path(*m_child, std::max(m_limit - spent, std::chrono::milliseconds(0)));
            m_child.reset();
            if (found.timed_out)
                base::log("path", "the login shell did not finish within {}; PATH was not imported",
                          describe_limit(m_limit));
            if (found.path)
                path = std::move(*found.path);
        }
        m_value = join_path_folders(path, extra_path_folders());
    }
    return *m_value;
}

void start_login_shell_import(std::chrono::milliseconds limit) {
    // Once per process: start-up calls it before other threads exist.
    static std::once_flag started;
    std::call_once(started, [limit] {
        auto import = std::make_shared<SearchPathImport>(limit);
        base::search_path::set_process_source([import] { return import->search_path(); });
    });
}

LoginShellPath read_login_shell_path(const LoginShell& shell) {
    auto child = base::process::spawn(login_shell_options(shell));
    if (!child)
        return {};
    return take_login_shell_path(*child, shell.limit);
}

} // namespace vantle::launch
