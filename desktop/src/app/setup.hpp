#pragma once
// The setup steps that come before the editor window: the MCP discovery files for a build that
// starts no programs, the file grants restored and recorded from then on, and the panic hook.
// app::setup calls them once, on the main thread, in this order.

#include "shell/app/managed_state.hpp"
#include "shell/files/file_scope.hpp"
#include "shell/files/paths.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vantle::app {

// The "mcp.json" files the MCP bridge of another build may read, for each of the application
// id and "Korvelan": under ~/Library/Application Support, under the data folder
// ($XDG_DATA_HOME when absolute, else ~/.local/share), in $XDG_RUNTIME_DIR/korvelan (when
// absolute) and in ~/.korvelan. A folder whose base is unknown is left out. Reads HOME,
// XDG_DATA_HOME and XDG_RUNTIME_DIR.
std::vector<std::filesystem::path> discovery_files();

// Admits each discovery file to the scope as one file when host processes are off; nothing
// when they are on. A refusal by the scope is ignored.
void admit_discovery_files(shell::FileScope& scope, bool host_processes);

// Reads file-grants.json back into the scope and FileGrants, then listens to the scope so that
// every later grant is recorded. Needs FileScope and FileGrants managed; what was admitted
// before this call is never written back.
void restore_file_grants(shell::ManagedState& state, const shell::Paths& paths);

// Installs the panic hook that writes last-panic.json with `version`, passing each panic on
// to the hook it replaces. Nothing is installed when the data folder is unknown.
void install_panic_hook(const shell::Paths& paths, std::string version);

// The package version of this build, the one the generated context carries; for the command
// harness, which builds no context.
std::string build_version();

} // namespace vantle::app
