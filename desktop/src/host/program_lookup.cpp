/*
 * Builds the search path for hosted programs and sidecars, finds executables on it and makes paths
 * absolute. Both search paths start from the same extended folder list and differ in how they get
 * npm's global folder: one fills the shared cache, the other only reads it. A sidecar's path
 * therefore depends on whether the cache was filled earlier.
 */
#include "host/program_lookup.hpp"

#include "agents/lookup/npm.hpp"
#include "agents/lookup/program.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/search_path.hpp"
#include "base/unique_handle.hpp"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace vantle::host {

namespace lookup = agents::lookup;

namespace {

std::string extended_path() {
    return base::search_path::join_path_folders(lookup::search_path(),
                                                base::search_path::extra_path_folders());
}

std::string with_npm_folder(const std::string& extended, const std::optional<std::string>& folder) {
    if (!folder)
        return extended;
    return base::search_path::join_path_folders(extended, {*folder});
}

} // namespace

std::string program_search_path(lookup::NpmBinCache& cache) {
    auto extended = extended_path();
    // npm is looked up and asked for its prefix with the same extended path. Each nullopt means no
    // npm folder, which leaves that path unchanged.
    auto folder = cache.fill_once([&]() -> std::optional<std::string> {
        auto npm = lookup::find_executable("npm", extended, lookup::base_folder());
        if (!npm)
            return std::nullopt;
        auto prefix = lookup::npm_global_prefix(*npm, extended);
        if (!prefix)
            return std::nullopt;
        return lookup::npm_global_bin(*prefix);
    });
    return with_npm_folder(extended, folder);
}

std::string program_search_path_sidecar(lookup::NpmBinCache& cache) {
    auto extended = extended_path();
    auto value = cache.read();
    // An empty outer optional means the cache is not filled yet, an empty inner one that it holds
    // no npm folder; either way the extended path is used alone.
    return with_npm_folder(extended, value ? *value : std::nullopt);
}

std::optional<std::string> find_program(std::string_view name, std::string_view search,
                                        std::string_view base) {
    return lookup::find_executable(name, search, base);
}

base::Result<std::string> path_absolute(base::Result<std::string> path) {
    if (!path)
        return path;
    const std::string& given = *path;
    if (given.empty())
        return base::fail("cannot make an empty path absolute");
    std::string result;
    if (given.starts_with('/')) {
        // Exactly two leading slashes are kept, since POSIX lets them have a meaning of their own;
        // "///a" becomes "/a".
        result = given.starts_with("//") && !given.starts_with("///") ? "//" : "/";
    } else {
        base::UniquePtr<char, ::free> cwd(::getcwd(nullptr, 0));
        if (!cwd) {
            // errno is saved first, since making the message could change it.
            int err = errno;
            return std::unexpected(base::Error{base::process::os_error_text(err), err});
        }
        result = cwd.get();
    }
    for (auto part : base::path::components(given)) {
        if (part == "/" || part == ".")
            continue;
        // Under the current folder "/home/u", "a//./b/" becomes "/home/u/a/b" here and gets its
        // final '/' back after the loop. A root result already ends in '/', so it gets no second
        // one.
        if (!result.ends_with('/'))
            result += '/';
        result += part;
    }
    if (given.ends_with('/') && !result.ends_with('/'))
        result += '/';
    return result;
}

} // namespace vantle::host
