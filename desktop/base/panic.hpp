#pragma once
// A panic is a broken invariant: it is recorded (the application writes last-panic.json
// through the hook it installs) and then unwinds as PanicError to the nearest task edge, which
// answers its call with an error and keeps the application alive.

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace base {

class PanicError : public std::runtime_error {
  public:
    PanicError(const std::string& message, std::string location)
        : std::runtime_error(message), m_location(std::move(location)) {}
    const std::string& location() const { return m_location; }

  private:
    std::string m_location;
};

// Receives every panic: its message and "file:line:column" (or empty when unknown).
using PanicHook = std::function<void(const std::string& message, const std::string& location)>;

// Installs the hook and gives back the one it replaces (empty when none was set), so that a
// hook can pass each panic on to its predecessor.
PanicHook set_panic_hook(PanicHook hook);

// Calls the hook, if any; never throws.
void record_panic(const std::string& message, const std::string& location);

std::string location_text(const std::source_location& where);

// Records the panic and throws PanicError.
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// Routes std::terminate to the panic record before the process ends.
void install_terminate_handler();

} // namespace base
