/*
 * Works out how a child's environment must differ from this process's own and applies that to
 * spawn options or to a list of pairs. Each route starts from a snapshot of the process entries,
 * in some cases with PATH replaced by the search path, and passes it through appimage_clean, which
 * returns only the variables to change. In that map an empty value stands for removal, and the
 * functions that use it turn it into an unset variable or a dropped pair. The process's own
 * environment is only read, never modified.
 */
#include "base/child_environment.hpp"

#include "base/path.hpp"
#include "base/search_path.hpp"
#include "base/text.hpp"

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace base::child_environment {

namespace {

// The components of an absolute path after its root; a relative or empty path has none.
std::optional<std::vector<std::string_view>> absolute_components(std::string_view path) {
    auto parts = base::path::components(path);
    if (parts.empty() || parts.front() != "/")
        return std::nullopt;
    // Without the root, "/tmp/app" leaves "tmp" and "app", so the comparison in is_under starts at
    // the first folder.
    parts.erase(parts.begin());
    return parts;
}

// Compares whole components, not text: with the root /tmp/app, /tmp/app/usr/bin is under it and so
// is /tmp/app itself, but /tmp/apple is not. Relative and empty entries never are.
bool is_under(std::string_view entry, const std::vector<std::string_view>& root) {
    auto parts = absolute_components(entry);
    if (!parts || parts->size() < root.size())
        return false;
    for (size_t i = 0; i < root.size(); ++i)
        if ((*parts)[i] != root[i])
            return false;
    return true;
}

// Overwrites whatever the options already hold for a changed name, and leaves other names alone.
void apply_changes(base::process::SpawnOptions& options, const std::map<std::string, std::string>& changes) {
    for (auto& [name, value] : changes) {
        if (value.empty())
            options.environment[name] = std::nullopt;
        else
            options.environment[name] = value;
    }
}

// The process environment with PATH as the search path gives it, and whether that differs from
// the PATH the process was started with.
std::pair<std::vector<std::string>, bool> environment_with_search_path() {
    const char* inherited = std::getenv("PATH");
    std::string path = base::search_path::process();
    auto environment = process_entries();
    // With no inherited PATH, a search path counts as a change only if it has text.
    bool changed = inherited ? path != inherited : !path.empty();
    if (changed) {
        // Removes every PATH entry, duplicates included, so that the one added next is the only
        // one.
        std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("PATH="); });
        environment.push_back("PATH=" + path);
    }
    return {std::move(environment), changed};
}

} // namespace

std::vector<std::string> process_entries() {
    std::vector<std::string> environment;
    // The list ends at a null pointer, and environ itself may be null, which gives an empty
    // result.
    for (char** entry = environ; entry && *entry; ++entry)
        environment.emplace_back(*entry);
    return environment;
}

std::map<std::string, std::string> appimage_clean(const std::vector<std::string>& environment) {
    std::map<std::string, std::string> changes;
    std::optional<std::string_view> appdir;
    // The loop runs on after a match, so the last APPDIR entry decides.
    for (const auto& entry : environment)
        if (entry.starts_with("APPDIR="))
            appdir = std::string_view(entry).substr(7);
    if (!appdir)
        return changes;
    auto root = absolute_components(*appdir);
    if (!root)
        return changes;

    for (const auto& entry : environment) {
        auto eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        std::string_view name = std::string_view(entry).substr(0, eq);
        std::string_view value = std::string_view(entry).substr(eq + 1);
        // A variable skipped here gets no change, so the child inherits it as it is.
        if (!base::text::is_valid_utf8(name) || !base::text::is_valid_utf8(value))
            continue;
        bool touched = false;
        std::string kept;
        bool first = true;
        // With APPDIR=/tmp/app, the value /tmp/app/usr/bin:/usr/bin:/bin becomes /usr/bin:/bin.
        for (auto part : base::text::split(value, ':')) {
            if (is_under(part, *root)) {
                touched = true;
                continue;
            }
            if (!first)
                kept += ':';
            kept += part;
            first = false;
        }
        // Untouched variables stay out of the map. When every part lay in the image, the kept text
        // is empty and so means removal; this also takes out an APPDIR that holds just the root.
        if (touched)
            changes[std::string(name)] = std::move(kept);
    }
    return changes;
}

std::map<std::string, std::string> appimage_clean() {
    return appimage_clean(process_entries());
}

void apply_clean(base::process::SpawnOptions& options) {
    // The process environment keeps the PATH it was started with; children get the search path.
    auto [environment, changed] = environment_with_search_path();
    auto changes = appimage_clean(environment);
    // Cleaning reports PATH only if it dropped a folder from it. A search path that differs from
    // the inherited one must still reach the child, but must not replace a cleaned value.
    if (changed && !changes.contains("PATH"))
        for (const auto& entry : environment)
            if (entry.starts_with("PATH="))
                changes["PATH"] = entry.substr(5);
    apply_changes(options, changes);
}

// Goes straight to the process entries, because asking for the search path here would depend on
// the very shell being started.
void apply_clean_inherited(base::process::SpawnOptions& options) {
    apply_changes(options, appimage_clean());
}

std::optional<std::string> clean_search_path() {
    auto [environment, changed] = environment_with_search_path();
    auto changes = appimage_clean(environment);
    // The result can be empty text, when all folders were the image's; that is distinct from
    // nullopt.
    if (auto it = changes.find("PATH"); it != changes.end())
        return it->second;
    for (const auto& entry : environment)
        if (entry.starts_with("PATH="))
            return entry.substr(5);
    return std::nullopt;
}

std::vector<Pair> filter_pairs(const std::vector<Pair>& pairs,
                               const std::map<std::string, std::string>& overrides) {
    std::vector<Pair> kept;
    kept.reserve(pairs.size());
    for (const auto& [name, value] : pairs) {
        if (overrides.empty() || !base::text::is_valid_utf8(name)) {
            kept.emplace_back(name, value);
            continue;
        }
        // With the overrides A="x" and B="", the pairs A=1, B=2, C=3 become A=x, C=3.
        auto it = overrides.find(name);
        if (it == overrides.end())
            kept.emplace_back(name, value);
        else if (!it->second.empty())
            kept.emplace_back(name, it->second);
    }
    return kept;
}

std::vector<Pair> pairs() {
    const auto entries = process_entries();
    std::vector<Pair> pairs;
    for (const auto& entry : entries) {
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value b=c.
        auto eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        pairs.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    // PATH here is the inherited one after cleaning, not the search path.
    return filter_pairs(pairs, appimage_clean(entries));
}

} // namespace base::child_environment
