#pragma once
// The one handler of the program's own commands. Every body is installed by name only; the
// command table gives its kind (answered at once on the main thread, as a task on the blocking
// pool, or in turn on a named serial worker), the keys its arguments are decoded from and its
// window rule. The road a call takes is the same for every command: decode the arguments in the
// row's order (the first failure answers), apply the window rule, run the body, answer what it
// returns; a body that throws or panics is answered once, here.

#include "base/error.hpp"
#include "commands/command_table.hpp"
#include "shell/app/managed_state.hpp"
#include "shell/channel/command.hpp"
#include "shell/channel/events.hpp"
#include "shell/files/paths.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace base::runtime {
class Runtime;
class SerialWorker;
} // namespace base::runtime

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

// The rejection value of a failed call. An area whose failures have an answer shape of their
// own gives one; without it a failure answers its sentence. A mapping answers an error that has
// no kind of its area with the sentence too, so decode failures and window refusals read alike
// everywhere.
using ErrorAnswer = std::function<shell::Json(const base::Error&)>;

// One call as its body sees it.
struct Call {
    shell::CommandRequest& request;
    Services& services;
    const CommandSpec& row;
    uint64_t task_id;
    const ErrorAnswer* error_answer = nullptr;

    shell::Responder& reply() { return request.reply; }
    const std::string& label() const { return request.label(); }
    template <class T> T& state() const { return services.state.get<T>(); }
    // The calling web view's page (objects held by id, listeners), or the failure "This caller
    // is no web view.".
    base::Result<shell::PageState*> caller_page() const;
    // The calling page's object held under `rid` when it is a T (road.hpp).
    template <class T> base::Result<std::shared_ptr<T>> held(uint32_t rid) const;
};

// Turns the runtime's text for a failed body ("task 7 panicked with message ...") into the
// answer; an area whose failures have a sentence of their own installs one.
using FailureAnswer = std::function<void(shell::Responder&, const std::string& runtime_text)>;

struct AddOptions {
    FailureAnswer on_failure;
    ErrorAnswer error_answer;
};

// The erased body: decodes, checks the window and runs the area's function.
using Road = std::function<void(Call&)>;

class Dispatcher {
  public:
    explicit Dispatcher(Services& services, std::span<const CommandSpec> table = command_table())
        : m_services(services), m_tables{table} {}

    // Rows of commands that only a test build has (the probe programs), looked up after the
    // product's table.
    void add_table(std::span<const CommandSpec> rows) { m_tables.push_back(rows); }

    // Installs a road under its row's name. A name outside the table or installed twice is a
    // fault of the build, raised as a panic so that start-up stops in every build type. Areas
    // use commands::add (road.hpp), which builds the road from the body's parameters.
    void install(const CommandSpec& row, Road road, AddOptions options = {});

    // The table row of `name`, or a panic: installing a body for a name not in the table.
    const CommandSpec& row(std::string_view name) const;

    // Names a serial worker that Serial rows run on. Added before the bodies of its rows; the
    // worker outlives the dispatcher.
    void add_worker(std::string_view name, base::runtime::SerialWorker& worker);

    // Main thread. True when the name is one of ours: the request then belongs to the body.
    // False leaves the request unanswered; the shell rejects it with "Command {name} not found".
    bool dispatch(shell::CommandRequest&& request);

    bool has(std::string_view name) const { return m_bodies.contains(name); }
    Services& services() { return m_services; }

    // Every installed command name, in no particular order.
    template <class F> void for_each(F&& visit) const {
        for (const auto& [name, entry] : m_bodies)
            visit(std::string_view(name));
    }

  private:
    struct Entry {
        const CommandSpec* row;
        Road road;
        FailureAnswer on_failure;
        ErrorAnswer error_answer;
        base::runtime::SerialWorker* worker = nullptr;
    };
    // Looked up by string_view too, so that matching a name allocates nothing.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    Services& m_services;
    std::vector<std::span<const CommandSpec>> m_tables;
    std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> m_bodies;
    std::unordered_map<std::string, base::runtime::SerialWorker*, NameHash, std::equal_to<>> m_workers;
};

} // namespace vantle::commands
