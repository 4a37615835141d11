#pragma once
// The host area's fronts, one per group of commands; host/commands/install.cpp installs them all.

#include "shell/app/managed_state.hpp"

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::host {

// permission_questions, permission_answer, permission_pending, permission_reply and the
// `Permissions` store.
void install_permission(commands::Dispatcher& dispatcher, shell::ManagedState& state);

// host_kill, mcp_tokens and the `HostProcesses` registry.
void install_programs(commands::Dispatcher& dispatcher, shell::ManagedState& state);

// mcp_stdio_approve, mcp_stdio_forget and mcp_stdio_approval on their serial worker.
void install_user_mcp(commands::Dispatcher& dispatcher, shell::ManagedState& state);

} // namespace vantle::host
