#pragma once
// The program search path. A desktop application started from a menu or a dock does not get the
// PATH of the user's terminal: version and package managers add their folders only in a login
// shell. At start-up (when the application may start programs) PATH is read from the user's
// login shell and then extended by well-known tool folders; the agent host and the discovery of
// agent programs build their own search paths with the same two helpers.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::launch {

// The marker around the login shell's env listing.
inline constexpr std::string_view SHELL_ENV_DELIMITER = "_SHELL_ENV_DELIMITER_";

// How long the login shell may take before it is given up. The import runs before the window
// exists, so a start-up file that never returns must not keep the window from opening.
inline constexpr std::chrono::milliseconds LOGIN_SHELL_LIMIT = std::chrono::seconds(20);

// The one argument after "-ilc": echo the delimiter, list the environment, echo it again, exit.
std::string login_shell_script();

// HOME when set and not empty; else the password database's home of the current user.
std::optional<std::string> home_folder();

// ~/.bun/bin, ~/.local/bin, ~/.npm-global/bin, ~/.volta/bin, ~/n/bin, ~/.local/share/mise/shims
// (only with a home folder), /usr/local/bin and /home/linuxbrew/.linuxbrew/bin, in this order,
// whether or not they exist.
std::vector<std::string> extra_path_folders(const std::optional<std::string>& home);
std::vector<std::string> extra_path_folders();

// `current` with each folder of `extra` appended that is an existing folder (links followed)
// and not listed yet, compared by path components. An empty `current` has no entries; empty
// entries in the middle stay. When a folder to add holds ":", `current` comes back unchanged.
// Works on bytes: a PATH that is not UTF-8 keeps every entry as it was.
std::string join_path_folders(std::string_view current, const std::vector<std::string>& extra);

// The PATH an env listing sets: the text between the first and the last delimiter (or after
// the only one), made plain and read line by line; the last "PATH=" line wins, its value
// untouched.
// nullopt without a delimiter or without a PATH line.
std::optional<std::string> path_from_listing(std::string_view output);

struct LoginShell {
    std::string shell;               // the program; SHELL or "/bin/sh"
    std::optional<std::string> home; // the working folder when known
    std::chrono::milliseconds limit = LOGIN_SHELL_LIMIT;
};

// What a login-shell run gave: the PATH it listed (nullopt for every failure the caller keeps
// silent: no start, a non-zero exit, no delimiter, no PATH line), and whether it was stopped
// at the limit.
struct LoginShellPath {
    std::optional<std::string> path;
    bool timed_out = false;
};

// SHELL when it is set and valid UTF-8 (even empty); else "/bin/sh".
std::string login_shell_program();

// Runs `shell.shell` with "-ilc" and the script in a session of its own, standard input on the
// null device, with the cleaned child environment and DISABLE_AUTO_UPDATE=true. Its output is
// read while it runs and taken once it has exited, even when a process it left in the
// background still holds the pipe. At the limit its whole group is killed.
LoginShellPath read_login_shell_path(const LoginShell& shell);

// Start-up only, while the main thread is the only thread: sets PATH to what the login shell
// lists. Failures leave PATH as it was, silently, except the limit, which writes one line.
void import_login_shell_path(std::chrono::milliseconds limit = LOGIN_SHELL_LIMIT);

// Start-up only: PATH extended by the existing extra tool folders (unset PATH counts as empty).
void extend_search_path();

} // namespace vantle::launch
