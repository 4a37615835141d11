#pragma once
// The programs that the agent host runs for the editor. Empty until the agent host lands;
// registered at start-up so that every command finds it.

namespace vantle::host {

struct HostProcesses {};

} // namespace vantle::host
