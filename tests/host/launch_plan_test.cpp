// Launch plans with chosen inputs: every kind's command line, working folder and
// variables, the refusals, the MCP server's port choice, the composed environments, the origin
// text and the port text.
#include "host/launch_plan.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace host = vantle::host;
namespace r = host::request;

// Drives the launch planning functions with made-up surroundings, so that no test depends on the
// ports, installed programs or Claude Code entries of the machine it runs on. A test changes the
// fields of Inputs, passes make() to host::program_spec and compares the spec or the refusal text.
// The callbacks read the fields through this when they are called, so the Inputs object has to
// outlive the inputs it makes. The later tests call the environment, origin and port functions
// directly and need no Inputs.
struct Inputs {
    std::set<uint16_t> busy;
    std::optional<uint16_t> assigned = 40000;
    std::vector<uint16_t> probed;
    std::vector<std::string> entries = {"korvelan"};
    base::Result<std::string> own = std::string("/opt/vantle/vantle");

    host::SpecInputs make(std::optional<uint16_t> override_port = std::nullopt) {
        host::SpecInputs inputs;
        inputs.workspace = "/data/agent-workspace";
        inputs.page_origin = "vantle-app://localhost";
        inputs.port_override = override_port;
        inputs.own_executable = [this] { return own; };
        inputs.claude_code_entries = [this] { return entries; };
        // Notes each port before answering, so a test can check which ports were tried and in what
        // order, not only which one was chosen.
        inputs.port_free = [this](uint16_t port) {
            probed.push_back(port);
            return !busy.contains(port);
        };
        // An empty assigned plays a system that has no port to give.
        inputs.system_port = [this] { return assigned; };
        return inputs;
    }
};

using Vars = std::map<std::string, std::string>;

TEST(ProgramSpec, Agents) {
    struct Row {
        host::AgentKind agent;
        std::string program;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {host::AgentKind::ClaudeCode, "claude-agent-acp", {}},
        {host::AgentKind::Codex, "codex-acp", {}},
        {host::AgentKind::GeminiCli, "gemini", {"--acp"}},
        {host::AgentKind::Antigravity, "agy", {"acp", "--process-per-session"}},
        {host::AgentKind::Cursor, "cursor-agent", {"acp"}},
        {host::AgentKind::GrokBuild, "grok", {"agent", "stdio"}},
    };
    Inputs world;
    for (const auto& row : rows) {
        // The true in the request is what refuses_tools has to carry over below; the row's agent
        // decides the program and its arguments.
        auto spec = host::program_spec(r::Agent{row.agent, true}, world.make());
        ASSERT_TRUE(spec.has_value());
        EXPECT_EQ(spec->program, row.program);
        EXPECT_EQ(spec->arguments, row.args);
        EXPECT_EQ(spec->working_folder, "/data/agent-workspace");
        EXPECT_EQ(spec->kind, host::ProgramKind::Agent);
        EXPECT_EQ(spec->agent, row.agent);
        EXPECT_TRUE(spec->refuses_tools);
        EXPECT_FALSE(spec->sidecar);
        EXPECT_TRUE(spec->sidecar_variables.empty());
    }
}

// One table holds both outcomes: an accepted request lists its arguments, a refused one its single
// error text. Removing an entry works only for a name in entries, compared with case, so korvelan
// passes while Korvelan and vantle are refused. Adding without a port leaves --port out, whereas
// port 0 is refused rather than taken as none.
TEST(ProgramSpec, PlainToolsAndTheirRefusals) {
    Inputs world;
    struct Row {
        host::ProgramRequest request;
        std::string program; // empty: a refusal
        std::vector<std::string> args_or_text;
    };
    // The registry is fixed when the test is built and has to appear as the last argument of each
    // npm install.
    const std::string registry = std::string("--registry=") + VANTLE_NPM_REGISTRY;
    const Row rows[] = {
        {r::SignIn{host::AgentKind::ClaudeCode},
         "claude-agent-acp",
         {"--cli", "auth", "login", "--claudeai"}},
        {r::SignIn{host::AgentKind::Codex}, "", {"Codex signs in through ACP."}},
        {r::SignIn{host::AgentKind::GrokBuild}, "", {"Grok Build signs in through ACP."}},
        {r::Install{{host::AgentKind::ClaudeCode}},
         "npm",
         {"install", "--global", "@agentclientprotocol/claude-agent-acp", registry}},
        {r::Install{{host::AgentKind::Codex}},
         "npm",
         {"install", "--global", "@agentclientprotocol/codex-acp", registry}},
        {r::Install{{host::AgentKind::GeminiCli}}, "", {"Gemini CLI needs no adapter."}},
        {r::AddToClaudeCode{},
         "claude",
         {"mcp", "add", "--scope", "user", "vantle", "--", "/opt/vantle/vantle", "mcp"}},
        {r::AddToClaudeCode{7600},
         "claude",
         {"mcp", "add", "--scope", "user", "vantle", "--", "/opt/vantle/vantle", "mcp", "--port", "7600"}},
        {r::AddToClaudeCode{0}, "", {"--port takes a port number, such as 7600."}},
        {r::RemoveFromClaudeCode{"korvelan"}, "claude", {"mcp", "remove", "--scope", "user", "korvelan"}},
        {r::RemoveFromClaudeCode{"vantle"}, "", {"Claude Code holds no entry of Vantle's under vantle."}},
        {r::RemoveFromClaudeCode{"Korvelan"}, "", {"Claude Code holds no entry of Vantle's under Korvelan."}},
        {r::McpStdio{"mcps-a"}, "", {"A person's MCP server starts from its approval in Settings › MCP."}},
    };
    for (const auto& row : rows) {
        auto spec = host::program_spec(row.request, world.make());
        if (row.program.empty()) {
            ASSERT_FALSE(spec.has_value());
            EXPECT_EQ(spec.error(), row.args_or_text[0]);
            continue;
        }
        ASSERT_TRUE(spec.has_value()) << spec.error();
        EXPECT_EQ(spec->program, row.program);
        EXPECT_EQ(spec->arguments, row.args_or_text);
        // Unlike agents, plain tools get no working folder, although the inputs name a workspace.
        EXPECT_FALSE(spec->working_folder);
        EXPECT_EQ(spec->kind, host::ProgramKind::Plain);
        EXPECT_TRUE(spec->sidecar_variables.empty());
    }
    // Adding to Claude Code writes Vantle's own path into the command, so failing to find that
    // path has to refuse the request and pass the system's reason on.
    world.own = base::fail("No such file or directory (os error 2)");
    EXPECT_EQ(host::program_spec(r::AddToClaudeCode{}, world.make()).error(),
              "Could not find Vantle: No such file or directory (os error 2)");
}

// The harness takes an API key, an absolute folder or neither, but not both. An empty key still
// counts as given and sets its variable to an empty text, while an empty or relative folder is
// refused. A folder byte that is not UTF-8 arrives as U+FFFD: /p followed by 0xFF becomes /p and
// the three bytes EF BF BD.
TEST(ProgramSpec, Harness) {
    Inputs world;
    const std::string refusal = "The harness signs in with an API key or an absolute Pi folder.";
    struct Row {
        r::Harness request;
        std::optional<Vars> variables; // none: the refusal
    };
    const Row rows[] = {
        {{}, Vars{}},
        {{"", std::nullopt}, Vars{{"VANTLE_HARNESS_API_KEY", ""}}},
        {{"sk-1", std::nullopt}, Vars{{"VANTLE_HARNESS_API_KEY", "sk-1"}}},
        {{std::nullopt, "/home/a/.pi"}, Vars{{"VANTLE_HARNESS_AGENT_DIR", "/home/a/.pi"}}},
        {{std::nullopt, std::string("/p\xff")}, Vars{{"VANTLE_HARNESS_AGENT_DIR", "/p\xef\xbf\xbd"}}},
        {{std::nullopt, ""}, std::nullopt},
        {{std::nullopt, "pi"}, std::nullopt},
        {{"k", "/pi"}, std::nullopt},
    };
    for (const auto& row : rows) {
        auto spec = host::program_spec(row.request, world.make());
        // An empty optional means a refusal, an empty map an accepted request without variables;
        // the first row depends on that difference.
        if (!row.variables) {
            ASSERT_FALSE(spec.has_value());
            EXPECT_EQ(spec.error(), refusal);
            continue;
        }
        ASSERT_TRUE(spec.has_value());
        EXPECT_EQ(spec->sidecar, "vantle-harness");
        EXPECT_EQ(spec->kind, host::ProgramKind::Harness);
        EXPECT_TRUE(spec->arguments.empty());
        EXPECT_FALSE(spec->working_folder);
        EXPECT_EQ(spec->sidecar_variables, *row.variables);
    }
}

TEST(ProgramSpec, McpServerVariables) {
    test_support::TempDir temp;
    Inputs world;
    // The root has to be an existing folder, hence the temporary one. Its two trailing slashes
    // must come through unchanged in VANTLE_MCP_ROOT, which shows that the path is passed as given
    // and not normalized.
    r::McpServer request{
        7600, true, temp.path.string() + "//", {"read_file", "write-file"}, host::McpScope::Selection};
    auto spec = host::program_spec(request, world.make());
    ASSERT_TRUE(spec.has_value()) << spec.error();
    EXPECT_EQ(spec->program, "vantle-mcp");
    EXPECT_EQ(spec->sidecar, "vantle-mcp");
    EXPECT_EQ(spec->kind, host::ProgramKind::McpServer);
    EXPECT_EQ(spec->port, 7600);
    EXPECT_FALSE(spec->working_folder);
    // Compares the whole map, so a variable that is added, lost or renamed fails here. The two
    // disabled tools arrive joined by a comma without a space.
    EXPECT_EQ(spec->sidecar_variables, (Vars{
                                           {"PORT", "7600"},
                                           {"VANTLE_MCP_CONSENT", "stdio"},
                                           {"VANTLE_MCP_CORS_ORIGIN", "vantle-app://localhost"},
                                           {"VANTLE_MCP_TCP", "1"},
                                           {"VANTLE_MCP_ROOT", temp.path.string() + "//"},
                                           {"VANTLE_MCP_APP_TIMEOUT_MS", "30000"},
                                           {"VANTLE_MCP_EXIT_ON_STDIN_CLOSE", "1"},
                                           {"VANTLE_MCP_DISABLED_TOOLS", "read_file,write-file"},
                                           {"VANTLE_MCP_TOKENLESS_CLIENTS", "1"},
                                           {"VANTLE_MCP_SCOPE", "selection"},
                                       }));
    // The same request with the opposite choices: an empty tool list still sets its variable, to
    // an empty text, and the flag is written as 0 instead of being left out.
    request.disabled_tools = {};
    request.tokenless_clients = false;
    request.scope = host::McpScope::Document;
    spec = host::program_spec(request, world.make());
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->sidecar_variables.at("VANTLE_MCP_DISABLED_TOOLS"), "");
    EXPECT_EQ(spec->sidecar_variables.at("VANTLE_MCP_TOKENLESS_CLIENTS"), "0");
    EXPECT_EQ(spec->sidecar_variables.at("VANTLE_MCP_SCOPE"), "document");
}

TEST(ProgramSpec, McpServerRefusals) {
    test_support::TempDir temp;
    // A path that exists but is a regular file, for the row showing that existence alone is not
    // enough for the MCP folder.
    std::ofstream(temp.path / "file") << "x";
    Inputs world;
    const std::string folder = temp.path.string();
    struct Row {
        r::McpServer request;
        std::string text;
    };
    const Row rows[] = {
        {{1023, false, folder, {}, host::McpScope::Document}, "1023 is not a port between 1024 and 65535."},
        {{0, false, folder, {}, host::McpScope::Document}, "0 is not a port between 1024 and 65535."},
        {{7600, false, "", {}, host::McpScope::Document}, "The MCP folder must be a folder that exists."},
        {{7600, false, "tmp", {}, host::McpScope::Document}, "The MCP folder must be a folder that exists."},
        {{7600, false, folder + "/missing", {}, host::McpScope::Document},
         "The MCP folder must be a folder that exists."},
        {{7600, false, folder + "/file", {}, host::McpScope::Document},
         "The MCP folder must be a folder that exists."},
        {{7600, false, folder, {"ok", "read.file"}, host::McpScope::Document},
         "read.file is not a tool name."},
        {{7600, false, folder, {"a b"}, host::McpScope::Document}, "a b is not a tool name."},
        {{7600, false, folder, {""}, host::McpScope::Document}, " is not a tool name."},
    };
    for (const auto& row : rows) {
        // Each row breaks one rule and keeps the rest valid, so the text shows which check refused
        // it. In the row with ok and read.file, the message names the tool that failed and not the
        // first in the list.
        auto spec = host::program_spec(row.request, world.make());
        ASSERT_FALSE(spec.has_value()) << row.text;
        EXPECT_EQ(spec.error(), row.text);
    }
    // The port override is neither checked nor probed.
    world.busy = {80};
    // Emptied so that ports tried for the rows above do not count in the check for no probes
    // below.
    world.probed.clear();
    // Port 80 would fail twice without the override, being below 1024 and marked busy; with it the
    // spec is accepted and nothing is probed.
    auto spec =
        host::program_spec(r::McpServer{80, false, folder, {}, host::McpScope::Document}, world.make(80));
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->port, 80);
    EXPECT_TRUE(world.probed.empty());
}

TEST(ProgramSpec, McpServerPortChoice) {
    test_support::TempDir temp;
    // Takes world by reference so that the caller can read probed afterwards. A refused spec gives
    // 0, which none of the expectations uses, so a refusal fails the comparison.
    auto chosen = [&](Inputs& world, uint16_t requested) {
        auto spec = host::program_spec(
            r::McpServer{requested, false, temp.path.string(), {}, host::McpScope::Document}, world.make());
        return spec ? spec->port : uint16_t(0);
    };
    {
        Inputs world;
        // The search goes upwards one port at a time and stops at the first free one: 7600 and
        // 7601 are busy, 7602 is taken.
        world.busy = {7600, 7601};
        EXPECT_EQ(chosen(world, 7600), 7602);
        EXPECT_EQ(world.probed, (std::vector<uint16_t>{7600, 7601, 7602}));
    }
    {
        Inputs world;
        // Nothing lies above 65535, so the search must end after one probe and ask the system for
        // a port; a 16-bit count that went on would wrap to 0.
        world.busy = {65535};
        EXPECT_EQ(chosen(world, 65535), 40000);
        EXPECT_EQ(world.probed, (std::vector<uint16_t>{65535}));
    }
    {
        Inputs world;
        // Fills the requested port and the 20 above it. After those 21 probes the search gives up
        // and takes the system's port, 40000.
        for (uint16_t p = 7600; p <= 7620; ++p)
            world.busy.insert(p);
        EXPECT_EQ(chosen(world, 7600), 40000);
        EXPECT_EQ(world.probed.size(), 21u);
        // With no port from the system either, the requested 7600 comes back although it is busy,
        // and the spec is not refused.
        world.assigned.reset();
        EXPECT_EQ(chosen(world, 7600), 7600);
    }
}

TEST(ProgramSpec, ComposedEnvironment) {
    // Mixes the cases the three specs below treat differently: Vantle's own variables, base
    // variables in either case, a PATH beside a Path, and a TOKEN that a server also sets.
    const std::vector<host::EnvPair> inherited = {
        {"HOME", "/home/a"},
        {"PATH", "/usr/bin"},
        {"VANTLE_MCP_ROOT", "/inherited"},
        {"lc_all", "C"},
        {"XDG_RUNTIME_DIR", "/run/u"},
        {"SSH_AUTH_SOCK", "/s"},
        {"VANTLE_MCP_PORT", "9000"},
        {"Path", "x"},
        {"TOKEN", "inherited"},
    };
    using Pairs = std::vector<host::EnvPair>;

    host::ProgramSpec sidecar;
    sidecar.kind = host::ProgramKind::McpServer;
    sidecar.sidecar_variables = {{"PORT", "7600"}, {"VANTLE_MCP_ROOT", "/own"}};
    // For the MCP server both inherited VANTLE_MCP_ variables are dropped, even VANTLE_MCP_PORT,
    // which the spec does not set again. PATH is replaced where it stood, while Path, differing in
    // case, is left alone. The spec's variables follow, then the two tokens.
    EXPECT_EQ(host::compose_environment(sidecar, inherited, "/s:/t", host::TokenVariables{"auth", "app"}),
              (Pairs{{"HOME", "/home/a"},
                     {"PATH", "/s:/t"},
                     {"lc_all", "C"},
                     {"XDG_RUNTIME_DIR", "/run/u"},
                     {"SSH_AUTH_SOCK", "/s"},
                     {"Path", "x"},
                     {"TOKEN", "inherited"},
                     {"PORT", "7600"},
                     {"VANTLE_MCP_ROOT", "/own"},
                     {"VANTLE_MCP_AUTH_TOKEN", "auth"},
                     {"VANTLE_MCP_APP_TOKEN", "app"}}));

    host::ProgramSpec agent;
    agent.kind = host::ProgramKind::Agent;
    auto agent_env = host::compose_environment(agent, inherited, "/s", std::nullopt);
    // An agent inherits everything: the count stays at nine because PATH is overwritten in place
    // and no variable is added or dropped.
    EXPECT_EQ(agent_env.size(), inherited.size());
    EXPECT_EQ(agent_env[2], (host::EnvPair{"VANTLE_MCP_ROOT", "/inherited"}));
    EXPECT_EQ(agent_env[1], (host::EnvPair{"PATH", "/s"}));

    host::ProgramSpec person;
    // With only the base environment allowed, SSH_AUTH_SOCK and the inherited TOKEN do not reach a
    // person's server. HOME is kept but takes the server's value in its old place. PATH is no base
    // variable, so it is appended from the search path, ahead of the server's own TOKEN.
    person.base_environment_only = true;
    person.server_variables = {{"TOKEN", "s3cret"}, {"HOME", "/elsewhere"}};
    EXPECT_EQ(host::compose_environment(person, inherited, "/s", std::nullopt),
              (Pairs{{"HOME", "/elsewhere"},
                     {"lc_all", "C"},
                     {"XDG_RUNTIME_DIR", "/run/u"},
                     {"PATH", "/s"},
                     {"TOKEN", "s3cret"}}));
}

TEST(ProgramSpec, BaseEnvironmentList) {
    // Whole names and the prefixes LC_ and XDG_ match in either case. A prefix needs its
    // underscore but nothing after it, so LC_ is kept and LC is not; HOMEX shows that HOME is not
    // itself a prefix.
    const std::pair<std::string, bool> rows[] = {
        {"HOME", true},
        {"home", true},
        {"Processor_Architecture", true},
        {"LC_ALL", true},
        {"lc_ctype", true},
        {"XDG_X", true},
        {"LC_", true},
        {"PATH", false},
        {"SSH_AUTH_SOCK", false},
        {"", false},
        {"HOMEX", false},
        {"LC", false},
        {"XDG", false},
        {std::string("HOME\xff"), false},
    };
    for (const auto& [name, kept] : rows)
        EXPECT_EQ(host::is_base_environment_variable(name), kept) << name;
}

TEST(ProgramSpec, OriginText) {
    // A port is dropped only where it is the scheme's default, as 80 is for http; 8443 and the 9
    // of a custom scheme stay. IPv6 hosts keep their brackets, and an address without a host gives
    // the scheme and :// alone.
    const std::pair<const char*, const char*> rows[] = {
        {"http://example.com:80/a", "http://example.com"},
        {"https://example.com:8443/a?b", "https://example.com:8443"},
        {"http://[::1]:3000/", "http://[::1]:3000"},
        {"vantle-app://localhost/index.html", "vantle-app://localhost"},
        {"vantle-app://localhost:9/x", "vantle-app://localhost:9"},
        {"data:text/plain,hi", "data://"},
        {"file:///tmp/x", "file://"},
    };
    for (const auto& [address, origin] : rows) {
        auto url = base::url::Url::parse(address);
        ASSERT_TRUE(url) << address;
        EXPECT_EQ(host::url_origin_text(*url), origin) << address;
    }
}

TEST(ProgramSpec, PortText) {
    // Surrounding spaces and one leading plus are accepted, so the first row reads as 7600. The
    // bounds 1024 and 65535 are included, and 99999999999 has to be refused instead of being cut
    // down to 16 bits.
    const std::pair<const char*, std::optional<uint16_t>> rows[] = {
        {" +7600 ", 7600},   {"1024", 1024},           {"65535", 65535},        {"+", std::nullopt},
        {"-", std::nullopt}, {"-1", std::nullopt},     {"1023", std::nullopt},  {"65536", std::nullopt},
        {"", std::nullopt},  {"++7600", std::nullopt}, {"76 00", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [text, port] : rows) {
        auto parsed = host::parse_port(text);
        if (port) {
            // No row expects 0, so a text wrongly refused shows up as a failed comparison.
            EXPECT_EQ(parsed.value_or(0), *port) << text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << text;
            // The message quotes the text as typed; for the empty text it therefore begins with a
            // space.
            EXPECT_EQ(parsed.error(), std::string(text) + " is not a port between 1024 and 65535.");
        }
    }
}

} // namespace
