// The editor's lines to agents and to the harness, judged one at a time: the agent table with
// what it changes in the session context, the MCP server entries of a session set-up, the
// harness's session.create, and the mode values that never ask.
#include "host/editor_lines.hpp"

#include <gtest/gtest.h>

namespace {

namespace host = vantle::host;
namespace o = host::line_outcome;
using Json = nlohmann::json;

// Builds a context whose folder is "/w", the value that rewritten lines must then carry as cwd.
// The port sits in a shared atomic cell; the default of 0 leaves no address that an entry named
// vantle could match.
host::AgentSessionContext context(host::AgentKind kind, uint16_t port = 0) {
    auto cell = std::make_shared<std::atomic<uint16_t>>(port);
    return host::agent_session_context(kind, "/w", false, cell);
}

// Flattens an outcome to one string, so a table row can state it as text. An answer without a
// reply reads "drop", and an ask without a request id ends in "none".
std::string describe(const host::EditorLineOutcome& outcome) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // The branches are chosen at compile time because each alternative has different
            // members. The last branch takes whatever is left as a cancel, so a new alternative
            // needs its own branch before it.
            if constexpr (std::is_same_v<V, o::Forward>)
                return "forward " + v.line;
            else if constexpr (std::is_same_v<V, o::Answer>)
                return v.reply ? "answer " + *v.reply : "drop";
            else if constexpr (std::is_same_v<V, o::Ask>)
                return "ask " + v.session + " " + v.mode + " " + std::to_string(v.count) + " " +
                       (v.request_id ? v.request_id->dump() : "none");
            else
                return "cancel " + v.session;
        },
        outcome);
}

// Runs every agent's rows against one context per agent and then checks what the lines left in it.
// The rows depend on their order, since a cancel changes the count that a later question reports.
TEST(AgentLines, Table) {
    struct Row {
        host::AgentKind agent;
        std::string line;
        std::string outcome;
    };
    // Forwarded lines keep their own spacing unless the line was rewritten, as with id 4, where
    // the cwd is replaced and the keys come out sorted. Request ids keep their JSON type: the
    // response to 1 is dropped, the one to "1" goes through. The vantle- prefix is refused for
    // requests but not for responses. Mode values match by exact case and per agent, so "yolo"
    // asks for Gemini CLI and is forwarded for Cursor.
    const std::vector<Row> rows = {
        {host::AgentKind::ClaudeCode, "not json", "drop"},
        {host::AgentKind::ClaudeCode, "[1,2]", "drop"},
        {host::AgentKind::ClaudeCode, R"({"jsonrpc":"2.0","id":1, "result":{}})", R"(drop)"},
        {host::AgentKind::ClaudeCode, R"({"jsonrpc":"2.0","id":"1", "result":{}})",
         R"(forward {"jsonrpc":"2.0","id":"1", "result":{}})"},
        {host::AgentKind::ClaudeCode, R"({"id":"vantle-1","method":"x"})",
         R"(answer {"jsonrpc":"2.0","id":"vantle-1","error":{"code":-32602,"message":"Request ids starting with vantle- are the app's own."}})"},
        {host::AgentKind::ClaudeCode, R"({"id":"vantle-1","result":null})",
         R"(forward {"id":"vantle-1","result":null})"},
        {host::AgentKind::ClaudeCode, R"({"id":3,"method":"session/options","params":[1]})",
         R"(forward {"id":3,"method":"session/options","params":[1]})"},
        {host::AgentKind::ClaudeCode, R"({"id":4, "method":"session/options","params":{"cwd":"/x","b":1}})",
         R"(forward {"id":4,"method":"session/options","params":{"b":1,"cwd":"/w"}})"},
        {host::AgentKind::ClaudeCode, R"({"method":"session/cancel"})", "cancel "},
        {host::AgentKind::ClaudeCode, R"({"method":"session/cancel","params":{"sessionId":"s"}})",
         "cancel s"},
        {host::AgentKind::ClaudeCode,
         R"({"id":5,"method":"session/set_mode","params":{"sessionId":"s","modeId":"auto"}})",
         "ask s Auto mode 3 5"},
        {host::AgentKind::ClaudeCode,
         R"({"id":5,"method":"session/set_mode","params":["s","bypassPermissions"]})",
         "ask s bypassPermissions 3 5"},
        {host::AgentKind::ClaudeCode,
         R"({"method":"session/set_mode","params":{"sessionId":"t","modeId":"auto"}})",
         "ask t Auto mode 0 none"},
        {host::AgentKind::ClaudeCode,
         R"({"id":5,"method":"session/set_mode","params":{"sessionId":"s","modeId":"Auto"}})",
         R"(forward {"id":5,"method":"session/set_mode","params":{"sessionId":"s","modeId":"Auto"}})"},
        {host::AgentKind::ClaudeCode,
         R"({"id":5,"method":"session/set_mode","params":{"sessionId":"s","modeId":"default"}})",
         R"(forward {"id":5,"method":"session/set_mode","params":{"sessionId":"s","modeId":"default"}})"},
        {host::AgentKind::Codex,
         R"({"id":6,"method":"session/set_config_option","params":{"sessionId":"s","configId":"x","value":"agent-full-access"}})",
         "ask s agent-full-access 0 6"},
        {host::AgentKind::Codex,
         R"({"id":6,"method":"session/set_config_option","params":{"sessionId":"s","value":["agent-full-access"]}})",
         R"(forward {"id":6,"method":"session/set_config_option","params":{"sessionId":"s","value":["agent-full-access"]}})"},
        {host::AgentKind::Codex,
         R"({"id":6,"method":"session/set_config_option","params":{"sessionId":"s","value":"auto"}})",
         R"(forward {"id":6,"method":"session/set_config_option","params":{"sessionId":"s","value":"auto"}})"},
        {host::AgentKind::GeminiCli,
         R"({"id":7,"method":"session/set_mode","params":{"sessionId":"s","modeId":"yolo"}})",
         "ask s yolo 0 7"},
        {host::AgentKind::Cursor,
         R"({"id":7,"method":"session/set_mode","params":{"sessionId":"s","modeId":"yolo"}})",
         R"(forward {"id":7,"method":"session/set_mode","params":{"sessionId":"s","modeId":"yolo"}})"},
        {host::AgentKind::ClaudeCode, R"({"method":"session/load"})", "drop"},
        {host::AgentKind::ClaudeCode, R"({"id":8,"method":"session/load"})",
         R"(answer {"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"A session request needs parameters."}})"},
        {host::AgentKind::ClaudeCode, R"({"id":9, "method":"other","params":{"b":1,"a":2}})",
         R"(forward {"id":9, "method":"other","params":{"b":1,"a":2}})"},
    };
    for (host::AgentKind kind : {host::AgentKind::ClaudeCode, host::AgentKind::Codex,
                                 host::AgentKind::GeminiCli, host::AgentKind::Cursor}) {
        auto ctx = context(kind);
        // The number 1 is marked as already asked about, which is what makes the response to it
        // disappear.
        ctx.asked_request_ids.insert(host::jsonrpc::RequestKey(Json(1)));
        // A question shows this name for the mode id "auto"; bypassPermissions has no entry, so
        // its question shows the id itself.
        ctx.mode_names["auto"] = "Auto mode";
        // The count starts at 2 and the cancel row for "s" raises it to 3, so the mode questions
        // after that row must carry 3.
        ctx.cancel_counts["s"] = 2;
        // The other agents start without counts, so their questions report 0 for the same session.
        if (kind != host::AgentKind::ClaudeCode)
            ctx.cancel_counts.clear();
        // The same context goes through all the rows of its agent in table order; a fresh one for
        // each row would lose the raised count.
        for (const auto& row : rows) {
            if (row.agent != kind)
                continue;
            SCOPED_TRACE(row.line);
            EXPECT_EQ(describe(host::agent_line_outcome(row.line, ctx)), row.outcome);
        }
        if (kind == host::AgentKind::ClaudeCode) {
            // A cancel without parameters is still counted, under the empty session id.
            EXPECT_EQ(ctx.cancel_counts.at(""), 1u);
            EXPECT_EQ(ctx.cancel_counts.at("s"), 3u);
            // Both option requests are remembered by id, the one with a parameter list that went
            // on unchanged as well as the rewritten one.
            EXPECT_TRUE(ctx.pending_options_requests.contains(host::jsonrpc::RequestKey(Json(3))));
            EXPECT_TRUE(ctx.pending_options_requests.contains(host::jsonrpc::RequestKey(Json(4))));
        }
    }
}

// A session set-up is both recorded and rewritten. The given _meta is replaced as a whole, so its
// "a" is gone from the result, and the cwd is added from the context. The server entry passes
// because its address carries the context's port, 7600. The line is written anew, which is why its
// keys are in alphabetical order.
TEST(AgentLines, SessionSetUpRecordsAndRewrites) {
    auto ctx = context(host::AgentKind::Codex, 7600);
    auto outcome = host::agent_line_outcome(
        R"({"jsonrpc":"2.0","id":1,"method":"session/load","params":{"sessionId":"s1","mcpServers":[{"type":"http","name":"vantle","url":"http://127.0.0.1:7600/mcp","headers":[]}],"_meta":{"a":1}}})",
        ctx);
    EXPECT_EQ(
        describe(outcome),
        R"(forward {"id":1,"jsonrpc":"2.0","method":"session/load","params":{"_meta":{"claudeCode":{"options":{"allowedTools":["mcp__vantle","mcp__korvelan"],"thinking":{"display":"summarized","type":"adaptive"}}}},"cwd":"/w","mcpServers":[{"headers":[],"name":"vantle","type":"http","url":"http://127.0.0.1:7600/mcp"}],"sessionId":"s1"}})");
    // The session id from the line is kept under the request's id, so the response can be matched
    // to the session it loads.
    ASSERT_EQ(ctx.pending_session_requests.size(), 1u);
    EXPECT_EQ(ctx.pending_session_requests.begin()->second, "s1");
    auto fresh = host::agent_line_outcome(R"({"id":2,"method":"session/new","params":{}})", ctx);
    // A new session has no id yet; its request is recorded all the same, with no value, which
    // differs from not being recorded.
    EXPECT_EQ(ctx.pending_session_requests.at(host::jsonrpc::RequestKey(Json(2))), std::nullopt);
    (void)fresh;
}

// Each row gives a server list and the app's own port. A refusal must name the offending entry and
// leave the parameters untouched; a pass must set the folder.
TEST(AgentLines, McpServerEntries) {
    struct Row {
        std::string servers;
        uint16_t port;
        std::string refusal; // empty: passes
    };
    const std::string agent_only = "Only HTTP MCP servers can be given to an agent, not ";
    const std::string own_only = "Only Vantle's own MCP server can be named ";
    // The type must be exactly "http" or "sse"; "HTTP" is refused, and an entry without a readable
    // name is refused with an empty one. For the name vantle the address must match to the letter:
    // localhost or a trailing slash fails, and with port 0 so does the usual address. vantle_docs
    // is refused even with the right address, whereas "Vantle" and "vantlex" are ordinary names
    // whose address is not examined. A value that is not a list passes.
    const std::vector<Row> rows = {
        {R"([{"name":"files","command":"npx"}])", 7600, agent_only + "files."},
        {R"([5])", 7600, agent_only + "."},
        {R"([{}])", 7600, agent_only + "."},
        {R"([{"type":"HTTP","name":"a"}])", 7600, agent_only + "a."},
        {R"([{"type":"http","name":"vantle","url":"http://127.0.0.1:7600/mcp"}])", 7600, ""},
        {R"([{"type":"http","name":"vantle","url":"http://127.0.0.1:7600/mcp"}])", 0, own_only + "vantle."},
        {R"([{"type":"http","name":"vantle_docs","url":"http://127.0.0.1:7600/mcp"}])", 7600,
         own_only + "vantle_docs."},
        {R"([{"type":"http","name":"vantle","url":"http://localhost:7600/mcp"}])", 7600,
         own_only + "vantle."},
        {R"([{"type":"http","name":"vantle","url":"http://127.0.0.1:7600/mcp/"}])", 7600,
         own_only + "vantle."},
        {R"([{"type":"sse","name":"korvelan","url":"http://127.0.0.1:7600/mcp"}])", 7600, ""},
        {R"([{"type":"http","name":"Vantle","url":"ftp://x"}])", 0, ""},
        {R"([{"type":"http","name":"vantlex","url":"x"}])", 0, ""},
        {R"("not a list")", 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.servers);
        auto ctx = context(host::AgentKind::ClaudeCode, row.port);
        Json params = {{"mcpServers", Json::parse(row.servers)}};
        // Kept for the refusal rows: a half-rewritten set of parameters must not remain after an
        // error.
        Json before = params;
        auto rewritten = host::rewrite_session_new(ctx, params);
        if (row.refusal.empty()) {
            // The streamed error is evaluated just when the expectation fails, so a successful
            // result is not asked for an error it does not hold.
            EXPECT_TRUE(rewritten.has_value()) << rewritten.error();
            EXPECT_EQ(params["cwd"], "/w");
        } else {
            // Stops the row here if it passed by mistake, since the next line reads the error.
            ASSERT_FALSE(rewritten.has_value());
            EXPECT_EQ(rewritten.error(), row.refusal);
            EXPECT_EQ(params, before);
        }
    }
}

// The harness's lines are judged without a context. Only a session.create has its servers
// examined; other requests go on as they came.
TEST(HarnessLines, Table) {
    const std::string unreadable = "The session's MCP servers could not be read.";
    struct Row {
        std::string line;
        std::string outcome;
    };
    // The id is inserted as raw JSON text, so "3" gives a number and "null" gives a null. The
    // members stand in the alphabetical order in which the reply is written.
    auto refusal = [](const std::string& id, const std::string& message) {
        return R"(answer {"error":")" + message + R"(","id":)" + id + R"(,"type":"response"})";
    };
    const std::vector<Row> rows = {
        {"not json", "drop"},
        {R"({"method":5})", "drop"},
        {R"({"method":"other", "x":1})", R"(forward {"method":"other", "x":1})"},
        {R"({"id":1})", R"(forward {"id":1})"},
        {R"({"id":3,"method":"session.create"})", refusal("3", unreadable)},
        {R"({"method":"session.create","params":{"configuration":{"mcpServers":{"a":{"url":5}}}}})",
         refusal("null", unreadable)},
        {R"({"id":1,"method":"session.create","params":{"configuration":{"mcpServers":{"b":{"url":"ftp://x"},"a":{"command":"npx"}}}}})",
         refusal("1", "Only HTTP MCP servers can be given to the harness, not a.")},
        {R"({"id":1,"method":"session.create","params":{"configuration":{"mcpServers":{"a":{"url":"ftp://x"}}}}})",
         refusal("1", "Only HTTP MCP servers can be given to the harness, not a.")},
        {R"({"id":1,"method":"session.create","params":{"configuration":{"mcpServers":{"a":{}}}}})",
         refusal("1", "Only HTTP MCP servers can be given to the harness, not a.")},
        {R"({"id":1, "method":"session.create","params":{"configuration":{"mcpServers":{"a":{"command":null,"url":"HTTPS://127.0.0.1/mcp"}}}}})",
         R"(forward {"id":1, "method":"session.create","params":{"configuration":{"mcpServers":{"a":{"command":null,"url":"HTTPS://127.0.0.1/mcp"}}}}})"},
        {R"({"id":1,"method":"session.create","params":[[{"a":[null,"http://x/"]}]]})",
         R"(forward {"id":1,"method":"session.create","params":[[{"a":[null,"http://x/"]}]]})"},
        {R"({"id":1,"method":"session.create","params":{}})",
         R"(forward {"id":1,"method":"session.create","params":{}})"},
        {R"({"id":1,"method":"session.create","params":5})", refusal("1", unreadable)},
        {R"([{"configuration":{"mcpServers":{"a":{"url":"http://x"}}}},"session.create",2])",
         R"(forward [{"configuration":{"mcpServers":{"a":{"url":"http://x"}}}},"session.create",2])"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        // Passing rows must return the line byte for byte, including the space after a comma,
        // which shows that it was checked and not written anew.
        EXPECT_EQ(describe(host::harness_line_outcome(row.line)), row.outcome);
    }
}

} // namespace
