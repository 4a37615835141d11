/*
 * Reports panics to one process-wide hook, from two sources: panic(), which records and then
 * throws, and the terminate handler, which records what nobody caught and aborts. Both go through
 * record_panic.
 */
#include "base/panic.hpp"

#include <cstdlib>
#include <exception>
#include <fmt/format.h>
#include <mutex>
#include <utility>

namespace base {

namespace {
std::mutex g_hook_mutex;
PanicHook g_hook;
} // namespace

PanicHook set_panic_hook(PanicHook hook) {
    std::lock_guard lock(g_hook_mutex);
    return std::exchange(g_hook, std::move(hook));
}

void record_panic(const std::string& message, const std::string& location) {
    PanicHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        // Copied so that the hook runs without the mutex; a hook that calls set_panic_hook or
        // panics itself would otherwise deadlock.
        hook = g_hook;
    }
    if (!hook)
        return;
    try {
        hook(message, location);
    } catch (...) {
        // Recording is best effort; a failing record must not turn into a second panic.
    }
}

std::string location_text(const std::source_location& where) {
    return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

void panic(const std::string& message, std::source_location where) {
    std::string location = location_text(where);
    record_panic(message, location);
    throw PanicError(message, location);
}

void install_terminate_handler() {
    std::set_terminate([] {
        std::string message = "panic";
        // Null when std::terminate was called without an exception in flight, as when a joinable
        // std::thread is destroyed; the message then stays "panic".
        if (auto current = std::current_exception()) {
            // Rethrowing is how the type is found. PanicError derives from std::exception, so its
            // handler must come first or the panic would be recorded twice.
            try {
                std::rethrow_exception(current);
            } catch (const PanicError&) {
                std::abort(); // already recorded where it was raised
            } catch (const std::exception& e) {
                message = e.what();
            } catch (...) {
            }
        }
        record_panic(message, "");
        std::abort();
    });
}

} // namespace base
