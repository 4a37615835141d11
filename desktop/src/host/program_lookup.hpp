#pragma once
// What the launcher needs before it starts a program: the search path that becomes the
// program's PATH, the program's path found on it and made absolute, and the child's environment
// with the AppImage cleaning applied.

#include "agents/lookup/discover.hpp"
#include "base/child_environment.hpp"
#include "base/error.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::host {

using EnvPair = base::child_environment::Pair;

// The pairs in order: a name found in `overrides` gets its value, or is left out when that
// value is empty; a name that is not UTF-8, and every pair when `overrides` is empty, pass.
inline std::vector<EnvPair> filter_env_pairs(const std::vector<EnvPair>& pairs,
                                             const std::map<std::string, std::string>& overrides) {
    return base::child_environment::filter_pairs(pairs, overrides);
}

// PATH (as children see it) with the existing extra tool folders, and npm's global program
// folder from `cache` (the application's one, which the agents area keeps). The first call fills
// the npm folder, running npm, unless discovery already did.
std::string program_search_path(agents::lookup::NpmBinCache& cache);

// The same for the sidecars, which never run npm: the npm folder only when already known.
std::string program_search_path_sidecar(agents::lookup::NpmBinCache& cache);

// The executable `name` names: a bare name along `search`, a path against `base`.
std::optional<std::string> find_program(std::string_view name, std::string_view search,
                                        std::string_view base);

// The absolute form of a path, lexically: repeated '/' and inner "." go, ".." stays, a leading
// "//" and a trailing '/' are kept, a relative path is put under the current folder. An error
// passes through; an empty path and an unreadable current folder are errors.
base::Result<std::string> path_absolute(base::Result<std::string> path);

} // namespace vantle::host
