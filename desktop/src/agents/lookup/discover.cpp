#include "agents/lookup/discover.hpp"

#include "agents/lookup/npm.hpp"
#include "agents/lookup/program.hpp"
#include "agents/lookup/sidecar.hpp"
#include "base/path.hpp"
#include "base/search_path.hpp"
#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::agents::lookup {

void NpmBinCache::replace(std::optional<std::string> folder) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(folder);
}

NpmBinCache::Value NpmBinCache::read() const {
    std::lock_guard lock(m_mutex);
    return m_value;
}

namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& path) {
    return path ? nlohmann::ordered_json(base::text::utf8_lossy(*path)) : nlohmann::ordered_json();
}

// The path without its last component; nothing for the root or an empty path.
std::optional<std::string> parent_of(std::string_view path) {
    auto parts = base::path::components(path);
    if (parts.empty() || (parts.size() == 1 && parts[0] == "/"))
        return std::nullopt;
    std::string parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        parent = join_path(parent, parts[i]);
    return parent;
}

// Every lookup of the process probes with the same file name; one at a time, so that two
// lookups never see each other's probe and report false.
std::mutex probe_mutex;

bool probe(const std::string& folder) {
    std::lock_guard lock(probe_mutex);
    auto file = join_path(folder, ".korvelan-write-check-" + std::to_string(::getpid()));
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return false;
    (void)::unlink(file.c_str());
    ::close(fd);
    return true;
}

} // namespace

std::optional<bool> npm_global_writable(std::string_view prefix) {
    std::optional<std::string> candidate = join_path(join_path(prefix, "lib"), "node_modules");
    while (candidate) {
        struct stat st;
        if (::stat(candidate->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return probe(*candidate);
        candidate = parent_of(*candidate);
    }
    return std::nullopt;
}

std::string AgentLookup::to_json() const {
    nlohmann::ordered_json found = nlohmann::ordered_json::object();
    for (const auto& [name, path] : executables)
        found[name] = text_or_null(path);
    nlohmann::ordered_json answer;
    answer["executables"] = std::move(found);
    answer["mcpServer"] = text_or_null(mcp_server);
    answer["harness"] = text_or_null(harness);
    answer["npmGlobalWritable"] =
        npm_global_writable ? nlohmann::ordered_json(*npm_global_writable) : nullptr;
    answer["npmGlobalBin"] = text_or_null(npm_global_bin);
    answer["searchPath"] = base::text::utf8_lossy(search_path);
    return answer.dump();
}

AgentLookup discover_agents_task(NpmBinCache& cache) {
    AgentLookup result;
    auto lookup_path =
        base::search_path::join_path_folders(search_path(), base::search_path::extra_path_folders());
    auto base = base_folder();
    std::optional<std::string> prefix;
    if (auto npm = find_executable("npm", lookup_path, base))
        prefix = npm_global_prefix(*npm, lookup_path);
    if (prefix)
        result.accepted_npm_bin = npm_global_bin(*prefix);
    std::vector<std::string> npm_folder;
    if (result.accepted_npm_bin)
        npm_folder.push_back(*result.accepted_npm_bin);
    result.search_path = base::search_path::join_path_folders(lookup_path, npm_folder);
    for (auto name : probed_programs)
        result.executables.emplace_back(std::string(name), find_executable(name, result.search_path, base));
    std::ranges::sort(result.executables, {}, &std::pair<std::string, std::optional<std::string>>::first);
    if (prefix) {
        result.npm_global_writable = npm_global_writable(*prefix);
        result.npm_global_bin = join_path(*prefix, "bin");
    }
    result.mcp_server = find_mcp_sidecar(mcp_sidecar_name);
    result.harness = find_mcp_sidecar(harness_sidecar_name);
    cache.replace(result.accepted_npm_bin);
    return result;
}

} // namespace vantle::agents::lookup
