#include "app/setup.hpp"

#include "base/environment.hpp"
#include "base/panic.hpp"
#include "commands/panic_record.hpp"
#include "context/generated_tables.hpp"
#include "files/grants.hpp"

#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace vantle::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* discovery_file_name = "mcp.json";

struct DiscoveryNames {
    const char* folder;    // under Application Support and the data folder
    const char* discovery; // the discovery folder's own name
};
constexpr DiscoveryNames discovery_names[] = {
    {"com.meadowfern.glassriver", "korvelan"},
    {"Korvelan", "korvelan"},
};

std::optional<fs::path> home_folder() {
    if (auto home = base::environment::home_folder())
        return fs::path(*home);
    return std::nullopt;
}

std::optional<fs::path> absolute_env(const char* name) {
    if (const char* value = std::getenv(name); value && value[0] == '/')
        return fs::path(value);
    return std::nullopt;
}

} // namespace

std::vector<fs::path> discovery_files() {
    const auto home = home_folder();
    auto data = absolute_env("XDG_DATA_HOME");
    if (!data && home)
        data = *home / ".local/share";
    const auto runtime = absolute_env("XDG_RUNTIME_DIR");

    std::vector<fs::path> files;
    for (const auto& names : discovery_names) {
        if (home)
            files.push_back(*home / "Library/Application Support" / names.folder / discovery_file_name);
        if (data)
            files.push_back(*data / names.folder / discovery_file_name);
        if (runtime)
            files.push_back(*runtime / names.discovery / discovery_file_name);
        if (home)
            files.push_back(*home / (std::string(".") + names.discovery) / discovery_file_name);
    }
    return files;
}

void admit_discovery_files(shell::FileScope& scope, bool host_processes) {
    if (host_processes)
        return;
    for (const auto& file : discovery_files())
        (void)scope.allow_file(file);
}

void restore_file_grants(shell::ManagedState& state, const shell::Paths& paths) {
    auto& scope = state.get<shell::FileScope>();
    auto& grants = state.get<files::grants::FileGrants>();
    const auto file = files::grants::grants_file(paths.data_dir);
    files::grants::restore_grants(grants, scope, file);
    // Both objects are managed state and live as long as the scope that holds the listener.
    scope.listen([&grants, &scope, file](const shell::ScopeChange& change) {
        files::grants::persist_on_scope_change(grants, scope, file, change);
    });
}

void install_panic_hook(const shell::Paths& paths, std::string version) {
    if (paths.data_dir.empty())
        return;
    // Take the hook in force first so that the new one can pass panics on to it.
    base::PanicHook previous = base::set_panic_hook({});
    base::set_panic_hook(commands::panic_hook(std::move(version), paths.data_dir, std::move(previous)));
    // A failure that ends the process (std::terminate) is recorded the same way.
    base::install_terminate_handler();
}

std::string build_version() {
    return std::string(context::tables::version_text);
}

} // namespace vantle::app
