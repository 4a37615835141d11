#include "commands/road.hpp"
#include "host/commands/fronts.hpp"
#include "host/host_event.hpp"
#include "host/host_processes.hpp"
#include "host/permission/permissions.hpp"

namespace vantle::host {

namespace {

using commands::Call;

HostApp host_app(Call& call) {
    return HostApp{call.state<HostProcesses>(), call.state<permission::Permissions>(), call.services.events,
                   call.services.runtime};
}

} // namespace

void install_programs(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<HostProcesses>();

    // The road has applied the start guard (capability, then window) before these run.
    commands::add(dispatcher, "host_kill", [](Call& call, uint32_t id) {
        HostApp app = host_app(call);
        permission::forget_process(app.permissions, app.events, id);
        clear_mcp_server_slot(app.processes, id);
        std::optional<HostedProcess> process;
        {
            std::lock_guard lock(app.processes.registry_lock);
            process = take_process_entry(app.processes.processes, id);
        }
        if (process) {
            kill_process(*process);
            send_host_event(process->events, host_event::Close{std::nullopt, std::nullopt});
            process.reset();
        }
        call.reply().json(nullptr);
    });

    commands::add(dispatcher, "mcp_tokens", [](Call& call) {
        HostProcesses& host = call.state<HostProcesses>();
        std::optional<nlohmann::ordered_json> tokens;
        {
            std::lock_guard lock(host.slot_lock);
            if (host.mcp_server)
                tokens = nlohmann::ordered_json{{"appToken", host.mcp_server->app_token},
                                                {"clientToken", host.mcp_server->client_token},
                                                {"port", host.mcp_server->port}};
        }
        if (!tokens)
            return call.reply().json(nullptr);
        call.reply().json_text(tokens->dump());
    });
}

} // namespace vantle::host
