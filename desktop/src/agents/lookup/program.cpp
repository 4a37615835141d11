/*
 * Turns a program name into a path that can be run, testing it against a base folder or along a
 * colon-separated folder list. Callers pass both in, and search_path and base_folder supply this
 * process's own values for them.
 */
#include "agents/lookup/program.hpp"

#include "base/child_environment.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "base/unique_handle.hpp"

#include <cstdlib>
#include <unistd.h>

namespace vantle::agents::lookup {

std::string path_resolve_against(std::string path, std::string_view base) {
    if (!path.empty() && path.front() == '/')
        return path;
    std::string result(base);
    for (auto part : base::path::components(path)) {
        if (part == ".")
            continue;
        // The test keeps a base of "/" from giving "//bin"; "/usr" with "./bin/../x" gives
        // "/usr/bin/../x".
        if (!result.empty() && !result.ends_with('/'))
            result += '/';
        result += part;
    }
    return result;
}

std::string search_path() {
    auto path = base::child_environment::clean_search_path();
    if (path && base::text::is_valid_utf8(*path))
        return *path;
    return {};
}

std::optional<std::string> find_executable(std::string_view name, std::string_view search,
                                           std::string_view base) {
    // "bin/tool" has two parts, so the folder list is not consulted for it, even when the test
    // against `base` fails.
    if (base::path::components(name).size() >= 2) {
        auto candidate = path_resolve_against(std::string(name), base);
        if (is_executable(candidate))
            return candidate;
        return std::nullopt;
    }
    return base::search_path::find(name, search, base::search_path::Entries::every);
}

std::string base_folder() {
    // getcwd with a null buffer allocates as much as the path needs.
    base::UniquePtr<char, ::free> cwd(::getcwd(nullptr, 0));
    return cwd ? std::string(cwd.get()) : std::string("/");
}

} // namespace vantle::agents::lookup
