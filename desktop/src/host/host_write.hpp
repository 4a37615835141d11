#pragma once
// The editor's writes to its programs. A plain program gets the bytes as they are; an agent or
// the harness gets the complete lines that pass the line rules, all in one write, while
// refusals go back to the editor on the program's channel; the sidecar takes nothing. Cancelled
// sessions' questions are settled and mode questions asked once the write is queued; the call
// then waits only for the write.

#include "base/error.hpp"
#include "host/editor_lines.hpp"
#include "host/host_processes.hpp"
#include "host/permission/answer_channel.hpp"

#include <cstdint>
#include <string>

namespace vantle::host {

inline constexpr const char* sidecar_takes_no_input = "The MCP server takes no input from the editor.";

// Null on success, else the sentence the call is rejected with. Blocks until the write is done.
base::Result<void> host_write(HostApp app, uint32_t id, std::string data);

// Waits for the mode question's answer without holding a thread; writes the held line when the
// user allowed the mode and the session was not cancelled meanwhile, else refuses the request.
void spawn_mode_question(HostApp app, uint32_t program, line_outcome::Ask held, uint64_t question,
                         permission::AnswerReceiver answer);

} // namespace vantle::host
