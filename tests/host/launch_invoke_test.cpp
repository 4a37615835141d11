// host_start through vantle-invoke-probe with stand-in programs: a codex-acp on a temporary
// PATH, and a vantle-mcp beside a copy of the probe that logs its environment and input and
// writes a line now and then. The launch of agents and of the sidecar, the sidecar re-attached
// across reloads, the reload during a launch, a person's approved server, and the sidecar's
// consent questions.
#include "base/crypto.hpp"
#include "host/client_token.hpp"
#include "support/files.hpp"
#include "support/live_harness.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

using test_support::read_file;

void write_script(const fs::path& path, const std::string& text) {
    test_support::write_program(path, text, 0750);
}

// The stand-in sidecar: its environment to env.PID, every input line to input.PID, "started PID"
// and an optional consent line on start, then "tick" whenever its input is quiet for 0.3 s.
const char* sidecar_script = R"(#!/bin/bash
dir=$(dirname "$0")
env > "$dir/env.$$"
echo "started $$"
if [ -n "$TEST_CONSENT_LINE" ]; then printf '%s\n' "$TEST_CONSENT_LINE"; fi
while :; do
  read -r -t 0.3 line; rc=$?
  if [ $rc -eq 0 ]; then printf '%s\n' "$line" >> "$dir/input.$$"
  elif [ $rc -gt 128 ]; then echo tick
  else exit 0; fi
done
)";

// The stand-in agent: where it runs and what it was given, then it echoes its input.
const char* agent_script = R"(#!/bin/sh
dir=$(dirname "$0")
env > "$dir/agent-env.$$"
echo "cwd $(pwd) pid $$"
while IFS= read -r line; do echo "got $line"; done
)";

class Launch : public ::testing::Test {
  protected:
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    test_support::TempDir home{"vantle-launch"};
    fs::path bin = home.path / "bin"; // the temporary PATH
    fs::path app = home.path / "app"; // a copy of the probe with vantle-mcp beside it
    // The application's data folder under the temporary home, where the tests look for
    // agent-workspace and file-grants.json.
    fs::path data = home.path / "data" / "com.meadowfern.glassriver";

    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(app);
        write_script(bin / "codex-acp", agent_script);
        fs::copy_file(std::string(VANTLE_BIN_DIR) + "/vantle-invoke-probe", app / "vantle-invoke-probe");
        write_script(app / "vantle-mcp", sidecar_script);
    }

    // Starts the application with a known environment. The test's own variables are set last and
    // so win over the ones below. A later call replaces the harness and forgets the events of the
    // run before.
    void start(std::map<std::string, std::string> env = {}, std::vector<std::string> args = {}) {
        test_support::LiveHarnessOptions options{
            .program = (app / "vantle-invoke-probe").string(), .args = std::move(args), .keep_stderr = true};
        options.env["PATH"] = bin.string() + ":/usr/bin:/bin";
        // A marker for what is passed on: an agent must see this value, the sidecar must get its
        // own root instead, and an approved server must not have the variable at all.
        options.env["VANTLE_MCP_ROOT"] = "/inherited";
        options.env["VANTLE_MCP_PORT"] = std::nullopt;
        for (auto& [name, value] : env)
            options.env[name] = value;
        m_harness.emplace(home.path, std::move(options));
        m_sent.clear();
    }
    // The check on the input lets a test end the application itself and have the framework call
    // this again. The exit command is sent before the input closes, and the process then gets up
    // to 30 s to end.
    void TearDown() override {
        if (m_harness && m_harness->input_open()) {
            send({{"harness", "exit"}});
            m_harness->close_input();
            (void)m_harness->child().wait_for(std::chrono::seconds(30));
        }
    }

    // The label names the window the command comes from. "main" counts as the editor; host_start
    // and host_write are refused under "settings".
    Json call(const std::string& cmd, const Json& args = Json::object(), const std::string& label = "main") {
        return send({{"cmd", cmd}, {"args", args}, {"label", label}});
    }
    // Sends a line and waits for its answer. A line that could not be written gives a timeout
    // object, which equals none of the expected answers, so the check fails at once.
    Json send(const Json& line) {
        if (!write_line(line))
            return {{"timeout", true}};
        return answer();
    }
    // Writes without reading the answer, for tests that need a second line under way before the
    // first is answered. Each line sent this way needs its own call of answer() later, in the
    // order of sending.
    bool write_line(const Json& line) { return m_harness->send(line, true); }
    // The next answer; channel sends and events before it are kept.
    Json answer() {
        auto exchange = m_harness->answer();
        for (Json& sent : exchange.events)
            // A channel's end notice is no event of the program.
            if (!sent.contains("end"))
                m_sent.push_back(std::move(sent));
        return exchange.answer;
    }
    // Waits (60 s at most) until some event on `channel` satisfies `wanted`.
    std::optional<Json> wait_for(uint32_t channel, const std::function<bool(const Json&)>& wanted) {
        // The search starts at the oldest kept event, so one that arrived before the call is found
        // too. For the same reason an event that matched an earlier call matches again; a test
        // that needs a new one has to count. An index is used because push_back may move the
        // elements.
        size_t seen = 0;
        for (;;) {
            for (; seen < m_sent.size(); ++seen)
                if (m_sent[seen].value("channel", Json()) == channel && wanted(m_sent[seen]["data"]))
                    return m_sent[seen]["data"];
            // Whatever is read here is stored as an event, so call this only when no answer is
            // outstanding.
            auto next = m_harness->next();
            if (!next)
                return std::nullopt;
            if (!next->contains("end"))
                m_sent.push_back(std::move(*next));
        }
    }
    // Looks only at what has been read so far and reads nothing itself. To show that a channel
    // stayed quiet, drain first.
    std::vector<Json> on_channel(uint32_t channel) const {
        std::vector<Json> found;
        for (const Json& line : m_sent)
            if (line.value("channel", Json()) == channel)
                found.push_back(line["data"]);
        return found;
    }
    // Reads what is already written, for `ms`.
    void drain(int ms) {
        // Used mostly to show that something does not come: it gives unwanted lines time to arrive
        // and keeps them for on_channel. The time is checked before each read, and a read may take
        // 50 ms, so the call can last slightly longer than asked.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until)
            if (auto next = m_harness->next(std::chrono::milliseconds(50)); next && !next->contains("end"))
                m_sent.push_back(std::move(*next));
    }
    std::string err() { return m_harness->err(); }
    // Ends the application with signal 9, as a crash would: nothing of it stops its programs.
    bool kill_application() { return m_harness->kill(); }

    // The PID the sidecar's "started" line names on `channel`.
    std::string sidecar_pid(uint32_t channel) {
        std::regex started("started ([0-9]+)");
        auto event = wait_for(channel, [&](const Json& e) {
            return e["type"] == "stdout" && std::regex_search(e["data"].get<std::string>(), started);
        });
        // No start line in time gives an empty PID, which callers check or which makes their file
        // lookups fail.
        if (!event)
            return "";
        std::smatch m;
        // The match holds iterators into the searched text, so the text needs a variable that
        // outlives it.
        std::string text = (*event)["data"];
        std::regex_search(text, m, started);
        return m[1];
    }
    std::map<std::string, std::string> env_file(const fs::path& path) {
        std::map<std::string, std::string> env;
        std::istringstream lines(read_file(path));
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                env[line.substr(0, eq)] = line.substr(eq + 1);
        return env;
    }

    // The launch request for the sidecar. Two requests with the same values mean the same sidecar,
    // and the order of the tools is part of that, so tests pass the list explicitly when they want
    // a different one.
    Json server_request(uint16_t port, std::vector<std::string> tools = {"a", "b"}) {
        return {{"kind", "mcpServer"},       {"port", port},           {"root", home.path.string()},
                {"tokenlessClients", false}, {"disabledTools", tools}, {"scope", "document"}};
    }

  private:
    std::optional<test_support::LiveHarness> m_harness;
    std::vector<Json> m_sent;
};

// The text by which a command argument names a channel: channel(1) gives __CHANNEL__:1, and its
// events come back with the number 1.
std::string channel(uint32_t id) {
    return "__CHANNEL__:" + std::to_string(id);
}

// In the stat file the state letter follows the name in parentheses, so ") Z" marks a zombie,
// which counts as ended. The PID must not be empty: the path would then be the system-wide
// /proc/stat, which reads as a running process.
bool process_alive(const std::string& pid) {
    // One look: a zombie reaped between a look at the folder and one at its stat is gone.
    std::string stat = read_file("/proc/" + pid + "/stat");
    return !stat.empty() && stat.find(") Z") == std::string::npos;
}

// Two agents of the same kind run side by side under the ids 0 and 1, in the order of their start,
// each with its own channel.
TEST_F(Launch, AgentsStartInTheWorkspaceWithTheirOutputOnTheChannel) {
    start();
    EXPECT_EQ(
        call("host_start", {{"program", {{"kind", "agent"}, {"agent", "codex"}}}, {"events", channel(1)}}),
        (Json{{"ok", 0}}));
    EXPECT_EQ(
        call("host_start", {{"program", {{"kind", "agent"}, {"agent", "codex"}}}, {"events", channel(2)}}),
        (Json{{"ok", 1}}));
    auto first = wait_for(1, [](const Json& e) { return e["type"] == "stdout"; });
    ASSERT_TRUE(first);
    std::string workspace = (data / "agent-workspace").string();
    EXPECT_TRUE((*first)["data"].get<std::string>().starts_with("cwd " + workspace + " pid ")) << *first;
    // The line is "cwd FOLDER pid 1234" with a line feed. Cutting the known start leaves the
    // number and the line feed, and the next step drops the latter; the rest names the agent's
    // environment file.
    std::string pid = (*first)["data"].get<std::string>().substr(("cwd " + workspace + " pid ").size());
    pid.pop_back();
    auto env = env_file(bin / ("agent-env." + pid));
    // An agent inherits the application's environment, marker included.
    EXPECT_EQ(env.at("VANTLE_MCP_ROOT"), "/inherited");
    // Only the start is compared, since further folders may follow the ones given.
    EXPECT_TRUE(env.at("PATH").starts_with(bin.string() + ":/usr/bin:/bin")) << env.at("PATH");
    EXPECT_EQ(env.at("HOME"), home.path.string());
    // The agent echoes each line, so the reply on channel 1 shows that id 0 and that channel
    // belong to the same program.
    EXPECT_EQ(call("probe_host_write", {{"id", 0}, {"data", "hello\n"}}), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(wait_for(1, [](const Json& e) { return e["data"] == "got hello\n"; }));

    // Kind names are matched with their case, so "Agent" is refused while the arguments are read,
    // before there is a launch.
    auto refused = call("host_start", {{"program", {{"kind", "Agent"}}}, {"events", channel(3)}});
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with(
        "invalid args `program` for command `host_start`: unknown variant `Agent`, expected one of `agent`"));
    EXPECT_EQ(call("host_start",
                   {{"program", {{"kind", "agent"}, {"agent", "codex"}}}, {"events", channel(4)}},
                   "settings"),
              (Json{{"error", "Only the editor starts programs."}}));
}

// The refusals also show the order of the checks, which the workspace folder makes visible.
TEST_F(Launch, RefusedLaunchesAndMissingPrograms) {
    start();
    auto workspace = data / "agent-workspace";
    EXPECT_EQ(call("host_start",
                   {{"program", {{"kind", "agent"}, {"agent", "codex"}}}, {"events", channel(1)}},
                   "settings"),
              (Json{{"error", "Only the editor starts programs."}}));
    // The window is checked first: a refused caller leaves no folder behind.
    EXPECT_FALSE(fs::exists(workspace));
    EXPECT_EQ(call("host_start",
                   {{"program", {{"kind", "agent"}, {"agent", "claude-code"}}}, {"events", channel(1)}}),
              (Json{{"error", "claude-agent-acp is not installed."}}));
    // The folder is made before the program is looked up, so it exists although the launch failed.
    EXPECT_TRUE(fs::exists(workspace));
    EXPECT_EQ(call("host_start", {{"program", {{"kind", "harness"}}}, {"events", channel(1)}}),
              (Json{{"error", "This build of Vantle does not include vantle-harness."}}));
    // With both a key and a folder the complaint is about signing in and not about the absent
    // program, so the options are checked before the program.
    EXPECT_EQ(call("host_start", {{"program", {{"kind", "harness"}, {"apiKey", "k"}, {"agentDir", "/pi"}}},
                                  {"events", channel(1)}}),
              (Json{{"error", "The harness signs in with an API key or an absolute Pi folder."}}));
    EXPECT_EQ(call("host_start",
                   {{"program", {{"kind", "mcpStdio"}, {"server", "mcps-none"}}}, {"events", channel(1)}}),
              (Json{{"error", "Approve this MCP server in Settings › MCP before an agent uses it."}}));
    // Asking for the folder is open to the settings window, unlike starting a program.
    EXPECT_EQ(call("agent_workspace", Json::object(), "settings"), (Json{{"ok", workspace.string()}}));
}

// Follows one sidecar through its first start, a page load, a second request that finds it again,
// and a changed request that replaces it.
TEST_F(Launch, TheSidecarsPortsTokensAndReattachment) {
    // Keeps its ports taken for the whole test, so the host has to pass over them: if p were 7600,
    // the sidecar would be told 7602.
    test_support::NeighbouringPorts held;
    ASSERT_TRUE(held.held());
    uint16_t p = held.first->port;
    start();
    Json request = server_request(p);
    auto started = call("host_start", {{"program", request}, {"events", channel(1)}});
    ASSERT_TRUE(started["ok"].is_number()) << started;
    uint32_t id = started["ok"];
    std::string pid = sidecar_pid(1);
    ASSERT_FALSE(pid.empty());
    auto env = env_file(app / ("env." + pid));
    EXPECT_EQ(env.at("PORT"), std::to_string(p + 2));
    EXPECT_EQ(env.at("VANTLE_MCP_CONSENT"), "stdio");
    EXPECT_EQ(env.at("VANTLE_MCP_ROOT"), home.path.string());
    EXPECT_EQ(env.at("VANTLE_MCP_CORS_ORIGIN"), "vantle-app://localhost");
    // 64 lower-case hex digits stand for 32 bytes.
    std::regex hex("[0-9a-f]{64}");
    ASSERT_TRUE(std::regex_match(env.at("VANTLE_MCP_AUTH_TOKEN"), hex));
    ASSERT_TRUE(std::regex_match(env.at("VANTLE_MCP_APP_TOKEN"), hex));
    EXPECT_NE(env.at("VANTLE_MCP_AUTH_TOKEN"), env.at("VANTLE_MCP_APP_TOKEN"));
    auto tokens = call("mcp_tokens");
    EXPECT_EQ(tokens["ok"]["appToken"], env.at("VANTLE_MCP_APP_TOKEN"));
    // The token for clients is not the sidecar's own one. It is the HMAC-SHA256 of that token and
    // a fixed label, in lower-case hex, so it changes with each new sidecar token.
    EXPECT_EQ(tokens["ok"]["clientToken"],
              base::crypto::hex_lower(base::crypto::hmac_sha256(env.at("VANTLE_MCP_AUTH_TOKEN"),
                                                                vantle::host::CLIENT_TOKEN_LABEL)));
    EXPECT_EQ(tokens["ok"]["port"], p + 2);

    // An agent beside it; a page load stops the agent without a close and keeps the sidecar.
    ASSERT_TRUE(call("host_start",
                     {{"program", {{"kind", "agent"}, {"agent", "codex"}}}, {"events", channel(5)}})["ok"]
                    .is_number());
    ASSERT_TRUE(wait_for(5, [](const Json& e) { return e["type"] == "stdout"; }));
    EXPECT_EQ(send({{"harness", "page_load"}}), (Json{{"ok", nullptr}}));

    // The same request, root written differently, re-attaches: same id, later output only on
    // the new channel.
    Json again = request;
    // The root is compared as a folder and not as text; otherwise the two slashes at the end would
    // start a second sidecar.
    again["root"] = home.path.string() + "//";
    EXPECT_EQ(call("host_start", {{"program", again}, {"events", channel(2)}}), (Json{{"ok", id}}));
    // Lines already on their way to the old channel are read before they are counted, or they
    // would look like new output.
    drain(200);
    size_t old_count = on_channel(1).size();
    ASSERT_TRUE(wait_for(2, [](const Json& e) { return e["data"] == "tick\n"; }));
    // The sidecar ticks every 0.3 s, so 700 ms cover about two ticks; had the old channel still
    // been attached, its count would have grown.
    drain(700);
    EXPECT_EQ(on_channel(1).size(), old_count);
    // The agent was stopped by the page load, so its channel must have no close event by now.
    for (const Json& e : on_channel(5))
        EXPECT_NE(e["type"], "close");
    // The same id could also come from a restart; the living PID shows that it is the same
    // process.
    EXPECT_TRUE(process_alive(pid));

    // The tools in another order start a new sidecar; the old one goes without a close.
    auto replaced = call("host_start", {{"program", server_request(p, {"b", "a"})}, {"events", channel(3)}});
    ASSERT_TRUE(replaced["ok"].is_number());
    EXPECT_NE(replaced["ok"], id);
    std::string new_pid = sidecar_pid(3);
    auto new_env = env_file(app / ("env." + new_pid));
    // The replacement gets a token of its own, and mcp_tokens must from now on report the new
    // sidecar's.
    EXPECT_NE(new_env.at("VANTLE_MCP_AUTH_TOKEN"), env.at("VANTLE_MCP_AUTH_TOKEN"));
    EXPECT_EQ(call("mcp_tokens")["ok"]["appToken"], new_env.at("VANTLE_MCP_APP_TOKEN"));
    // Gives a close of the old sidecar half a second to show up before its absence is checked.
    drain(500);
    for (const Json& e : on_channel(2))
        EXPECT_NE(e["type"], "close");
}

// The variable takes precedence over the request: 7600 would be a valid port, yet the 80 from the
// environment is the one judged.
TEST_F(Launch, APortVariableOutOfRangeStartsNothing) {
    start({{"VANTLE_MCP_PORT", "80"}});
    EXPECT_EQ(call("host_start", {{"program", server_request(7600)}, {"events", channel(1)}}),
              (Json{{"error", "VANTLE_MCP_PORT: 80 is not a port between 1024 and 65535."}}));
    EXPECT_EQ(call("mcp_tokens"), (Json{{"ok", nullptr}}));
    for (const auto& entry : fs::directory_iterator(app))
        EXPECT_FALSE(entry.path().filename().string().starts_with("env.")) << entry.path();
}

TEST_F(Launch, APageLoadDuringALaunchEndsIt) {
    start({}, {"--page-url-delay", "8000"});
    // The launch waits for the page address; the page load comes meanwhile. The margin is wide
    // so that a loaded machine still has the launch waiting when the load comes.
    ASSERT_TRUE(write_line(
        Json{{"cmd", "host_start"},
             {"args", {{"program", {{"kind", "agent"}, {"agent", "codex"}}}, {"events", channel(1)}}}}));
    // With a delay of 8000 ms for the page address, a load after 2000 ms leaves the launch about 6
    // s of waiting still ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(write_line({{"harness", "page_load"}}));
    // Two lines are outstanding: the first answer belongs to the launch, the second to the page
    // load.
    EXPECT_EQ(answer(), (Json{{"error", "The editor reloaded while the program started."}}));
    EXPECT_EQ(answer(), (Json{{"ok", nullptr}}));
    drain(500);
    // Nothing else in the registry, and no agent left running.
    for (const auto& entry : fs::directory_iterator(bin))
        if (entry.path().filename().string().starts_with("agent-env.")) {
            // "agent-env." has ten characters, so the PID starts at position 10. The file need not
            // exist: the agent may have been started and stopped, or never started, and both are
            // accepted.
            std::string pid = entry.path().filename().string().substr(10);
            for (int i = 0; i < 50 && process_alive(pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(process_alive(pid)) << pid;
        }
    // Neither output nor a close may reach the channel of a launch that was called off.
    EXPECT_TRUE(on_channel(1).empty());
}

// A stand-in agent that leaves a child of its own running in the background, as an npx-started
// server does, and names both. It ends on "quit"; at the end of its input it stays, waiting for
// that child, so only a signal ends it then.
const char* background_agent_script = R"(#!/bin/sh
sleep 1000 &
echo "pid $$ background $!"
while IFS= read -r line; do
  if [ "$line" = quit ]; then exit 0; fi
  echo "got $line"
done
wait
)";

// Waits (20 s at most) until the process has ended.
bool ends(const std::string& pid) {
    // An ended process that its parent has not collected yet counts as ended, as process_alive
    // takes it.
    for (int i = 0; i < 400 && process_alive(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !process_alive(pid);
}

// Runs the launch tests' application with an agent that has a background child, to see what
// happens to both. The PIDs are collected so that TearDown can end what a failed test left.
class Group : public Launch {
  protected:
    void SetUp() override {
        // The base has to go first: it creates the folder and writes the plain agent, which the
        // next line overwrites.
        Launch::SetUp();
        write_script(bin / "codex-acp", background_agent_script);
    }
    void TearDown() override {
        // The application ends first and gets the chance to stop its own programs; only what is
        // still running after that is killed here.
        Launch::TearDown();
        // Whatever a failed check left running goes with the test.
        for (const auto& pid : m_started)
            if (process_alive(pid))
                ::kill(std::stoi(pid), SIGKILL);
    }

    // Starts the agent on `events`; gives its pid and its background child's.
    std::pair<std::string, std::string> start_agent(uint32_t events) {
        auto started = call("host_start", {{"program", {{"kind", "agent"}, {"agent", "codex"}}},
                                           {"events", channel(events)}});
        EXPECT_TRUE(started["ok"].is_number()) << started;
        std::regex named("pid ([0-9]+) background ([0-9]+)");
        auto line = wait_for(events, [&](const Json& e) {
            return e["type"] == "stdout" && std::regex_search(e["data"].get<std::string>(), named);
        });
        // Gives two empty strings, which the tests check for before they use the PIDs.
        if (!line)
            return {};
        std::smatch m;
        std::string text = (*line)["data"];
        std::regex_search(text, m, named);
        // Noted before the caller sees them, so a check that fails right after still leaves the
        // PIDs to TearDown.
        m_started.push_back(m[1]);
        m_started.push_back(m[2]);
        return {m[1], m[2]};
    }

    std::vector<std::string> m_started;
};

// Three agents, one for each way of ending: by command, by itself, and with the application. In
// each case the background child must end too.
TEST_F(Group, HostKillAnEndAndTheFinalExitEndWhatTheProgramStarted) {
    start();
    // The agents get the ids 0, 1 and 2 in the order of these calls, which the commands below rely
    // on.
    auto [killed, killed_child] = start_agent(1);
    auto [ending, ending_child] = start_agent(2);
    auto [last, last_child] = start_agent(3);
    ASSERT_FALSE(killed_child.empty());
    ASSERT_FALSE(ending_child.empty());
    ASSERT_FALSE(last_child.empty());
    EXPECT_EQ(call("host_kill", {{"id", 0}}), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(ends(killed));
    EXPECT_TRUE(ends(killed_child));
    // Ending one program must leave the groups of the others alone.
    EXPECT_TRUE(process_alive(ending_child));

    // A program that ends by itself takes its group with it too.
    EXPECT_EQ(call("probe_host_write", {{"id", 1}, {"data", "quit\n"}}), (Json{{"ok", nullptr}}));
    // An agent that ends by itself is reported with a close event on its channel.
    EXPECT_TRUE(wait_for(2, [](const Json& e) { return e["type"] == "close"; }));
    EXPECT_TRUE(ends(ending));
    EXPECT_TRUE(ends(ending_child));
    EXPECT_TRUE(process_alive(last_child));

    EXPECT_EQ(send({{"harness", "exit"}}), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(ends(last));
    EXPECT_TRUE(ends(last_child));
}

// After signal 9 no code of the application runs any more, so its usual stopping of programs
// cannot help. Only the agent itself is checked; TearDown ends the background child if it is still
// there.
TEST_F(Group, AProgramEndsWhenTheApplicationIsKilled) {
    start();
    auto [program, background] = start_agent(1);
    ASSERT_FALSE(program.empty());
    ASSERT_TRUE(kill_application());
    EXPECT_TRUE(ends(program));
}

} // namespace

namespace {

// Takes a consent question the whole way round. The sidecar prints it as a line, the host turns it
// into an entry of permission_pending, the test answers with permission_reply, and the host writes
// the decision to the sidecar's input, which the script saves in input.PID.
class Consent : public Launch {
  protected:
    // Lies outside home, which is the root given to the sidecar, so the paths asked about are not
    // under that root.
    test_support::TempDir target{"vantle-consent"};

    // Starts the sidecar with `consent` as its first line; gives the question waiting for it.
    Json ask(const Json& consent) {
        // dump() gives a single line, as the script prints the variable as one line of output.
        start({{"TEST_CONSENT_LINE", consent.dump()}});
        // The port comes from the test's PID, between 20000 and 39999, so that tests running at
        // the same time seldom share one: PID 41234 gives 21234.
        auto started = call("host_start",
                            {{"program", server_request(20000 + getpid() % 20000)}, {"events", channel(1)}});
        EXPECT_TRUE(started["ok"].is_number()) << started;
        // answers() builds the name of the input file from this, so ask has to come first.
        m_pid = sidecar_pid(1);
        // The question appears some time after the sidecar has printed it, so the list is asked
        // again every 50 ms, up to 600 times.
        for (int i = 0; i < 600; ++i) {
            auto pending = call("permission_pending");
            if (!pending["ok"].empty())
                return pending["ok"][0];
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Becomes JSON null; tests check for an object before they read members.
        return nullptr;
    }
    // The consent answers the sidecar received.
    std::vector<std::string> answers() {
        // Returns as soon as the file has text, which suits a single answer. After about 5 s
        // without text the list is empty, and the comparison in the test fails.
        for (int i = 0; i < 100; ++i) {
            std::string text = read_file(app / ("input." + m_pid));
            if (!text.empty()) {
                std::vector<std::string> lines;
                std::istringstream in(text);
                for (std::string line; std::getline(in, line);)
                    lines.push_back(line);
                return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    std::string grants() { return read_file(data / "file-grants.json"); }

    std::string m_pid;
};

// The folders a and b do not exist yet. Asking must not create them; allowing must create both and
// note the path among the grants.
TEST_F(Consent, AllowedSaveCreatesTheFolderAndGrantsThePath) {
    std::string path = (target.path / "a" / "b" / "c.stq").string();
    Json question = ask({{"type", "consent"},
                         {"id", 12},
                         {"tool", "save_document"},
                         {"access", "write"},
                         {"path", path},
                         {"client", "Claude"}});
    ASSERT_TRUE(question.is_object());
    EXPECT_EQ(question["kind"], "file");
    EXPECT_EQ(question["client"], "Claude");
    EXPECT_EQ(question["tool"], "save_document");
    EXPECT_EQ(question["write"], true);
    EXPECT_EQ(question["path"], path);
    EXPECT_FALSE(fs::exists(target.path / "a"));
    // A reply needs the id and the token that came with the question.
    auto replied =
        call("permission_reply", {{"id", question["id"]}, {"token", question["token"]}, {"option", "allow"}});
    EXPECT_EQ(replied, (Json{{"ok", nullptr}}));
    // Compared as text, so the order of the members counts too. The 12 is the id the sidecar
    // chose, not the id of the host's question.
    EXPECT_EQ(answers(), (std::vector<std::string>{R"({"type":"consent","id":12,"allowed":true})"}));
    EXPECT_TRUE(fs::is_directory(target.path / "a" / "b"));
    EXPECT_NE(grants().find(path), std::string::npos) << grants();
    // The host takes the consent line for itself; it must not show up in the output the editor
    // sees.
    for (const Json& e : on_channel(1))
        EXPECT_EQ(e["data"].get<std::string>().find("consent"), std::string::npos) << e;
}

// The same save, answered without an option, which counts as a refusal: the sidecar is told false,
// no folder is made and no path is granted.
TEST_F(Consent, ADeclinedSaveGrantsNothing) {
    std::string path = (target.path / "a" / "b" / "c.stq").string();
    Json question = ask(
        {{"type", "consent"}, {"id", 12}, {"tool", "save_document"}, {"access", "write"}, {"path", path}});
    ASSERT_TRUE(question.is_object());
    EXPECT_EQ(call("permission_reply", {{"id", question["id"]}, {"token", question["token"]}}),
              (Json{{"ok", nullptr}}));
    EXPECT_EQ(answers(), (std::vector<std::string>{R"({"type":"consent","id":12,"allowed":false})"}));
    EXPECT_FALSE(fs::exists(target.path / "a"));
    EXPECT_EQ(grants().find(path), std::string::npos);
}

// In the first row allowing is enough. In the others the user allows as well, but the path cannot
// be given, so the sidecar is still told false and the reason goes to the log.
TEST_F(Consent, WorkQuestionsAndOtherToolsAndRefusedPaths) {
    struct Row {
        Json consent;
        std::string kind;
        std::string allowed;
        std::string log; // a line expected on stderr, or empty
    };
    // Sets up two of the paths: blocked exists, so blocked/.. leads back to the target folder, and
    // file is a plain file, so file/x.stq has no folder to lie in.
    fs::create_directories(target.path / "blocked");
    std::ofstream(target.path / "file") << "x";
    const std::vector<Row> rows = {
        {{{"type", "consent"},
          {"id", 1},
          {"tool", "run"},
          {"access", "read"},
          {"path", "/p"},
          {"kind", "work"},
          {"client", "Codex"},
          {"detail", {"one"}}},
         "work",
         "true",
         ""},
        {{{"type", "consent"},
          {"id", 2},
          {"tool", "save_document"},
          {"access", "write"},
          {"path", (target.path / "file" / "x.stq").string()}},
         "file",
         "false",
         "[mcp] could not give the editor " + (target.path / "file" / "x.stq").string() + ": "},
        {{{"type", "consent"},
          {"id", 3},
          {"tool", "open_document"},
          {"access", "read"},
          {"path", "rel/x.stq"}},
         "file",
         "false",
         "[mcp] could not give the editor rel/x.stq: "},
        {{{"type", "consent"},
          {"id", 4},
          {"tool", "open_document"},
          {"access", "read"},
          {"path", (target.path / "blocked" / ".." / "y.stq").string()}},
         "file",
         "false",
         "[mcp] could not give the editor "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.consent.dump());
        // Starts a new application for each row, because the consent line reaches the sidecar
        // through the environment.
        Json question = ask(row.consent);
        ASSERT_TRUE(question.is_object());
        EXPECT_EQ(question["kind"], row.kind);
        // A work question has members of its own: the client is shown as the agent, and what the
        // sidecar sent as the path becomes the action.
        if (row.kind == "work") {
            EXPECT_EQ(question["agent"], "Codex");
            EXPECT_EQ(question["action"], "/p");
            EXPECT_EQ(question["detail"], (Json{"one"}));
        }
        call("permission_reply", {{"id", question["id"]}, {"token", question["token"]}, {"option", "allow"}});
        auto got = answers();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], R"({"type":"consent","id":)" + row.consent["id"].dump() + R"(,"allowed":)" +
                              row.allowed + "}");
        if (!row.log.empty()) {
            EXPECT_NE(err().find(row.log), std::string::npos) << err();
        }
        // Ends this row's application, so its log and sidecar are done with before the next row
        // starts another.
        TearDown();
    }
}

} // namespace

namespace {

// A server approved by a person gets a small, fixed set of variables and those of its approval,
// where an agent gets the whole environment.
TEST_F(Launch, AnApprovedServerStartsWithOnlyTheBaseVariables) {
    write_script(bin / "my-server", agent_script);
    // One variable that must be held back and one that must pass: lc_all counts as a locale
    // variable although it is in lower case.
    start({{"SSH_AUTH_SOCK", "/s"}, {"lc_all", "C"}});
    // The command, its arguments and its variables are given here only. The later start names just
    // the id, so it can run nothing but what was approved.
    EXPECT_EQ(call("mcp_stdio_approve", {{"id", "mcps-mine"},
                                         {"server",
                                          {{"command", (bin / "my-server").string()},
                                           {"args", {"--stdio"}},
                                           {"env", {{"TOKEN", "s3cret"}}}}}}),
              (Json{{"ok", nullptr}}));
    auto started = call(
        "host_start", {{"program", {{"kind", "mcpStdio"}, {"server", "mcps-mine"}}}, {"events", channel(1)}});
    ASSERT_TRUE(started["ok"].is_number()) << started;
    auto first = wait_for(1, [](const Json& e) { return e["type"] == "stdout"; });
    ASSERT_TRUE(first);
    std::string workspace = (data / "agent-workspace").string();
    std::string text = (*first)["data"];
    ASSERT_TRUE(text.starts_with("cwd " + workspace + " pid ")) << text;
    std::string pid = text.substr(("cwd " + workspace + " pid ").size());
    pid.pop_back();
    auto env = env_file(bin / ("agent-env." + pid));
    EXPECT_EQ(env.at("TOKEN"), "s3cret");
    EXPECT_EQ(env.at("lc_all"), "C");
    EXPECT_TRUE(env.at("PATH").starts_with(bin.string()));
    // The marker from start() reaches agents but must not reach this server.
    EXPECT_FALSE(env.contains("SSH_AUTH_SOCK"));
    EXPECT_FALSE(env.contains("VANTLE_MCP_ROOT"));
    // Goes through the whole environment, so a variable that starts to leak later fails here under
    // its own name.
    for (const auto& [name, value] : env) {
        bool base = name == "HOME" || name == "PATH" || name == "TOKEN" || name == "lc_all" ||
                    name.starts_with("XDG_") || name.starts_with("LC_") || name == "USER" || name == "LANG" ||
                    name == "TERM" || name == "SHELL" || name == "LOGNAME" || name == "TMPDIR" ||
                    name == "PWD" || name == "SHLVL" || name == "_"; // the last three the shell sets itself
        EXPECT_TRUE(base) << name;
    }
}

} // namespace

namespace {

// An agent that logs every line it receives, byte for byte, to agent-input.PID.
const char* logging_agent_script = R"(#!/bin/sh
dir=$(dirname "$0")
echo "pid $$"
while IFS= read -r line; do printf '%s\n' "$line" >> "$dir/agent-input.$$"; done
)";

// Looks at host_write from both sides: the agent logs the lines it receives, and channel 1 shows
// what the host answers in the agent's place.
class Write : public Launch {
  protected:
    // Starts claude-code (the logging agent) on channel 1; gives its log file.
    fs::path start_agent() {
        write_script(bin / "claude-agent-acp", logging_agent_script);
        start();
        auto started = call("host_start", {{"program", {{"kind", "agent"}, {"agent", "claude-code"}}},
                                           {"events", channel(1)}});
        EXPECT_EQ(started, (Json{{"ok", 0}}));
        auto first = wait_for(1, [](const Json& e) { return e["type"] == "stdout"; });
        std::string text = first ? (*first)["data"].get<std::string>() : "pid 0\n";
        // The text is "pid 123" with a line feed: four characters are skipped, and the length less
        // five leaves out the line feed too, giving 123. With no output the name ends in 0, and
        // the later log checks fail.
        return bin / ("agent-input." + text.substr(4, text.size() - 5));
    }
    // Id 0 is the agent, the first program the fixture starts.
    Json write(const std::string& data, uint32_t id = 0) {
        return call("host_write", {{"id", id}, {"data", data}});
    }
    // The log once it holds `lines` lines (10 s at most).
    std::string log(const fs::path& file, size_t lines) {
        // Waits for at least this many lines since the start of the agent, not for new ones, so
        // the counts in a test add up. When time runs out it gives what is there, so that a failed
        // comparison can show it.
        for (int i = 0; i < 200; ++i) {
            std::string text = read_file(file);
            if (size_t(std::count(text.begin(), text.end(), '\n')) >= lines)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return read_file(file);
    }
    Json pending() { return call("permission_pending")["ok"]; }
};

// The host decides on each line by itself: it rewrites a session set-up, refuses it in the agent's
// place, or passes the line on.
TEST_F(Write, SessionSetUpIsRewrittenOrRefused) {
    fs::path input = start_agent();
    std::string workspace = (data / "agent-workspace").string();
    EXPECT_EQ(
        write(
            R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"mcpServers":[],"_meta":{"x":1},"cwd":"/elsewhere"}})"
            "\n"),
        (Json{{"ok", nullptr}}));
    // The editor's folder and its _meta content are gone, replaced by the agent workspace and the
    // host's own options. A rewritten line is built anew, so its keys are in order.
    EXPECT_EQ(
        log(input, 1),
        R"({"id":1,"jsonrpc":"2.0","method":"session/new","params":{"_meta":{"claudeCode":{"options":{"allowedTools":["mcp__vantle","mcp__korvelan"],"thinking":{"display":"summarized","type":"adaptive"}}}},"cwd":")" +
            workspace + R"(","mcpServers":[]}})" + "\n");
    // A server under the name vantle is refused although its address looks right. The error comes
    // on the output channel with the request's id, so the editor reads it as the agent's answer.
    EXPECT_EQ(
        write(
            R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"mcpServers":[{"type":"http","name":"vantle","url":"http://localhost:7600/mcp"}]}})"
            "\n"),
        (Json{{"ok", nullptr}}));
    auto refusal = wait_for(
        1, [](const Json& e) { return e["data"].get<std::string>().find("\"id\":2") != std::string::npos; });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(
        (*refusal)["data"],
        R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Only Vantle's own MCP server can be named vantle."}})"
        "\n");
    // Own ids are refused on requests and pass on answers.
    EXPECT_EQ(write(R"({"jsonrpc":"2.0","id":"vantle-9","method":"session/prompt","params":{}})"
                    "\n"
                    R"({"jsonrpc":"2.0","id":"vantle-9", "result":{}})"
                    "\n"),
              (Json{{"ok", nullptr}}));
    auto own = wait_for(
        1, [](const Json& e) { return e["data"].get<std::string>().find("vantle-9") != std::string::npos; });
    ASSERT_TRUE(own);
    EXPECT_EQ(
        (*own)["data"],
        R"({"jsonrpc":"2.0","id":"vantle-9","error":{"code":-32602,"message":"Request ids starting with vantle- are the app's own."}})"
        "\n");
    std::string text = log(input, 2);
    EXPECT_TRUE(text.ends_with(R"({"jsonrpc":"2.0","id":"vantle-9", "result":{}})"
                               "\n"))
        << text;
    // Two lines in all, the rewritten set-up and the answer: neither refused request reached the
    // agent.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// A switch to a mode that asks for less is held back as a question. The test ends it in each way:
// allowed, declined, cancelled with its session, and expired.
TEST_F(Write, ModeSwitchesWaitForTheUser) {
    fs::path input = start_agent();
    const std::string bypass =
        R"({"jsonrpc":"2.0","id":5,"method":"session/set_mode","params":{"sessionId":"s","modeId":"bypassPermissions"}})";
    const std::string refusal =
        R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"The mode was not allowed.","data":{"vantle":"mode-refused"}}})"
        "\n";
    // The write succeeds at once even though the line is only held; the editor learns the outcome
    // from the agent's answer or from the refusal.
    EXPECT_EQ(write(bypass + "\n"), (Json{{"ok", nullptr}}));
    Json questions = pending();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0]["kind"], "mode");
    EXPECT_EQ(questions[0]["agent"], "Claude Code");
    EXPECT_EQ(questions[0]["mode"], "bypassPermissions");
    // The agent creates its log with the first line it receives, so no file means that nothing was
    // passed on.
    EXPECT_FALSE(fs::exists(input));
    EXPECT_EQ(call("permission_reply",
                   {{"id", questions[0]["id"]}, {"token", questions[0]["token"]}, {"option", "allow"}}),
              (Json{{"ok", nullptr}}));
    EXPECT_EQ(log(input, 1), bypass + "\n");

    // Declined: the editor gets the refusal in the agent's place.
    EXPECT_EQ(write(bypass + "\n"), (Json{{"ok", nullptr}}));
    questions = pending();
    ASSERT_EQ(questions.size(), 1u);
    call("permission_reply", {{"id", questions[0]["id"]}, {"token", questions[0]["token"]}});
    EXPECT_TRUE(wait_for(1, [&](const Json& e) { return e["data"] == refusal; }));

    // A mode switch and then a cancel of its session: only the cancel is written, and the
    // editor is refused. In the other order the question stays open.
    const std::string cancel = R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s"}})";
    // Each refusal here has the same text, and wait_for would find the earlier one again. Counting
    // first lets the test wait for one more.
    size_t refusals_before = 0;
    for (const Json& e : on_channel(1))
        refusals_before += e["data"] == refusal ? 1 : 0;
    EXPECT_EQ(write(bypass + "\n" + cancel + "\n"), (Json{{"ok", nullptr}}));
    // The first of the two lines is the switch allowed at the beginning; the one cancelled here is
    // not in the log.
    EXPECT_EQ(log(input, 2), bypass + "\n" + cancel + "\n");
    // The predicate ignores the event it is given and counts the whole channel, so it becomes true
    // once a further refusal has been read.
    EXPECT_TRUE(wait_for(1, [&](const Json&) {
        size_t n = 0;
        for (const Json& e : on_channel(1))
            n += e["data"] == refusal ? 1 : 0;
        return n > refusals_before;
    }));
    EXPECT_EQ(pending().size(), 0u);
    // The cancel comes before the switch and so does not touch it. It is the third line in the
    // agent's log.
    EXPECT_EQ(write(cancel + "\n" + bypass + "\n"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(pending().size(), 1u);
    // Left unanswered for 1800 s, it ends in the refusal too.
    size_t refusals_now = 0;
    for (const Json& e : on_channel(1))
        refusals_now += e["data"] == refusal ? 1 : 0;
    // The probe's clock moves only when told; the next look at the list expires the question.
    EXPECT_EQ(send({{"harness", "advance_clock"}, {"seconds", 1800}}), (Json{{"ok", nullptr}}));
    EXPECT_EQ(pending().size(), 0u);
    EXPECT_TRUE(wait_for(1, [&](const Json&) {
        size_t n = 0;
        for (const Json& e : on_channel(1))
            n += e["data"] == refusal ? 1 : 0;
        return n > refusals_now;
    }));
    // A mode that asks goes straight through.
    EXPECT_EQ(
        write(
            R"({"jsonrpc":"2.0","id":6,"method":"session/set_mode","params":{"sessionId":"s","modeId":"default"}})"
            "\n"),
        (Json{{"ok", nullptr}}));
    // The fourth line follows the allowed switch and two cancels; the switches that were declined,
    // cancelled or expired add none.
    EXPECT_TRUE(log(input, 4).ends_with("\"modeId\":\"default\"}}\n"));
}

// Shows where the kind of program decides: an agent gets whole lines, a plain program gets bytes
// as they come, and the sidecar takes nothing from the editor.
TEST_F(Write, FramingPlainProgramsAndTheSidecar) {
    fs::path input = start_agent();
    // Half a message is accepted and kept until its line feed comes with the next write; the agent
    // then gets it as one line.
    EXPECT_EQ(write(R"({"jsonrpc":"2.0","method":"x")"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(write("}\n"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(log(input, 1), R"({"jsonrpc":"2.0","method":"x"})"
                             "\n");
    EXPECT_EQ(write("not json\n"), (Json{{"ok", nullptr}}));
    // An id that was never given out is answered like that of a program that has ended.
    EXPECT_EQ(write("x", 99), (Json{{"error", "The program has stopped."}}));
    EXPECT_EQ(call("host_write", {{"id", 0}, {"data", "x"}}, "settings"),
              (Json{{"error", "Only the editor starts programs."}}));

    // A plain program (a sign-in) gets the bytes as they are.
    write_script(bin / "claude-agent-acp", R"(#!/bin/sh
dir=$(dirname "$0")
echo "pid $$"
exec cat > "$dir/plain-input.$$"
)");
    auto plain = call("host_start",
                      {{"program", {{"kind", "signIn"}, {"agent", "claude-code"}}}, {"events", channel(2)}});
    ASSERT_TRUE(plain["ok"].is_number());
    uint32_t plain_id = plain["ok"];
    auto first = wait_for(2, [](const Json& e) { return e["type"] == "stdout"; });
    ASSERT_TRUE(first);
    std::string text = (*first)["data"];
    // Without a line feed these bytes would wait if they were meant for an agent.
    EXPECT_EQ(write("no line feed", plain_id), (Json{{"ok", nullptr}}));
    EXPECT_EQ(write(" then one\n", plain_id), (Json{{"ok", nullptr}}));
    fs::path plain_log = bin / ("plain-input." + text.substr(4, text.size() - 5));
    // The two writes have 12 and 10 bytes, so the file is complete at 22.
    for (int i = 0; i < 100 && read_file(plain_log).size() < 22; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_file(plain_log), "no line feed then one\n");

    auto sidecar =
        call("host_start", {{"program", server_request(30000 + getpid() % 20000)}, {"events", channel(3)}});
    ASSERT_TRUE(sidecar["ok"].is_number());
    // The sidecar's input carries the host's consent answers, so the editor may not write to it.
    EXPECT_EQ(write("{}\n", sidecar["ok"]),
              (Json{{"error", "The MCP server takes no input from the editor."}}));
}

} // namespace

namespace {

// The real ACP agent of the official SDK takes the session set-up as the host rewrites it.
TEST_F(Write, TheSdkAgentAcceptsTheRewrittenSessionSetUp) {
    const std::string agent_log = (bin / "sdk-agent.log").string();
    // exec puts node in the shell's place, so the host's child is the agent itself.
    write_script(bin / "claude-agent-acp",
                 "#!/bin/sh\nexec node " + std::string(VANTLE_SOURCE_DIR) + "/tests/peers/acp-agent.mjs\n");
    // Starts the application directly and not through start_agent(), which would install the
    // logging script and has no place for the log variable.
    start({{"ACP_AGENT_LOG", agent_log}});
    ASSERT_EQ(call("host_start",
                   {{"program", {{"kind", "agent"}, {"agent", "claude-code"}}}, {"events", channel(1)}}),
              (Json{{"ok", 0}}));
    // Both requests go in one write, with initialize first, as the protocol wants it before a
    // session is created.
    EXPECT_EQ(
        write(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"mcpServers":[],"_meta":{"x":1},"cwd":"/elsewhere"}})"
            "\n"),
        (Json{{"ok", nullptr}}));
    // Passes over the answer to initialize and stops at the one with id 2.
    auto created = wait_for(1, [](const Json& e) {
        return e["type"] == "stdout" && e["data"].get<std::string>().find("\"id\":2") != std::string::npos;
    });
    ASSERT_TRUE(created);
    auto reply = Json::parse((*created)["data"].get<std::string>(), nullptr, false);
    EXPECT_EQ(reply["result"]["sessionId"], "session-1") << (*created)["data"];
    // What the agent accepted is the host's rewrite: its own options and the agent's folder.
    std::string received = log(agent_log, 2);
    EXPECT_NE(received.find(R"("_meta":{"claudeCode":)"), std::string::npos) << received;
    EXPECT_NE(received.find(R"("cwd":")" + (data / "agent-workspace").string() + "\""), std::string::npos)
        << received;
}

} // namespace
