#pragma once
// The checks every git command makes on the path the editor passes, before any git work:
// whether it is whole, whether it names a design folder, and whether the editor was given it.
// The first two look at the text only; the grant check asks the shell's file-access scope.

#include "git/git_error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace shell {
class FileScope;
}

namespace vantle::git {

// The names of a path after the root, as a path parser yields them: repeated "/", a trailing
// "/" and "." yield nothing; ".." is kept as a name (the checks refuse it).
std::vector<std::string_view> path_components(std::string_view path);

// "/" followed by the components joined by "/": the path the checks judged, without doubled or
// trailing separators and "." components. Only for paths that passed `check_whole_path`.
std::string clean_path(std::string_view path);

// NotWholePath (empty or relative), InsideGitFolder (a ".git" component, any letter case) or
// NotFilePath carrying the whole path (a ".." component, or a NUL character anywhere, which no
// system call could take); the first offending component decides.
base::Result<void> check_whole_path(std::string_view path);

// check_whole_path, then the last name must end in ".vantle" or ".korvelan" (ASCII letters in any
// case) with at least one character before it; else NotDesignFolder.
base::Result<void> check_design_path(std::string_view path);

// Passes when the path exists and the scope allows it, or when the path does not exist (its
// metadata cannot be read, following links) and its containing folder holds a folder grant itself
// or lies below a recursive folder grant; else NotGiven carrying `shown`, the path as the editor
// passed it.
base::Result<void> check_folder_grant(const shell::FileScope& scope, std::string_view path,
                                      std::string_view shown);
inline base::Result<void> check_folder_grant(const shell::FileScope& scope, std::string_view path) {
    return check_folder_grant(scope, path, path);
}

// True when the name is ".git" in any mix of letter case.
bool is_git_folder_name(std::string_view name);

} // namespace vantle::git
