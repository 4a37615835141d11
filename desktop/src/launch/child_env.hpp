#pragma once
// The environment that child programs inherit, under the names the application shell gives it;
// the cleaning itself is base's (base/child_environment.hpp).

#include "base/child_environment.hpp"

#include <map>
#include <string>
#include <vector>

namespace vantle::launch {

// The changes to make to a child's environment: each name maps to its new value, the empty
// text meaning "remove it". Empty unless APPDIR is an absolute path. `environment` holds
// "NAME=value" entries; the overload without it reads the process environment.
inline std::map<std::string, std::string>
appimage_clean_environment(const std::vector<std::string>& environment) {
    return base::child_environment::appimage_clean(environment);
}
inline std::map<std::string, std::string> appimage_clean_environment() {
    return base::child_environment::appimage_clean();
}

// Applies the changes above to a child that is not started yet, with PATH taken from the
// program search path rather than from the process environment: an empty value removes the
// variable, any other sets it. Call it before setting the child's own variables.
inline void apply_clean_child_environment(base::process::SpawnOptions& options) {
    base::child_environment::apply_clean(options);
}

} // namespace vantle::launch
