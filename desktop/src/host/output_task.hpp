#pragma once
// The output task of a hosted program: turns everything process creation reports about the
// program into HostEvents on the program's `events` channel, one event per chunk and stream, and
// reports the program's end with one close event. Everything it needs between events lives in
// the program's registry entry; once the entry is gone (stopped, killed, ended) what still
// arrives is dropped.

#include "base/process.hpp"
#include "host/agent/permission_requests.hpp"
#include "host/host_processes.hpp"
#include "host/mcp/consent.hpp"

#include <string>
#include <variant>
#include <vector>

namespace vantle::host {

inline constexpr const char* dropped_message_notice = "Dropped a message longer than {} bytes.";

namespace disposition {
struct Forward {
    std::string text; // goes to the editor, followed by a line feed
};
struct ToProgram {
    std::string line; // the host's answer or own request, written to the program
};
struct Consent {
    ConsentRequest request; // the sidecar asks the user; nothing reaches the editor
};
struct Ask {
    PermissionAsk ask; // the agent's permission request becomes a question; nothing reaches the editor
};
} // namespace disposition
using LineDisposition =
    std::variant<disposition::Forward, disposition::ToProgram, disposition::Consent, disposition::Ask>;

// What becomes of one line of an agent's output (host/agent/inspect.hpp): forwarded, answered
// or requested of the agent by the host, or asked of the user.
LineDisposition inspect_agent_line(AgentSessionContext& context, std::string line);

// What becomes of one line of the MCP server sidecar's output: a consent line becomes a consent
// request, every other line is forwarded as it is.
LineDisposition inspect_server_line(std::string line);

// Registry locked: one stdout chunk of the program `process`. Sends at most one stdout event
// (after a stderr notice when a line passed the limit) and writes the host's lines for the
// program in one write, stop-on-failure set. Gives the questions of the chunk (the sidecar's
// consent requests, an agent's permission requests), which the caller asks once the lock is
// released.
struct ChunkQuestions {
    std::vector<ConsentRequest> consents;
    std::vector<PermissionAsk> permissions;
};
ChunkQuestions handle_stdout_chunk(HostedProcess& process, std::string_view chunk);

// Registry locked: one stderr chunk, decoded through the error carry; the event is sent even
// when the text is empty.
void handle_stderr_chunk(HostedProcess& process, std::string_view chunk);

// The program has ended: forgets its questions, clears the sidecar slot when it was the sidecar,
// takes its entry out and, when there was one, flushes its carries and sends the close event.
void handle_program_end(HostApp app, uint32_t id, std::optional<int> code, std::optional<int> signal);

// Waits, with no lock held, until the page's channel of program `id` has room for the most
// that the event `next` can send; at once when the program's entry is gone.
void wait_for_page(HostApp app, uint32_t id, const base::process::ProcessEvent& next);

// Loops on the program's events until the channel ends.
void run_program_output(HostApp app, base::runtime::mpsc::Receiver<base::process::ProcessEvent> events,
                        uint32_t id);

// Runs run_program_output as a job of its own on the blocking pool; nobody waits for it.
void spawn_output_task(HostApp app, base::runtime::mpsc::Receiver<base::process::ProcessEvent> events,
                       uint32_t id);

} // namespace vantle::host
