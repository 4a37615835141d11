#pragma once
// The description of every program the host starts: which program, its arguments, its working
// folder, the variables it gets and the inherited ones it keeps, and its kind. The launcher
// finds and starts what this describes and never adds to the command line.

#include "base/error.hpp"
#include "base/url.hpp"
#include "host/program_lookup.hpp"
#include "host/program_request.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::host {

enum class ProgramKind { Agent, Harness, McpServer, Plain };

struct ProgramSpec {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::string> working_folder; // none: the application's own current folder
    std::map<std::string, std::string> sidecar_variables;
    std::map<std::string, std::string> server_variables;
    std::optional<std::string> sidecar; // "vantle-mcp" or "vantle-harness": found beside the executable
    ProgramKind kind = ProgramKind::Plain;
    AgentKind agent = AgentKind::ClaudeCode; // agents only
    bool refuses_tools = false;              // agents only
    uint16_t port = 0;                       // the MCP server sidecar's chosen port
    bool base_environment_only = false;      // a person's MCP server: only the base variables
};

// What a launch plan reads of the world, so that the tables are tested with chosen values.
struct SpecInputs {
    std::string workspace;                                     // the agent-workspace folder
    std::string page_origin;                                   // url_origin_text of the editor window's page
    std::optional<uint16_t> port_override;                     // from VANTLE_MCP_PORT
    std::function<base::Result<std::string>()> own_executable; // or the system's text
    std::function<std::vector<std::string>()> claude_code_entries;
    std::function<bool(uint16_t)> port_free;
    std::function<std::optional<uint16_t>()> system_port;
};

// The inputs of this process: the real executable, Claude Code's file and loopback probes.
SpecInputs spec_inputs(std::string workspace, std::string page_origin, std::optional<uint16_t> port_override);

// Every kind but mcpStdio, which starts only from its approval.
base::Result<ProgramSpec> program_spec(const ProgramRequest& request, const SpecInputs& inputs);

// A port from 1024 to 65535 written in decimal (white space around and one "+" allowed), or
// "{text} is not a port between 1024 and 65535." with the text as given.
base::Result<uint16_t> parse_port(std::string_view text);

// The origin the MCP server sidecar allows: the web origin for http and https, else the
// scheme, "://", the host and a port when the address names one.
std::string url_origin_text(const base::url::Url& page);

// The application's environment in its order, with the AppImage cleaning applied.
std::vector<EnvPair> child_environment();

// HOME, USER, LANG, TMPDIR, LC_*, XDG_* and the rest of the short list a person's MCP server
// inherits; letter case ignored.
bool is_base_environment_variable(std::string_view name);

// The MCP server sidecar's tokens for its environment.
struct TokenVariables {
    std::string auth_token;
    std::string app_token;
};

// The whole environment of the program: the inherited pairs the kind keeps, PATH, the sidecar
// variables, the server variables and the tokens, a later value replacing an earlier one in
// its place.
std::vector<EnvPair> compose_environment(const ProgramSpec& spec, const std::vector<EnvPair>& inherited,
                                         std::string_view search_path,
                                         const std::optional<TokenVariables>& tokens);

} // namespace vantle::host
