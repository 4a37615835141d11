/*
 * Decides what each kind of request runs, as a ProgramSpec, and what environment it gets, without
 * starting anything. program_spec picks the branch by request type and asks for ports, the app's
 * own path and Claude Code's entries through the functions held in SpecInputs, which spec_inputs
 * fills in. Once the program is found and any tokens are made, compose_environment lays the spec's
 * variables over the inherited ones. A request that cannot be planned comes back as a failure
 * whose text names the reason.
 */
#include "host/launch_plan.hpp"

#include "agents/connect/claude_code.hpp"
#include "agents/connect/config.hpp"
#include "base/child_environment.hpp"
#include "base/loopback.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <sys/stat.h>

namespace vantle::host {

namespace {

// The program name is a view of a string literal, so it stays valid after agent_command returns;
// the arguments are owned and can be moved into the spec.
struct AgentCommand {
    std::string_view program;
    std::vector<std::string> arguments;
};

AgentCommand agent_command(AgentKind kind) {
    switch (kind) {
    case AgentKind::ClaudeCode:
        return {"claude-agent-acp", {}};
    case AgentKind::Codex:
        return {"codex-acp", {}};
    case AgentKind::GeminiCli:
        return {"gemini", {"--acp"}};
    case AgentKind::Antigravity:
        return {"agy", {"acp", "--process-per-session"}};
    case AgentKind::Cursor:
        return {"cursor-agent", {"acp"}};
    case AgentKind::GrokBuild:
        return {"grok", {"agent", "stdio"}};
    }
    // Each case above returns, so only a kind without a case gets here, with an empty program
    // name.
    return {};
}

// Besides spaces and other punctuation this keeps out the comma, which mcp_server_spec uses to
// join names, so one name cannot turn into two entries of the list.
bool is_tool_name(std::string_view name) {
    if (name.empty())
        return false;
    // As unsigned char, a byte above 127 stays in the range isalnum accepts; a negative char would
    // be undefined behaviour.
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '_'))
            return false;
    return true;
}

bool is_folder(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The request's port when free, else the next free one up to 20 above (never above 65535),
// else one the system assigns, else the request's own.
uint16_t choose_port(uint16_t requested, const SpecInputs& inputs) {
    // The counter has 32 bits so that neither the limit nor the step past 65535 wraps. From 7600
    // it tries 7600 to 7620, which is 21 ports; from 65530 it stops after 65535.
    for (uint32_t port = requested; port <= uint32_t(requested) + 20 && port <= 65535; ++port)
        if (inputs.port_free(static_cast<uint16_t>(port)))
            return static_cast<uint16_t>(port);
    return inputs.system_port().value_or(requested);
}

base::Result<ProgramSpec> mcp_server_spec(const request::McpServer& request, const SpecInputs& inputs) {
    uint16_t port = 0;
    // An override is taken as it stands, with no search for a free neighbour, and the request's
    // own port is then not checked at all. launch has already put the override through parse_port.
    if (inputs.port_override) {
        port = *inputs.port_override;
    } else {
        // The number is turned into text just to reuse parse_port's range check and message, so a
        // requested 80 is refused. The parsed value is not needed.
        TRY(parse_port(std::to_string(request.port)));
        port = choose_port(request.port, inputs);
    }
    if (request.root.empty() || !request.root.starts_with('/') || !is_folder(request.root))
        return base::fail("The MCP folder must be a folder that exists.");
    // The tools "read" and "edit-2" become "read,edit-2". With none disabled the text is empty,
    // and the variable is still set.
    std::string disabled;
    for (size_t i = 0; i < request.disabled_tools.size(); ++i) {
        const std::string& name = request.disabled_tools[i];
        if (!is_tool_name(name))
            return base::fail(name + " is not a tool name.");
        if (i > 0)
            disabled += ',';
        disabled += name;
    }
    ProgramSpec spec;
    spec.program = "vantle-mcp";
    // A set sidecar name makes launch look for a bundled program instead of searching the path for
    // spec.program.
    spec.sidecar = "vantle-mcp";
    spec.kind = ProgramKind::McpServer;
    // Kept in the spec as well as in PORT, because launch publishes the chosen port in the slot
    // and the port cell.
    spec.port = port;
    // The tokens are not among these: launch makes them after the plan, and compose_environment
    // adds them.
    spec.sidecar_variables = {
        {"PORT", std::to_string(port)},
        {"VANTLE_MCP_CONSENT", "stdio"},
        {"VANTLE_MCP_CORS_ORIGIN", inputs.page_origin},
        {"VANTLE_MCP_TCP", "1"},
        {"VANTLE_MCP_ROOT", base::text::utf8_lossy(request.root)},
        {"VANTLE_MCP_APP_TIMEOUT_MS", "30000"},
        {"VANTLE_MCP_EXIT_ON_STDIN_CLOSE", "1"},
        {"VANTLE_MCP_DISABLED_TOOLS", disabled},
        {"VANTLE_MCP_TOKENLESS_CLIENTS", request.tokenless_clients ? "1" : "0"},
        {"VANTLE_MCP_SCOPE", std::string(scope_name(request.scope))},
    };
    return spec;
}

base::Result<ProgramSpec> harness_spec(const request::Harness& request) {
    ProgramSpec spec;
    spec.program = "vantle-harness";
    spec.sidecar = "vantle-harness";
    spec.kind = ProgramKind::Harness;
    constexpr std::string_view refusal = "The harness signs in with an API key or an absolute Pi folder.";
    // A key and a folder exclude each other. With neither, the spec is returned without a sign-in
    // variable.
    if (request.api_key && request.agent_dir)
        return base::fail(std::string(refusal));
    if (request.api_key)
        spec.sidecar_variables["VANTLE_HARNESS_API_KEY"] = *request.api_key;
    if (request.agent_dir) {
        if (request.agent_dir->empty() || !request.agent_dir->starts_with('/'))
            return base::fail(std::string(refusal));
        spec.sidecar_variables["VANTLE_HARNESS_AGENT_DIR"] = base::text::utf8_lossy(*request.agent_dir);
    }
    return spec;
}

// Fills in only the command; the Agent branch of program_spec then sets the kind, working folder
// and agent fields on top.
ProgramSpec plain(std::string program, std::vector<std::string> arguments) {
    ProgramSpec spec;
    spec.program = std::move(program);
    spec.arguments = std::move(arguments);
    return spec;
}

} // namespace

SpecInputs spec_inputs(std::string workspace, std::string page_origin,
                       std::optional<uint16_t> port_override) {
    SpecInputs inputs;
    inputs.workspace = std::move(workspace);
    inputs.page_origin = std::move(page_origin);
    inputs.port_override = port_override;
    // These functions are stored here and not called, so the entries are read and ports probed
    // only for a request that needs it.
    inputs.own_executable = []() -> base::Result<std::string> {
        auto own = agents::connect::own_executable();
        if (!own)
            return base::fail(base::process::os_error_text(own.error().sys_errno));
        return *own;
    };
    inputs.claude_code_entries = [] { return agents::connect::read_claude_code_entries(); };
    inputs.port_free = base::loopback::port_free;
    inputs.system_port = base::loopback::system_port;
    return inputs;
}

base::Result<ProgramSpec> program_spec(const ProgramRequest& request, const SpecInputs& inputs) {
    return std::visit(
        [&](const auto& r) -> base::Result<ProgramSpec> {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, request::Agent>) {
                auto command = agent_command(r.agent);
                ProgramSpec spec = plain(std::string(command.program), std::move(command.arguments));
                spec.kind = ProgramKind::Agent;
                spec.working_folder = inputs.workspace;
                spec.agent = r.agent;
                spec.refuses_tools = r.refuses_tools;
                return spec;
            } else if constexpr (std::is_same_v<R, request::SignIn>) {
                if (r.agent != AgentKind::ClaudeCode)
                    return base::fail(fmt::format("{} signs in through ACP.", agent_display_name(r.agent)));
                return plain("claude-agent-acp", {"--cli", "auth", "login", "--claudeai"});
            } else if constexpr (std::is_same_v<R, request::Install>) {
                std::string_view package;
                if (r.package.agent == AgentKind::ClaudeCode)
                    package = "@agentclientprotocol/claude-agent-acp";
                else if (r.package.agent == AgentKind::Codex)
                    package = "@agentclientprotocol/codex-acp";
                else
                    return base::fail(
                        fmt::format("{} needs no adapter.", agent_display_name(r.package.agent)));
                // Naming the registry on the command line overrides the one in the user's npm
                // configuration.
                return plain("npm", {"install", "--global", std::string(package),
                                     std::string("--registry=") + VANTLE_NPM_REGISTRY});
            } else if constexpr (std::is_same_v<R, request::McpServer>) {
                return mcp_server_spec(r, inputs);
            } else if constexpr (std::is_same_v<R, request::Harness>) {
                return harness_spec(r);
            } else if constexpr (std::is_same_v<R, request::AddToClaudeCode>) {
                auto own = inputs.own_executable();
                if (!own)
                    return base::fail("Could not find Vantle: " + own.error().message);
                // What follows "--" is the command Claude Code will run, not options of its own. A
                // port of 7600 is therefore appended at the end, giving "mcp --port 7600" after
                // the app's own path.
                std::vector<std::string> arguments = {"mcp",    "add", "--scope", "user",
                                                      "vantle", "--",  *own,      "mcp"};
                if (r.port) {
                    if (*r.port == 0)
                        return base::fail("--port takes a port number, such as 7600.");
                    arguments.push_back("--port");
                    arguments.push_back(std::to_string(*r.port));
                }
                return plain("claude", std::move(arguments));
            } else if constexpr (std::is_same_v<R, request::RemoveFromClaudeCode>) {
                // Only a name found among the listed entries is removed, so a request cannot name
                // some other entry of the user's.
                auto entries = inputs.claude_code_entries();
                if (std::find(entries.begin(), entries.end(), r.name) == entries.end())
                    return base::fail(
                        fmt::format("Claude Code holds no entry of Vantle's under {}.", r.name));
                return plain("claude", {"mcp", "remove", "--scope", "user", r.name});
            } else {
                // McpStdio requests end here, but launch plans those through user_mcp_program_spec
                // and does not pass them in.
                return base::fail("A person's MCP server starts from its approval in Settings › MCP.");
            }
        },
        request);
}

// Accepts surrounding blanks, one leading plus and leading zeros: "+7600" and "007600" both give
// 7600, while "++7600" fails at the second plus. The refusal quotes the text as it was given,
// before trimming.
base::Result<uint16_t> parse_port(std::string_view text) {
    auto refusal = [&] { return base::fail(fmt::format("{} is not a port between 1024 and 65535.", text)); };
    std::string_view digits = base::text::trim(text);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return refusal();
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return refusal();
        // Checking the limit after each digit keeps the value at 65535 or less before the next
        // multiplication, so even a very long number cannot overflow 32 bits. "70000" is refused
        // at its fifth digit.
        value = value * 10 + uint32_t(c - '0');
        if (value > 65535)
            return refusal();
    }
    if (value < 1024)
        return refusal();
    return static_cast<uint16_t>(value);
}

std::string url_origin_text(const base::url::Url& page) {
    const std::string& scheme = page.scheme();
    if (scheme == "http" || scheme == "https")
        return page.origin();
    std::string text = scheme + "://";
    if (page.host()) {
        text += *page.host();
        if (page.port())
            text += ":" + std::to_string(*page.port());
    }
    return text;
}

std::vector<EnvPair> child_environment() {
    return base::child_environment::pairs();
}

// PATH is not in the list, because compose_environment sets it for every program anyway.
bool is_base_environment_variable(std::string_view name) {
    if (name.empty() || !base::text::is_valid_utf8(name))
        return false;
    std::string upper(name);
    // Changes ASCII letters only, whatever the locale, so "lc_all" is matched as "LC_ALL".
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    static constexpr std::string_view names[] = {"HOME",
                                                 "USER",
                                                 "LOGNAME",
                                                 "SHELL",
                                                 "TERM",
                                                 "LANG",
                                                 "TMP",
                                                 "TEMP",
                                                 "TMPDIR",
                                                 "USERNAME",
                                                 "USERPROFILE",
                                                 "HOMEDRIVE",
                                                 "HOMEPATH",
                                                 "APPDATA",
                                                 "LOCALAPPDATA",
                                                 "PROGRAMFILES",
                                                 "SYSTEMDRIVE",
                                                 "SYSTEMROOT",
                                                 "PROCESSOR_ARCHITECTURE"};
    for (auto known : names)
        if (upper == known)
            return true;
    return upper.starts_with("LC_") || upper.starts_with("XDG_");
}

// Later layers win: the inherited variables, then PATH, the sidecar's variables, the server's
// variables and last the tokens. An inherited LANG, for example, gives way to a LANG among the
// server's variables.
std::vector<EnvPair> compose_environment(const ProgramSpec& spec, const std::vector<EnvPair>& inherited,
                                         std::string_view search_path,
                                         const std::optional<TokenVariables>& tokens) {
    std::vector<EnvPair> environment;
    for (const auto& pair : inherited) {
        // Inherited variables with this prefix are dropped so that the sidecar's settings come
        // from the spec alone. A VANTLE_MCP_PORT of the host still has its effect, because launch
        // reads it and it arrives as PORT.
        if (spec.kind == ProgramKind::McpServer &&
            base::text::utf8_lossy(pair.first).starts_with("VANTLE_MCP_"))
            continue;
        // The filter covers inherited variables only; those set further down are kept whatever
        // their names.
        if (spec.base_environment_only && !is_base_environment_variable(pair.first))
            continue;
        environment.push_back(pair);
    }
    // Overwrites the first pair with exactly this name, or appends a new one, so setting a name
    // again does not add a second pair.
    auto set = [&](const std::string& name, const std::string& value) {
        for (auto& pair : environment)
            if (pair.first == name) {
                pair.second = value;
                return;
            }
        environment.emplace_back(name, value);
    };
    set("PATH", std::string(search_path));
    for (const auto& [name, value] : spec.sidecar_variables)
        set(name, value);
    for (const auto& [name, value] : spec.server_variables)
        set(name, value);
    // Set last so that no earlier layer can replace the tokens, and only for the sidecar, so other
    // programs do not receive them here.
    if (tokens && spec.kind == ProgramKind::McpServer) {
        set("VANTLE_MCP_AUTH_TOKEN", tokens->auth_token);
        set("VANTLE_MCP_APP_TOKEN", tokens->app_token);
    }
    return environment;
}

} // namespace vantle::host
