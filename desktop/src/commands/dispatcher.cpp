/*
 * Takes a command request from its name to an answer, on the calling thread, a serial worker or
 * the blocking pool. Set-up comes first: workers are added, then roads are installed against their
 * table rows. dispatch finds the entry, builds a Call around the request and hands it to run_road,
 * which turns an escaping exception into a failure answer. Queued jobs reach entries, rows and
 * services by pointer or reference, so these must outlive the jobs.
 */
#include "commands/dispatcher.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/runtime.hpp"
#include "base/serial_worker.hpp"
#include "shell/channel/page.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <memory>

namespace vantle::commands {

namespace {

// The text a failed task answers with, as the editor has always received it.
std::string panic_text(uint64_t task_id, const char* message) {
    if (!message)
        return fmt::format("task {} panicked", task_id);
    // dump() adds the quotes and escapes the message, so a quote mark inside it cannot be taken
    // for its end.
    return fmt::format("task {} panicked with message {}", task_id, nlohmann::json(message).dump());
}

void answer_failure(shell::Responder& reply, const FailureAnswer& on_failure, const std::string& text) {
    if (on_failure)
        on_failure(reply, text);
    else
        reply.error_text(text);
}

// Runs a road; an escaping exception answers the call instead of leaving it hanging.
void run_road(const Road& road, const FailureAnswer& on_failure, Call& call) {
    // PanicError comes first because its panic is already on record; the handlers below record
    // theirs before answering.
    try {
        road(call);
    } catch (const base::PanicError& e) {
        // Recorded where it was raised.
        answer_failure(call.request.reply, on_failure, panic_text(call.task_id, e.what()));
    } catch (const std::exception& e) {
        base::record_panic(e.what(), "");
        base::log("commands", "{} failed: {}", call.request.name, e.what());
        answer_failure(call.request.reply, on_failure, panic_text(call.task_id, e.what()));
    } catch (...) {
        base::record_panic("panic", "");
        base::log("commands", "{} failed", call.request.name);
        answer_failure(call.request.reply, on_failure, panic_text(call.task_id, nullptr));
    }
}

} // namespace

base::Result<shell::PageState*> Call::caller_page() const {
    const auto& caller = request.caller();
    shell::PageState* found = caller ? caller->page() : nullptr;
    if (!found)
        return base::fail("This caller is no web view.");
    return found;
}

void Dispatcher::add_worker(std::string_view name, base::runtime::SerialWorker& worker) {
    if (!m_workers.emplace(std::string(name), &worker).second)
        base::panic(fmt::format("serial worker {} added twice", name));
}

const CommandSpec& Dispatcher::row(std::string_view name) const {
    // Tables are scanned row by row in the order they were added, so added ones need not be sorted
    // and the first match wins.
    for (std::span<const CommandSpec> table : m_tables) {
        auto it =
            std::find_if(table.begin(), table.end(), [&](const CommandSpec& r) { return r.name == name; });
        if (it != table.end())
            return *it;
    }
    base::panic(fmt::format("command {} is not in the command table", name));
}

void Dispatcher::install(const CommandSpec& row, Road road, AddOptions options) {
    base::runtime::SerialWorker* worker = nullptr;
    // Resolved once at installation, so a Serial row whose worker was not added beforehand panics
    // here and not at its first call.
    if (row.kind == Kind::Serial) {
        auto found = m_workers.find(row.worker);
        if (found == m_workers.end())
            base::panic(fmt::format("command {} runs on the serial worker {}, which was not added", row.name,
                                    row.worker));
        worker = found->second;
    }
    Entry entry{&row, std::move(road), std::move(options.on_failure), std::move(options.error_answer),
                worker};
    if (!m_bodies.emplace(std::string(row.name), std::move(entry)).second)
        base::panic(fmt::format("command {} added twice", row.name));
}

bool Dispatcher::dispatch(shell::CommandRequest&& request) {
    auto it = m_bodies.find(request.name);
    // Nothing has been moved out of the request yet, so the caller can still answer it.
    if (it == m_bodies.end())
        return false;
    const Entry& entry = it->second;
    uint64_t task_id = base::runtime::Runtime::next_task_id();
    if (entry.row->kind == Kind::Now) {
        // The road returns before dispatch does, so the Call can refer to the caller's request
        // directly.
        Call call{request, m_services, *entry.row, task_id, &entry.error_answer};
        run_road(entry.road, entry.on_failure, call);
        return true;
    }
    // The job outlives this call and must own the request; copies of the job share the one object.
    auto moved = std::make_shared<shell::CommandRequest>(std::move(request));
    // Entries are never removed and map nodes do not move, so the task may keep a pointer.
    auto job = [entry = &entry, moved, &services = m_services, task_id] {
        Call call{*moved, services, *entry->row, task_id, &entry->error_answer};
        run_road(entry->road, entry->on_failure, call);
    };
    if (entry.worker)
        entry.worker->post(std::move(job));
    else
        m_services.runtime.spawn_blocking(std::move(job));
    return true;
}

} // namespace vantle::commands
