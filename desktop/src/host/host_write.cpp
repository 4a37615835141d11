/*
 * Routes the editor's bytes to a hosted program and reports how the write went. Under the registry
 * lock the input is split and judged line by line, and what may pass is queued as one write. Work
 * that needs the lock again or belongs to the permission store is collected as follow-ups and done
 * after release, in the order of the lines. Only then does the call wait for the writer's result.
 * A mode question's answer arrives later, on a separate path that finds the program again by its
 * id.
 */
#include "host/host_write.hpp"

#include "host/host_event.hpp"
#include "host/input_writer.hpp"
#include "host/lines.hpp"
#include "host/permission/permissions.hpp"

#include <fmt/format.h>

namespace vantle::host {

namespace {

namespace outcome = line_outcome;

// Remembers a session whose open questions must be settled as cancelled once the registry lock is
// free.
struct SettleCancelled {
    std::string session;
};
using WriteFollowUp = std::variant<SettleCancelled, outcome::Ask>;

} // namespace

base::Result<void> host_write(HostApp app, uint32_t id, std::string data) {
    std::optional<base::runtime::oneshot::Receiver<WriteOutcome>> written;
    std::vector<WriteFollowUp> follow_ups;
    std::string display;
    bool dropped = false;
    {
        std::lock_guard lock(app.processes.registry_lock);
        auto found = app.processes.processes.find(id);
        if (found == app.processes.processes.end())
            return base::fail(program_stopped_message);
        HostedProcess& process = found->second;
        if (std::holds_alternative<program_kind::McpServer>(process.kind))
            return base::fail(sidecar_takes_no_input);
        if (std::holds_alternative<program_kind::Plain>(process.kind)) {
            written = write_line_to_program(process.input.writer, std::move(data), StopOnFailure::No);
        } else {
            // `input_lines` carries state from one call to the next, so a message may arrive in
            // several writes. An overlong line is only noted here; the other lines still go
            // through.
            lines::LineBatch batch = lines::split_lines(process.input_lines, data);
            dropped = batch.dropped;
            auto* agent = std::get_if<program_kind::Agent>(&process.kind);
            std::vector<std::string> forward;
            for (std::string& line : batch.lines) {
                // Judging may change the agent's context, such as its cancel counts, which the
                // registry lock protects.
                EditorLineOutcome judged = agent ? agent_line_outcome(std::move(line), agent->context)
                                                 : harness_line_outcome(std::move(line));
                std::visit(
                    [&](auto& o) {
                        using O = std::decay_t<decltype(o)>;
                        if constexpr (std::is_same_v<O, outcome::Forward>) {
                            forward.push_back(std::move(o.line));
                        } else if constexpr (std::is_same_v<O, outcome::Answer>) {
                            if (o.reply)
                                send_host_event(process.events, host_event::Stdout{*o.reply + "\n"});
                        } else if constexpr (std::is_same_v<O, outcome::Ask>) {
                            // The line is left out of this write and travels with the question
                            // until the user answers.
                            follow_ups.emplace_back(std::move(o));
                        } else {
                            // A cancel does both: the agent must hear of it, and the session's
                            // open questions must be closed.
                            forward.push_back(std::move(o.line));
                            follow_ups.emplace_back(SettleCancelled{std::move(o.session)});
                        }
                    },
                    judged);
            }
            // Queued while the registry lock is still held, so concurrent calls for one program
            // reach its writer in the order they were judged.
            written = write_line_to_program(process.input.writer, lines::join_lines(std::move(forward)),
                                            StopOnFailure::No);
        }
        // Copied because the entry may be gone once the lock is released.
        display = process.display_name;
    }

    for (auto& follow_up : follow_ups) {
        if (auto* cancelled = std::get_if<SettleCancelled>(&follow_up)) {
            permission::settle_requests(app.permissions, app.events, permission::answer::Cancelled{}, id,
                                        cancelled->session);
            continue;
        }
        auto& held = std::get<outcome::Ask>(follow_up);
        auto asked = permission::ask(app.permissions, app.events,
                                     permission::question::Mode{display, held.mode}, id, held.session);
        // A cancel from another call may have come after the line was judged but before the
        // question existed, so its settling found nothing. The count shows it: held with 2 and now
        // 3, the question is settled as cancelled at once.
        if (!session_still_current(app.processes, id, held.session, held.count))
            permission::settle_by_id(app.permissions, app.events, permission::answer::Cancelled{}, asked.id);
        // Also runs for a question just settled, so that its request still gets the refusal.
        spawn_mode_question(app, id, std::move(held), asked.id, std::move(asked.answer));
    }

    // An empty result means the writer went away without replying.
    auto outcome = written->recv();
    if (!outcome)
        return base::fail(program_stopped_message);
    if (!*outcome)
        return std::move(*outcome);
    // Reported only after the remaining lines were written, so this error does not mean that
    // nothing was sent.
    if (dropped)
        return base::fail(fmt::format("A message longer than {} bytes was not sent.", lines::line_limit));
    return {};
}

void spawn_mode_question(HostApp app, uint32_t program, line_outcome::Ask held, uint64_t question,
                         permission::AnswerReceiver answer) {
    permission::wait_answer(
        app.permissions, app.events, app.runtime, question, std::move(answer),
        [app, program, held = std::move(held)](permission::PermissionAnswer outcome) mutable {
            // The answer may come from a thread that holds other locks; the registry is taken on
            // the blocking pool.
            app.runtime.spawn_blocking([app, program, held = std::move(held), outcome = std::move(outcome)] {
                std::lock_guard lock(app.processes.registry_lock);
                auto found = app.processes.processes.find(program);
                if (found == app.processes.processes.end())
                    return;
                HostedProcess& process = found->second;
                const auto* agent = std::get_if<program_kind::Agent>(&process.kind);
                const auto* chosen = std::get_if<permission::answer::Chosen>(&outcome);
                // Checks the count again, because a cancel can arrive between the user's answer
                // and this task. Any answer other than "allow" refuses.
                bool allowed = agent && session_cancel_count(agent->context, held.session) == held.count &&
                               chosen && chosen->option == "allow";
                // Nobody waits for this write, so its result is ignored and a failure stops the
                // program instead.
                if (allowed) {
                    (void)write_line_to_program(process.input.writer, lines::join_lines({held.line}),
                                                StopOnFailure::Yes);
                    return;
                }
                // A line without a request id expects no response, so it is dropped silently.
                if (held.request_id)
                    send_host_event(
                        process.events,
                        host_event::Stdout{jsonrpc::error_line(*held.request_id, "The mode was not allowed.",
                                                               jsonrpc::Json{{"vantle", "mode-refused"}}) +
                                           "\n"});
            });
        });
}

} // namespace vantle::host
