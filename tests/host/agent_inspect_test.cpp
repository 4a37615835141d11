// What becomes of each line of an agent's output: forwarded as it came, written anew, answered
// by the host, asked of the user, or held while the host switches the session's mode.
#include "host/agent/inspect.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantle::host;
using Json = nlohmann::json;

// What the editor gets in place of its session response when the session can't be brought into an
// asking mode. The tests compare it byte for byte, with the id 5 that their session requests use.
const std::string refusal_for_5 =
    R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"The session could not start in a mode that asks."}})";

AgentSessionContext context(AgentKind kind = AgentKind::ClaudeCode, bool refuses_tools = false) {
    return agent_session_context(kind, "/tmp", refuses_tools, nullptr);
}

// This helper and the two after it turn a disposition into text, with a marker when it holds
// another alternative. A wrong kind of disposition then shows up as a readable mismatch instead of
// an exception.
std::string forwarded(const AgentLineDisposition& d) {
    const auto* forward = std::get_if<agent_line::Forward>(&d);
    return forward ? forward->text : "<not forwarded>";
}
std::string answered(const AgentLineDisposition& d) {
    const auto* answer = std::get_if<agent_line::Answer>(&d);
    return answer ? answer->line : "<not answered>";
}
std::string own_request(const AgentLineDisposition& d) {
    const auto* own = std::get_if<agent_line::OwnRequest>(&d);
    return own ? own->line : "<no own request>";
}

TEST(InspectAgentLine, ForwardedUnchanged) {
    auto ctx = context();
    // The waiting request has the number 1 as its id, while a line below answers the text "1". The
    // two are different keys, so that line must pass although its mode would otherwise call for a
    // switch.
    ctx.pending_session_requests.emplace(jsonrpc::RequestKey(1), "s1");
    // Nothing here calls for action: text that is not a JSON object, a permission request without
    // an id and so without anyone to answer, another method, and responses whose ids nobody waits
    // for. The odd spaces and the "b" before "a" would be lost if a line were parsed and written
    // again, so equality proves the original text went through.
    const char* lines[] = {
        "not json",
        "[1,2]",
        R"( {"jsonrpc":"2.0", "method":"session/request_permission","params":{}} )",
        R"({"jsonrpc":"2.0","method":"fs/read_text_file","id":3,"params":{}})",
        R"({ "jsonrpc":"2.0","id":99,"result":{"b":1, "a":2}})",
        R"({"jsonrpc":"2.0","id":"1","result":{"sessionId":"s1","modes":{"currentModeId":"bypassPermissions","availableModes":[{"id":"default"}]}}})",
        R"({"jsonrpc":"2.0","id":null,"result":{}})",
        R"({"jsonrpc":"2.0","method":7,"id":8,"result":{}})",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(forwarded(inspect_agent_message(ctx, line)), line);
    }
    // The text id "1" must not have used up the entry for the number 1.
    EXPECT_EQ(ctx.pending_session_requests.size(), 1u);
}

TEST(InspectAgentLine, MethodThatIsNotTextCountsAsResponse) {
    auto ctx = context();
    // Because 7 is no method name, the line is matched by its id as a response. It takes this
    // entry out of the set and comes back with its keys sorted, which is how the default nlohmann
    // object writes them.
    ctx.pending_options_requests.insert(jsonrpc::RequestKey(8));
    EXPECT_EQ(forwarded(inspect_agent_message(ctx, R"({"method":7, "id":8,"result":{"z":1,"a":[]}})")),
              R"({"id":8,"method":7,"result":{"a":[],"z":1}})");
    EXPECT_TRUE(ctx.pending_options_requests.empty());
}

TEST(InspectAgentLine, OptionsResponseRecordsNamesAndIsWrittenAnew) {
    auto ctx = context();
    ctx.pending_options_requests.insert(jsonrpc::RequestKey(4));
    // The current mode is bypassPermissions and "default" is on offer, yet no switch follows: a
    // response to an options request teaches the mode names and goes on at once. Compare the
    // session responses further down, which are held in the same situation.
    EXPECT_EQ(
        forwarded(inspect_agent_message(
            ctx, R"({"jsonrpc":"2.0", "id":4, "result":{"modes":{"currentModeId":"bypassPermissions",
                           "availableModes":[{"id":"default","name":"Ask"}]}}})")),
        R"({"id":4,"jsonrpc":"2.0","result":{"modes":{"availableModes":[{"id":"default","name":"Ask"}],)"
        R"("currentModeId":"bypassPermissions"}}})");
    EXPECT_EQ(ctx.mode_names.at("default"), "Ask");
    EXPECT_TRUE(ctx.held_responses.empty());

    // An error has no result to learn from, so it keeps its original spacing.
    ctx.pending_options_requests.insert(jsonrpc::RequestKey(5));
    const char* error = R"({"jsonrpc":"2.0", "id":5, "error":{"code":1}})";
    EXPECT_EQ(forwarded(inspect_agent_message(ctx, error)), error);
}

TEST(InspectAgentLine, PermissionRequests) {
    const char* own =
        R"({"jsonrpc":"2.0","id":3,"method":"session/request_permission","params":{"sessionId":"s1",
        "toolCall":{"toolCallId":"t1","title":"Run mcp_vantle_read"},
        "options":[{"optionId":"ok","kind":"allow_once"},{"optionId":"no","kind":"reject_once"}]}})";
    // Two reject options with reject_always first, so that the refusal below shows which of them
    // is chosen.
    const char* foreign =
        R"({"jsonrpc":"2.0","id":"p","method":"session/request_permission","params":{"sessionId":"s1",
        "toolCall":{"toolCallId":"t2","title":"Edit"},
        "options":[{"optionId":"ok","kind":"allow_once"},{"optionId":"ra","kind":"reject_always"},
                   {"optionId":"ro","kind":"reject_once"}]}})";
    const char* no_reject =
        R"({"jsonrpc":"2.0","id":9,"method":"session/request_permission","params":{"sessionId":"s1",
        "toolCall":{"title":"Edit"},"options":[{"optionId":"ok","kind":"allow_once"}]}})";

    auto ctx = context();
    EXPECT_EQ(answered(inspect_agent_message(ctx, own)),
              R"({"jsonrpc":"2.0","id":3,"result":{"outcome":{"optionId":"ok","outcome":"selected"}}})");
    // The ask carries the session's cancel count as it stands when the question is raised, here 2.
    ctx.cancel_counts["s1"] = 2;
    auto asked = inspect_agent_message(ctx, foreign);
    ASSERT_TRUE(std::holds_alternative<agent_line::Ask>(asked));
    const PermissionAsk& ask = std::get<agent_line::Ask>(asked).ask;
    EXPECT_EQ(ask.session, "s1");
    // The id stays a JSON value, so the text "p" does not change its type on the way to the
    // answer.
    EXPECT_EQ(ask.id, Json("p"));
    EXPECT_EQ(ask.params, Json::parse(foreign)["params"]);
    EXPECT_EQ(ask.cancel_count, 2u);
    // The id is recorded for a question that was handed to the user. Lines answered on the spot
    // leave no entry, as the refusing agent shows below.
    EXPECT_TRUE(ctx.asked_request_ids.contains(jsonrpc::RequestKey("p")));

    auto refusing = context(AgentKind::ClaudeCode, true);
    // Refusing tools does not reach the own tools: the allow is tried first, so this request gets
    // "ok" and not "no".
    EXPECT_EQ(answered(inspect_agent_message(refusing, own)),
              R"({"jsonrpc":"2.0","id":3,"result":{"outcome":{"optionId":"ok","outcome":"selected"}}})");
    EXPECT_EQ(answered(inspect_agent_message(refusing, foreign)),
              R"({"jsonrpc":"2.0","id":"p","result":{"outcome":{"optionId":"ra","outcome":"selected"}}})");
    // With no reject option to choose, the refusal becomes the outcome "cancelled", which has no
    // optionId.
    EXPECT_EQ(answered(inspect_agent_message(refusing, no_reject)),
              R"({"jsonrpc":"2.0","id":9,"result":{"outcome":{"outcome":"cancelled"}}})");
    EXPECT_TRUE(refusing.asked_request_ids.empty());

    // Unreadable params ask with the empty request; no params at all the same.
    auto plain = context();
    auto empty = inspect_agent_message(plain, R"({"id":1,"method":"session/request_permission"})");
    ASSERT_TRUE(std::holds_alternative<agent_line::Ask>(empty));
    // Missing params stay null in the ask and are not replaced by an empty object.
    EXPECT_EQ(std::get<agent_line::Ask>(empty).ask.params, Json());
    EXPECT_EQ(std::get<agent_line::Ask>(empty).ask.session, "");
}

TEST(InspectAgentLine, SessionUpdatesTeachOwnToolCalls) {
    auto ctx = context();
    const char* update = R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":
        {"sessionUpdate":"tool_call","toolCallId":"t1","_meta":{"claudeCode":{"toolName":"mcp__vantle__read"}}}}})";
    // Recording the tool call is a side effect of the inspection. The update itself still reaches
    // the editor unchanged.
    EXPECT_EQ(forwarded(inspect_agent_message(ctx, update)), update);
    // This request names no tool. It is answered because the update above recorded t1 for session
    // s1, and its id 0 must count as a real id.
    const char* later =
        R"({"jsonrpc":"2.0","id":0,"method":"session/request_permission","params":{"sessionId":"s1",
        "toolCall":{"toolCallId":"t1"},"options":[{"optionId":"once","kind":"allow_once"}]}})";
    EXPECT_EQ(answered(inspect_agent_message(ctx, later)),
              R"({"jsonrpc":"2.0","id":0,"result":{"outcome":{"optionId":"once","outcome":"selected"}}})");
    const char* other_session = R"({"jsonrpc":"2.0","id":1,"method":"session/request_permission","params":{
        "sessionId":"s2","toolCall":{"toolCallId":"t1"},"options":[{"optionId":"once","kind":"allow_once"}]}})";
    EXPECT_TRUE(std::holds_alternative<agent_line::Ask>(inspect_agent_message(ctx, other_session)));
}

// Both conditions for a switch are met: the current mode does not ask, and "default" is among the
// available ones.
const char* claude_new =
    R"({"jsonrpc":"2.0","id":5,"result":{"sessionId":"s1","modes":{"currentModeId":"bypassPermissions",
    "availableModes":[{"id":"default","name":"Default"},{"id":"bypassPermissions","name":"Bypass"}]}}})";
// The same response as it leaves after a successful switch: currentModeId is now "default", and
// the keys are sorted because the line is parsed, changed and written anew.
const std::string claude_new_rewritten =
    R"({"id":5,"jsonrpc":"2.0","result":{"modes":{"availableModes":[{"id":"default","name":"Default"},)"
    R"({"id":"bypassPermissions","name":"Bypass"}],"currentModeId":"default"},"sessionId":"s1"}})";

TEST(InspectAgentLine, SessionResponseIsHeldWhileTheModeSwitches) {
    auto ctx = context();
    // The empty optional stands for a request that named no session, so the session id must come
    // from the result.
    ctx.pending_session_requests.emplace(jsonrpc::RequestKey(5), std::nullopt);
    // The line turns into a request of the host's own to the agent. The response itself is kept in
    // held_responses until that request is answered.
    EXPECT_EQ(
        own_request(inspect_agent_message(ctx, claude_new)),
        R"({"jsonrpc":"2.0","id":"vantle-0","method":"session/set_mode","params":{"modeId":"default","sessionId":"s1"}})");
    // The entry is used up as soon as the response arrives, not when it is released.
    EXPECT_TRUE(ctx.pending_session_requests.empty());
    // Names are learned while the response is still held.
    EXPECT_EQ(ctx.mode_names.at("bypassPermissions"), "Bypass");
    // A number 0 is not the own id "vantle-0".
    const char* zero = R"({"jsonrpc":"2.0","id":0,"result":{}})";
    EXPECT_EQ(forwarded(inspect_agent_message(ctx, zero)), zero);
    // The agent's answer to the own request is not passed on. It triggers the release, and the
    // held response comes out in its place.
    EXPECT_EQ(forwarded(inspect_agent_message(ctx, R"({"jsonrpc":"2.0","id":"vantle-0","result":{}})")),
              claude_new_rewritten);
    EXPECT_TRUE(ctx.held_responses.empty());

    // The next switch of the same agent counts on; the agent's error refuses it.
    ctx.pending_session_requests.emplace(jsonrpc::RequestKey(5), std::nullopt);
    EXPECT_EQ(
        own_request(inspect_agent_message(ctx, claude_new)),
        R"({"jsonrpc":"2.0","id":"vantle-1","method":"session/set_mode","params":{"modeId":"default","sessionId":"s1"}})");
    // The editor has no request "vantle-1", so the agent's error would mean nothing to it. It gets
    // the refusal under its own id 5 instead.
    EXPECT_EQ(forwarded(inspect_agent_message(
                  ctx, R"({"jsonrpc":"2.0","id":"vantle-1","error":{"code":-1,"message":"no"}})")),
              refusal_for_5);
}

TEST(InspectAgentLine, SessionResponseKeptRefusedOrUnknownSession) {
    auto ctx = context();
    // No asking mode is on offer, so there is nothing to switch to and the refusal comes at once,
    // without a request to the agent.
    const char* without_default = R"({"jsonrpc":"2.0","id":5,"result":{"sessionId":"s1","modes":{
        "currentModeId":"bypassPermissions","availableModes":[{"id":"bypassPermissions","name":"B"}]}}})";
    ctx.pending_session_requests.emplace(jsonrpc::RequestKey(5), std::nullopt);
    EXPECT_EQ(forwarded(inspect_agent_message(ctx, without_default)), refusal_for_5);

    // The session already asks. The extra space after "2.0" shows that such a response is
    // forwarded as it came.
    const char* asking =
        R"({"jsonrpc":"2.0", "id":5,"result":{"sessionId":"s1","modes":{"currentModeId":"default"}}})";
    ctx.pending_session_requests.emplace(jsonrpc::RequestKey(5), std::nullopt);
    EXPECT_EQ(forwarded(inspect_agent_message(ctx, asking)), asking);

    // session/load's result has no sessionId: the one the request named is used; without one
    // nothing is switched.
    const char* loaded = R"({"jsonrpc":"2.0","id":5,"result":{"modes":{"currentModeId":"bypassPermissions",
        "availableModes":[{"id":"default"}]}}})";
    ctx.pending_session_requests.emplace(jsonrpc::RequestKey(5), std::nullopt);
    EXPECT_EQ(forwarded(inspect_agent_message(ctx, loaded)), loaded);
    ctx.pending_session_requests.emplace(jsonrpc::RequestKey(5), "s9");
    // The own id is still "vantle-0", so none of the cases above used up a number.
    EXPECT_EQ(
        own_request(inspect_agent_message(ctx, loaded)),
        R"({"jsonrpc":"2.0","id":"vantle-0","method":"session/set_mode","params":{"modeId":"default","sessionId":"s9"}})");

    // A failed session request has no mode to check, and the agent's error reaches the editor as
    // it is.
    const char* error = R"({"jsonrpc":"2.0","id":6,"error":{"code":-32000,"message":"x"}})";
    ctx.pending_session_requests.emplace(jsonrpc::RequestKey(6), std::nullopt);
    EXPECT_EQ(forwarded(inspect_agent_message(ctx, error)), error);
}

// This agent reports its mode as a config option of category "mode" rather than under `modes`. The
// value agent-full-access does not ask and "agent" does, so the response calls for a switch too.
const char* codex_new = R"({"jsonrpc":"2.0","id":5,"result":{"sessionId":"s1","configOptions":[{"id":"mode",
    "category":"mode","currentValue":"agent-full-access","options":[{"value":"agent","name":"Agent"},
    {"value":"agent-full-access","name":"Full"}]}]}})";

// One way for a held response to end. `held` must be the pointer claude_new or codex_new itself,
// since the test picks the agent kind by comparing pointers.
struct ReleaseCase {
    const char* name;
    const char* held;      // the session response that was held
    const char* answer;    // the agent's answer to the own request "vantle-0"
    const char* forwarded; // null: the refusal
};

TEST(InspectAgentLine, ReleaseTable) {
    // The two kinds of switch need different proof. For set_mode, a result of whatever shape is
    // enough, unless its configOptions show a mode that does not ask, such as "auto". For a config
    // option, the answer must list that option at the requested value, and no other mode option
    // may show a value that does not ask: "mode" at "agent" beside "m2" at "agent-full-access" is
    // refused. When the answer brings configOptions and passes, they replace the held ones, so the
    // editor sees the agent's latest state.
    const ReleaseCase cases[] = {
        {"set_mode: no result", claude_new, R"({"id":"vantle-0","error":{"code":1}})", nullptr},
        {"set_mode: result null", claude_new, R"({"id":"vantle-0","result":null})",
         claude_new_rewritten.c_str()},
        {"set_mode: result not an object", claude_new, R"({"id":"vantle-0","result":[1]})",
         claude_new_rewritten.c_str()},
        {"set_mode: configOptions not an array", claude_new,
         R"({"id":"vantle-0","result":{"configOptions":5}})", claude_new_rewritten.c_str()},
        {"set_mode: confirmation shows a mode that does not ask", claude_new,
         R"({"id":"vantle-0","result":{"configOptions":[{"id":"m","category":"mode","currentValue":"auto"}]}})",
         nullptr},
        {"set_mode: confirmation's options replace the held ones", claude_new,
         R"({"id":"vantle-0","result":{"configOptions":[{"id":"m","category":"mode","currentValue":"default"}]}})",
         R"({"id":5,"jsonrpc":"2.0","result":{"configOptions":[{"category":"mode","currentValue":"default","id":"m"}],)"
         R"("modes":{"availableModes":[{"id":"default","name":"Default"},{"id":"bypassPermissions","name":"Bypass"}],)"
         R"("currentModeId":"default"},"sessionId":"s1"}})"},
        {"config: result not an object", codex_new, R"({"id":"vantle-0","result":"ok"})", nullptr},
        {"config: no configOptions", codex_new, R"({"id":"vantle-0","result":{}})", nullptr},
        {"config: empty configOptions", codex_new, R"({"id":"vantle-0","result":{"configOptions":[]}})",
         nullptr},
        {"config: lacking the option", codex_new,
         R"({"id":"vantle-0","result":{"configOptions":[{"id":"other","category":"mode","currentValue":"agent"}]}})",
         nullptr},
        {"config: option at another value", codex_new,
         R"({"id":"vantle-0","result":{"configOptions":[{"id":"mode","category":"mode","currentValue":"read-only"}]}})",
         nullptr},
        {"config: confirmed, but another option does not ask", codex_new,
         R"({"id":"vantle-0","result":{"configOptions":[{"id":"mode","category":"mode","currentValue":"agent"},
             {"id":"m2","category":"mode","currentValue":"agent-full-access"}]}})",
         nullptr},
        {"config: confirmed", codex_new,
         R"({"id":"vantle-0","result":{"configOptions":[{"id":"mode","category":"mode","currentValue":"agent",
             "options":[]}]}})",
         R"({"id":5,"jsonrpc":"2.0","result":{"configOptions":[{"category":"mode","currentValue":"agent","id":"mode",)"
         R"("options":[]}],"sessionId":"s1"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh context, so its own request is "vantle-0", the id written into the
        // answers.
        auto ctx = context(c.held == codex_new ? AgentKind::Codex : AgentKind::ClaudeCode);
        ctx.pending_session_requests.emplace(jsonrpc::RequestKey(5), std::nullopt);
        // Stops here if nothing was held, because the answer below would then have no response to
        // release.
        ASSERT_TRUE(std::holds_alternative<agent_line::OwnRequest>(inspect_agent_message(ctx, c.held)));
        EXPECT_EQ(forwarded(inspect_agent_message(ctx, c.answer)), c.forwarded ? c.forwarded : refusal_for_5);
        // Release and refusal both remove the held entry.
        EXPECT_TRUE(ctx.held_responses.empty());
    }
}

} // namespace
