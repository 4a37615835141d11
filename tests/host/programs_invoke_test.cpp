// Hosted programs through vantle-invoke-probe: programs registered as the launcher registers
// them (real child processes: fake-program and sh), their output on the `events` channel,
// host_kill, mcp_tokens, and the page-load and exit control lines.
#include "base/crypto.hpp"
#include "support/live_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <unistd.h>

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// vantle-invoke-probe kept running; each call waits for its answer. Channel lines are kept
// apart, in the order they came, so a test can wait for the events it expects.
class Probe {
  public:
    // `args` are the probe's own command line options, such as the switch for host processes that
    // the guard test uses.
    explicit Probe(const fs::path& home, std::vector<std::string> args = {})
        : m_harness(home, {.program = test_support::bin("vantle-invoke-probe"),
                           .args = std::move(args),
                           .keep_stderr = true}) {}
    // A test may have called finish() itself, and then the input is closed already. Otherwise the
    // child is ended here, before the temporary home, which each test declares ahead of the probe,
    // is removed.
    ~Probe() {
        if (m_harness.input_open())
            finish();
    }

    // `label` is the window the call claims to come from. "main" is the editor; the guard test
    // passes another one.
    Json call(const std::string& cmd, const Json& args = Json::object(), const std::string& label = "main") {
        return send(Json{{"cmd", cmd}, {"args", args}, {"label", label}});
    }
    // Channel lines that arrive before the answer are put into `m_sent`, so a later events() still
    // finds them. Control lines, which have no `cmd`, are sent through here directly.
    Json send(const Json& line) {
        auto exchange = m_harness.call_line(line);
        for (Json& sent : exchange.events)
            m_sent.push_back(std::move(sent));
        return exchange.answer;
    }

    // The HostEvents on channel `channel` until `count` have come (60 s watchdog).
    std::vector<Json> events(uint32_t channel, size_t count) {
        // Looks at the stored lines before reading new ones, as the events may have come along
        // with an earlier answer. `count` is the total since the start, not the number of new
        // events, which is why tests ask for 1, then 2, and look at back().
        for (;;) {
            std::vector<Json> found = on_channel(channel);
            if (found.size() >= count)
                return found;
            auto next = m_harness.next();
            // With no further line the short list is returned, so the caller's comparison fails
            // and shows what did come.
            if (!next)
                return found;
            m_sent.push_back(std::move(*next));
        }
    }

    // Ends the input and reads everything the probe still writes until it exits.
    void finish() {
        // The input is closed first so that the probe can end. Its output is then read to the end
        // before waiting for the exit, since a child blocked on a full pipe would not exit.
        m_harness.close_input();
        while (auto next = m_harness.next())
            m_sent.push_back(std::move(*next));
        (void)m_harness.child().wait_for(std::chrono::seconds(30));
    }

    std::vector<Json> on_channel(uint32_t channel) const {
        std::vector<Json> found;
        // A line without a `channel` gives null here, which equals no number, so it is passed
        // over.
        for (const Json& line : m_sent)
            // The channel's end notice carries no event.
            if (line.value("channel", Json()) == channel && line.contains("data"))
                found.push_back(line["data"]);
        return found;
    }

  private:
    test_support::LiveHarness m_harness;
    std::vector<Json> m_sent;
};

Json ok(Json value) {
    return {{"ok", std::move(value)}};
}
Json error(const std::string& text) {
    return {{"error", text}};
}
Json stdout_event(const std::string& data) {
    return {{"type", "stdout"}, {"data", data}};
}
Json stderr_event(const std::string& data) {
    return {{"type", "stderr"}, {"data", data}};
}
// A normal exit has a code and a null signal, a death by signal the reverse; a program stopped by
// host_kill has null for both.
Json close_event(Json code, Json signal) {
    return {{"type", "close"}, {"code", std::move(code)}, {"signal", std::move(signal)}};
}

std::string channel(uint32_t id) {
    return "__CHANNEL__:" + std::to_string(id);
}

// `events` is a channel number chosen by the test. It is separate from the program id, which the
// host hands out from 0 upwards: channel 1 usually belongs to program 0.
Json fake_args(uint32_t events, const std::string& kind, const std::string& program = "",
               const std::vector<std::string>& args = {}) {
    return {{"program", program.empty() ? test_support::bin("fake-program") : program},
            {"args", args},
            {"kind", kind},
            {"events", channel(events)}};
}

// A command line for fake-program.
std::string fake(const std::string& method, const Json& params) {
    // The line feed ends the command. Without an `id` member the message is a JSON-RPC
    // notification.
    return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}.dump() + "\n";
}
// Base64 lets a test send bytes that a JSON string cannot hold, such as half of a UTF-8 character,
// on which dump() would throw.
std::string emit(std::string_view bytes, const std::string& method = "fake/emit") {
    return fake(method, {{"data", base::crypto::base64_encode(bytes)}});
}

Json write_to(uint32_t id, const std::string& data) {
    return {{"id", id}, {"data", data}};
}

TEST(ProgramsInvoke, HarnessChunksBecomeOneEventWithTheirWholeLines) {
    test_support::TempDir home;
    Probe probe(home.path);
    ASSERT_EQ(probe.call("probe_host_register", fake_args(1, "harness")), ok(0));
    // The chunk ends inside a third line. The two whole lines go out as one event, and `{"c"` is
    // kept until `:3}` and its line feed arrive.
    ASSERT_EQ(probe.call("probe_host_write", write_to(0, emit("{\"a\":1}\n{\"b\":2}\n{\"c\""))), ok(nullptr));
    EXPECT_EQ(probe.events(1, 1), std::vector<Json>{stdout_event("{\"a\":1}\n{\"b\":2}\n")});
    ASSERT_EQ(probe.call("probe_host_write", write_to(0, emit(":3}\n"))), ok(nullptr));
    EXPECT_EQ(probe.events(1, 2).back(), stdout_event("{\"c\":3}\n"));

    // Standard error cut inside a three-byte character: the text before it, then the character.
    ASSERT_EQ(probe.call("probe_host_write", write_to(0, emit("x\xe2\x82", "fake/stderr"))), ok(nullptr));
    // The bytes e2 82 begin a character that ac completes. They are held back, so "x" goes out
    // alone and the full character follows in the next event.
    EXPECT_EQ(probe.events(1, 3).back(), stderr_event("x"));
    ASSERT_EQ(probe.call("probe_host_write", write_to(0, emit("\xac", "fake/stderr"))), ok(nullptr));
    EXPECT_EQ(probe.events(1, 4).back(), stderr_event("\xe2\x82\xac"));

    ASSERT_EQ(probe.call("probe_host_write", write_to(0, fake("fake/exit", {{"code", 3}}))), ok(nullptr));
    EXPECT_EQ(probe.events(1, 5).back(), close_event(3, nullptr));
    probe.finish();
    // Counted after the probe has ended, so an event sent after the close would show up here.
    EXPECT_EQ(probe.on_channel(1).size(), 5u);
}

TEST(ProgramsInvoke, PlainOutputIsDecodedWithoutLinesAndFlushedAtTheEnd) {
    test_support::TempDir home;
    Probe probe(home.path);
    ASSERT_EQ(probe.call("probe_host_register", fake_args(1, "plain")), ok(0));
    ASSERT_EQ(probe.call("probe_host_write", write_to(0, emit("\xe2"))), ok(nullptr));
    // The byte e2 alone decodes to nothing yet, but a plain program still gets an event for the
    // chunk, with empty text.
    EXPECT_EQ(probe.events(1, 1), std::vector<Json>{stdout_event("")});
    ASSERT_EQ(probe.call("probe_host_write", write_to(0, fake("fake/exit", {{"code", 0}}))), ok(nullptr));
    // When the output ends, the unfinished byte becomes the replacement character U+FFFD (ef bf
    // bd), and that is sent before the close.
    EXPECT_EQ(probe.events(1, 3),
              (std::vector<Json>{stdout_event(""), stdout_event("\xef\xbf\xbd"), close_event(0, nullptr)}));
}

TEST(ProgramsInvoke, EndsAreReportedWithTheirCodeOrSignal) {
    test_support::TempDir home;
    Probe probe(home.path);
    // `$$` is the shell's own process id, so the shell kills itself and ends with signal 9 and no
    // code.
    ASSERT_EQ(probe.call("probe_host_register", fake_args(1, "plain", "/bin/sh", {"-c", "kill -9 $$"})),
              ok(0));
    EXPECT_EQ(probe.events(1, 1), std::vector<Json>{close_event(nullptr, 9)});

    // An agent's last line without a line feed never reaches the editor.
    ASSERT_EQ(probe.call("probe_host_register", fake_args(2, "agent")), ok(1));
    ASSERT_EQ(probe.call("probe_host_write", write_to(1, emit("{\"jsonrpc\":\"2.0\",\"method\":\"x\"}"))),
              ok(nullptr));
    ASSERT_EQ(probe.call("probe_host_write", write_to(1, fake("fake/exit", {{"code", 0}}))), ok(nullptr));
    // The close is the first event on channel 2, so the unfinished line was dropped and not sent
    // ahead of it.
    EXPECT_EQ(probe.events(2, 1), std::vector<Json>{close_event(0, nullptr)});
}

TEST(ProgramsInvoke, AHarnessLinePastTheLimitIsDroppedWithANotice) {
    test_support::TempDir home;
    Probe probe(home.path);
    // Writes 268435457 letters, one more than the limit of 268435456, then a line feed and a short
    // line that must still get through.
    const std::string script = "head -c 268435457 /dev/zero | tr '\\000' a; printf '\\nshort\\n'";
    ASSERT_EQ(probe.call("probe_host_register", fake_args(1, "harness", "/bin/sh", {"-c", script})), ok(0));
    EXPECT_EQ(probe.events(1, 3),
              (std::vector<Json>{stderr_event("Dropped a message longer than 268435456 bytes."),
                                 stdout_event("short\n"), close_event(0, nullptr)}));
}

TEST(ProgramsInvoke, HostKillStopsTheProgramWithOneClose) {
    test_support::TempDir home;
    Probe probe(home.path);
    ASSERT_EQ(probe.call("probe_host_register", fake_args(1, "agent")), ok(0));
    EXPECT_EQ(probe.call("host_kill", {{"id", 0}}), ok(nullptr));
    // The host ended this program itself, so the close carries neither a code nor a signal.
    EXPECT_EQ(probe.events(1, 1), std::vector<Json>{close_event(nullptr, nullptr)});
    EXPECT_EQ(probe.call("probe_host_write", write_to(0, "x\n")), error("The program has stopped."));

    // An id that names no program: null, and nothing is sent.
    EXPECT_EQ(probe.call("host_kill", {{"id", 7}}), ok(nullptr));
    EXPECT_EQ(probe.call("host_kill", {{"id", -1}}),
              error("invalid args `id` for command `host_kill`: invalid value: integer `-1`, expected u32"));
    // Reads on to the end of the probe: the process's actual end must not add a second close.
    probe.finish();
    EXPECT_EQ(probe.on_channel(1), std::vector<Json>{close_event(nullptr, nullptr)});
}

TEST(ProgramsInvoke, TheGuardRefusesCapabilityFirstThenWindow) {
    test_support::TempDir home;
    const std::string capability = "This package of Vantle does not start other programs.";
    const std::string window = "Only the editor starts programs.";
    {
        // With the capability off even the wrong window gets the capability's message, which shows
        // the order of the two checks. The block ends this probe before the next one starts in the
        // same home.
        Probe probe(home.path, {"--host-processes", "off"});
        for (const char* label : {"main", "permission"}) {
            EXPECT_EQ(probe.call("host_kill", {{"id", 0}}, label), error(capability));
            EXPECT_EQ(probe.call("mcp_tokens", Json::object(), label), error(capability));
        }
    }
    Probe probe(home.path, {"--host-processes", "on"});
    EXPECT_EQ(probe.call("host_kill", {{"id", 0}}, "permission"), error(window));
    EXPECT_EQ(probe.call("mcp_tokens", Json::object(), "permission"), error(window));
}

TEST(ProgramsInvoke, PageLoadKeepsTheSidecarAndHostKillClearsItsSlot) {
    test_support::TempDir home;
    Probe probe(home.path);
    EXPECT_EQ(probe.call("mcp_tokens"), ok(nullptr));
    Json sidecar = fake_args(1, "mcpServer");
    // This number is what mcp_tokens must report as the port further down.
    sidecar["port"] = 41234;
    ASSERT_EQ(probe.call("probe_host_register", sidecar), ok(0));
    ASSERT_EQ(probe.call("probe_host_register", fake_args(2, "agent")), ok(1));

    Json tokens = probe.call("mcp_tokens")["ok"];
    ASSERT_TRUE(tokens.is_object());
    EXPECT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens["port"], 41234);
    EXPECT_EQ(tokens["appToken"].get<std::string>().size(), 64u);
    EXPECT_EQ(tokens["clientToken"].get<std::string>().size(), 64u);

    // Loads of other views, and of views whose label only begins like the editor's, stop nothing.
    for (const char* label : {"web-page-1", "mainx", "Main"})
        EXPECT_EQ(probe.send({{"harness", "page_load"}, {"label", label}}), ok(nullptr));
    // Program 1 still takes input, so the three loads above stopped nothing.
    ASSERT_EQ(probe.call("probe_host_write", write_to(1, "x\n")), ok(nullptr));
    // Without a label the load counts as the editor's and stops the agent, but not the sidecar.
    EXPECT_EQ(probe.send({{"harness", "page_load"}}), ok(nullptr));
    EXPECT_EQ(probe.call("probe_host_write", write_to(1, "x\n")), error("The program has stopped."));
    // The sidecar runs on and still answers.
    ASSERT_EQ(probe.call("probe_host_write", write_to(0, emit("log\n"))), ok(nullptr));
    EXPECT_EQ(probe.events(1, 1), std::vector<Json>{stdout_event("log\n")});
    // The tokens must be the same as before the load, not newly made ones.
    EXPECT_EQ(probe.call("mcp_tokens")["ok"], tokens);

    EXPECT_EQ(probe.call("host_kill", {{"id", 0}}), ok(nullptr));
    EXPECT_EQ(probe.call("mcp_tokens"), ok(nullptr));
    EXPECT_EQ(probe.send({{"harness", "exit"}}), ok(nullptr));
    probe.finish();
    // The page load stopped the agent without sending a close to its channel.
    EXPECT_EQ(probe.on_channel(2), std::vector<Json>{});
    EXPECT_EQ(probe.on_channel(1), (std::vector<Json>{stdout_event("log\n"), close_event(nullptr, nullptr)}));
}

TEST(ProgramsInvoke, ExitStopsTheSidecarToo) {
    test_support::TempDir home;
    Probe probe(home.path);
    Json sidecar = fake_args(1, "mcpServer");
    sidecar["port"] = 41235;
    ASSERT_EQ(probe.call("probe_host_register", sidecar), ok(0));
    EXPECT_EQ(probe.send({{"harness", "exit"}}), ok(nullptr));
    // The sidecar survives a page load but not an exit, and it has stopped by the time the exit
    // line is answered.
    EXPECT_EQ(probe.call("probe_host_write", write_to(0, "x\n")), error("The program has stopped."));
    probe.finish();
    // Unlike host_kill, the exit sends no close event.
    EXPECT_EQ(probe.on_channel(1), std::vector<Json>{});
}

} // namespace
