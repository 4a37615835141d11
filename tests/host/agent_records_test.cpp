// Reading an agent's permission requests, session updates and tool call reports: named and
// positional forms, and every value that does not fit emptying the whole record.
#include "host/agent/records.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantle::host;
using Json = nlohmann::json;

// An expected value of {} is the empty record, the outcome for any input that does not fit.
struct RequestCase {
    const char* params;
    PermissionRequest expected;
};

TEST(PermissionRequestReader, Table) {
    const Json tool = Json::parse(R"({"toolCallId":"t1"})");
    // Positional input runs session id, tool call, options: trailing values may be missing, but a
    // fourth empties the record. In the named form extra keys are ignored. One bad option discards
    // everything, including a valid session id: it needs an option id, while a kind may be left
    // out but must be a string. Absent options are fine, null ones are not. The tool call is kept
    // as whatever JSON it is, even plain text.
    const RequestCase cases[] = {
        {"null", {}},
        {R"(["s1",{"toolCallId":"t1"},[{"optionId":"a","kind":"allow_once"}]])",
         {"s1", tool, {{"a", "allow_once"}}}},
        {R"(["s1"])", {"s1", nullptr, {}}},
        {R"(["s1",null,[],"extra"])", {}},
        {"[]", {}},
        {"{}", {}},
        {R"({"sessionId":"s1","toolCall":null,"options":[{"optionId":"a","kind":"allow_once"}]})",
         {"s1", nullptr, {{"a", "allow_once"}}}},
        {R"({"sessionId":"s1","options":[["o1"]]})", {"s1", nullptr, {{"o1", ""}}}},
        {R"({"sessionId":"s1","options":[["o1","reject_once"]]})", {"s1", nullptr, {{"o1", "reject_once"}}}},
        {R"({"sessionId":"s1","options":[[]]})", {}},
        {R"({"sessionId":"s1","options":[{}]})", {}},
        {R"({"sessionId":"s1","options":[{"kind":"allow_once"}]})", {}},
        {R"({"sessionId":"s1","options":[["o1","allow_once","x"]]})", {}},
        {R"({"sessionId":"s1","options":[{"optionId":"o1","kind":"allow_once","name":"Allow"}]})",
         {"s1", nullptr, {{"o1", "allow_once"}}}},
        {R"({"sessionId":"s1","options":[{"optionId":"o1","kind":5}]})", {}},
        {R"({"sessionId":"s1","options":["o1"]})", {}},
        {R"({"sessionId":12})", {}},
        {R"({"sessionId":"s1","options":{}})", {}},
        {R"({"sessionId":"s1","options":null})", {}},
        {R"({"sessionId":"","options":[]})", {"", nullptr, {}}},
        {R"({"SessionId":"s1","note":1})", {}},
        {R"("s1")", {}},
        {"7", {}},
        {"true", {}},
        {R"({"sessionId":"s1","toolCall":"text"})", {"s1", "text", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(read_permission_request(Json::parse(c.params)), c.expected);
    }
}

TEST(ToolCallReportReader, Table) {
    // Each expected pair is the update kind, then the tool call id. A missing value leaves just
    // its own field empty, but a value of the wrong type empties both: with id 7, the valid
    // "tool_call" is lost too.
    const std::pair<const char*, ToolCallReport> cases[] = {
        {R"({"toolCallId":"t1","title":"Edit"})", {"", "t1"}},
        {R"({"sessionUpdate":"tool_call","toolCallId":7})", {"", ""}},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t1"})", {"tool_call", "t1"}},
        {R"(["tool_call_update","t2"])", {"tool_call_update", "t2"}},
        {R"(["tool_call"])", {"tool_call", ""}},
        {R"(["tool_call","t2","x"])", {"", ""}},
        {"null", {"", ""}},
        {R"("t1")", {"", ""}},
        {R"({"sessionUpdate":null})", {"", ""}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_tool_call_report(Json::parse(text)), expected);
    }
}

TEST(SessionUpdateReader, Table) {
    // The update may be any JSON, so false is kept and differs from the null of a missing one. A
    // missing session id keeps the update, as in the last row, whereas a numeric one discards it.
    // A third positional value empties the record.
    const std::pair<const char*, SessionUpdate> cases[] = {
        {R"({"sessionId":"s1"})", {"s1", nullptr}},
        {R"({"sessionId":"s1","update":{"a":1}})", {"s1", Json::parse(R"({"a":1})")}},
        {R"({"sessionId":5,"update":{"a":1}})", {"", nullptr}},
        {R"(["s2",[1,2]])", {"s2", Json::parse("[1,2]")}},
        {R"(["s2",null,3])", {"", nullptr}},
        {"null", {"", nullptr}},
        {R"({"update":false})", {"", false}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // Compares whole records, so a field wrongly kept from rejected input fails the row.
        EXPECT_EQ(read_session_update(Json::parse(text)), expected);
    }
}

} // namespace
