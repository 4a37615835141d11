// Reading the endpoint's answers: event streams, JSON bodies and the sorting of statuses.
#include "mcp_stdio/transport.hpp"

#include <gtest/gtest.h>

using namespace vantle::mcp_stdio;
using namespace vantle::mcp_stdio::proxy;

namespace {

// Comparing serialised text keeps the expectations readable and also pins key order: the body
// {"b":1,"a":2} is expected back as {"a":2,"b":1}.
std::vector<std::string> compact(const std::vector<Json>& values) {
    std::vector<std::string> out;
    for (const auto& v : values)
        out.push_back(to_compact(v));
    return out;
}

HttpResponse response(long status, std::string body, HeaderList headers = {}) {
    return HttpResponse{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

} // namespace

// A reply is made only when a blank line ends the event, so "data: 3\n" at the end of the text
// gives nothing. Several data lines form one value, but " data: 1" with a leading space is not a
// data line, which leaves the broken JSON {"a": and no reply. An event that is not JSON is skipped
// without stopping the ones after it.
TEST(EventStream, Table) {
    struct Case {
        std::string text;
        std::vector<std::string> replies;
    } cases[] = {
        {"data: {\"a\":1}\n\n", {"{\"a\":1}"}},
        {"data:{\"a\":1}\r\n\r\n", {"{\"a\":1}"}},
        {"data: {\"a\":\n data: 1}\n\n", {}},
        {"data: {\"a\":\ndata: 1}\n\n", {"{\"a\":1}"}},
        {"data:  \"x\"\n\n", {"\"x\""}},
        {"event: message\nid: 7\nretry: 10\n: comment\ndata\ndata: [1,2]\n\n", {"[1,2]"}},
        {"data: 1\n\ndata: 2\n\ndata: 3\n", {"1", "2"}},
        {"data: not json\n\ndata: true\n\n", {"true"}},
        {"\n\n", {}},
        {"", {}},
        {"data:\n\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compact(parse_event_stream(c.text)), c.replies);
    }
}

// A JSON array body is split into one reply for each element, while an array inside an event stays
// a single reply. A body that cannot be read still counts as success, with no replies. An empty
// session header gives an empty string, which differs from no header; a value with bytes outside
// ASCII is dropped, and the first of two headers wins.
TEST(ReadAnswer, SuccessBodies) {
    struct Case {
        HttpResponse answer;
        std::vector<std::string> replies;
        std::optional<std::string> session_id;
    } cases[] = {
        {response(202, ""), {}, std::nullopt},
        {response(200, "[{\"b\":1,\"a\":2},3]"), {"{\"a\":2,\"b\":1}", "3"}, std::nullopt},
        {response(200, "{\"x\":1} trailing"), {}, std::nullopt},
        {response(200, "data: [1,2]\n\n", {{"content-type", "text/event-stream; charset=utf-8"}}),
         {"[1,2]"},
         {}},
        // Capital letters do not select event-stream mode; the body is then not JSON.
        {response(200, "data: 1\n\n", {{"content-type", "Text/Event-Stream"}}), {}, std::nullopt},
        {response(200, "\"\xFF\"", {{"mcp-session-id", "abc"}}), {"\"\xEF\xBF\xBD\""}, "abc"},
        {response(200, "1", {{"mcp-session-id", ""}}), {"1"}, ""},
        {response(200, "1", {{"mcp-session-id", "a\xC3\xA9"}}), {"1"}, std::nullopt},
        {response(200, "1", {{"mcp-session-id", "first"}, {"mcp-session-id", "second"}}), {"1"}, "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.body);
        auto r = read_answer(c.answer);
        // The lines below dereference the result, so a failure has to end the test here.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(compact(r->replies), c.replies);
        EXPECT_EQ(r->session_id, c.session_id);
    }
}

// A 503 is Lost only when its body contains "shutting down" in lower case; "Shutting Down" is
// Failed. The Lost message holds just the status, while the Failed one repeats the body unchanged,
// white space included.
TEST(ReadAnswer, StatusesSortIntoLostAndFailed) {
    using Kind = PostError;
    struct Case {
        long status;
        std::string body;
        Kind kind;
        std::string message;
    } cases[] = {
        {401, "", Kind::Lost, "HTTP 401 Unauthorized"},
        {403, "no", Kind::Lost, "HTTP 403 Forbidden"},
        {404, "Session not found", Kind::Lost, "HTTP 404 Not Found"},
        {503, "server shutting down now", Kind::Lost, "HTTP 503 Service Unavailable"},
        {503, "Shutting Down", Kind::Failed,
         "Vantle's MCP server answered HTTP 503 Service Unavailable: Shutting Down"},
        {402, " pay \n", Kind::Failed, "Vantle's MCP server answered HTTP 402 Payment Required:  pay \n"},
        {302, "", Kind::Failed, "Vantle's MCP server answered HTTP 302 Found: "},
        {599, "x", Kind::Failed, "Vantle's MCP server answered HTTP 599 <unknown status code>: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The session header is present on each failing answer to show that it does not turn one
        // into a success.
        auto r = read_answer(response(c.status, c.body, {{"mcp-session-id", "s-9"}}));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().message, c.message);
    }
}

// Tab is the one control byte accepted here. The NUL case passes its length of 3, because a string
// built from the bare literal would end after "a" and test nothing.
TEST(HeaderValues, ControlBytesAreRefused) {
    EXPECT_TRUE(is_safe_header_value("Bearer abc\tdef ~"));
    EXPECT_TRUE(is_safe_header_value(""));
    for (const std::string& bad :
         std::vector<std::string>{"a\r\nX-Evil: 1", std::string("a\0b", 3), "a\x7f", "a\x1b[0m", "a\n"})
        EXPECT_FALSE(is_safe_header_value(bad)) << bad;
}
