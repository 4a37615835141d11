// The `mcp` command line, checked against the real program.
#include "app/entry.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

using test_support::run;

namespace {

const std::string PORT_MESSAGE = "--port takes a port number, such as 7600.\n";

// `quoted` comes already in quotes and escaped, as the program prints it.
std::string unknown(const std::string& quoted) {
    return "Unknown option " + quoted + ". See `Vantle mcp --help`.\n";
}

} // namespace

TEST(McpCommandLine, UsageTextIsExact) {
    const auto& usage = vantle::app::USAGE_TEXT;
    // Exact size and line count pin the text: an edit to the usage means new numbers here.
    EXPECT_EQ(usage.size(), 501u);
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 13);
    EXPECT_TRUE(usage.ends_with("Show this help.\n\n"));
}

// Arguments are read from left to right and the first help or error ends it: `--help --port=0`
// prints help, `foo --help` is refused. `--port` takes what follows as its value, so `--port
// --help` is a bad port. Refused text is escaped, and a byte that is not UTF-8 shows as U+FFFD,
// the three bytes EF BF BD.
TEST(McpCommandLine, RefusalsAndHelpFromTheRealProgram) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } cases[] = {
        {{"-h"}, 0, std::string(vantle::app::USAGE_TEXT), ""},
        {{"--help", "--port=0"}, 0, std::string(vantle::app::USAGE_TEXT), ""},
        {{"--port", "7600", "--help"}, 0, std::string(vantle::app::USAGE_TEXT), ""},
        {{"--port"}, 2, "", PORT_MESSAGE},
        {{"--port="}, 2, "", PORT_MESSAGE},
        {{"--port", "0"}, 2, "", PORT_MESSAGE},
        {{"--port=65536"}, 2, "", PORT_MESSAGE},
        {{"--port", "-1"}, 2, "", PORT_MESSAGE},
        {{"--port", "76a"}, 2, "", PORT_MESSAGE},
        {{"--port", "+"}, 2, "", PORT_MESSAGE},
        {{"--port", "++7600"}, 2, "", PORT_MESSAGE},
        {{"--port", "--help"}, 2, "", PORT_MESSAGE},
        {{"foo"}, 2, "", unknown("\"foo\"")},
        {{"foo", "--help"}, 2, "", unknown("\"foo\"")},
        {{"-"}, 2, "", unknown("\"-\"")},
        {{"--"}, 2, "", unknown("\"--\"")},
        {{"--PORT=1"}, 2, "", unknown("\"--PORT=1\"")},
        {{"--help=1"}, 2, "", unknown("\"--help=1\"")},
        {{"a\"b\tc"}, 2, "", unknown("\"a\\\"b\\tc\"")},
        {{"\xFF"}, 2, "", unknown("\"\xEF\xBF\xBD\"")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {test_support::bin("vantle-desktop"), "mcp"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run(argv);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.exit_code, c.code);
        // Help goes to standard output with status 0, refusals to standard error with status 2;
        // the other stream must stay empty.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(McpCommandLine, AcceptedPortForms) {
    using vantle::app::RunBridge;
    // A leading plus sign and leading zeros are accepted, the last `--port` wins, and with none
    // the port is left unset rather than given a default.
    struct Case {
        std::vector<std::string> args;
        std::optional<uint16_t> port;
    } cases[] = {
        {{}, std::nullopt},
        {{"--port", "7600"}, 7600},
        {{"--port=7600"}, 7600},
        {{"--port", "+7600"}, 7600},
        {{"--port=1", "--port", "65535"}, 65535},
        {{"--port", "007600"}, 7600},
    };
    for (const auto& c : cases) {
        auto parsed = vantle::app::parse_bridge_options(c.args);
        ASSERT_TRUE(std::holds_alternative<RunBridge>(parsed)) << testing::PrintToString(c.args);
        EXPECT_EQ(std::get<RunBridge>(parsed).port, c.port);
    }
}

TEST(McpCommandLine, OnlyTheExactFirstArgumentSelectsTheBridge) {
    auto mode = [](std::vector<std::string> args) {
        // Holds pointers into `program` and the by-value `args`, both of which live through the
        // call.
        std::vector<char*> argv;
        static std::string program = "vantle-desktop";
        argv.push_back(program.data());
        for (auto& a : args)
            argv.push_back(a.data());
        // The closing null is not counted: {"mcp", "--port", "1"} gives five entries and an argc
        // of 4.
        argv.push_back(nullptr);
        return vantle::app::is_bridge_mode(static_cast<int>(argv.size() - 1), argv.data());
    };
    EXPECT_TRUE(mode({"mcp"}));
    EXPECT_TRUE(mode({"mcp", "--port", "1"}));
    EXPECT_FALSE(mode({}));
    EXPECT_FALSE(mode({"MCP"}));
    EXPECT_FALSE(mode({"mcpx"}));
    EXPECT_FALSE(mode({"--port", "mcp"}));
}
