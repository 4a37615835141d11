#pragma once
// Starting a hosted program: the request becomes a launch plan, the program is found, given
// its command line, environment and working folder, spawned with its streams piped, registered
// under the next id and handed to its output task. An mcpServer request equal to the running
// sidecar's only moves the sidecar's output to the new channel, so a reloaded editor finds the
// sidecar that survived the reload. A launch gives up, and stops what it spawned, when the
// editor page began to load again meanwhile.

#include "base/error.hpp"
#include "host/host_processes.hpp"
#include "host/program_request.hpp"
#include "shell/channel/events.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantle::agents::lookup {
class NpmBinCache;
}

namespace vantle::host {

namespace user_mcp {
class ApprovalStore;
}

struct LaunchContext {
    HostApp app;
    std::string data_dir; // the application data folder; empty when none can be found
    // The calling view's current address, read on the main thread while the launch waits.
    std::function<base::Result<std::string>()> page_url;
    // The approved stdio MCP servers an mcpStdio request names.
    user_mcp::ApprovalStore& approvals;
    // npm's global program folder for the programs' search paths (the agents area's).
    agents::lookup::NpmBinCache& npm_bin;
};

// "<data folder>/agent-workspace", created with its parents.
base::Result<std::string> agent_workspace_folder(std::string_view data_dir);

// The id of the started (or re-attached) program, or the failure host_start rejects with.
// Blocks: it waits for the page address and, for the sidecar, for the one launch before it.
base::Result<uint32_t> start_program(const LaunchContext& context, ProgramRequest request,
                                     shell::Channel events);

} // namespace vantle::host
