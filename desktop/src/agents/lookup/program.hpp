#pragma once
// Finding an installed program by name the way a shell would, without a shell: the PATH that
// child programs see, a leading "~" folder, the test whether a file can be run, and the search
// along a colon-separated folder list. The walk itself is base's (base/search_path.hpp); these
// are the names the agent lookup and the agent host know it by. Nothing here keeps state or
// reports an error: whatever goes wrong only makes a candidate fail.

#include "base/search_path.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::agents::lookup {

// The folders of a search path, cut at every ':'; empty entries stay, so "" gives one.
inline std::vector<std::string> split_search_path(std::string_view search) {
    return base::search_path::split(search);
}

// `path` unchanged when absolute; else `base` with the path's components appended one by one
// ("." dropped, ".." kept as a name). Lexical only.
std::string path_resolve_against(std::string path, std::string_view base);

// `folder` joined with `name` as path parts: an absolute `name` replaces, an empty `folder`
// gives `name`, and no '/' is doubled.
inline std::string join_path(std::string_view folder, std::string_view name) {
    return base::search_path::join(folder, name);
}

// The PATH child programs would inherit: the AppImage-cleaned value when the cleaning changed
// PATH (even to empty), else our PATH when valid UTF-8, else "".
std::string search_path();

// `folder` (a leading "~" part replaced by HOME when HOME is valid UTF-8 and not empty)
// joined with `name`.
using base::search_path::expand_home;

// A regular file (links followed) that this process may execute.
using base::search_path::is_executable;

// A name of two or more path parts is resolved against `base` and tested alone; a bare name is
// tried in each folder of `search`, in order. The candidate is returned as it was tested.
std::optional<std::string> find_executable(std::string_view name, std::string_view search,
                                           std::string_view base);

// The current working folder, or "/" when it cannot be read.
std::string base_folder();

} // namespace vantle::agents::lookup
