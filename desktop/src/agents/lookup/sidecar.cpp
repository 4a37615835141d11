/*
 * Takes the running executable's folder from the /proc/self/exe link, looks for a named sidecar
 * beside it and renders the outcome as JSON. The launcher answer takes its path from
 * connect::own_executable instead. Nothing is kept between calls, so each one asks the system
 * again.
 */
#include "agents/lookup/sidecar.hpp"

#include "agents/connect/config.hpp"
#include "agents/lookup/program.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::agents::lookup {

namespace {

std::optional<std::string> executable_path() {
    std::string target(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        // readlink cuts a long target without reporting it, so a result that fills the buffer
        // counts as incomplete: 4096 bytes read into 4096 means another try with 8192.
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

} // namespace

std::optional<std::string> executable_folder() {
    auto path = executable_path();
    if (!path)
        return std::nullopt;
    auto parts = base::path::components(*path);
    if (parts.size() < 2)
        return std::nullopt;
    std::string folder;
    // Joining onto an empty folder gives the part itself, so "/opt/app/vantle" grows as "/",
    // "/opt", "/opt/app".
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        folder = join_path(folder, parts[i]);
    return folder;
}

std::optional<std::string> find_mcp_sidecar(std::string_view name) {
    auto folder = executable_folder();
    if (!folder)
        return std::nullopt;
    auto candidate = join_path(*folder, name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return candidate;
}

std::string mcp_lookup() {
    auto found = find_mcp_sidecar(mcp_sidecar_name);
    auto searched = nlohmann::ordered_json::array();
    // The folder is listed whether or not the sidecar was there. Lossy conversion is needed
    // because dump throws on text that is not UTF-8.
    if (auto folder = executable_folder())
        searched.push_back(base::text::utf8_lossy(*folder));
    nlohmann::ordered_json answer;
    answer["available"] = found.has_value();
    answer["path"] =
        found ? nlohmann::ordered_json(base::text::utf8_lossy(*found)) : nlohmann::ordered_json();
    answer["searched"] = std::move(searched);
    return answer.dump();
}

base::Result<std::string> mcp_launcher() {
    // The path is written into other programs' settings, so inside an AppImage it names the
    // image rather than its mount, which vanishes when the program exits.
    auto own = connect::own_executable();
    if (!own)
        return base::fail("Could not find Vantle: " + base::process::os_error_text(own.error().sys_errno));
    nlohmann::ordered_json answer;
    answer["path"] = *own;
    answer["temporary"] = own->find("/AppTranslocation/") != std::string::npos;
    return answer.dump();
}

} // namespace vantle::agents::lookup
