#pragma once
// The login-shell import of the program search path. A desktop application started from a menu
// or a dock does not get the PATH of the user's terminal: version and package managers add their
// folders only in a login shell. At start-up (when the application may start programs) the
// user's login shell is asked for its PATH, which is then extended by well-known tool folders
// and becomes the process's one search path (base/search_path.hpp).

#include "base/environment.hpp"
#include "base/process.hpp"
#include "base/search_path.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::launch {

// The marker around the login shell's env listing.
inline constexpr std::string_view SHELL_ENV_DELIMITER = "_SHELL_ENV_DELIMITER_";

// How long the login shell may take before it is given up: a start-up file that never returns
// must not keep the programs we start waiting for good.
inline constexpr std::chrono::milliseconds LOGIN_SHELL_LIMIT = std::chrono::seconds(20);

// The one argument after "-ilc": echo the delimiter, list the environment, echo it again, exit.
std::string login_shell_script();

// The home folder, the extra tool folders and their join are base's; these are the names the
// rest of the application knows them by.
using base::environment::home_folder;
using base::search_path::extra_path_folders;
using base::search_path::join_path_folders;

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

// One import of PATH from the login shell: the shell is started when the import is made, and
// its answer is taken by the first call of search_path(), which waits for it up to `limit`
// counted from the start. A shell that does not answer in time writes one line. The process
// environment is never changed: other threads may be reading it.
class SearchPathImport {
  public:
    explicit SearchPathImport(std::chrono::milliseconds limit = LOGIN_SHELL_LIMIT);
    ~SearchPathImport();
    SearchPathImport(const SearchPathImport&) = delete;
    SearchPathImport& operator=(const SearchPathImport&) = delete;

    // The PATH the login shell listed (the inherited PATH when it listed none), extended by
    // the existing extra tool folders.
    std::string search_path();

  private:
    std::mutex m_mutex;
    std::chrono::milliseconds m_limit;
    std::chrono::steady_clock::time_point m_started;
    std::optional<base::process::Child> m_child;
    std::optional<std::string> m_value;
};

// Start-up, when host processes are on: starts the process's one import, makes it the source of
// the process's search path and returns at once, so that the window need not wait for the
// shell's start-up files.
void start_login_shell_import(std::chrono::milliseconds limit = LOGIN_SHELL_LIMIT);

// The PATH programs are found with and started with: the process's import's search path, or
// without an import the inherited PATH as it is (unset counts as empty).
inline std::string search_path() {
    return base::search_path::process();
}

} // namespace vantle::launch
