#pragma once
// The environment that child programs inherit. Inside an AppImage the runtime points many
// colon-separated variables (PATH, LD_LIBRARY_PATH, XDG_DATA_DIRS, ...) into the mounted image;
// a child program must not load the image's bundled libraries or tools, so those entries are
// taken out of the child's environment.

#include "base/process.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle::launch {

// The changes to make to a child's environment: each name maps to its new value, the empty
// text meaning "remove it". Empty unless APPDIR is an absolute path. `environment` holds
// "NAME=value" entries; the overload without it reads the process environment.
std::map<std::string, std::string> appimage_clean_environment(const std::vector<std::string>& environment);
std::map<std::string, std::string> appimage_clean_environment();

// Applies the changes above to a child that is not started yet, with PATH taken from the
// program search path (launch/search_path.hpp) rather than from the process environment: an
// empty value removes the variable, any other sets it. Call it before setting the child's own
// variables.
void apply_clean_child_environment(base::process::SpawnOptions& options);

// The program search path without the AppImage's folders; nullopt when PATH is unset.
std::optional<std::string> clean_search_path();

// The same with the inherited PATH, for the login shell that the search path is read from.
void apply_clean_inherited_environment(base::process::SpawnOptions& options);

} // namespace vantle::launch
