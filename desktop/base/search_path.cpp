/*
 * Treats a PATH-style string as a list of folders, both to find programs and to build a longer
 * list to search. A lookup cuts the string, turns each entry into a candidate path and returns the
 * first that passes the executable test. Extending checks proposed folders against the file system
 * and the entries already listed, then appends the new ones. The only shared state is the
 * process-wide source, which is read without a lock and so has to be set before threads start.
 */
#include "base/search_path.hpp"

#include "base/environment.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace base::search_path {

namespace {

bool is_folder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Set once at start-up, before other threads exist; only read afterwards.
std::function<std::string()> process_source;

} // namespace

std::vector<std::string> split(std::string_view search) {
    std::vector<std::string> folders;
    for (;;) {
        auto colon = search.find(':');
        // With no colon left, `npos` as the count takes the whole rest, so the last entry is
        // stored before the return. "a::b" gives "a", "" and "b".
        folders.emplace_back(search.substr(0, colon));
        if (colon == std::string_view::npos)
            return folders;
        search.remove_prefix(colon + 1);
    }
}

std::string join(std::string_view folder, std::string_view name) {
    if (name.starts_with('/') || folder.empty())
        return std::string(name);
    std::string joined(folder);
    if (!joined.ends_with('/'))
        joined += '/';
    joined += name;
    return joined;
}

std::string expand_home(std::string_view name, std::string_view folder) {
    auto parts = base::path::components(folder);
    // The whole first part has to be "~" for HOME to apply; otherwise the folder is joined as it
    // stands.
    if (!parts.empty() && parts.front() == "~") {
        const char* home = std::getenv("HOME");
        if (home && *home && base::text::is_valid_utf8(home)) {
            std::string expanded = home;
            // Starts at 1 to leave out the "~" itself: with HOME "/home/u", folder "~/bin" and
            // name "git" give "/home/u/bin/git".
            for (size_t i = 1; i < parts.size(); ++i)
                expanded = join(expanded, parts[i]);
            return join(expanded, name);
        }
    }
    return join(folder, name);
}

bool is_executable(std::string_view path) {
    // `c_str()` would end at an embedded NUL, so the system calls would test a shorter path than
    // the one asked about.
    if (path.find('\0') != std::string_view::npos)
        return false;
    std::string owned(path);
    struct stat st;
    // The file type is tested first because `access` with X_OK also succeeds on a folder that may
    // be searched.
    if (::stat(owned.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::access(owned.c_str(), X_OK) == 0;
}

std::optional<std::string> find(std::string_view name, std::string_view search, Entries entries) {
    for (const auto& folder : split(search)) {
        if (entries == Entries::absolute && !folder.starts_with('/'))
            continue;
        auto candidate = entries == Entries::every ? expand_home(name, folder) : join(folder, name);
        if (is_executable(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> extra_path_folders(const std::optional<std::string>& home) {
    std::vector<std::string> folders;
    if (home) {
        for (const char* below : {".bun/bin", ".local/bin", ".npm-global/bin", ".volta/bin", "n/bin",
                                  ".local/share/mise/shims"}) {
            std::string folder = *home;
            if (!folder.ends_with('/'))
                folder += '/';
            folders.push_back(folder + below);
        }
    }
    folders.emplace_back("/usr/local/bin");
    folders.emplace_back("/home/linuxbrew/.linuxbrew/bin");
    return folders;
}

std::vector<std::string> extra_path_folders() {
    return extra_path_folders(base::environment::home_folder());
}

std::string join_path_folders(std::string_view current, const std::vector<std::string>& extra) {
    std::vector<std::string_view> entries;
    if (!current.empty())
        entries = base::text::split(current, ':');
    // Entries below this index come from `current`, those from it on are additions. The join below
    // therefore copies `current` byte for byte and appends only the rest.
    const size_t listed = entries.size();
    for (const auto& folder : extra) {
        if (!is_folder(folder))
            continue;
        auto parts = base::path::components(folder);
        bool known = false;
        // `entries` grows as folders are accepted, so a folder given twice in `extra` is added
        // once.
        for (auto entry : entries)
            if (base::path::components(entry) == parts) {
                known = true;
                break;
            }
        if (!known)
            entries.push_back(folder);
    }
    if (entries.size() == listed)
        return std::string(current);
    std::string joined(current);
    for (size_t i = listed; i < entries.size(); ++i) {
        if (entries[i].find(':') != std::string_view::npos)
            return std::string(current);
        // `i` is 0 only when `current` was empty; a colon there would create an empty first entry,
        // which a shell takes as the current folder.
        if (i > 0)
            joined += ':';
        joined += entries[i];
    }
    return joined;
}

std::string inherited() {
    const char* value = std::getenv("PATH");
    return value ? value : "";
}

void set_process_source(std::function<std::string()> source) {
    process_source = std::move(source);
}

std::string process() {
    if (!process_source)
        return inherited();
    return process_source();
}

} // namespace base::search_path
