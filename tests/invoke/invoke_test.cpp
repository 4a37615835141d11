// Runs the real vantle-invoke program with temporary HOME and XDG folders.
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

using Json = nlohmann::json;

namespace {

using Invocation = test_support::HarnessRun;

// Takes the program name so that invoke() and probe() share one path. The result carries the exit
// code, the two output streams and the output lines parsed as JSON, which the tests index by
// position.
Invocation run_program(const std::string& program, const std::string& input, std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> env) {
    // A new TempDir is built for each call, so a test that runs the program twice does not hand
    // the first run's HOME to the second.
    test_support::TempDir home("vantle-invoke-test");
    return test_support::run_harness(
        input, {.program = program, .args = std::move(args), .home = home.path, .env = std::move(env)});
}

// Runs the ordinary program, which does not have the probe_ commands. Tests that send those must
// go through probe() instead.
Invocation invoke(const std::string& input, std::vector<std::string> args = {},
                  std::map<std::string, std::optional<std::string>> env = {}) {
    return run_program("vantle-invoke", input, std::move(args), std::move(env));
}

// The harness with the test build's probe commands.
Invocation probe(const std::string& input, std::vector<std::string> args = {}) {
    return run_program("vantle-invoke-probe", input, std::move(args), {});
}

} // namespace

// Six input lines give five answers: the empty third line is skipped without one. From there on an
// answer's index is one less than that of its input line, so webview_version, the fourth line, is
// answered at lines[2].
TEST(Invoke, AnswersInCallOrderAndRejectsUnknownNames) {
    auto inv = invoke("{\"cmd\":\"take_pending_open\",\"args\":{}}\n"
                      "{\"cmd\":\"Git_log\"}\n"
                      "\n"
                      "{\"cmd\":\"webview_version\",\"args\":{\"ignored\":1}}\n"
                      "{\"cmd\":\"take_pending_rooms\",\"bytes\":\"AAEC\",\"label\":\"permission\"}\n"
                      "not json\n");
    // A run that was cut off has neither a useful exit code nor complete output, so the test ends
    // here before reading them.
    ASSERT_FALSE(inv.result.timed_out);
    // An unknown command and a line that is not JSON are answered as errors on stdout. They do not
    // change the exit code.
    EXPECT_EQ(inv.result.exit_code, 0) << inv.result.err;
    ASSERT_EQ(inv.lines.size(), 5u) << inv.result.out;
    EXPECT_EQ(inv.lines[0], Json::parse(R"({"ok":[]})"));
    // Names are matched with their case: git_log is a real command of this program, yet "Git_log"
    // is not found, and the error repeats the name as it was sent.
    EXPECT_EQ(inv.lines[1], Json::parse(R"({"error":"Command Git_log not found"})"));
    // The version depends on the machine, so just its form is checked: three groups of digits with
    // dots between. The call also shows that an argument the command does not know is ignored.
    std::string version = inv.lines[2]["ok"].get<std::string>();
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
    EXPECT_EQ(inv.lines[3], Json::parse(R"({"ok":[]})"));
    // Only the start is compared, which leaves the wording after it free to change.
    EXPECT_TRUE(inv.lines[4]["error"].get<std::string>().starts_with("invalid input line")) << inv.lines[4];
}

// The cases trace the rule. " False " disables sharing, so KORVELAN_TELEMETRY is read without
// regard to case or outer spaces, while "off" is not recognised and leaves sharing on.
// DO_NOT_TRACK=1 wins over a telemetry value of "true". DO_NOT_TRACK=0 does not disable, but "no"
// does, so it is not read as a negative word.
TEST(Invoke, SharingFollowsTheEnvironmentOfEachRun) {
    struct Case {
        std::optional<std::string> telemetry, dnt;
        bool disabled;
    } cases[] = {
        {" False ", std::nullopt, true}, {"off", std::nullopt, false}, {"true", "1", true},
        {std::nullopt, "0", false},      {std::nullopt, "no", true},
    };
    for (const auto& c : cases) {
        auto inv = invoke("{\"cmd\":\"sharing_disabled_by_env\"}\n", {},
                          {{"KORVELAN_TELEMETRY", c.telemetry}, {"DO_NOT_TRACK", c.dnt}});
        ASSERT_EQ(inv.lines.size(), 1u) << inv.result.err;
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the comma inside Json{{...}} would split the macro's arguments.
        EXPECT_EQ(inv.lines[0], (Json{{"ok", c.disabled}}))
            << c.telemetry.value_or("-") << " " << c.dnt.value_or("-");
    }
}

// The first problem from the left is the one reported. In "--bogus x" the option is named and not
// the stray "x". In "--label main -x" the word "main" is used up as the label's value, so "-x" is
// the first thing wrong.
TEST(Invoke, BadOptionsAreRefusedByNameWithTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"--bogus"}, "vantle-invoke: unknown option \"--bogus\""},
        {{"--bogus", "x"}, "vantle-invoke: unknown option \"--bogus\""},
        {{"--label", "main", "-x"}, "vantle-invoke: unknown option \"-x\""},
        {{"stray"}, "vantle-invoke: unexpected argument \"stray\""},
        {{"--label", "main", "/tmp/x"}, "vantle-invoke: unexpected argument \"/tmp/x\""},
        {{"--label"}, "vantle-invoke: \"--label\" needs a value"},
        {{"--host-processes", "maybe"}, "vantle-invoke: --host-processes takes on or off, not \"maybe\""},
    };
    for (const auto& c : cases) {
        // The input is empty because the refusal depends on the arguments alone.
        auto inv = invoke("", c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(inv.result.exit_code, 2);
        EXPECT_EQ(inv.result.out, "");
        // If stderr had no newline, find would return npos and substr would give the whole text,
        // so the comparison still works and shows what was printed.
        EXPECT_EQ(inv.result.err.substr(0, inv.result.err.find('\n')), c.first_line);
        // The error, then the two usage lines.
        EXPECT_NE(inv.result.err.find("\nusage: vantle-invoke"), std::string::npos) << inv.result.err;
        // Three newlines mean three complete lines, so this also fails if the last usage line is
        // not ended or if anything is printed after it.
        EXPECT_EQ(std::count(inv.result.err.begin(), inv.result.err.end(), '\n'), 3) << inv.result.err;
    }
}

// A call that is wrong in both ways shows the order: "dir":5 sent from the permission window gets
// the type error, while a valid "dir" from the same window gets the window sentence. Changing that
// order changes which message the page sees.
TEST(Invoke, DecodeErrorsComeBeforeTheWindowSentence) {
    // The line breaks inside the raw string are the separators between calls, so the text must not
    // be indented or rewrapped. Key names are matched with their case, which is why "Dir" counts
    // as a missing "dir", and the unknown key "extra" is ignored.
    auto inv = probe(R"({"cmd":"probe_status","args":{}}
{"cmd":"probe_status","args":{"dir":5},"label":"permission"}
{"cmd":"probe_status","args":{"dir":null}}
{"cmd":"probe_status","args":{"Dir":"/x"}}
{"cmd":"probe_status","bytes":"AAE="}
{"cmd":"probe_status","args":{"dir":"/x"},"label":"permission"}
{"cmd":"probe_status","args":{"dir":"/x","extra":[1]}}
{"cmd":"probe_host","args":{"id":-1},"label":"permission"}
{"cmd":"probe_host","args":{"id":3},"label":"permission"}
{"cmd":"probe_host","args":{"id":3}}
)",
                     {"--host-processes", "on"});
    ASSERT_EQ(inv.result.exit_code, 0) << inv.result.err;
    // This is a plain char pointer, so each text added to it below is wrapped in std::string; two
    // C strings cannot be joined with +.
    const char* prefix = "invalid args `dir` for command `probe_status`: ";
    // nlohmann reads a braced pair that starts with a string as an object member, so {{"ok", 3}}
    // is {"ok":3}. The entries follow the order of the ten input lines.
    std::vector<Json> expected = {
        {{"error", prefix + std::string("command probe_status missing required key dir")}},
        {{"error", prefix + std::string("invalid type: integer `5`, expected a string")}},
        {{"error", prefix + std::string("invalid type: null, expected a string")}},
        {{"error", prefix + std::string("command probe_status missing required key dir")}},
        {{"error", prefix + std::string("command probe_status expected a value for key dir but the IPC call "
                                        "used a bytes payload")}},
        {{"error", "Only the editor reaches git folders."}},
        {{"ok", "/x"}},
        {{"error", "invalid args `id` for command `probe_host`: invalid value: integer `-1`, expected u32"}},
        {{"error", "Only the editor starts programs."}},
        {{"ok", 3}},
    };
    EXPECT_EQ(inv.lines, expected);

    // The same call from the permission window was answered "Only the editor starts programs."
    // with host processes on. With them off the package sentence comes instead, so that option is
    // checked before the window.
    auto off = probe("{\"cmd\":\"probe_host\",\"args\":{\"id\":3},\"label\":\"permission\"}\n",
                     {"--host-processes", "off"});
    ASSERT_EQ(off.lines.size(), 1u);
    EXPECT_EQ(off.lines[0], (Json{{"error", "This package of Vantle does not start other programs."}}));
}

TEST(Invoke, AnswersKeepCallOrderWhileSendsAndEventsGoOutAtOnce) {
    // The sleeping call goes first on purpose, as it holds back the answers behind it for 200 ms.
    // In the channel values "+7" is accepted as 7, while 4294967296 is 2^32, one more than a
    // 32-bit id can hold, and is refused.
    auto inv = probe(R"({"cmd":"probe_sleep","args":{"ms":200}}
{"cmd":"probe_stream","args":{"events":"__CHANNEL__:+7"}}
{"cmd":"probe_stream","args":{"events":"__CHANNEL__:4294967296"}}
{"cmd":"probe_main"}
{"cmd":"probe_bytes","bytes":"AAE=","headers":{"X-Probe":"!"}}
{"cmd":"probe_bytes","args":{}}
)");
    ASSERT_EQ(inv.result.exit_code, 0) << inv.result.err;
    std::vector<Json> answers, others;
    // Sends and events may fall anywhere between the answers, so the lines are split into two
    // lists that each keep their own order. The conditional yields the vector itself and not a
    // copy, so push_back fills the chosen list.
    for (auto& line : inv.lines)
        (line.contains("channel") || line.contains("event") ? others : answers).push_back(line);
    // The bytes answer can be traced: "AAE=" is 00 01, the header adds "!" which is 21, and 00 01
    // 21 encodes to "AAEh". The header is sent as X-Probe and found by the body as x-probe.
    std::vector<Json> expected_answers = {
        {{"ok", 200}},
        {{"ok", nullptr}},
        {{"error",
          "invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` "
          "format"}},
        {{"ok", "from the main thread"}},
        {{"bytes", "AAEh"}},
        {{"error", "probe_bytes needs a raw request body"}},
    };
    EXPECT_EQ(answers, expected_answers);
    // The end message comes last, after the event, because the channel is still held by the body
    // while it emits.
    std::vector<Json> expected_others = {
        {{"channel", 7}, {"data", 1}},
        {{"channel", 7}, {"data", 2}},
        {{"channel", 7}, {"data", 3}},
        {{"channel", 7}, {"bytes", "AAE="}},
        {{"event", "probe://done"}, {"payload", {{"sent", 4}}}},
        {{"channel", 7}, {"end", true}}, // the body let its channel go
    };
    EXPECT_EQ(others, expected_others);
    // The stream finished while the sleeping call, made first, was still waiting for its answer.
    EXPECT_TRUE(inv.lines[0].contains("channel")) << inv.result.out;
}

TEST(Invoke, PanickingTaskAnswersAndTheHarnessGoesOn) {
    auto inv = probe("{\"cmd\":\"probe_panic\"}\n{\"cmd\":\"take_pending_open\"}\n");
    // Two lines are required before indexing: one for the call that panicked and one for the call
    // after it, which shows the same process kept reading input.
    ASSERT_EQ(inv.lines.size(), 2u) << inv.result.err;
    std::string error = inv.lines[0]["error"].get<std::string>();
    // The task number is matched as digits because it is not fixed; the panic text must appear
    // word for word.
    EXPECT_TRUE(
        std::regex_match(error, std::regex(R"(task [0-9]+ panicked with message "broken invariant")")))
        << error;
    EXPECT_EQ(inv.lines[1], Json::parse(R"({"ok":[]})"));
}

// The three options differ in depth. --grant covers that one path and not its neighbour,
// --grant-folder covers /tmp/f/a but not /tmp/f/a/b, and --grant-recursive reaches /tmp/r/a/b/c.
// The test creates none of these files, so the answers do not depend on their existence.
TEST(Invoke, GrantOptionsEnterTheFileScope) {
    auto inv = probe(R"({"cmd":"probe_allowed","args":{"path":"/tmp/g/file"}}
{"cmd":"probe_allowed","args":{"path":"/tmp/g/other"}}
{"cmd":"probe_allowed","args":{"path":"/tmp/f/a"}}
{"cmd":"probe_allowed","args":{"path":"/tmp/f/a/b"}}
{"cmd":"probe_allowed","args":{"path":"/tmp/r/a/b/c"}}
{"cmd":"probe_allowed","args":{"path":"/etc/passwd"}}
)",
                     {"--grant", "/tmp/g/file", "--grant-folder", "/tmp/f", "--grant-recursive", "/tmp/r"});
    ASSERT_EQ(inv.result.exit_code, 0) << inv.result.err;
    std::vector<Json> expected = {{{"ok", true}},  {{"ok", false}}, {{"ok", true}},
                                  {{"ok", false}}, {{"ok", true}},  {{"ok", false}}};
    EXPECT_EQ(inv.lines, expected);

    // A relative grant is refused at startup with the same exit code as a bad option, and the
    // message names the path.
    auto relative = probe("", {"--grant", "relative/path"});
    EXPECT_EQ(relative.result.exit_code, 2);
    EXPECT_NE(relative.result.err.find("relative/path"), std::string::npos) << relative.result.err;
}

TEST(Invoke, LandedBodiesDecodeBeforeTheirWindowRule) {
    // The same order as for the probes, here with real commands. A "limit" of -1 is reported ahead
    // of the window sentence, so later arguments are decoded before the window rule too. The last
    // name ends in a space, which is kept: the error has two spaces before "not found".
    auto inv = invoke(R"({"cmd":"git_status","args":{}}
{"cmd":"git_status","args":{"dir":5}}
{"cmd":"git_status","bytes":"AAE="}
{"cmd":"git_status","args":{"dir":null},"label":"permission"}
{"cmd":"git_status","args":{"dir":"/tmp"},"label":"permission"}
{"cmd":"git_log","args":{"dir":"/tmp","limit":-1},"label":"permission"}
{"cmd":"git_log","args":{"dir":"/tmp","limit":1},"label":"permission"}
{"cmd":"git_log ","args":{}}
)");
    ASSERT_EQ(inv.result.exit_code, 0) << inv.result.err;
    const std::string status = "invalid args `dir` for command `git_status`: ";
    std::vector<Json> expected = {
        {{"error", status + "command git_status missing required key dir"}},
        {{"error", status + "invalid type: integer `5`, expected a string"}},
        {{"error",
          status + "command git_status expected a value for key dir but the IPC call used a bytes payload"}},
        {{"error", status + "invalid type: null, expected a string"}},
        {{"error", "Only the editor reaches git folders."}},
        {{"error", "invalid args `limit` for command `git_log`: invalid value: integer `-1`, expected u32"}},
        {{"error", "Only the editor reaches git folders."}},
        {{"error", "Command git_log  not found"}},
    };
    EXPECT_EQ(inv.lines, expected);
}
