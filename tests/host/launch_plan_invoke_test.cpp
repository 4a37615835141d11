// probe_program_spec through vantle-invoke-probe: the request read by the command road, the
// launch plan of each kind with this process's real inputs (its own executable, loopback
// listeners, its environment), and nothing started.
#include "support/files.hpp"
#include "support/invoke.hpp"
#include "support/live_harness.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Json = nlohmann::json;

// Sends `probe_program_spec` requests as JSON lines to the probe executable and compares the
// answers, each a plan under `ok` or a text under `error`. The fixture gives each test its own
// home folder, and `run` hands over a whole batch and returns the answer lines, which the tests
// match to requests by position. `env_map` then turns a plan's environment into something that can
// be searched by name. The last test keeps one live process instead, because it checks what an
// earlier call changes for a later one.
class LaunchPlanProbe : public ::testing::Test {
  protected:
    test_support::TempDir home{"vantle-spec"};

    // Each element of `programs` is the whole `args` object, not just the `program` value, so a
    // caller can leave `program` out or put `portOverride` beside it. `env` is passed on as the
    // harness's environment options.
    std::vector<Json> run(const std::vector<Json>& programs,
                          std::map<std::string, std::optional<std::string>> env = {}) {
        std::string input;
        // The newline ends a request, and `dump()` without an indent stays on one line, so one
        // request is one line of input.
        for (const auto& args : programs)
            input += Json{{"cmd", "probe_program_spec"}, {"args", args}}.dump() + "\n";
        test_support::HarnessOptions options;
        options.program = "vantle-invoke-probe";
        options.home = home.path;
        options.env = std::move(env);
        auto run = test_support::run_harness(input, options);
        return run.lines;
    }
    // The working folder expected in an agent plan. This only builds the path and does not create
    // the folder.
    std::string workspace() const {
        return (home.path / "data" / "com.meadowfern.glassriver" / "agent-workspace").string();
    }
};

// The plan lists its environment as [name, value] pairs. Order is lost here, and if a name came
// twice the later value would win. `answer` must hold `env`, since indexing a const Json does not
// insert a missing key.
std::map<std::string, std::string> env_map(const Json& answer) {
    std::map<std::string, std::string> env;
    for (const auto& pair : answer["env"])
        env[pair[0]] = pair[1];
    return env;
}

const std::string wrapper = "invalid args `program` for command `probe_program_spec`: ";

TEST_F(LaunchPlanProbe, ReaderReasonsInsideTheWrapper) {
    // The second request also lacks `port`, yet the expected reason is the bad `scope`. The third
    // gives `program` as the array ["harness", null]: the first element names the variant, which
    // leaves one value where two are expected, hence "invalid length 1".
    auto lines = run({{{"program", {{"kind", "Agent"}}}},
                      {{"program",
                        {{"kind", "mcpServer"},
                         {"scope", "x"},
                         {"root", "/"},
                         {"tokenlessClients", true},
                         {"disabledTools", Json::array()}}}},
                      {{"program", {"harness", nullptr}}},
                      Json::object()});
    // A fatal check, because the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["error"], wrapper +
                                     "unknown variant `Agent`, expected one of `agent`, `signIn`, `install`, "
                                     "`mcpServer`, `harness`, `addToClaudeCode`, `removeFromClaudeCode`, "
                                     "`mcpStdio`");
    EXPECT_EQ(lines[1]["error"], wrapper + "unknown variant `x`, expected `document` or `selection`");
    EXPECT_EQ(lines[2]["error"],
              wrapper + "invalid length 1, expected struct variant ProgramRequest::Harness with 2 elements");
    EXPECT_EQ(lines[3]["error"], "invalid args `program` for command `probe_program_spec`: command "
                                 "probe_program_spec missing required key program");
}

TEST_F(LaunchPlanProbe, KindsAndRefusals) {
    // The probe process is the application here, so its own path is what the plan registers as the
    // command for Claude Code to start.
    std::string self = std::string(VANTLE_BIN_DIR) + "/vantle-invoke-probe";
    auto lines = run({
        {{"program", {{"kind", "agent"}, {"agent", "codex"}}}},
        {{"program", {{"kind", "addToClaudeCode"}}}},
        {{"program", {{"kind", "addToClaudeCode"}, {"port", 7600}}}},
        {{"program", {{"kind", "signIn"}, {"agent", "codex"}}}},
        {{"program", {{"kind", "install"}, {"package", {{"kind", "adapter"}, {"agent", "gemini-cli"}}}}}},
        {{"program", {{"kind", "removeFromClaudeCode"}, {"name", "vantle"}}}},
        {{"program", {{"kind", "harness"}, {"apiKey", "k"}, {"agentDir", "/pi"}}}},
        {{"program", {{"kind", "harness"}, {"apiKey", ""}}}},
        {{"program",
          {{"kind", "mcpServer"},
           {"port", 0},
           {"root", "/"},
           {"tokenlessClients", true},
           {"disabledTools", Json::array()},
           {"scope", "document"}}}},
    });
    ASSERT_EQ(lines.size(), 9u);
    const Json& codex = lines[0]["ok"];
    EXPECT_EQ(codex["program"], "codex-acp");
    EXPECT_EQ(codex["args"], Json::array());
    EXPECT_EQ(codex["cwd"], workspace());
    EXPECT_EQ(codex["kind"], "agent");
    EXPECT_FALSE(std::filesystem::exists(workspace())); // making the plan creates nothing

    // Eight arguments without a port. Giving 7600 adds two more, so the next plan has ten, with
    // `--port` at index 8 and the number as a string at index 9.
    EXPECT_EQ(lines[1]["ok"]["args"], (Json{"mcp", "add", "--scope", "user", "vantle", "--", self, "mcp"}));
    EXPECT_EQ(lines[1]["ok"]["program"], "claude");
    EXPECT_EQ(lines[1]["ok"]["kind"], "plain");
    EXPECT_EQ(lines[2]["ok"]["args"].size(), 10u);
    EXPECT_EQ(lines[2]["ok"]["args"][8], "--port");
    EXPECT_EQ(lines[2]["ok"]["args"][9], "7600");
    EXPECT_EQ(lines[3]["error"], "Codex signs in through ACP.");
    EXPECT_EQ(lines[4]["error"], "Gemini CLI needs no adapter.");
    EXPECT_EQ(lines[5]["error"], "Claude Code holds no entry of Vantle's under vantle.");
    // "/pi" is already absolute, so the refusal comes from giving a key and a folder together. The
    // next request shows that an empty key still counts as a key and reaches the environment as an
    // empty value.
    EXPECT_EQ(lines[6]["error"], "The harness signs in with an API key or an absolute Pi folder.");
    EXPECT_EQ(lines[7]["ok"]["kind"], "harness");
    EXPECT_EQ(env_map(lines[7]["ok"]).at("VANTLE_HARNESS_API_KEY"), "");
    EXPECT_EQ(lines[8]["error"], "0 is not a port between 1024 and 65535.");
}

TEST_F(LaunchPlanProbe, McpServerPortsAndEnvironment) {
    // Two neighbouring ports held by real listeners, the one after them free.
    test_support::NeighbouringPorts held;
    ASSERT_TRUE(held.held());
    uint16_t p = held.first->port;
    Json server = {{"kind", "mcpServer"},
                   {"port", p},
                   {"root", home.path.string()},
                   {"tokenlessClients", false},
                   {"disabledTools", {"read_file"}},
                   {"scope", "selection"}};
    Json agent = {{"kind", "agent"}, {"agent", "claude-code"}};
    auto lines =
        run({{{"program", server}}, {{"program", server}, {"portOverride", p}}, {{"program", agent}}},
            {{"VANTLE_MCP_ROOT", "/inherited"}, {"VANTLE_MCP_SCOPE", "document"}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(lines.size(), 3u);
    const Json& probed = lines[0]["ok"];
    // With p = 40000, listeners hold 40000 and 40001, so probing upwards settles on 40002.
    EXPECT_EQ(probed["port"], p + 2);
    EXPECT_EQ(probed["kind"], "mcpServer");
    EXPECT_EQ(probed["program"], "vantle-mcp");
    EXPECT_EQ(probed["cwd"], nullptr);
    auto env = env_map(probed);
    // Keeps only the sidecar's own variables, so the exact comparison below also fails on an
    // unexpected `VANTLE_MCP_` name, while unrelated inherited variables are ignored.
    std::map<std::string, std::string> sidecar;
    for (const auto& [name, value] : env)
        if (name == "PORT" || name.starts_with("VANTLE_MCP_"))
            sidecar[name] = value;
    std::regex hex("[0-9a-f]{64}");
    // `regex_match` must cover the whole string, so exactly 64 lowercase hex digits pass. A
    // missing token is read as an empty string and fails here.
    ASSERT_TRUE(std::regex_match(sidecar["VANTLE_MCP_AUTH_TOKEN"], hex));
    ASSERT_TRUE(std::regex_match(sidecar["VANTLE_MCP_APP_TOKEN"], hex));
    EXPECT_NE(sidecar["VANTLE_MCP_AUTH_TOKEN"], sidecar["VANTLE_MCP_APP_TOKEN"]);
    // The tokens are checked by shape alone, so they leave the map before it is compared with
    // fixed values.
    sidecar.erase("VANTLE_MCP_AUTH_TOKEN");
    sidecar.erase("VANTLE_MCP_APP_TOKEN");
    // The root and scope come from the request, replacing the inherited "/inherited" and
    // "document". Booleans arrive as digits: false for `tokenlessClients` becomes "0".
    EXPECT_EQ(sidecar, (std::map<std::string, std::string>{
                           {"PORT", std::to_string(p + 2)},
                           {"VANTLE_MCP_CONSENT", "stdio"},
                           {"VANTLE_MCP_CORS_ORIGIN", "vantle-app://localhost"},
                           {"VANTLE_MCP_TCP", "1"},
                           {"VANTLE_MCP_ROOT", home.path.string()},
                           {"VANTLE_MCP_APP_TIMEOUT_MS", "30000"},
                           {"VANTLE_MCP_EXIT_ON_STDIN_CLOSE", "1"},
                           {"VANTLE_MCP_DISABLED_TOOLS", "read_file"},
                           {"VANTLE_MCP_TOKENLESS_CLIENTS", "0"},
                           {"VANTLE_MCP_SCOPE", "selection"},
                       }));
    // Only the start is compared, because a plan may add folders after the inherited ones.
    EXPECT_TRUE(env.at("PATH").starts_with("/usr/bin:/bin")) << env.at("PATH");

    // The override takes the busy port without probing.
    EXPECT_EQ(lines[1]["ok"]["port"], p);
    EXPECT_EQ(env_map(lines[1]["ok"]).at("PORT"), std::to_string(p));

    // An agent keeps what the application has.
    auto agent_env = env_map(lines[2]["ok"]);
    EXPECT_EQ(agent_env.at("VANTLE_MCP_ROOT"), "/inherited");
    EXPECT_EQ(agent_env.at("VANTLE_MCP_SCOPE"), "document");
    EXPECT_TRUE(agent_env.at("PATH").starts_with("/usr/bin:/bin"));
}

TEST_F(LaunchPlanProbe, TheSidecarGetsNpmsFolderOnceTheAgentLookupFoundIt) {
    // An npm stub on PATH that names a prefix whose program folder the lookup accepts.
    const auto prefix = home.path / ".npmg";
    std::filesystem::create_directories(prefix / "bin");
    // The stub works with a PATH holding just its own folder, since `/bin/sh` is named in full and
    // `echo` is built into the shell. It prints the prefix, while the lookup is expected to answer
    // with the `bin` folder below it.
    test_support::write_program(home.path / "tools/npm", "#!/bin/sh\necho '" + prefix.string() + "'\n");
    Json server = {{"kind", "mcpServer"},
                   {"port", 7600},
                   {"root", home.path.string()},
                   {"tokenlessClients", false},
                   {"disabledTools", Json::array()},
                   {"scope", "selection"}};
    // One process, one call at a time: the sidecar before the lookup, the lookup, the sidecar.
    test_support::LiveHarness harness(
        home.path, {.program = test_support::bin("vantle-invoke-probe"),
                    .env = {{"PATH", (home.path / "tools").string()}, {"APPDIR", std::nullopt}}});
    // This call has to come before the lookup: it records the PATH without npm's folder, the
    // baseline for the last check.
    auto before = harness.call("probe_program_spec", {{"program", server}}).answer;
    auto lookup = harness.call("agent_lookup").answer;
    auto after = harness.call("probe_program_spec", {{"program", server}}).answer;
    const std::string folder = (prefix / "bin").string();
    // Without a successful lookup the comparison of the two paths would mean nothing, so the test
    // stops here and prints the answer.
    ASSERT_EQ(lookup["ok"]["npmGlobalBin"], folder) << lookup.dump();
    const std::string path_before = env_map(before["ok"]).at("PATH");
    EXPECT_EQ(path_before.find(folder), std::string::npos) << path_before;
    // The folder goes at the end and the rest stays as it was: "/t/tools" would become
    // "/t/tools:/t/.npmg/bin".
    EXPECT_EQ(env_map(after["ok"]).at("PATH"), path_before + ":" + folder);
}

} // namespace
