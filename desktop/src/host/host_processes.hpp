#pragma once
// The agent host's shared state: the running hosted programs by 32-bit id, the one slot of the
// MCP server sidecar, and the counters a launch reads. The application creates it empty and keeps
// it for its whole life.
//
// Locks, always taken in this order and never the other way round: `mcp_start`, the slot lock,
// the registry lock, the Permissions store's lock. The registry lock is held only for map work,
// sending events and handing bytes to input writers, none of which waits on a program or the
// editor. Nobody keeps a reference to an entry once the registry lock is released: a task looks
// its program up again by id, and a missing id is a program that has stopped.

#include "base/fifo_mutex.hpp"
#include "base/process.hpp"
#include "host/input_writer.hpp"
#include "host/jsonrpc.hpp"
#include "host/lines.hpp"
#include "host/program_request.hpp"
#include "shell/channel/command.hpp"
#include "shell/channel/events.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace base::runtime {
class Runtime;
}

namespace shell {
class FileScope;
}

namespace vantle::host {

namespace permission {
class Permissions;
}

// The port of the registered MCP server sidecar, 0 when none is; shared with every agent's
// session context, read and written atomically.
using McpPortCell = std::shared_ptr<std::atomic<uint16_t>>;

struct McpTokens {
    std::string auth_token;
    std::string client_token;
    std::string app_token;
};

struct McpServerSlot {
    std::string auth_token; // leaves the host only in the sidecar's environment
    std::string client_token;
    std::string app_token;
    request::McpServer request; // the request that started it, kept whole for comparison
    uint32_t id = 0;
    uint16_t port = 0;
};

// The host's own request to an agent that waits for the agent's answer.
struct HeldResponse {
    std::optional<std::string> config_id;
    std::string mode;
    nlohmann::json editor_request_id;
    nlohmann::json held_message; // the agent's whole response to the editor's request
};

struct AgentSessionContext {
    std::string workspace;
    AgentKind agent_kind = AgentKind::ClaudeCode;
    bool refusesTools = false;
    McpPortCell mcp_port;
    std::set<std::pair<std::string, std::string>> own_tool_calls; // (session id, tool call id)
    std::unordered_set<jsonrpc::RequestKey> asked_request_ids;
    std::unordered_map<jsonrpc::RequestKey, std::optional<std::string>> pending_session_requests;
    std::unordered_set<jsonrpc::RequestKey> pending_options_requests;
    std::map<std::string, std::string> mode_names;
    std::unordered_map<jsonrpc::RequestKey, HeldResponse> held_responses;
    std::map<std::string, uint64_t> cancel_counts;
    uint64_t next_own_request = 0;
};

namespace program_kind {
struct Agent {
    AgentSessionContext context;
};
struct Harness {};
struct McpServer {};
struct Plain {};
} // namespace program_kind

// In this order, with the codes 0 to 3.
using HostedKind =
    std::variant<program_kind::Agent, program_kind::Harness, program_kind::McpServer, program_kind::Plain>;

struct HostedProcess {
    StdinWriter input;
    HostedKind kind = program_kind::Plain{};
    lines::LineBuffer output_lines;
    lines::LineBuffer input_lines;
    lines::Utf8Carry output_carry;
    lines::Utf8Carry error_carry;
    std::string display_name;
    shell::Channel events;
    uint32_t pid = 0;
    // A share of the child for its whole life, so the program can be killed through its process
    // fd when the input slot is busy or already empty; never by its bare pid.
    std::optional<base::process::ChildHandle> child;
};

// "Claude Code", "Codex", ... for agents, "Pi" for the harness, empty for the others.
std::string display_name(const HostedKind& kind);

class HostProcesses {
  public:
    HostProcesses() = default;
    HostProcesses(const HostProcesses&) = delete;
    HostProcesses& operator=(const HostProcesses&) = delete;

    McpPortCell mcp_port = std::make_shared<std::atomic<uint16_t>>(0);

    std::mutex registry_lock;
    std::map<uint32_t, HostedProcess> processes;

    std::mutex slot_lock;
    std::optional<McpServerSlot> mcp_server;

    base::FifoMutex mcp_start;

    std::atomic<uint32_t> next_id = 0;
    std::atomic<uint32_t> reload_generation = 0;
};

// What the host's operations reach of the application.
struct HostApp {
    HostProcesses& processes;
    permission::Permissions& permissions;
    shell::EventEmitter& events;
    base::runtime::Runtime& runtime;
    // The editor's file-access scope, which a consent to a document tool widens; null where the
    // file-system plug-in is not registered.
    shell::FileScope* scope = nullptr;
};

// Registry locked. The next free id: after the counter wraps, an id still registered is passed
// over, so a running program is never replaced and left with nothing to stop it.
uint32_t take_next_id(HostProcesses& host);

// Registry locked. Stores the entry; an entry already under the id is stopped and released.
void insert_process(std::map<uint32_t, HostedProcess>& processes, uint32_t id, HostedProcess process);

// Registry locked. Removes and returns the entry, or nothing.
std::optional<HostedProcess> take_process_entry(std::map<uint32_t, HostedProcess>& processes, uint32_t id);

// Empties the slot and sets the port to 0 when the slot holds the sidecar `id`; nothing else.
void clear_mcp_server_slot(HostProcesses& host, uint32_t id);

// True when `id` is an agent whose cancel count for `session` (0 when absent) equals `count`.
bool session_still_current(HostProcesses& host, uint32_t id, std::string_view session, uint64_t count);

AgentSessionContext agent_session_context(AgentKind kind, std::string workspace, bool refuses_tools,
                                          McpPortCell mcp_port);

// Stops the program with signal 9 and closes its input. Never waits for the input slot's lock:
// when the writer holds it, or the slot is already empty, the child is killed through its
// shared handle. Never fails.
void kill_process(HostedProcess& process);

// host_kill's work: forgets the program's questions, empties the sidecar slot when it is the
// sidecar, takes out its entry and, when there was one, kills it and sends its close event.
void kill_program(HostApp app, uint32_t id);

// What mcp_tokens tells of the registered sidecar, read under the slot lock; nothing when no
// sidecar is registered.
struct McpServerTokens {
    std::string app_token;
    std::string client_token;
    uint16_t port = 0;
};
std::optional<McpServerTokens> mcp_server_tokens(HostProcesses& host);

// Whether stop_all_processes leaves the MCP sidecar running.
enum class KeepMcp : bool { no, yes };

// Raises the reload generation, then takes out every entry (all but the sidecar's with
// KeepMcp::yes and the slot filled), cancels each one's questions and kills it, with no lock
// held. No close events are sent.
void stop_all_processes(HostApp app, KeepMcp keep_mcp);

// 32 random bytes as 64 lowercase hex digits, or "Could not make an MCP token: {}".
using RandomSource = std::function<base::Result<std::string>(size_t)>;
base::Result<std::string> random_token(const RandomSource& source);
base::Result<std::string> random_token();
base::Result<McpTokens> new_mcp_tokens(const RandomSource& source);
base::Result<McpTokens> new_mcp_tokens();

} // namespace vantle::host
