#include "agents/lookup/discover.hpp"
#include "base/text.hpp"
#include "commands/road.hpp"
#include "host/commands/fronts.hpp"
#include "host/commands/program_request_reader.hpp"
#include "host/host_event.hpp"
#include "host/host_processes.hpp"
#include "host/host_write.hpp"
#include "host/launch.hpp"
#include "host/permission/permissions.hpp"
#include "host/user_mcp/approvals.hpp"
#include "shell/files/file_scope.hpp"

namespace vantle::host {

namespace {

using commands::Call;

HostApp host_app(Call& call) {
    return HostApp{call.state<HostProcesses>(), call.state<permission::Permissions>(), call.services.events,
                   call.services.runtime, call.services.state.try_get<shell::FileScope>()};
}

} // namespace

void install_programs(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<HostProcesses>();

    // Any window may ask where agents work; no capability is needed.
    commands::add(dispatcher, "agent_workspace", [](Call& call) -> base::Result<std::string> {
        return base::text::utf8_lossy(TRY(agent_workspace_folder(call.services.paths.data_dir)));
    });

    // The road has applied the start guard (capability, then window) before these run.
    // host_start runs on the blocking pool: it waits for the page's address on the main thread,
    // for npm's folder and for a sidecar launch before it.
    commands::add(dispatcher, "host_start", [](Call& call, ProgramRequest program, shell::Channel events) {
        LaunchContext context{host_app(call), call.services.paths.data_dir,
                              [caller = call.request.caller()]() -> base::Result<std::string> {
                                  if (!caller)
                                      return base::fail("The caller has no web view.");
                                  return caller->current_url();
                              },
                              call.state<user_mcp::ApprovalStore>(),
                              call.state<agents::lookup::NpmBinCache>()};
        return start_program(context, std::move(program), std::move(events));
    });

    commands::add(dispatcher, "host_kill", [](Call& call, uint32_t id) -> base::Result<void> {
        kill_program(host_app(call), id);
        return {};
    });

    commands::add(dispatcher, "host_write", [](Call& call, uint32_t id, std::string data) {
        return host_write(host_app(call), id, std::move(data));
    });

    commands::add(dispatcher, "mcp_tokens", [](Call& call) -> commands::Reply {
        auto tokens = mcp_server_tokens(call.state<HostProcesses>());
        if (!tokens)
            return commands::Json(nullptr);
        return commands::JsonText{nlohmann::ordered_json{
            {"appToken", tokens->app_token},
            {"clientToken", tokens->client_token},
            {"port", tokens->port}}.dump()};
    });
}

} // namespace vantle::host
