/*
 * Keeps the registry of hosted programs and the sidecar slot consistent while programs start, stop
 * and are looked up. Stopping one follows a fixed path: its questions are forgotten, its entry is
 * taken out under the registry lock, and the kill comes after that lock is released. Since taking
 * an entry also removes it, two callers stopping the same id cannot both get it. The token
 * functions stand apart from this state and take their random source as a parameter.
 */
#include "host/host_processes.hpp"

#include "base/crypto.hpp"
#include "host/client_token.hpp"
#include "host/host_event.hpp"
#include "host/permission/permissions.hpp"

namespace vantle::host {

std::string display_name(const HostedKind& kind) {
    if (const auto* agent = std::get_if<program_kind::Agent>(&kind)) {
        return std::string(agent_display_name(agent->context.agent_kind));
    }
    if (std::holds_alternative<program_kind::Harness>(kind))
        return "Pi";
    return {};
}

uint32_t take_next_id(HostProcesses& host) {
    // At most one full turn of the counter; a registry with 2^32 programs cannot exist.
    for (;;) {
        // The counter moves on even when the id is taken: with the counter at 7 and 7 still
        // registered, the call returns 8 and leaves the counter at 9.
        uint32_t id = host.next_id.fetch_add(1);
        if (!host.processes.contains(id))
            return id;
    }
}

void insert_process(std::map<uint32_t, HostedProcess>& processes, uint32_t id, HostedProcess process) {
    // When the id exists, try_emplace leaves `process` unmoved, which is why it can still be moved
    // into the old entry's place below.
    auto [at, inserted] = processes.try_emplace(id, std::move(process));
    if (!inserted) {
        // Never leave a program running that nothing can stop any more.
        HostedProcess old = std::exchange(at->second, std::move(process));
        kill_process(old);
    }
}

std::optional<HostedProcess> take_process_entry(std::map<uint32_t, HostedProcess>& processes, uint32_t id) {
    auto node = processes.extract(id);
    if (node.empty())
        return std::nullopt;
    return std::move(node.mapped());
}

void clear_mcp_server_slot(HostProcesses& host, uint32_t id) {
    std::lock_guard lock(host.slot_lock);
    // The id is compared so that a late stop of an old sidecar cannot empty the slot of a newer
    // one. The port is zeroed under the same lock, so slot and port change together.
    if (host.mcp_server && host.mcp_server->id == id) {
        host.mcp_server.reset();
        host.mcp_port->exchange(0);
    }
}

// Takes the registry lock itself, so the caller must not hold it; the mutex is not recursive.
bool session_still_current(HostProcesses& host, uint32_t id, std::string_view session, uint64_t count) {
    std::lock_guard lock(host.registry_lock);
    auto found = host.processes.find(id);
    if (found == host.processes.end())
        return false;
    const auto* agent = std::get_if<program_kind::Agent>(&found->second.kind);
    if (!agent)
        return false;
    auto counted = agent->context.cancel_counts.find(std::string(session));
    // A session without an entry counts as 0: a question held with count 0 is current until the
    // first cancel makes the count 1.
    return (counted == agent->context.cancel_counts.end() ? 0 : counted->second) == count;
}

AgentSessionContext agent_session_context(AgentKind kind, std::string workspace, bool refuses_tools,
                                          McpPortCell mcp_port) {
    AgentSessionContext context;
    context.workspace = std::move(workspace);
    context.agent_kind = kind;
    context.refusesTools = refuses_tools;
    context.mcp_port = std::move(mcp_port);
    return context;
}

void kill_process(HostedProcess& process) {
    if (process.input.slot) {
        // The writer keeps this mutex for a whole write, which may block on a program that does
        // not read. Waiting here could then hang the very call meant to end that program.
        std::unique_lock lock(process.input.slot->mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            // Emptying the slot makes later write requests fail as for a stopped program, and the
            // lock is dropped before the kill and the close.
            std::optional<InputHandle> input = std::exchange(process.input.slot->input, std::nullopt);
            lock.unlock();
            if (input) {
                std::move(*input).stop();
                return;
            }
        }
    }
    // The writer holds the slot (a write blocked on a program that does not read), or someone
    // took the input already: the shared handle signals through the process fd and sends
    // nothing once the child is reaped, so no other process can be hit.
    if (process.child)
        (void)process.child->kill();
}

void stop_all_processes(HostApp app, KeepMcp keep_mcp) {
    HostProcesses& host = app.processes;
    host.reload_generation.fetch_add(1);
    // While this is empty it differs from each id, so the loop below then takes all entries, the
    // sidecar's included.
    std::optional<uint32_t> kept;
    if (keep_mcp == KeepMcp::yes) {
        std::lock_guard lock(host.slot_lock);
        if (host.mcp_server)
            kept = host.mcp_server->id;
    }
    std::vector<std::pair<uint32_t, HostedProcess>> taken;
    {
        std::lock_guard lock(host.registry_lock);
        // Ids are gathered first because taking an entry out erases it from the map being walked.
        std::vector<uint32_t> ids;
        for (const auto& [id, process] : host.processes)
            if (id != kept)
                ids.push_back(id);
        for (uint32_t id : ids)
            if (auto process = take_process_entry(host.processes, id))
                taken.emplace_back(id, std::move(*process));
    }
    for (auto& [id, process] : taken) {
        permission::forget_process(app.permissions, app.events, id);
        kill_process(process);
    }
}

void kill_program(HostApp app, uint32_t id) {
    permission::forget_process(app.permissions, app.events, id);
    clear_mcp_server_slot(app.processes, id);
    std::optional<HostedProcess> process;
    {
        // The slot lock was released inside the call above, so the two locks are never held
        // together here.
        std::lock_guard lock(app.processes.registry_lock);
        process = take_process_entry(app.processes.processes, id);
    }
    // No entry means the program was already taken out by someone else, so no second close event
    // comes from here.
    if (process) {
        kill_process(*process);
        send_host_event(process->events, host_event::Close{std::nullopt, std::nullopt});
        process.reset();
    }
}

std::optional<McpServerTokens> mcp_server_tokens(HostProcesses& host) {
    std::lock_guard lock(host.slot_lock);
    if (!host.mcp_server)
        return std::nullopt;
    return McpServerTokens{host.mcp_server->app_token, host.mcp_server->client_token, host.mcp_server->port};
}

base::Result<std::string> random_token(const RandomSource& source) {
    auto bytes = source(32);
    if (!bytes)
        return std::unexpected(
            base::Error{"Could not make an MCP token: " + bytes.error().message, bytes.error().sys_errno});
    return base::crypto::hex_lower(*bytes);
}

base::Result<std::string> random_token() {
    return random_token([](size_t count) { return base::crypto::random_bytes(count); });
}

// Draws twice, so the auth and app tokens are independent, while the client token is derived from
// the auth token. If either draw fails, its error is returned and no partial set gets out.
base::Result<McpTokens> new_mcp_tokens(const RandomSource& source) {
    std::string auth = TRY(random_token(source));
    std::string app = TRY(random_token(source));
    McpTokens tokens;
    // Must come before `auth` is moved from on the next line.
    tokens.client_token = client_token_for(auth);
    tokens.auth_token = std::move(auth);
    tokens.app_token = std::move(app);
    return tokens;
}

base::Result<McpTokens> new_mcp_tokens() {
    return new_mcp_tokens([](size_t count) { return base::crypto::random_bytes(count); });
}

} // namespace vantle::host
