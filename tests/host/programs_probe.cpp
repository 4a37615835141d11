// The hosted programs' probes in the probe programs: registering a program as the launcher would
// (spawned piped, entered in the registry, its output task started), writing to it, reading the
// reload generation, and (vantle-invoke-probe) the control lines of a page load and of the final
// exit.
#include "app/run_events.hpp"
#include "base/process.hpp"
#include "commands/road.hpp"
#include "host/host_processes.hpp"
#include "host/output_task.hpp"
#include "host/permission/permissions.hpp"
#include "invoke/harness.hpp"
#include "shell/files/file_scope.hpp"

using namespace vantle::commands;
namespace host = vantle::host;

namespace {

// Each row repeats the name given to an add call in add_programs_probes, and its arguments stand
// in the order of that handler's parameters after the Call. Of the register arguments only port
// carries true, and it is the one the handler takes as a std::optional.
const CommandSpec PROGRAMS_PROBE_TABLE[] = {
    {"probe_host_register",
     {{{"program", "string", false},
       {"args", "string[]", false},
       {"kind", "string", false},
       {"events", "channel", false},
       {"port", "u16", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"probe_host_write", {{{"id", "u32", false}, {"data", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"probe_host_state", {}, {}, Kind::Now, WindowRule::Any},
};

host::HostApp host_app(shell::ManagedState& state, Services& services) {
    return host::HostApp{state.get<host::HostProcesses>(), state.get<host::permission::Permissions>(),
                         services.events, services.runtime, state.try_get<shell::FileScope>()};
}

// Matches the name exactly and gives nullopt for anything else. The agent kind is built around the
// shared port cell, not a number read from it, so the caller must already have the HostProcesses
// that holds the cell.
std::optional<host::HostedKind> kind_named(const std::string& name, const host::McpPortCell& port) {
    if (name == "agent")
        return host::program_kind::Agent{
            host::agent_session_context(host::AgentKind::ClaudeCode, "", false, port)};
    if (name == "harness")
        return host::program_kind::Harness{};
    if (name == "mcpServer")
        return host::program_kind::McpServer{};
    if (name == "plain")
        return host::program_kind::Plain{};
    return std::nullopt;
}

} // namespace

void add_programs_probes(Dispatcher& d) {
    d.add_table(PROGRAMS_PROBE_TABLE);
    add(d, "probe_host_register",
        [](Call& call, std::string program, std::vector<std::string> args, std::string kind_name,
           shell::Channel events, std::optional<uint16_t> port) {
            host::HostApp app = host_app(call.services.state, call.services);
            auto kind = kind_named(kind_name, app.processes.mcp_port);
            // The kind is checked, and the tokens below are made, before anything is spawned, so a
            // failure in either leaves no process and no registry entry.
            if (!kind)
                return call.reply().error_text("unknown program kind " + kind_name);
            std::optional<host::McpTokens> tokens;
            if (kind_name == "mcpServer") {
                auto made = host::new_mcp_tokens();
                if (!made)
                    return call.reply().error_text(made.error().message);
                tokens = std::move(*made);
            }
            base::process::SpawnOptions options;
            options.program = program;
            // The program's own name goes first as argv[0]: program "cat" with args {"-u"} is
            // started with {"cat", "-u"}.
            options.argv = {program};
            options.argv.insert(options.argv.end(), args.begin(), args.end());
            auto piped = base::process::spawn_piped(std::move(options));
            if (!piped)
                return call.reply().error_text(piped.error().message);
            // The stdin pipe moves into the writer, while the child handle is passed on without a
            // move because the registry entry still needs it for its pid and child.
            auto writer = host::spawn_stdin_writer({piped->child, std::move(piped->stdin_pipe)});
            if (!writer)
                return call.reply().error_text(writer.error().message);

            host::HostedProcess entry{std::move(*writer)};
            // The display name is read from the kind before the next line moves the kind into the
            // entry.
            entry.display_name = host::display_name(*kind);
            entry.kind = std::move(*kind);
            entry.events = std::move(events);
            entry.pid = static_cast<uint32_t>(piped->child.pid());
            entry.child = piped->child;
            uint32_t id = 0;
            {
                // Taking the id and inserting the entry share one hold of the lock, so nobody else
                // holding it can see an id taken without its entry.
                std::lock_guard lock(app.processes.registry_lock);
                id = host::take_next_id(app.processes);
                host::insert_process(app.processes.processes, id, std::move(entry));
            }
            if (tokens) {
                {
                    // The slot records the id, so it is filled only after registration. The
                    // registry lock is already released here, so this handler never holds both
                    // locks at once.
                    std::lock_guard lock(app.processes.slot_lock);
                    app.processes.mcp_server = host::McpServerSlot{tokens->auth_token,
                                                                   tokens->client_token,
                                                                   tokens->app_token,
                                                                   host::request::McpServer{},
                                                                   id,
                                                                   port.value_or(0)};
                }
                // The cell is the one kind_named hands to agent contexts. An absent port is stored
                // as 0, both here and in the slot.
                app.processes.mcp_port->store(port.value_or(0));
            }
            // The output task starts last, when the id it works with is already in the registry.
            host::spawn_output_task(app, std::move(piped->events), id);
            call.reply().json(id);
        });
    // The reload generation and the registered ids with their process ids.
    add(d, "probe_host_state", [](Call& call) {
        auto& processes = call.state<host::HostProcesses>();
        nlohmann::json programs = nlohmann::json::object();
        {
            std::lock_guard lock(processes.registry_lock);
            for (const auto& [id, entry] : processes.processes)
                programs[std::to_string(id)] = entry.pid;
        }
        // The pids were copied under the lock, and the generation is loaded after it is released,
        // so the two are not one snapshot. JSON keys are text: id 3 with pid 4711 appears as {"3":
        // 4711}.
        call.reply().json({{"generation", processes.reload_generation.load()}, {"programs", programs}});
    });
    add(d, "probe_host_write", [](Call& call, uint32_t id, std::string data) {
        auto& processes = call.state<host::HostProcesses>();
        // The lock is held through the write, so the found entry cannot be erased while its writer
        // is in use.
        std::lock_guard lock(processes.registry_lock);
        auto found = processes.processes.find(id);
        if (found == processes.processes.end())
            return call.reply().error_text(host::program_stopped_message);
        (void)host::write_line_to_program(found->second.input.writer, std::move(data),
                                          host::StopOnFailure::No);
        // The write's result is dropped, so null tells the caller that the id was registered, not
        // that the program received the line.
        call.reply().json(nullptr);
    });
}

void add_programs_verbs(vantle::invoke::ControlVerbs& verbs) {
    verbs["page_load"] = [](const nlohmann::json& line,
                            vantle::app::AppCore& core) -> base::Result<nlohmann::json> {
        // A line without a label means the main window. A label of another type, JSON null
        // included, is an error and no page load is reported.
        std::string label = "main";
        if (auto it = line.find("label"); it != line.end()) {
            if (!it->is_string())
                return base::fail("the label must be a string");
            label = it->get<std::string>();
        }
        vantle::app::on_editor_page_load(core.services(), label, shell::LoadPhase::Started);
        return nullptr;
    };
    // The control line's content is ignored, and the null answer is returned once the exit steps
    // have come back.
    verbs["exit"] = [](const nlohmann::json&, vantle::app::AppCore& core) -> base::Result<nlohmann::json> {
        vantle::app::final_exit_steps(core.services());
        return nullptr;
    };
}
