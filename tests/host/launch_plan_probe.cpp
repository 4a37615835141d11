// probe_program_spec in vantle-invoke-probe: what host_start would start for a request (the
// program, its arguments, working folder, kind, port and whole environment), starting nothing.
#include "agents/lookup/discover.hpp"
#include "base/url.hpp"
#include "commands/road.hpp"
#include "host/commands/program_request_reader.hpp"
#include "host/host_processes.hpp"
#include "host/launch_plan.hpp"
#include "host/user_mcp/approvals.hpp"

using namespace vantle::commands;
namespace host = vantle::host;

namespace {

// Turns a request into the launch plan a real start would use and answers it as JSON text. A
// request for a person's MCP server is resolved through the approval store and the servers file,
// every other kind through host::program_spec. The spec then picks the search path and whether
// tokens are made, and compose_environment joins these with the child environment. A step that
// fails ends the call with its error text, so a reply holds either a whole plan or one error.
const CommandSpec SPEC_PROBE_TABLE[] = {
    {"probe_program_spec",
     {{{"program", "ProgramRequest", false}, {"portOverride", "u16", true}}},
     {},
     Kind::Task,
     WindowRule::Any},
};

// The texts are literals, so the returned view stays valid without an owner. The empty view after
// the switch is reached only by a value outside the four listed kinds.
std::string_view kind_text(host::ProgramKind kind) {
    switch (kind) {
    case host::ProgramKind::Agent:
        return "agent";
    case host::ProgramKind::Harness:
        return "harness";
    case host::ProgramKind::McpServer:
        return "mcpServer";
    case host::ProgramKind::Plain:
        return "plain";
    }
    return {};
}

} // namespace

void add_launch_plan_probes(Dispatcher& d) {
    d.add_table(SPEC_PROBE_TABLE);
    add(d, "probe_program_spec",
        [](Call& call, host::ProgramRequest request, std::optional<uint16_t> port_override) {
            std::string workspace = call.services.paths.data_dir + "/agent-workspace";
            auto page = base::url::Url::parse("vantle-app://localhost/index.html");
            auto inputs = host::spec_inputs(workspace, host::url_origin_text(*page), port_override);
            base::Result<host::ProgramSpec> spec;
            // McpStdio has to branch off here because host::program_spec answers it with a
            // refusal; its plan comes from the approval store instead.
            if (const auto* stdio = std::get_if<host::request::McpStdio>(&request)) {
                auto path = host::user_mcp::servers_file_path(call.services.paths.data_dir);
                if (!path)
                    return call.reply().error_text(path.error().message);
                spec = host::user_mcp_program_spec(call.state<host::user_mcp::ApprovalStore>(), *path,
                                                   stdio->server, workspace);
            } else {
                spec = host::program_spec(request, inputs);
            }
            if (!spec)
                return call.reply().error_text(spec.error().message);
            // Stays empty for every kind but McpServer, so compose_environment gets no tokens to
            // add for the others.
            std::optional<host::TokenVariables> tokens;
            if (spec->kind == host::ProgramKind::McpServer) {
                auto made = host::new_mcp_tokens();
                if (!made)
                    return call.reply().error_text(made.error().message);
                tokens = host::TokenVariables{made->auth_token, made->app_token};
            }
            auto& npm_bin = call.state<vantle::agents::lookup::NpmBinCache>();
            std::string search = spec->sidecar ? host::program_search_path_sidecar(npm_bin)
                                               : host::program_search_path(npm_bin);
            auto environment = host::compose_environment(*spec, host::child_environment(), search, tokens);
            // Started as an array so that an empty environment is written as [] and not null. Each
            // entry is a [name, value] pair, which keeps the composed order and keeps names apart
            // that differ only in case.
            nlohmann::ordered_json env = nlohmann::ordered_json::array();
            for (const auto& [name, value] : environment)
                env.push_back({name, value});
            nlohmann::ordered_json answer;
            answer["program"] = spec->program;
            answer["args"] = spec->arguments;
            answer["cwd"] = spec->working_folder ? nlohmann::ordered_json(*spec->working_folder) : nullptr;
            answer["kind"] = kind_text(spec->kind);
            // Null for the other kinds, so that a port left in their spec is not read as one they
            // use.
            answer["port"] = spec->kind == host::ProgramKind::McpServer ? nlohmann::ordered_json(spec->port)
                                                                        : nlohmann::ordered_json(nullptr);
            answer["env"] = std::move(env);
            // Variables and paths may hold bytes that are not UTF-8, on which dump throws by
            // default; with replace they become U+FFFD and the plan is still answered.
            call.reply().json_text(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        });
}
