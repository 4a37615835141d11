// Records read from a call's arguments through the real command harness, the lines written as
// text so that a member can be given twice: a record refuses a field given twice, while the
// arguments' own keys keep the last value; an array of byte values (a request body) reaches the
// server byte for byte, and other readers answer such arrays as they always have.
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

using Json = nlohmann::json;

namespace {

// Builds the full refusal sentence. The key is the argument at the top of `args`, not the member
// at fault, so a name repeated inside a header is still reported under `request`:
// invalid("request", "proxy_http_request", "duplicate field `name`") puts the inner name in the
// reason alone.
std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

} // namespace

// Also covers records given as arrays: their elements are read as the members in order, so
// `"author":[1,2]` fails on its first element, which should be a string. A header element that is
// a bare number is refused as no record at all. Number arrays such as `[1,2]` must still be
// described by their first integer.
TEST(RecordMembers, AFieldGivenTwiceFailsTheRecord) {
    test_support::TempDir home("members");
    // The tail of a render request without its opening or closing braces. A case puts its own
    // members and a comma before it, and `}}}` after it to close the request, the arguments and
    // the line.
    const std::string render_rest =
        R"("url":"https://example.com/","width":10,"height":10,"settleScript":"1","snapshotScript":"1")";
    // One input line and the whole answer line expected for it. Answers are matched by position,
    // so a new case may not send channel lines or leave its command unanswered.
    struct Case {
        std::string line;
        Json answer;
    } cases[] = {
        {R"({"cmd":"git_commit","args":{"dir":"/nowhere","message":"m","author":{"name":"a","name":"b","email":"e@x"}}})",
         {{"error", invalid("author", "git_commit", "duplicate field `name`")}}},
        {R"({"cmd":"git_commit","args":{"dir":"/nowhere","message":"m","author":{"email":"e@x","name":"a","email":"f@x"}}})",
         {{"error", invalid("author", "git_commit", "duplicate field `email`")}}},
        {R"({"cmd":"git_commit","args":{"dir":"/nowhere","message":"m","author":[1,2]}})",
         {{"error", invalid("author", "git_commit", "invalid type: integer `1`, expected a string")}}},
        {R"({"cmd":"proxy_http_request","args":{"request":{"id":"a","url":"http://127.0.0.1:9/","url":"http://127.0.0.1:9/"},"onBody":"__CHANNEL__:1"}})",
         {{"error", invalid("request", "proxy_http_request", "duplicate field `url`")}}},
        {R"({"cmd":"proxy_http_request","args":{"request":{"id":"a","url":"http://127.0.0.1:9/","body":[1],"body":[2]},"onBody":"__CHANNEL__:1"}})",
         {{"error", invalid("request", "proxy_http_request", "duplicate field `body`")}}},
        {R"({"cmd":"proxy_http_request","args":{"request":{"id":"a","url":"http://127.0.0.1:9/","headers":[{"name":"x","value":"1","name":"y"}]},"onBody":"__CHANNEL__:1"}})",
         {{"error", invalid("request", "proxy_http_request", "duplicate field `name`")}}},
        {R"({"cmd":"proxy_http_request","args":{"request":{"id":"a","url":"http://127.0.0.1:9/","page_resource":{"page_url":null,"page_url":"https://example.com/"}},"onBody":"__CHANNEL__:1"}})",
         {{"error", invalid("request", "proxy_http_request", "duplicate field `page_url`")}}},
        {R"({"cmd":"proxy_http_request","args":{"request":{"id":"a","url":"http://127.0.0.1:9/","headers":[1,2]},"onBody":"__CHANNEL__:1"}})",
         {{"error", invalid("request", "proxy_http_request",
                            "invalid type: integer `1`, expected struct ProxyHttpHeader")}}},
        {R"({"cmd":"proxy_http_request","args":{"request":{"id":[1],"url":"http://127.0.0.1:9/"},"onBody":"__CHANNEL__:1"}})",
         {{"error", invalid("request", "proxy_http_request", "invalid type: sequence, expected a string")}}},
        {R"({"cmd":"render_web_page","args":{"request":{"id":"r","id":"s",)" + render_rest + "}}}",
         {{"error", invalid("request", "render_web_page", "duplicate field `id`")}}},
        {R"({"cmd":"render_web_page","args":{"request":{"id":"r","typedLocal":true,"typedLocal":false,)" +
             render_rest + "}}}",
         {{"error", invalid("request", "render_web_page", "duplicate field `typedLocal`")}}},
        {R"({"cmd":"render_web_page","args":{"request":[1,2,3,4,5,6]}})",
         {{"error", invalid("request", "render_web_page", "invalid type: integer `1`, expected a string")}}},
        {R"({"cmd":"mcp_stdio_approve","args":{"id":"x","server":{"command":"a","args":[],"command":"b"}}})",
         {{"error", invalid("server", "mcp_stdio_approve", "duplicate field `command`")}}},
        {R"({"cmd":"host_start","args":{"program":{"kind":"agent","agent":"codex","agent":"cursor"},"events":"__CHANNEL__:1"}})",
         {{"error", invalid("program", "host_start", "duplicate field `agent`")}}},
        {R"({"cmd":"host_start","args":{"program":{"kind":"install","package":{"kind":"adapter","agent":"codex","agent":"cursor"}},"events":"__CHANNEL__:1"}})",
         {{"error", invalid("program", "host_start", "duplicate field `agent`")}}},
        {R"({"cmd":"host_start","args":{"program":{"kind":"agent","kind":"install","agent":"codex"},"events":"__CHANNEL__:1"}})",
         {{"error", invalid("program", "host_start", "duplicate field `kind`")}}},
        // The arguments' own keys are no record's fields: the last one counts, as before.
        {R"({"cmd":"cancel_http_request","args":{"id":5,"id":"a"}})", {{"ok", nullptr}}},
    };
    // All cases go to a single harness run, one per line, so the newline after each is what
    // separates the commands.
    std::string input;
    for (const auto& c : cases)
        input += c.line + "\n";
    auto run = test_support::run_harness(input, {.home = home.path});
    // Stops here on a wrong count, because the loop below indexes the answers by case number and
    // would run past the end or compare shifted lines.
    ASSERT_EQ(run.lines.size(), std::size(cases)) << run.result.out << run.result.err;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(run.lines[i], cases[i].answer) << cases[i].line;
}

// Sends the body as a JSON array of numbers and compares what a local server receives with the
// same values held as raw bytes.
TEST(RecordMembers, ARequestBodyOfByteValuesReachesTheServerWhole) {
    test_support::TempDir home("members-body");
    // Written on a server thread and read here only after that thread is joined, so it needs no
    // lock.
    std::string received;
    httplib::Server server;
    server.Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        received = request.body;
        response.set_content("ok", "text/plain");
    });
    // Binding happens on this thread, before the server thread starts, because the port number is
    // needed for the request's URL.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    std::string body;
    Json values = Json::array();
    // 7 shares no factor with 256, so each run of 256 steps gives every byte value once: i = 36
    // gives 252, i = 37 gives 3. The 3000 steps therefore include zero bytes and values above 127,
    // which a text conversion would damage.
    for (int i = 0; i < 3000; ++i) {
        body.push_back(static_cast<char>(i * 7 % 256));
        values.push_back(i * 7 % 256);
    }
    Json request{{"id", "a"},
                 {"url", "http://127.0.0.1:" + std::to_string(port) + "/echo"},
                 {"method", "POST"},
                 {"body", values}};
    // The proxy variables are passed without a value, so that a proxy set in the surrounding
    // environment does not come between the harness and the loopback server.
    auto run = test_support::run_harness(
        Json{{"cmd", "proxy_http_request"}, {"args", {{"request", request}, {"onBody", "__CHANNEL__:1"}}}}
                .dump() +
            "\n",
        {.home = home.path, .env = {{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}}});
    // Stopping makes the listening call return, so the join can finish. Both come before the first
    // ASSERT, which leaves the function on failure and would otherwise destroy a thread that is
    // still joinable, ending the process.
    server.stop();
    serving.join();
    // The answer, among the channel's lines.
    auto answer = std::find_if(run.lines.begin(), run.lines.end(),
                               [](const Json& line) { return !line.contains("channel"); });
    ASSERT_NE(answer, run.lines.end()) << run.result.out << run.result.err;
    EXPECT_EQ((*answer)["ok"]["status"], 200) << *answer;
    EXPECT_EQ(received.size(), body.size());
    // Compared inside EXPECT_TRUE so that a failure does not print 3000 raw bytes; the size check
    // above gives the readable hint.
    EXPECT_TRUE(received == body);
}
