#pragma once
// The environment that child programs inherit. Inside an AppImage the runtime points many
// colon-separated variables (PATH, LD_LIBRARY_PATH, XDG_DATA_DIRS, ...) into the mounted image;
// a child program must not load the image's bundled libraries or tools, so those entries are
// taken out of the child's environment. Its PATH is the process's search path
// (base/search_path.hpp) rather than the one the process was started with.

#include "base/process.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace base::child_environment {

// The process environment as "NAME=value" entries, in the system's order.
std::vector<std::string> process_entries();

// The changes to make to a child's environment: each name maps to its new value, the empty
// text meaning "remove it". Empty unless APPDIR is an absolute path. `environment` holds
// "NAME=value" entries; the overload without it reads the process environment.
std::map<std::string, std::string> appimage_clean(const std::vector<std::string>& environment);
std::map<std::string, std::string> appimage_clean();

// Applies the changes above to a child that is not started yet, with PATH taken from the
// process's search path: an empty value removes the variable, any other sets it. Call it before
// setting the child's own variables.
void apply_clean(base::process::SpawnOptions& options);

// The same with the inherited PATH, for the login shell that the search path is read from.
void apply_clean_inherited(base::process::SpawnOptions& options);

// The process's search path without the AppImage's folders; nullopt when PATH is unset.
std::optional<std::string> clean_search_path();

using Pair = std::pair<std::string, std::string>;

// The pairs in order: a name found in `overrides` gets its value, or is left out when that
// value is empty; a name that is not UTF-8, and every pair when `overrides` is empty, pass.
std::vector<Pair> filter_pairs(const std::vector<Pair>& pairs,
                               const std::map<std::string, std::string>& overrides);

// The process environment as pairs in its order, with the AppImage cleaning applied.
std::vector<Pair> pairs();

} // namespace base::child_environment
