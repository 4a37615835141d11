/*
 * Carries a program request through to a running, registered process. The plan, the executable
 * and, for the sidecar, fresh tokens are settled before the spawn; after it, only an editor reload
 * or a writer thread that cannot start still makes the launch fail. slot_lock guards the record of
 * the running sidecar and registry_lock the process table, and where both are held slot_lock is
 * taken first. Sidecar launches also run one at a time under mcp_start.
 */
#include "host/launch.hpp"

#include "agents/lookup/sidecar.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "host/launch_plan.hpp"
#include "host/output_task.hpp"
#include "host/permission/permissions.hpp"
#include "host/program_lookup.hpp"
#include "host/user_mcp/approvals.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

namespace vantle::host {

namespace {

// The sidecar's entry re-attached to `events` when `request` equals the running sidecar's.
std::optional<uint32_t> reattach(HostProcesses& host, const request::McpServer& request,
                                 shell::Channel& events) {
    // slot_lock stays held across the registry lookup, so the id that belongs to the compared
    // request is the one looked up.
    std::lock_guard slot(host.slot_lock);
    if (!host.mcp_server || !(host.mcp_server->request == request))
        return std::nullopt;
    std::lock_guard registry(host.registry_lock);
    auto found = host.processes.find(host.mcp_server->id);
    // The slot can outlast its entry. When the id is no longer registered nothing is re-attached,
    // and launch goes on to start a new sidecar.
    if (found == host.processes.end())
        return std::nullopt;
    // The old channel gets nothing more, not even a close.
    found->second.events = std::move(events);
    return host.mcp_server->id;
}

// Takes the running sidecar out, with its slot and port, and stops it without a close event.
void replace_old_sidecar(HostApp app) {
    std::optional<McpServerSlot> old;
    {
        std::lock_guard slot(app.processes.slot_lock);
        // Emptying the slot under its lock gives the old id to this call alone; the lock is
        // released before the registry lock is taken.
        old = std::exchange(app.processes.mcp_server, std::nullopt);
    }
    // The cell drops to 0 even when there was no old sidecar. launch stores the new port only
    // after the new process is registered, so a launch that fails in between does not bring the
    // old port back.
    app.processes.mcp_port->store(0);
    if (!old)
        return;
    std::optional<HostedProcess> entry;
    {
        std::lock_guard registry(app.processes.registry_lock);
        entry = take_process_entry(app.processes.processes, old->id);
    }
    // Its questions are settled with no lock held: a waiter may take the registry lock.
    if (entry) {
        permission::forget_process(app.permissions, app.events, old->id);
        kill_process(*entry);
    }
}

// VANTLE_MCP_PORT when it is set and valid UTF-8.
std::optional<std::string> port_variable() {
    const char* value = std::getenv("VANTLE_MCP_PORT");
    // Text that is not valid UTF-8 counts as unset, so the request's own port is used. Valid text
    // that is no port makes launch fail instead.
    if (!value || !base::text::is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

HostedKind hosted_kind(const ProgramSpec& spec, const std::string& workspace, const McpPortCell& port) {
    switch (spec.kind) {
    case ProgramKind::Agent:
        return program_kind::Agent{
            agent_session_context(spec.agent, base::text::utf8_lossy(workspace), spec.refuses_tools, port)};
    case ProgramKind::Harness:
        return program_kind::Harness{};
    case ProgramKind::McpServer:
        return program_kind::McpServer{};
    case ProgramKind::Plain:
        break;
    }
    return program_kind::Plain{};
}

// A failure before the spawn leaves no new process behind. For a sidecar request the caller must
// hold mcp_start, because comparing, replacing and refilling the slot happen under separate holds
// of slot_lock.
base::Result<uint32_t> launch(const LaunchContext& context, ProgramRequest request, shell::Channel events,
                              uint32_t generation) {
    HostApp app = context.app;
    HostProcesses& host = app.processes;
    const auto* server_request = std::get_if<request::McpServer>(&request);

    // reattach moves from events only when it succeeds, so the channel is still whole for the new
    // process when it returns nothing.
    if (server_request)
        if (auto id = reattach(host, *server_request, events))
            return *id;

    std::string workspace = TRY(agent_workspace_folder(context.data_dir));
    std::string address = TRY(context.page_url());
    auto page = base::url::Url::parse_with_reason(address);
    if (!page)
        return base::fail(page.error().message);
    std::string origin = url_origin_text(*page);

    std::optional<uint16_t> port_override;
    if (server_request) {
        if (auto text = port_variable()) {
            auto port = parse_port(*text);
            if (!port)
                return base::fail("VANTLE_MCP_PORT: " + port.error().message);
            port_override = *port;
        }
    }

    base::Result<ProgramSpec> spec;
    // An mcpStdio request is planned here from its approval, because program_spec refuses that
    // type.
    if (const auto* stdio = std::get_if<request::McpStdio>(&request)) {
        std::string path = TRY(user_mcp::servers_file_path(context.data_dir));
        spec = user_mcp_program_spec(context.approvals, path, stdio->server, workspace);
    } else {
        spec = program_spec(request, spec_inputs(workspace, origin, port_override));
    }
    if (!spec)
        return std::unexpected(std::move(spec.error()));

    // The same search path finds the program and later becomes the child's PATH.
    std::string search =
        spec->sidecar ? program_search_path_sidecar(context.npm_bin) : program_search_path(context.npm_bin);
    // The workspace stands in for a missing working folder only in this lookup; the spawn options
    // still get none.
    std::string lookup_folder = spec->working_folder.value_or(workspace);

    std::string program;
    if (spec->sidecar) {
        auto found = agents::lookup::find_mcp_sidecar(*spec->sidecar);
        if (!found)
            return base::fail(fmt::format("This build of Vantle does not include {}.", *spec->sidecar));
        program = std::move(*found);
    } else {
        auto found = find_program(spec->program, search, lookup_folder);
        if (!found)
            return base::fail(fmt::format("{} is not installed.", spec->program));
        // The child may start in another working folder, where a relative path would name a
        // different file.
        program = TRY(path_absolute(std::move(*found)));
    }

    std::optional<McpTokens> tokens;
    // The old sidecar is stopped only when the new one's plan, executable and tokens are ready, so
    // a refusal further up leaves it running.
    if (server_request) {
        tokens = TRY(new_mcp_tokens());
        replace_old_sidecar(app);
    }

    // The client token is left out of the child's environment; it goes into the slot further down.
    std::optional<TokenVariables> token_variables;
    if (tokens)
        token_variables = TokenVariables{tokens->auth_token, tokens->app_token};
    base::process::SpawnOptions options;
    options.program = program;
    options.argv = {program};
    options.argv.insert(options.argv.end(), spec->arguments.begin(), spec->arguments.end());
    options.clear_environment = true;
    for (auto& [name, value] : compose_environment(*spec, child_environment(), search, token_variables))
        options.environment[name] = std::move(value);
    options.working_folder = spec->working_folder;
    // A group of its own, so that a stop reaches what it started too (an npx wrapper's server,
    // a background child); and its end with ours, should we crash.
    options.group = base::process::ProcessGroup::Own;
    options.parent_death_signal = SIGKILL;
    auto piped = base::process::spawn_piped(std::move(options));
    if (!piped)
        return std::unexpected(std::move(piped.error()));

    HostedKind kind = hosted_kind(*spec, workspace, host.mcp_port);
    std::string name = display_name(kind);
    uint32_t id = 0;
    {
        // The id, the reload check and the insertion share one hold of the lock, so no other
        // holder can come between them.
        std::unique_lock registry(host.registry_lock);
        id = take_next_id(host);
        // With generation 4 noted at the start and 5 found here, the page reloaded meanwhile and
        // the new process is killed. A sidecar is exempt, since a reloaded editor can re-attach to
        // it.
        if (!server_request && host.reload_generation.load() != generation) {
            registry.unlock();
            (void)piped->child.kill();
            return base::fail("The editor reloaded while the program started.");
        }
        // A writer thread that cannot be made stops the program it was for; the id stays used.
        auto writer = spawn_stdin_writer({piped->child, std::move(piped->stdin_pipe)});
        if (!writer)
            return std::unexpected(std::move(writer.error()));
        HostedProcess entry{std::move(*writer)};
        entry.kind = std::move(kind);
        entry.display_name = std::move(name);
        entry.events = std::move(events);
        entry.pid = static_cast<uint32_t>(piped->child.pid());
        entry.child = piped->child;
        insert_process(host.processes, id, std::move(entry));
    }
    // The slot is filled after the registry lock is released: taking slot_lock inside it would
    // reverse the order reattach uses and could deadlock. The stored request is what the next
    // mcpServer request is compared with.
    if (server_request) {
        {
            std::lock_guard slot(host.slot_lock);
            host.mcp_server = McpServerSlot{
                tokens->auth_token, tokens->client_token, tokens->app_token, *server_request, id, spec->port};
        }
        host.mcp_port->store(spec->port);
    }
    // Started last, so the id the task is given is already registered.
    spawn_output_task(app, std::move(piped->events), id);
    return id;
}

} // namespace

base::Result<std::string> agent_workspace_folder(std::string_view data_dir) {
    if (data_dir.empty())
        return base::fail("Could not find the app data folder: no home folder is known");
    std::string folder = std::string(data_dir) + "/agent-workspace";
    std::error_code error;
    // A folder that already exists is no error here, so each launch can repeat the call.
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(base::Error{"Could not create the agent workspace: " +
                                               base::process::os_error_text(error.value()),
                                           error.value()});
    return folder;
}

base::Result<uint32_t> start_program(const LaunchContext& context, ProgramRequest request,
                                     shell::Channel events) {
    // Read before any other step, so that a reload during the page address wait, the lookup or the
    // spawn shows up in launch's comparison.
    uint32_t generation = context.app.processes.reload_generation.load();
    if (std::holds_alternative<request::McpServer>(request)) {
        // One sidecar launch at a time, from the comparison to the return.
        std::lock_guard start(context.app.processes.mcp_start);
        return launch(context, std::move(request), std::move(events), generation);
    }
    return launch(context, std::move(request), std::move(events), generation);
}

} // namespace vantle::host
