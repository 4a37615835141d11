#include "commands/dispatcher.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/runtime.hpp"

#include <fmt/format.h>
#include <memory>

namespace vantle::commands {

namespace {

// The text a failed task answers with, as the editor has always received it.
std::string panic_text(uint64_t task_id, const char* message) {
    if (!message)
        return fmt::format("task {} panicked", task_id);
    return fmt::format("task {} panicked with message {}", task_id, nlohmann::json(message).dump());
}

// Runs a body; an escaping exception answers the call instead of leaving it hanging.
void run_body(const Body& body, shell::CommandRequest& request, Services& services, uint64_t task_id) {
    try {
        body(request, services);
    } catch (const base::PanicError& e) {
        request.reply.error_text(panic_text(task_id, e.what())); // recorded where it was raised
    } catch (const std::exception& e) {
        base::record_panic(e.what(), "");
        base::log("commands", "{} failed: {}", request.name, e.what());
        request.reply.error_text(panic_text(task_id, e.what()));
    } catch (...) {
        base::record_panic("panic", "");
        base::log("commands", "{} failed", request.name);
        request.reply.error_text(panic_text(task_id, nullptr));
    }
}

} // namespace

void Dispatcher::add(std::string_view name, Kind kind, Body body) {
    // Two areas installing one name is a build fault; fail at start-up, where tests see it.
    if (!m_bodies.emplace(std::string(name), Entry{kind, std::move(body)}).second)
        base::panic(fmt::format("command {} added twice", name));
}

bool Dispatcher::dispatch(shell::CommandRequest&& request) {
    auto it = m_bodies.find(request.name);
    if (it == m_bodies.end())
        return false;
    const Entry& entry = it->second;
    if (entry.kind == Kind::Now) {
        run_body(entry.body, request, m_services, base::runtime::Runtime::next_task_id());
        return true;
    }
    auto moved = std::make_shared<shell::CommandRequest>(std::move(request));
    uint64_t task_id = base::runtime::Runtime::next_task_id();
    // Entries are never removed and map nodes do not move, so the task may keep a pointer.
    m_services.runtime.spawn_blocking([body = &entry.body, moved, &services = m_services, task_id] {
        run_body(*body, *moved, services, task_id);
    });
    return true;
}

} // namespace vantle::commands
