#pragma once
// The program search path: a colon-separated list of folders (the POSIX PATH form), the walk
// along it that finds a program the way a shell would, the well-known tool folders it is
// extended with, and the one value of the process that programs are found and started with.
// Nothing here reports an error: whatever goes wrong only makes a candidate fail.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::search_path {

// The folders of a search path, cut at every ':'; empty entries stay, so "" gives one.
std::vector<std::string> split(std::string_view search);

// `folder` joined with `name` as path parts: an absolute `name` replaces, an empty `folder`
// gives `name`, and no '/' is doubled.
std::string join(std::string_view folder, std::string_view name);

// `folder` (a leading "~" part replaced by HOME when HOME is valid UTF-8 and not empty)
// joined with `name`.
std::string expand_home(std::string_view name, std::string_view folder);

// A regular file (links followed) that this process may execute.
bool is_executable(std::string_view path);

// Which entries of a search path a walk tries.
enum class Entries {
    // As a shell does: an empty or relative entry lies under the current folder, and a leading
    // "~" part is HOME.
    every,
    // Absolute entries only: a desktop tool is never taken from whatever folder the
    // application happens to run in.
    absolute,
};

// The first candidate, in the order of `search`, that names an executable `name`; returned as
// it was tested. `name` is walked as a bare name, never resolved as a path.
std::optional<std::string> find(std::string_view name, std::string_view search, Entries entries);

// ~/.bun/bin, ~/.local/bin, ~/.npm-global/bin, ~/.volta/bin, ~/n/bin, ~/.local/share/mise/shims
// (only with a home folder), /usr/local/bin and /home/linuxbrew/.linuxbrew/bin, in this order,
// whether or not they exist. Without an argument the home folder is the user's.
std::vector<std::string> extra_path_folders(const std::optional<std::string>& home);
std::vector<std::string> extra_path_folders();

// `current` with each folder of `extra` appended that is an existing folder (links followed)
// and not listed yet, compared by path components. An empty `current` has no entries; empty
// entries in the middle stay. When a folder to add holds ":", `current` comes back unchanged.
// Works on bytes: a PATH that is not UTF-8 keeps every entry as it was.
std::string join_path_folders(std::string_view current, const std::vector<std::string>& extra);

// PATH as the process was started with it; unset counts as empty. The process environment is
// never changed once threads exist, so this is also what a child inherits unless told otherwise.
std::string inherited();

// Start-up only, before any other thread exists: where the process's search path comes from
// from now on (the login shell's import). It may block until its answer is there.
void set_process_source(std::function<std::string()> source);

// The PATH programs are found with and started with: the source's answer, or without a source
// the inherited PATH, read anew each time.
std::string process();

} // namespace base::search_path
