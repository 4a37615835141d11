// Reading host_start's `program` argument: the object and array forms, the one-member object
// forms, and every reason the editor can be shown; equality of two requests.
#include "host/commands/program_request_reader.hpp"

#include <gtest/gtest.h>

namespace {

namespace host = vantle::host;
namespace r = host::request;
using Json = nlohmann::json;

// One row of the table. The alternative held by `outcome` decides which half of the test runs: a
// request means the reader must succeed, a text means it must fail with that text.
struct ReadCase {
    // JSON source, parsed by the test and also used as the label of a failing row. It must be
    // valid JSON: a syntax error would throw in Json::parse before the reader is reached.
    const char* input;
    // A row writes just a request struct or a string, and the variant's converting constructor
    // picks the alternative. Where an input has several faults, the row holds the single one that
    // is reported, so these rows also fix the order in which the reader checks.
    std::variant<host::ProgramRequest, std::string> outcome; // the request or the reason
};

// The tail of the reason for an unknown kind, shared by the table and the argument reader test.
// Reasons are compared whole, so a new, renamed or reordered kind in the reader has to be repeated
// here.
const std::string kinds = "one of `agent`, `signIn`, `install`, `mcpServer`, `harness`, `addToClaudeCode`, "
                          "`removeFromClaudeCode`, `mcpStdio`";
// The same for agent names. Matching is exact: `codex` is accepted, while `Codex` and the
// shortened `gemini` both end in this list.
const std::string agents =
    "one of `claude-code`, `codex`, `gemini-cli`, `antigravity`, `cursor`, `grok-build`";

// Object rows pin down what may be left out. Members the kind does not know are skipped, even a
// `port` on an agent. A missing `refusesTools` reads as false, but null there is an error, while
// null for `apiKey`, `agentDir` or the port of `addToClaudeCode` means the same as leaving it out.
// An empty string is a value, not an absence. The agent, and likewise the scope, may also be an
// object with one key, whose value must be null or an empty object.
const std::vector<ReadCase>& read_cases() {
    // In array rows the first element is the kind and the lengths leave it out:
    // ["agent","codex",true,1] is reported as length 3, and ["mcpServer",7600,true,"/"] as 3 of 5.
    // `agent` may stop before its flag, but `harness` needs both elements even though each may be
    // null, so ["harness",null] fails with length 1. The package's kind may also be its index, so
    // 0 reads as `adapter` and 1 is out of range, whereas the outer kind refuses a number.
    static const std::vector<ReadCase> cases = {
        // Kinds and their forms.
        {R"({"kind":"agent","agent":"codex"})", r::Agent{host::AgentKind::Codex, false}},
        {R"({"kind":"agent","agent":"codex","refusesTools":true})", r::Agent{host::AgentKind::Codex, true}},
        {R"({"kind":"Agent"})", "unknown variant `Agent`, expected " + kinds},
        {R"({"kind":"agent"})", "missing field `agent`"},
        {R"({"kind":"agent","agent":"codex","refusesTools":null})", "invalid type: null, expected a boolean"},
        {R"({"kind":"agent","agent":"codex","port":"anything"})", r::Agent{host::AgentKind::Codex, false}},
        {R"({"kind":"signIn","agent":"claude-code","extra":[1,{}]})", r::SignIn{host::AgentKind::ClaudeCode}},
        {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"("agent")", "invalid type: string \"agent\", expected internally tagged enum ProgramRequest"},
        {"null", "invalid type: null, expected internally tagged enum ProgramRequest"},
        {"[]", "missing field `kind`"},
        {"{}", "missing field `kind`"},
        {R"([0,"codex"])", "invalid type: integer `0`, expected variant identifier"},
        // Agent names.
        {R"({"kind":"agent","agent":{"codex":{}}})", r::Agent{host::AgentKind::Codex, false}},
        {R"({"kind":"agent","agent":{"codex":null}})", r::Agent{host::AgentKind::Codex, false}},
        {R"({"kind":"agent","agent":{"codex":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"kind":"agent","agent":{"codex":{"a":1}}})", "invalid type: map, expected unit"},
        {R"({"kind":"agent","agent":{}})", "invalid value: map, expected map with a single key"},
        {R"({"kind":"agent","agent":{"codex":{},"cursor":{}}})",
         "invalid value: map, expected map with a single key"},
        {R"({"kind":"agent","agent":{"Codex":{}}})", "unknown variant `Codex`, expected " + agents},
        {R"({"kind":"agent","agent":"gemini"})", "unknown variant `gemini`, expected " + agents},
        {R"({"kind":"agent","agent":3})", "invalid type: integer `3`, expected string or map"},
        // Installs.
        {R"({"kind":"install","package":{"kind":"adapter","agent":"gemini-cli"}})",
         r::Install{host::Package{host::AgentKind::GeminiCli}}},
        {R"({"kind":"install","package":{"kind":0,"agent":"codex"}})",
         r::Install{host::Package{host::AgentKind::Codex}}},
        {R"({"kind":"install","package":["adapter","codex"]})",
         r::Install{host::Package{host::AgentKind::Codex}}},
        {R"({"kind":"install","package":"adapter"})",
         "invalid type: string \"adapter\", expected internally tagged enum Package"},
        {R"({"kind":"install","package":{"kind":1,"agent":"codex"}})",
         "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        {R"({"kind":"install","package":{"kind":"Adapter","agent":"codex"}})",
         "unknown variant `Adapter`, expected `adapter`"},
        {R"({"kind":"install","package":{"kind":true}})",
         "invalid type: boolean `true`, expected variant identifier"},
        {R"({"kind":"install","package":{"kind":"adapter"}})", "missing field `agent`"},
        {R"({"kind":"install","package":["adapter"]})",
         "invalid length 0, expected struct variant Package::Adapter with 1 element"},
        {R"({"kind":"install","package":["adapter","codex","x"]})",
         "invalid length 2, expected 1 element in sequence"},
        // The MCP server.
        {R"({"kind":"mcpServer","port":0,"tokenlessClients":false,"root":"","disabledTools":[],"scope":"document"})",
         r::McpServer{0, false, "", {}, host::McpScope::Document}},
        {R"({"kind":"mcpServer","port":7600,"tokenlessClients":true,"root":"rel","disabledTools":["b","a","b"],"scope":{"selection":null}})",
         r::McpServer{7600, true, "rel", {"b", "a", "b"}, host::McpScope::Selection}},
        {R"({"kind":"mcpServer","port":7600,"root":"/","disabledTools":[],"scope":"document"})",
         "missing field `tokenlessClients`"},
        {R"({"kind":"mcpServer","tokenlessClients":true,"root":"/","disabledTools":[]})",
         "missing field `port`"},
        {R"({"kind":"mcpServer","tokenlessClients":true,"root":"/","disabledTools":[],"scope":"Document"})",
         "unknown variant `Document`, expected `document` or `selection`"},
        {R"({"kind":"mcpServer","port":70000,"tokenlessClients":true,"root":"/","disabledTools":[],"scope":"document"})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"kind":"mcpServer","port":-1,"tokenlessClients":true,"root":"/","disabledTools":[],"scope":"document"})",
         "invalid value: integer `-1`, expected u16"},
        {R"({"kind":"mcpServer","port":1.5,"tokenlessClients":true,"root":"/","disabledTools":[],"scope":"document"})",
         "invalid type: floating point `1.5`, expected u16"},
        {R"({"kind":"mcpServer","port":7600,"tokenlessClients":true,"root":5,"disabledTools":[],"scope":"document"})",
         "invalid type: integer `5`, expected path string"},
        {R"({"kind":"mcpServer","port":7600,"tokenlessClients":true,"root":"/","disabledTools":"a","scope":"document"})",
         "invalid type: string \"a\", expected a sequence"},
        {R"({"kind":"mcpServer","port":7600,"tokenlessClients":true,"root":"/","disabledTools":["a",1],"scope":"document"})",
         "invalid type: integer `1`, expected a string"},
        // A present bad value comes before a missing field, members in key order.
        {R"({"kind":"mcpServer","disabledTools":7,"root":5})",
         "invalid type: integer `7`, expected a sequence"},
        // The harness.
        {R"({"kind":"harness"})", r::Harness{}},
        {R"({"kind":"harness","apiKey":null,"agentDir":null})", r::Harness{}},
        {R"({"kind":"harness","apiKey":"","agentDir":"/pi"})", r::Harness{"", "/pi"}},
        {R"({"kind":"harness","agentDir":3})", "invalid type: integer `3`, expected path string"},
        {R"({"kind":"harness","apiKey":false})", "invalid type: boolean `false`, expected a string"},
        // Claude Code.
        {R"({"kind":"addToClaudeCode"})", r::AddToClaudeCode{}},
        {R"({"kind":"addToClaudeCode","port":null})", r::AddToClaudeCode{}},
        {R"({"kind":"addToClaudeCode","port":7600})", r::AddToClaudeCode{7600}},
        {R"({"kind":"removeFromClaudeCode","name":""})", r::RemoveFromClaudeCode{""}},
        {R"({"kind":"removeFromClaudeCode"})", "missing field `name`"},
        {R"({"kind":"mcpStdio","server":"mcps-a"})", r::McpStdio{"mcps-a"}},
        {R"({"kind":"mcpStdio","server":null})", "invalid type: null, expected a string"},
        // Array forms and their lengths.
        {R"(["agent","codex"])", r::Agent{host::AgentKind::Codex, false}},
        {R"(["agent","codex",true])", r::Agent{host::AgentKind::Codex, true}},
        {R"(["agent"])", "invalid length 0, expected struct variant ProgramRequest::Agent with 2 elements"},
        {R"(["agent","codex",true,1])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["agent","codex",null])", "invalid type: null, expected a boolean"},
        {R"(["signIn"])", "invalid length 0, expected struct variant ProgramRequest::SignIn with 1 element"},
        {R"(["signIn","codex","x"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["install"])",
         "invalid length 0, expected struct variant ProgramRequest::Install with 1 element"},
        {R"(["mcpServer",7600,true,"/"])",
         "invalid length 3, expected struct variant ProgramRequest::McpServer with 5 elements"},
        {R"(["mcpServer",7600,true,"/",[],"document"])",
         r::McpServer{7600, true, "/", {}, host::McpScope::Document}},
        {R"(["mcpServer",7600,true,"/",[],"document",0])",
         "invalid length 6, expected 5 elements in sequence"},
        {R"(["harness",null])",
         "invalid length 1, expected struct variant ProgramRequest::Harness with 2 elements"},
        {R"(["harness",null,null])", r::Harness{}},
        {R"(["harness","k",null])", r::Harness{"k", std::nullopt}},
        {R"(["addToClaudeCode"])",
         "invalid length 0, expected struct variant ProgramRequest::AddToClaudeCode with 1 element"},
        {R"(["addToClaudeCode",null])", r::AddToClaudeCode{}},
        {R"(["removeFromClaudeCode"])",
         "invalid length 0, expected struct variant ProgramRequest::RemoveFromClaudeCode with 1 element"},
        {R"(["mcpStdio"])",
         "invalid length 0, expected struct variant ProgramRequest::McpStdio with 1 element"},
        {R"(["mcpStdio","a","b"])", "invalid length 2, expected 1 element in sequence"},
        // A bad element is named before a missing one.
        {R"(["mcpServer","x"])", "invalid type: string \"x\", expected u16"},
    };
    // The table is built on the first call, when `kinds` and `agents` above are already
    // initialised, and the reference stays valid until the program ends.
    return cases;
}

TEST(ProgramRequestReader, ReadsEveryFormAndNamesEveryFault) {
    // Each row is read on its own. Json sorts object keys while parsing, so with several bad
    // members the order in the input text does not matter: `disabledTools` is reported before
    // `root` because it sorts first.
    for (const auto& c : read_cases()) {
        SCOPED_TRACE(c.input);
        auto read = host::read_program_request(Json::parse(c.input));
        // get_if gives null when the row holds a reason, which sends the row to the other branch.
        if (const auto* wanted = std::get_if<host::ProgramRequest>(&c.outcome)) {
            // ASSERT rather than EXPECT, because the next line dereferences the result. A failure
            // leaves the whole test, so later rows are not tried. The streamed error() is
            // evaluated only when the assertion fails, that is, when there is an error to read.
            ASSERT_TRUE(read.has_value()) << read.error();
            // Uses the request's own ==, whose rules the equality test below checks. The disabled
            // tools {"b","a","b"} must therefore come back in their order and with the duplicate.
            EXPECT_TRUE(*read == *wanted);
        } else {
            // error() may be read only when there is no value, so a reader that wrongly accepts
            // the input has to stop here.
            ASSERT_FALSE(read.has_value());
            // The whole text is compared, including quotes, backticks and the singular in "with 1
            // element".
            EXPECT_EQ(read.error(), std::get<std::string>(c.outcome));
        }
    }
}

TEST(ProgramRequestReader, IsTheArgumentReader) {
    // Goes through the general read_json template instead of calling the reader by name. The
    // misspelt `Agent` yields a reason that lists this type's kinds, so a match shows that the
    // template reached the same reader.
    auto read = vantle::commands::read_json<host::ProgramRequest>(Json::parse(R"({"kind":"Agent"})"));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "unknown variant `Agent`, expected " + kinds);
}

TEST(ProgramRequestEquality, ComparesPathsByComponentsAndListsInOrder) {
    // Builds servers that differ only in root and tools, so each result below depends on those
    // two. Wrapping them in ProgramRequest sends the comparison through the type the host uses,
    // not just through McpServer.
    auto server = [](std::string root, std::vector<std::string> tools) {
        return host::ProgramRequest(
            r::McpServer{7600, false, std::move(root), std::move(tools), host::McpScope::Document});
    };
    // Both roots have the components /, a and b; a doubled or trailing slash adds none. The == of
    // std::filesystem::path would tell them apart, since it sees an empty last element after a
    // trailing slash.
    EXPECT_TRUE(server("/a/b/", {}) == server("/a//b", {}));
    // A "." component is dropped as well, which std::filesystem::path does not do when it
    // compares.
    EXPECT_TRUE(server("/a/./b", {}) == server("/a/b", {}));
    // Components are compared with their case, so B and b are different directories.
    EXPECT_FALSE(server("/a/B", {}) == server("/a/b", {}));
    // The tools are compared as a list: the same names in another order make a different request.
    EXPECT_FALSE(server("/a/b", {"x", "y"}) == server("/a/b", {"y", "x"}));
    // A repeated name counts too, so {"x"} and {"x","x"} differ although they name the same tools.
    EXPECT_FALSE(server("/a/b", {"x"}) == server("/a/b", {"x", "x"}));
    EXPECT_TRUE(server("/a/b", {"x", "y"}) == server("/a/b/", {"x", "y"}));
    auto other_port = server("/a/b", {});
    // std::get returns a reference, so this changes the port inside the request itself. 7601
    // against 7600 must be enough to make two otherwise equal servers differ.
    std::get<r::McpServer>(other_port).port = 7601;
    EXPECT_FALSE(other_port == server("/a/b", {}));
    // Both hold the same agent, so what tells them apart is the kind of request alone.
    EXPECT_FALSE(host::ProgramRequest(r::Agent{host::AgentKind::Codex, false}) ==
                 host::ProgramRequest(r::SignIn{host::AgentKind::Codex}));
    // The optional `agentDir` follows the same path rule as `root`, and two absent keys count as
    // equal.
    EXPECT_TRUE(host::ProgramRequest(r::Harness{std::nullopt, "/pi/"}) ==
                host::ProgramRequest(r::Harness{std::nullopt, "/pi"}));
}

} // namespace
