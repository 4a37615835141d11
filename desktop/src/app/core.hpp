#pragma once
// The start-up core that the application and the command harness share: the folders, the
// managed states, the command dispatcher with every command body of this build, and the
// services the bodies reach. The application hands it the shell's event emitter and its
// main-thread poster; the harness hands it its own. Nothing here needs a display.

#include "commands/capabilities.hpp"
#include "commands/dispatcher.hpp"
#include "shell/app/managed_state.hpp"
#include "shell/channel/command.hpp"
#include "shell/channel/events.hpp"
#include "shell/files/file_scope.hpp"
#include "shell/files/paths.hpp"

#include <atomic>
#include <functional>
#include <memory>

namespace base::runtime {
class Runtime;
}

namespace vantle::app {

// Names the application's folders (data, cache) and its key-ring service.
inline constexpr const char* APP_ID = "com.meadowfern.glassriver";

struct AppCoreOptions {
    // The start-up capabilities, computed once by the caller (see commands::from_environment).
    commands::DesktopCapabilities capabilities;
    // Where events go; borrowed, must outlive the core. The application, whose shell is made
    // after the core (it borrows the core's state), sets it later with set_event_target.
    shell::EventEmitter* events = nullptr;
    // Runs work on the main thread, in order with other main-thread work.
    std::function<void(std::function<void()>)> run_on_main;
    // The runtime of the bodies' tasks; borrowed, must outlive the core. When null the core makes
    // one of its own.
    base::runtime::Runtime* runtime = nullptr;
    // The file-access scope that the shell checks; a new empty one when null. Managed as state.
    std::shared_ptr<shell::FileScope> file_scope;
};

class AppCore {
  public:
    explicit AppCore(AppCoreOptions options);
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // The application's only command handler (main thread). False: not one of ours, and the
    // request is left unanswered for the shell to reject.
    bool dispatch(shell::CommandRequest&& request) { return m_dispatcher.dispatch(std::move(request)); }

    // Main thread, before the first command; events emitted before are dropped.
    void set_event_target(shell::EventEmitter* target) { m_events.set_target(target); }

    shell::ManagedState& state() { return m_state; }
    shell::FileScope& file_scope() { return m_state.get<shell::FileScope>(); }
    const shell::Paths& paths() const { return m_paths; }
    commands::Dispatcher& dispatcher() { return m_dispatcher; }
    commands::Services& services() { return m_services; }

  private:
    // Forwards to the target once it is set; emits come from any thread.
    class EventRelay : public shell::EventEmitter {
      public:
        void set_target(shell::EventEmitter* target) { m_target.store(target); }
        void emit(std::string_view name, const nlohmann::json& payload) override {
            if (auto* target = m_target.load())
                target->emit(name, payload);
        }
        void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload) override {
            if (auto* target = m_target.load())
                target->emit_to(label, name, payload);
        }

      private:
        std::atomic<shell::EventEmitter*> m_target = nullptr;
    };

    // Ended last: its end waits for the tasks still running, which the end of the state (programs
    // stopped, channels closed) lets finish.
    std::unique_ptr<base::runtime::Runtime> m_own_runtime;
    EventRelay m_events;
    shell::Paths m_paths;
    shell::ManagedState m_state;
    commands::Services m_services;
    commands::Dispatcher m_dispatcher;
};

} // namespace vantle::app
