#pragma once
// The one handler of the program's own commands. It matches the name and hands the request
// to that command's body: at once on the main thread (Now), or as a task on the runtime
// (Task: the body runs on the blocking pool, where it may block). Matching answers nothing,
// checks no window and decodes no argument; the body does all of that and answers once.

#include "shell/command.hpp"
#include "shell/events.hpp"
#include "shell/managed_state.hpp"
#include "shell/paths.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace base::runtime {
class Runtime;
}

namespace vantle::commands {

// What command bodies reach of the application.
struct Services {
    shell::ManagedState& state;
    shell::EventEmitter& events;
    const shell::Paths& paths;
    base::runtime::Runtime& runtime;
    // Runs work on the main thread (GTK), in order with other main-thread work.
    std::function<void(std::function<void()>)> run_on_main;
};

enum class Kind { Now, Task, Raw };

using Body = std::function<void(shell::CommandRequest&, Services&)>;

class Dispatcher {
  public:
    explicit Dispatcher(Services& services) : m_services(services) {}

    // Installs the body of one command. Each name is added once.
    void add(std::string_view name, Kind kind, Body body);

    // Main thread. True when the name is one of ours: the request then belongs to the body.
    // False leaves the request unanswered; the shell rejects it with "Command {name} not found".
    bool dispatch(shell::CommandRequest&& request);

    bool has(std::string_view name) const { return m_bodies.contains(name); }
    Services& services() { return m_services; }

    // Every installed command with its kind, in no particular order.
    template <class F> void for_each(F&& visit) const {
        for (const auto& [name, entry] : m_bodies)
            visit(std::string_view(name), entry.kind);
    }

  private:
    struct Entry {
        Kind kind;
        Body body;
    };
    // Looked up by string_view too, so that matching a name allocates nothing.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    Services& m_services;
    std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> m_bodies;
};

// Installs every command body that this build has.
void register_all_commands(Dispatcher& dispatcher);

} // namespace vantle::commands
