// The host's own requests: their lines, their ids, and the responses they hold back.
#include "host/agent/own_requests.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantle::host;
using Json = nlohmann::json;

// The text is compared exactly, so key order counts: the envelope keeps "jsonrpc", "id", "method",
// "params", while the parameters come out sorted, "modeId" before "sessionId". The line has no
// trailing newline.
TEST(OwnRequests, RequestLine) {
    EXPECT_EQ(
        jsonrpc::request_line("vantle-0", "session/set_mode", {{"sessionId", "s1"}, {"modeId", "default"}}),
        R"({"jsonrpc":"2.0","id":"vantle-0","method":"session/set_mode","params":{"modeId":"default","sessionId":"s1"}})");
    EXPECT_EQ(jsonrpc::request_line(7, "a\"b", Json::array()),
              R"({"jsonrpc":"2.0","id":7,"method":"a\"b","params":[]})");
}

// The counter belongs to the agent's context, so two agents can both use "vantle-0". An id is
// unique within one agent, not across the host.
TEST(OwnRequests, IdsCountPerAgent) {
    auto first = agent_session_context(AgentKind::ClaudeCode, "/tmp", false, nullptr);
    auto second = agent_session_context(AgentKind::Codex, "/tmp", false, nullptr);
    EXPECT_EQ(next_own_request_id(first), Json("vantle-0"));
    EXPECT_EQ(next_own_request_id(first), Json("vantle-1"));
    EXPECT_EQ(next_own_request_id(second), Json("vantle-0"));
}

// A config id selects session/set_config_option and its absence selects session/set_mode. Both
// kinds draw from the same counter, hence ids 0 and 1.
TEST(OwnRequests, SwitchRequestsAndHeldResponses) {
    auto context = agent_session_context(AgentKind::Codex, "/tmp", false, nullptr);
    std::string line = request_mode_switch(context, "s1", HeldResponse{"cfg", "agent", 4, Json{{"id", 4}}});
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":"vantle-0","method":"session/set_config_option",)"
                    R"("params":{"configId":"cfg","sessionId":"s1","value":"agent"}})");
    line = request_mode_switch(context, "s2", HeldResponse{std::nullopt, "default", "e", Json{{"id", "e"}}});
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":"vantle-1","method":"session/set_mode",)"
                    R"("params":{"modeId":"default","sessionId":"s2"}})");
    ASSERT_EQ(context.held_responses.size(), 2u);
    // The held response is filed under the host's own id and carries the editor's id inside, so a
    // reply to the switch can be matched to the editor's request.
    EXPECT_EQ(context.held_responses.at(jsonrpc::RequestKey("vantle-0")).editor_request_id, Json(4));
    // Keys keep the JSON type: the number 0 does not match the string id "vantle-0".
    EXPECT_FALSE(context.held_responses.contains(jsonrpc::RequestKey(0)));
}

TEST(OwnRequests, AnEqualIdHandsBackTheOldRecord) {
    std::unordered_map<jsonrpc::RequestKey, HeldResponse> held;
    EXPECT_FALSE(insert_pending_own_request(held, "vantle-3", HeldResponse{std::nullopt, "a", 1, {}}));
    // A repeated id replaces the stored record and returns the displaced one, so the caller still
    // has the first response in hand and it is not lost silently.
    auto old = insert_pending_own_request(held, "vantle-3", HeldResponse{std::nullopt, "b", 2, {}});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->mode, "a");
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(held.begin()->second.mode, "b");
    // The number 3 is a different key from "vantle-3", so nothing is displaced and the map grows
    // to two.
    EXPECT_FALSE(insert_pending_own_request(held, 3, HeldResponse{std::nullopt, "c", 3, {}}));
    EXPECT_EQ(held.size(), 2u);
}

} // namespace
