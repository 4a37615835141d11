/*
 * Carries the events of one hosted program to the page, in the order they come, and picks out the
 * lines that need an answer. run_program_output loops on the blocking pool: it waits for room on
 * the page's channel, then takes the registry lock, looks the program up and handles the chunk.
 * handle_stdout_chunk sends what the page should see, writes replies to the program and returns
 * the questions it found, which the loop asks once the lock is released. When the program ends,
 * its entry leaves the registry and Close is the last event sent for it.
 */
#include "host/output_task.hpp"

#include "base/runtime.hpp"
#include "host/agent/inspect.hpp"
#include "host/host_event.hpp"
#include "host/permission/permissions.hpp"

#include <fmt/format.h>

namespace vantle::host {

namespace {

// The limit is printed in plain digits, 268435456. Callers send the notice as standard error, so
// it does not mix with the program's own output lines.
std::string dropped_notice() {
    return fmt::format("Dropped a message longer than {} bytes.", lines::line_limit);
}

// An upper bound worked out before the chunk is handled, so that the wait can happen outside the
// registry lock. A plain program's chunk of 100 bytes asks for 6 * (100 + 4) + 256 = 880 bytes.
size_t event_room(const HostedProcess& process, const base::process::ProcessEvent& next) {
    namespace event = base::process::event;
    // The most JSON text `bytes` of output can become: every byte an escaped control character
    // (six bytes), a character cut at a chunk's edge, the event's own members and a dropped-line
    // notice besides.
    auto most = [](size_t bytes) { return 6 * (bytes + 4) + 256; };
    if (auto* out = std::get_if<event::Stdout>(&next)) {
        if (std::holds_alternative<program_kind::Plain>(process.kind))
            return most(out->bytes.size());
        // Nothing goes on before a line ends, however much of the line is held.
        bool ends_line = out->bytes.find('\n') != std::string::npos;
        // A line feed can release the held start of a line together with the chunk. With 1000
        // bytes held, a chunk of 100 bytes asks for 6880 when it contains a line feed and 880 when
        // it does not.
        return most(out->bytes.size() + (ends_line ? process.output_lines.held.size() : 0));
    }
    if (auto* err = std::get_if<event::Stderr>(&next))
        return most(err->bytes.size());
    if (auto* error = std::get_if<event::Error>(&next))
        return most(error->text.size());
    return 0;
}

} // namespace

// Translates the outcome of inspect_agent_message into a disposition: text for the page, a
// question for the user, or a line back to the agent. The last branch takes whatever is neither
// Forward nor Ask, so an outcome type without a `line` member would not compile.
LineDisposition inspect_agent_line(AgentSessionContext& context, std::string line) {
    return std::visit(
        [](auto&& outcome) -> LineDisposition {
            using Outcome = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<Outcome, agent_line::Forward>)
                return disposition::Forward{std::move(outcome.text)};
            else if constexpr (std::is_same_v<Outcome, agent_line::Ask>)
                return disposition::Ask{std::move(outcome.ask)};
            else
                return disposition::ToProgram{std::move(outcome.line)};
        },
        inspect_agent_message(context, std::move(line)));
}

// The line is moved only after read_server_line has turned it down; until then that function reads
// it through a view.
LineDisposition inspect_server_line(std::string line) {
    if (auto request = read_server_line(line))
        return disposition::Consent{std::move(*request)};
    return disposition::Forward{std::move(line)};
}

// Called with the registry lock held, which also guards the line buffer and the carry. For that
// reason questions are only collected here and left to the caller to ask.
ChunkQuestions handle_stdout_chunk(HostedProcess& process, std::string_view chunk) {
    ChunkQuestions questions;
    if (std::holds_alternative<program_kind::Plain>(process.kind)) {
        // A character split between chunks waits in output_carry. A chunk holding nothing but the
        // first bytes of one therefore decodes to empty text.
        send_host_event(process.events, host_event::Stdout{lines::decode_chunk(process.output_carry, chunk)});
        return questions;
    }
    std::string forwarded;
    if (std::holds_alternative<program_kind::Harness>(process.kind)) {
        // Every line goes on as it is: the event is written straight from the chunk, each piece
        // checked as UTF-8 while it is escaped.
        StdoutEventWriter event(chunk.size());
        // The pieces gather in the writer while the chunk is cut, so a dropped-line notice reaches
        // the page before the lines of the same chunk.
        if (lines::forward_line_bytes(process.output_lines, chunk,
                                      [&](std::string_view bytes) { event.append_bytes(bytes); }))
            send_host_event(process.events, host_event::Stderr{dropped_notice()});
        // Empty when the chunk completed no line to forward; its bytes then wait in output_lines
        // for a later chunk.
        if (!event.empty())
            process.events.send_json_text(std::move(event).finish());
        return questions;
    }
    if (std::holds_alternative<program_kind::McpServer>(process.kind)) {
        // Only consent lines stay behind; the others go on straight from the chunk.
        forwarded.reserve(chunk.size());
        // From a chunk with the lines A, a consent request and B, the page gets A and B in one
        // event and the request joins the questions. The view ends with the callback, but the
        // request owns its strings and may be kept.
        bool dropped = lines::for_each_line(process.output_lines, chunk, [&](std::string_view line) {
            if (auto request = read_server_line(line)) {
                questions.consents.push_back(std::move(*request));
            } else {
                forwarded += line;
                forwarded += '\n';
            }
        });
        if (dropped)
            send_host_event(process.events, host_event::Stderr{dropped_notice()});
        if (!forwarded.empty())
            send_host_event(process.events, host_event::Stdout{std::move(forwarded)});
        return questions;
    }
    // Here each line becomes a string of its own, because inspection takes it over and may change
    // it into a question or a reply.
    lines::LineBatch batch = lines::split_lines(process.output_lines, chunk);
    if (batch.dropped)
        send_host_event(process.events, host_event::Stderr{dropped_notice()});

    forwarded.reserve(chunk.size());
    std::vector<std::string> for_program;
    for (std::string& line : batch.lines) {
        LineDisposition disposition = std::visit(
            [&](auto& kind) -> LineDisposition {
                using Kind = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<Kind, program_kind::Agent>)
                    return inspect_agent_line(kind.context, std::move(line));
                else if constexpr (std::is_same_v<Kind, program_kind::McpServer>)
                    return inspect_server_line(std::move(line));
                else
                    return disposition::Forward{std::move(line)};
            },
            process.kind);
        if (auto* forward = std::get_if<disposition::Forward>(&disposition)) {
            // The line feed was cut off by split_lines and is put back only for text that goes to
            // the page.
            forwarded += forward->text;
            forwarded += '\n';
        } else if (auto* answer = std::get_if<disposition::ToProgram>(&disposition)) {
            for_program.push_back(std::move(answer->line));
        } else if (auto* consent = std::get_if<disposition::Consent>(&disposition)) {
            questions.consents.push_back(std::move(consent->request));
        } else {
            questions.permissions.push_back(std::move(std::get<disposition::Ask>(disposition).ask));
        }
    }
    if (!forwarded.empty())
        send_host_event(process.events, host_event::Stdout{std::move(forwarded)});
    // Replies from one chunk go to the program as a single write, in line order, after the page
    // has been sent its part.
    if (!for_program.empty())
        (void)write_line_to_program(process.input.writer, lines::join_lines(std::move(for_program)),
                                    StopOnFailure::Yes);
    return questions;
}

// Standard error has a carry of its own: chunks of the two streams can alternate, and a shared
// carry would join halves of different characters.
void handle_stderr_chunk(HostedProcess& process, std::string_view chunk) {
    send_host_event(process.events, host_event::Stderr{lines::decode_chunk(process.error_carry, chunk)});
}

void handle_program_end(HostApp app, uint32_t id, std::optional<int> code, std::optional<int> signal) {
    // Open questions and the server slot are cleared before the lock is taken here, and whether or
    // not the entry still exists.
    permission::forget_process(app.permissions, app.events, id);
    clear_mcp_server_slot(app.processes, id);
    std::optional<HostedProcess> process;
    {
        std::lock_guard lock(app.processes.registry_lock);
        // Taking the entry out under the lock makes the end happen once: a second call for the
        // same id finds nothing and sends no second Close.
        process = take_process_entry(app.processes.processes, id);
        if (!process)
            return;
        // What is left of a cut character goes out before Close, so that the page has all the
        // decoded text when it learns of the end.
        std::string out = lines::finish_carry(process->output_carry);
        if (!out.empty())
            send_host_event(process->events, host_event::Stdout{std::move(out)});
        std::string err = lines::finish_carry(process->error_carry);
        if (!err.empty())
            send_host_event(process->events, host_event::Stderr{std::move(err)});
        send_host_event(process->events, host_event::Close{code, signal});
    }
    // Released outside the lock: dropping its input writer ends the writer thread.
    process.reset();
}

void wait_for_page(HostApp app, uint32_t id, const base::process::ProcessEvent& next) {
    shell::Channel channel;
    size_t room = 0;
    {
        std::lock_guard lock(app.processes.registry_lock);
        auto found = app.processes.processes.find(id);
        // With no entry there is nothing to wait for; the caller's own lookup then skips the
        // event.
        if (found == app.processes.processes.end())
            return;
        // The channel and the room are copied out under the lock and the wait follows its release.
        // Waiting with the lock held would stop the output of every other program, and the consent
        // answers too, until this page caught up.
        channel = found->second.events;
        room = event_room(found->second, next);
    }
    channel.wait_for_room(room);
}

void run_program_output(HostApp app, base::runtime::mpsc::Receiver<base::process::ProcessEvent> events,
                        uint32_t id) {
    namespace event = base::process::event;
    // The loop ends when recv gives nothing more, not at Terminated. An event arriving after that
    // finds no entry and is dropped.
    while (auto next = events.recv()) {
        if (auto* terminated = std::get_if<event::Terminated>(&*next)) {
            handle_program_end(app, id, terminated->code, terminated->signal);
            continue;
        }
        // While the page is behind, the program's output waits in its pipe: the reader reads only
        // a few chunks ahead of this loop, and this loop waits for room on the page's channel.
        wait_for_page(app, id, *next);
        // Declared outside the locked block because both are used after it. The name is a copy,
        // since the entry may be gone once the lock is released.
        ChunkQuestions questions;
        std::string display_name;
        {
            std::lock_guard lock(app.processes.registry_lock);
            // Looked up again, as wait_for_page released the lock and the program may have been
            // removed during the wait.
            auto found = app.processes.processes.find(id);
            if (found == app.processes.processes.end())
                continue;
            HostedProcess& process = found->second;
            display_name = process.display_name;
            std::visit(
                [&](auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, event::Stdout>)
                        questions = handle_stdout_chunk(process, e.bytes);
                    else if constexpr (std::is_same_v<E, event::Stderr>)
                        handle_stderr_chunk(process, e.bytes);
                    else if constexpr (std::is_same_v<E, event::Error>)
                        send_host_event(process.events, host_event::Stderr{e.text});
                },
                *next);
        }
        // Questions are asked with no registry lock held.
        if (!questions.consents.empty())
            ask_consent_requests(app, id, std::move(questions.consents));
        if (!questions.permissions.empty())
            ask_permission_requests(app, id, display_name, std::move(questions.permissions));
    }
}

void spawn_output_task(HostApp app, base::runtime::mpsc::Receiver<base::process::ProcessEvent> events,
                       uint32_t id) {
    // The shared pointer keeps the lambda copyable and lets it move the receiver out although its
    // captures are const. The task must therefore run only once. It belongs on the blocking pool
    // because the loop blocks while waiting for events and for room.
    auto receiver =
        std::make_shared<base::runtime::mpsc::Receiver<base::process::ProcessEvent>>(std::move(events));
    app.runtime.spawn_blocking([app, receiver, id] { run_program_output(app, std::move(*receiver), id); });
}

} // namespace vantle::host
