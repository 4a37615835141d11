#include "agents/lookup/program.hpp"

#include "base/path.hpp"
#include "base/text.hpp"
#include "launch/child_env.hpp"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::agents::lookup {

std::vector<std::string> split_search_path(std::string_view search) {
    std::vector<std::string> folders;
    for (;;) {
        auto colon = search.find(':');
        folders.emplace_back(search.substr(0, colon));
        if (colon == std::string_view::npos)
            return folders;
        search.remove_prefix(colon + 1);
    }
}

std::string path_resolve_against(std::string path, std::string_view base) {
    if (!path.empty() && path.front() == '/')
        return path;
    std::string result(base);
    for (auto part : base::path::components(path)) {
        if (part == ".")
            continue;
        if (!result.empty() && !result.ends_with('/'))
            result += '/';
        result += part;
    }
    return result;
}

std::string join_path(std::string_view folder, std::string_view name) {
    if (name.starts_with('/') || folder.empty())
        return std::string(name);
    std::string joined(folder);
    if (!joined.ends_with('/'))
        joined += '/';
    joined += name;
    return joined;
}

std::string search_path() {
    auto path = launch::clean_search_path();
    if (path && base::text::is_valid_utf8(*path))
        return *path;
    return {};
}

std::string expand_home(std::string_view name, std::string_view folder) {
    auto parts = base::path::components(folder);
    if (!parts.empty() && parts.front() == "~") {
        const char* home = std::getenv("HOME");
        if (home && *home && base::text::is_valid_utf8(home)) {
            std::string expanded = home;
            for (size_t i = 1; i < parts.size(); ++i)
                expanded = join_path(expanded, parts[i]);
            return join_path(expanded, name);
        }
    }
    return join_path(folder, name);
}

bool is_executable(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return false;
    std::string owned(path);
    struct stat st;
    if (::stat(owned.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::access(owned.c_str(), X_OK) == 0;
}

std::optional<std::string> find_executable(std::string_view name, std::string_view search,
                                           std::string_view base) {
    if (base::path::components(name).size() >= 2) {
        auto candidate = path_resolve_against(std::string(name), base);
        if (is_executable(candidate))
            return candidate;
        return std::nullopt;
    }
    for (const auto& folder : split_search_path(search)) {
        auto candidate = expand_home(name, folder);
        if (is_executable(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::string base_folder() {
    // getcwd with a null buffer allocates as much as the path needs.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string("/");
}

} // namespace vantle::agents::lookup
