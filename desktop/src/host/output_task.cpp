#include "host/output_task.hpp"

#include "base/runtime.hpp"
#include "host/agent/inspect.hpp"
#include "host/host_event.hpp"
#include "host/permission/permissions.hpp"

#include <fmt/format.h>

namespace vantle::host {

namespace {

std::string dropped_notice() {
    return fmt::format("Dropped a message longer than {} bytes.", lines::line_limit);
}

} // namespace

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

LineDisposition inspect_server_line(std::string line) {
    if (auto request = read_server_line(line))
        return disposition::Consent{std::move(*request)};
    return disposition::Forward{std::move(line)};
}

ChunkQuestions handle_stdout_chunk(HostedProcess& process, std::string_view chunk) {
    ChunkQuestions questions;
    if (std::holds_alternative<program_kind::Plain>(process.kind)) {
        send_host_event(process.events, host_event::Stdout{lines::decode_chunk(process.output_carry, chunk)});
        return questions;
    }
    lines::LineBatch batch = lines::split_lines(process.output_lines, chunk);
    if (batch.dropped)
        send_host_event(process.events, host_event::Stderr{dropped_notice()});

    std::string forwarded;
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
    if (!for_program.empty())
        (void)write_line_to_program(process.input.writer, lines::join_lines(std::move(for_program)),
                                    StopOnFailure::Yes);
    return questions;
}

void handle_stderr_chunk(HostedProcess& process, std::string_view chunk) {
    send_host_event(process.events, host_event::Stderr{lines::decode_chunk(process.error_carry, chunk)});
}

void handle_program_end(HostApp app, uint32_t id, std::optional<int> code, std::optional<int> signal) {
    permission::forget_process(app.permissions, app.events, id);
    clear_mcp_server_slot(app.processes, id);
    std::optional<HostedProcess> process;
    {
        std::lock_guard lock(app.processes.registry_lock);
        process = take_process_entry(app.processes.processes, id);
        if (!process)
            return;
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

void run_program_output(HostApp app, base::runtime::mpsc::Receiver<base::process::ProcessEvent> events,
                        uint32_t id) {
    namespace event = base::process::event;
    while (auto next = events.recv()) {
        if (auto* terminated = std::get_if<event::Terminated>(&*next)) {
            handle_program_end(app, id, terminated->code, terminated->signal);
            continue;
        }
        ChunkQuestions questions;
        std::string display_name;
        {
            std::lock_guard lock(app.processes.registry_lock);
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
    auto receiver =
        std::make_shared<base::runtime::mpsc::Receiver<base::process::ProcessEvent>>(std::move(events));
    app.runtime.spawn_blocking([app, receiver, id] { run_program_output(app, std::move(*receiver), id); });
}

} // namespace vantle::host
