// `vantle-desktop mcp` as an MCP client meets it: the real program on pipes, relaying to a
// scripted loopback server in Node whose answers each test controls byte by byte.
#include "child.hpp"
#include "mcp_stdio/json_text.hpp"
#include "support/isolated_home.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using vantle::mcp_stdio::Json;
using vantle::mcp_stdio::parse_json;
using vantle::mcp_stdio::to_compact;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Expected when there is no discovery file, when a file is passed over because of its permissions,
// and when the port it names refuses connections.
const std::string NOT_OPEN = "Vantle is not open, or its MCP server is off. Open Vantle, then try again.";
// The id is null because a message that cannot be parsed has no id to answer to; -32700 is
// JSON-RPC's code for a parse error.
const std::string NOT_JSON =
    R"({"error":{"code":-32700,"message":"The message is not JSON."},"id":null,"jsonrpc":"2.0"})";

// The id is JSON, so that numbers and strings come back in the type they were sent with.
// to_compact writes keys in sorted order, and there is no line break at the end because read_line
// gives lines without one.
std::string error_line(const Json& id, const std::string& text) {
    return to_compact(Json{{"error", {{"code", -32000}, {"message", text}}}, {"id", id}, {"jsonrpc", "2.0"}});
}

// The version and the client name "t" are looked for again when the bridge repeats this initialize
// on its own.
std::string init_line(int id = 1, const std::string& version = "2025-06-18") {
    return to_compact(Json{{"jsonrpc", "2.0"},
                           {"id", id},
                           {"method", "initialize"},
                           {"params", {{"protocolVersion", version}, {"clientInfo", {{"name", "t"}}}}}}) +
           "\n";
}

std::string request_line(const Json& id, const Json& params = Json::object(),
                         const std::string& method = "test/echo") {
    return to_compact(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}) + "\n";
}

// What the scripted server answers a plain request with.
std::string echo_line(const Json& id, const Json& params, const std::string& session,
                      const std::string& protocol = "2025-06-18") {
    // The answer names the session and the protocol version as well as the parameters. One
    // compared line thus shows what was relayed and under which session, and a reopened session is
    // visible as "s-2" instead of "s-1".
    return to_compact(Json{{"id", id},
                           {"jsonrpc", "2.0"},
                           {"result", {{"echo", params}, {"protocol", protocol}, {"session", session}}}});
}

// Every test gets its own temporary root with a runtime folder, a home and one request log.
// Servers belong to the fixture and are addressed by the order of their start, while a bridge
// belongs to the test that starts it. A test usually starts a server, then a bridge, writes lines,
// closes the input, waits for exit status 0 and only then reads the log, when the closing DELETE
// is in it.
class Bridge : public testing::Test {
  protected:
    void SetUp() override {
        // The bridge gets "run" as its XDG_RUNTIME_DIR, and the servers put their discovery files
        // into this subfolder, so it has to exist before either starts.
        fs::create_directories(m_root / "run" / "korvelan");
        fs::create_directories(m_root / "home");
    }
    // Lets go of the servers while the temporary folder with their log still exists.
    void TearDown() override { m_servers.clear(); }

    fs::path folder() const { return m_root / "run" / "korvelan"; }
    fs::path log_path() const { return m_root / "server.log"; }

    // Starts a scripted server that writes its discovery file (unless `fields` is null) and
    // answers with its port.
    uint16_t start_server(Json fields = {{"authRequired", false}}, Json extra = Json::object(),
                          const std::string& file = "mcp-{port}.json") {
        // The caller's extra settings are the base, and the log and discovery entries are written
        // over them.
        Json config = extra;
        config["log"] = log_path().string();
        if (!fields.is_null())
            config["discovery"]["path"] = (folder() / file).string();
        if (!fields.is_null())
            config["discovery"]["fields"] = fields;
        auto server = std::make_unique<test_support::Child>(std::vector<std::string>{
            "node", std::string(VANTLE_SOURCE_DIR) + "/tests/mcp_stdio/scripted_server.mjs",
            to_compact(config)});
        // The first line a server prints is its port. Waiting for it also holds the test back
        // until the server is up.
        auto line = server->read_line(20s);
        EXPECT_TRUE(line) << server->error_text();
        m_servers.push_back(std::move(server));
        // Without a line the port is 0; the failure has been recorded above, and std::stoi is not
        // given empty text.
        uint16_t port = line ? static_cast<uint16_t>(std::stoi(*line)) : 0;
        // The file goes through a rename; wait until it is there.
        if (!fields.is_null() && !extra.contains("discovery")) {
            // Works out the name of the file to wait for by putting the port in place of the six
            // characters "{port}": port 4711 gives "mcp-4711.json".
            std::string name = file;
            if (auto at = name.find("{port}"); at != std::string::npos)
                name.replace(at, 6, std::to_string(port));
            // Two seconds at most. Running out is not reported here and would show up as a bridge
            // that finds no server.
            for (int i = 0; i < 200 && !fs::exists(folder() / name); ++i)
                usleep(10000);
        }
        return port;
    }

    std::unique_ptr<test_support::Child> start_bridge(std::vector<std::string> args = {}) {
        std::vector<std::string> argv = {std::string(VANTLE_BIN_DIR) + "/vantle-desktop", "mcp"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The proxy variables name a loopback port on which the tests start nothing. A bridge that
        // obeyed them would not reach the scripted server, so each relayed message also shows that
        // they are ignored.
        return std::make_unique<test_support::Child>(
            argv, test_support::IsolatedHome::env_for(m_root / "home",
                                                      {{"XDG_RUNTIME_DIR", (m_root / "run").string()},
                                                       {"http_proxy", "http://127.0.0.1:9"},
                                                       {"HTTP_PROXY", "http://127.0.0.1:9"},
                                                       {"all_proxy", "http://127.0.0.1:9"}}));
    }

    // The requests the servers saw, in order.
    std::vector<Json> logged() const {
        // A log that was never written gives an empty list, which is how a test sees that no
        // request arrived. Lines that do not parse are left out.
        std::vector<Json> entries;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);)
            if (auto value = parse_json(line))
                entries.push_back(*value);
        return entries;
    }
    // Requests whose body is not JSON are left out, such as one with an empty body, so an index
    // here need not match the same index in logged().
    std::vector<Json> logged_bodies() const {
        std::vector<Json> bodies;
        for (const auto& entry : logged())
            if (auto body = parse_json(entry["body"].get<std::string>()))
                bodies.push_back(*body);
        return bodies;
    }
    // The headers are logged as one flat array in which names and values alternate, hence the step
    // of two. Names are compared with their case, so the tests also fix the spelling that the
    // bridge sends.
    static std::optional<std::string> header(const Json& entry, const std::string& name) {
        const auto& raw = entry["headers"];
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            if (raw[i].get<std::string>() == name)
                return raw[i + 1].get<std::string>();
        return std::nullopt;
    }

    // The index follows the order of the start_server calls; at() throws if no such server was
    // started.
    void stop_server(size_t index) { m_servers.at(index)->kill_now(); }

    test_support::TempDir m_temp{"vantle-bridge"};
    // Initialised from m_temp, so it has to be declared after it.
    fs::path m_root = m_temp.path;
    std::vector<std::unique_ptr<test_support::Child>> m_servers;
};

} // namespace

// No server runs here, so each answer comes from the bridge itself. Bad JSON and requests are
// answered on standard output, while notifications have no id to answer and are reported on
// standard error.
TEST_F(Bridge, LinesBeforeAnyInitialize) {
    auto bridge = start_bridge();
    // The empty line and the one with only blanks are passed over without an answer. The other
    // three are refused: plain text, a valid object with text behind it, and an object behind a
    // byte order mark.
    bridge->write("\n  \t\nnot json\n{\"a\":1} trailing\n\xEF\xBB\xBF{}\n");
    // Nesting this deep would exhaust the stack when written out again: refused as not JSON.
    bridge->write(std::string(100000, '[') + std::string(100000, ']') + "\n");
    bridge->write(request_line(7));
    bridge->write(R"({"jsonrpc":"2.0","method":"notifications/progress"})"
                  "\n");
    // Without an id, initialize is a notification like any other.
    bridge->write(R"({"jsonrpc":"2.0","method":"initialize","params":{}})"
                  "\n");
    // Three refusals for the broken lines of the first write and one for the deeply nested array.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bridge->read_line(), NOT_JSON);
    EXPECT_EQ(bridge->read_line(), error_line(7, "The MCP client has not initialized the connection."));
    // Sent only now: a request still on its way would otherwise find this initialize and reopen.
    bridge->write(init_line(8));
    // An initialize is not refused for lack of a session; the bridge looks for a server, and with
    // no discovery file in the folder it finds none.
    EXPECT_EQ(bridge->read_line(), error_line(8, NOT_OPEN));
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
    // Nothing more on standard output, so neither notification was answered there.
    EXPECT_EQ(bridge->pending_output(), "");
    // One line for each of the two notifications. Request 7 failed for the same reason but is not
    // reported here, because its error went to the client.
    EXPECT_EQ(bridge->error_text(),
              "Could not pass a message to Vantle: The MCP client has not initialized the connection.\n"
              "Could not pass a message to Vantle: The MCP client has not initialized the connection.\n");
}

// Follows a whole session: initialize, several messages under way at once, then the end of the
// input, which makes the bridge close the session with a DELETE.
TEST_F(Bridge, RelaysRequestsConcurrentlyAndClosesTheSession) {
    // The same token is written to the discovery file and given to the server itself.
    uint16_t port = start_server({{"authRequired", true}, {"clientToken", "ct-1"}}, {{"token", "ct-1"}});
    auto bridge = start_bridge({"--port", std::to_string(port)});
    std::string init = init_line(1);
    // Position size() - 1 is that of the final line feed, so the carriage return goes right before
    // it.
    init.insert(init.size() - 1, "\r"); // CRLF line end
    bridge->write(init);
    // A missing line becomes empty text, which does not parse, so the assertion below stops the
    // test instead of an empty optional being read.
    auto reply = parse_json(bridge->read_line().value_or(""));
    ASSERT_TRUE(reply);
    EXPECT_EQ(to_compact(*reply),
              R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
              R"("protocolVersion":"2025-06-18","serverInfo":{"name":"scripted","version":"1"}}})");

    bridge->write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                  "\n");
    // Sent first but answered after 1.5 s, which gives the requests behind it time to overtake.
    Json slow = {
        {"script", {{"delayMs", 1500}, {"status", 200}, {"chunks", {R"({"id":2,"result":"slow"})"}}}}};
    bridge->write(request_line(2, slow));
    bridge->write(request_line(3, {{"z", 1}, {"a", 2}}));
    // An id of null is still an id: the message counts as a request and has to be answered.
    bridge->write(request_line(nullptr, {{"n", 1}}));
    bridge->write(R"([{"jsonrpc":"2.0","id":4,"method":"b"},{"jsonrpc":"2.0","method":"n"}])"
                  "\n");
    // The order of the three quick answers is not fixed, so they are compared as a set.
    std::set<std::string> fast;
    for (int i = 0; i < 3; ++i)
        fast.insert(bridge->read_line().value_or("missing"));
    // The batch holds one request and one notification and yields a single line, for id 4. That
    // request had no parameters, which the server echoes as null.
    EXPECT_EQ(fast,
              (std::set<std::string>{echo_line(3, {{"a", 2}, {"z", 1}}, "s-1"),
                                     echo_line(nullptr, {{"n", 1}}, "s-1"), echo_line(4, nullptr, "s-1")}));
    // The slow answer comes last although it was asked for first. A bridge that handled one
    // message at a time would have written it before the others.
    EXPECT_EQ(bridge->read_line(), R"({"id":2,"result":"slow"})");
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
    EXPECT_EQ(bridge->error_text(), "");

    auto entries = logged();
    // The initialize, the initialized notification, the four messages written after it, with the
    // batch as a single request, and the closing DELETE.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(header(entries[0], "Authorization"), "Bearer ct-1");
    // The session id and the agreed version come with the answer to initialize, so that request
    // can carry neither; the ones after it do.
    EXPECT_EQ(header(entries[0], "mcp-session-id"), std::nullopt);
    EXPECT_EQ(header(entries[0], "mcp-protocol-version"), std::nullopt);
    EXPECT_EQ(header(entries[0], "Content-Type"), "application/json");
    EXPECT_EQ(header(entries[0], "Accept"), "application/json, text/event-stream");
    EXPECT_EQ(entries[1]["body"], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(header(entries[1], "mcp-session-id"), "s-1");
    EXPECT_EQ(header(entries[1], "mcp-protocol-version"), "2025-06-18");
    const Json& last = entries.back();
    EXPECT_EQ(last["method"], "DELETE");
    EXPECT_EQ(header(last, "mcp-session-id"), "s-1");
    EXPECT_EQ(header(last, "Authorization"), "Bearer ct-1");
    EXPECT_EQ(header(last, "mcp-protocol-version"), std::nullopt);
}

TEST_F(Bridge, AnswersOfEveryShape) {
    uint16_t port = start_server();
    // Started without a port, so the bridge has to find the server through its discovery file.
    auto bridge = start_bridge();
    bridge->write(init_line());
    ASSERT_TRUE(bridge->read_line());
    // Each row scripts one HTTP answer and lists the lines the client must get. A JSON array is
    // split into one line for each element, a 202 without a body gives no line, and other statuses
    // become an error that carries the status and the body.
    struct Case {
        const char* name;
        Json script;
        // In the stream row the two data lines of the first event are joined into one JSON text,
        // {"id":2,"b":1,"a":[1,2]}, and written with sorted keys. The event with "cut" is not
        // expected, because the stream ends before the blank line that would complete it.
        std::vector<std::string> lines;
    } cases[] = {
        {"event stream split across reads, CRLF, several data lines",
         {{"status", 200},
          {"headers", {{"content-type", "text/event-stream; charset=utf-8"}}},
          {"chunks",
           {"event: message\r\nid: 1\r\ndata: {\"id\":", "2,\"b\":1,\r\ndata:\"a\":[1,", "2]}\r", "\n\r\n",
            "data: [3]\n\ndata: {\"cut\":", "1}"}},
          {"gapMs", 40}},
         {R"({"a":[1,2],"b":1,"id":2})", "[3]"}},
        {"202 with an empty body", {{"status", 202}}, {}},
        {"JSON array",
         {{"status", 200}, {"chunks", {R"([{"y":1,"x":2},{"id":5}])"}}},
         {R"({"x":2,"y":1})", R"({"id":5})"}},
        {"402 with a body",
         {{"status", 402}, {"chunks", {"pay up"}}},
         {error_line(2, "Vantle's MCP server answered HTTP 402 Payment Required: pay up")}},
        {"503 without shutting down",
         {{"status", 503}, {"chunks", {"busy"}}},
         {error_line(2, "Vantle's MCP server answered HTTP 503 Service Unavailable: busy")}},
        {"redirect not followed",
         {{"status", 307},
          {"headers", {{"location", "http://127.0.0.1:" + std::to_string(port) + "/elsewhere"}}}},
         {error_line(2, "Vantle's MCP server answered HTTP 307 Temporary Redirect: ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge->write(request_line(2, {{"script", c.script}}));
        for (const auto& line : c.lines)
            EXPECT_EQ(bridge->read_line(), line);
        // A plain request after each case: anything else written for the case would come first.
        bridge->write(request_line("sentinel"));
        // The session is still "s-1" after each row, so none of these answers made the bridge open
        // a new one.
        EXPECT_EQ(bridge->read_line(), echo_line("sentinel", Json::object(), "s-1"));
    }
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
    EXPECT_EQ(bridge->pending_output(), "");
    // The redirect pointed to another path on the same server, so a bridge that followed it would
    // have left that path in the log.
    for (const auto& entry : logged())
        EXPECT_EQ(entry["url"], "/mcp");
}

// An answer that means the session is lost makes the bridge initialize again and repeat the
// request once. If the repeat fails too, the client gets the error.
TEST_F(Bridge, LostSessionsReopenOnceAndFailTheSecondTime) {
    uint16_t port = start_server();
    auto bridge = start_bridge();
    bridge->write(init_line());
    ASSERT_TRUE(bridge->read_line());
    int n = 10;
    // A 503 is a lost session only with this body; the one with "busy" in AnswersOfEveryShape is
    // handed on as an error.
    for (auto [status, body] :
         {std::pair{401, ""}, {403, ""}, {404, "gone"}, {503, "server shutting down"}}) {
        SCOPED_TRACE(status);
        // The "once" key limits the scripted failure to the first try, so the repeated request
        // gets the plain echo. Using the status as the key keeps the four rows apart.
        Json once = {{"script", {{"status", status}, {"chunks", {body}}, {"once", std::to_string(status)}}}};
        bridge->write(request_line(++n, once));
        // The first row sends id 11 and expects session 11 - 9 = 2, because "s-1" belongs to the
        // client's own initialize; the last row sends id 14 and expects "s-5".
        EXPECT_EQ(bridge->read_line(), echo_line(n, once, "s-" + std::to_string(n - 9)));
    }
    // Without "once" the repeat gets the 404 as well.
    Json always = {{"script", {{"status", 404}}}};
    bridge->write(request_line(++n, always));
    EXPECT_EQ(bridge->read_line(), error_line(n, "HTTP 404 Not Found"));
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
    std::string reconnected = "Reconnected to Vantle on port " + std::to_string(port) + ".\n";
    std::string expected;
    // Four reopenings in the loop and one for the last request, which is reopened before it fails
    // for good.
    for (int i = 0; i < 5; ++i)
        expected += reconnected;
    EXPECT_EQ(bridge->error_text(), expected);
    // The bridge reopens a session with an initialize under an id of its own but with the
    // parameters the client first sent. That id tells these requests from the client's initialize.
    int replays = 0;
    for (const auto& body : logged_bodies())
        if (body.is_object() && body.value("id", Json()) == "kiurgp-nixgqo") {
            ++replays;
            EXPECT_EQ(body["params"]["protocolVersion"], "2025-06-18");
            EXPECT_EQ(body["params"]["clientInfo"]["name"], "t");
        }
    EXPECT_EQ(replays, 5);
}

TEST_F(Bridge, TwoRequestsInFlightDuringARestartCauseOneReopening) {
    start_server();
    auto bridge = start_bridge();
    bridge->write(init_line());
    ASSERT_TRUE(bridge->read_line());
    // The server drops its sessions with this request after 200 ms, while r2 is still waiting for
    // its 500 ms. Both then find their session gone, but only one new session may be opened.
    Json r1 = {{"script", {{"delayMs", 200}, {"dropSessions", true}, {"once", "r1"}}}};
    Json r2 = {{"script", {{"delayMs", 500}, {"once", "r2"}}}};
    bridge->write(request_line("r1", r1));
    bridge->write(request_line("r2", r2));
    // Either request may be answered first after the reopening, hence the set.
    std::set<std::string> lines = {bridge->read_line().value_or(""), bridge->read_line().value_or("")};
    EXPECT_EQ(lines, (std::set<std::string>{echo_line("r1", r1, "s-2"), echo_line("r2", r2, "s-2")}));
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
    // Counts requests by the id as JSON text followed by the method, so a string id keeps its
    // quotes: "r1" is counted under "\"r1\"test/echo". A body without an id is counted as
    // "notification".
    std::map<std::string, int> posts;
    for (const auto& body : logged_bodies())
        if (body.is_object())
            ++posts[body.value("id", Json("notification")).dump() + body.value("method", "")];
    EXPECT_EQ(posts["\"kiurgp-nixgqo\"initialize"], 1);
    // The test's client does not send this notification, so the one counted here comes from the
    // bridge after its own initialize.
    EXPECT_EQ(posts["\"notification\"notifications/initialized"], 1);
    // Once under the lost session and once more under the new one.
    EXPECT_EQ(posts["\"r1\"test/echo"], 2);
    EXPECT_EQ(posts["\"r2\"test/echo"], 2);
}

TEST_F(Bridge, AbsentAtInitializeThenStartedWithinTheWindow) {
    auto bridge = start_bridge();
    bridge->write(init_line(1, "2025-03-26"));
    // The failed initialize is not forgotten: its parameters open the session once a server
    // appears.
    EXPECT_EQ(bridge->read_line(), error_line(1, NOT_OPEN));
    bridge->write(request_line(2));
    usleep(700000); // the bridge is now retrying
    uint16_t port = start_server();
    // The version is the one from the initialize that was answered with an error.
    EXPECT_EQ(bridge->read_line(), echo_line(2, Json::object(), "s-1", "2025-03-26"));
    EXPECT_TRUE(bridge->wait_for_error("Reconnected to Vantle on port " + std::to_string(port) + ".\n"));
    auto bodies = logged_bodies();
    // Stops the test before the first three entries are read. Their order matters: the session is
    // opened and announced before the held request goes out.
    ASSERT_GE(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["id"], "kiurgp-nixgqo");
    EXPECT_EQ(bodies[1], Json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(bodies[2]["id"], 2);
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
}

TEST_F(Bridge, GoneForLongerThanTheWindowAnswersTheRequest) {
    start_server();
    auto bridge = start_bridge();
    bridge->write(init_line());
    ASSERT_TRUE(bridge->read_line());
    stop_server(0); // the port now refuses connections
    bridge->write(request_line(2));
    // The bridge keeps trying for a while before it gives up, so this read is allowed 30 s.
    EXPECT_EQ(bridge->read_line(30s), error_line(2, NOT_OPEN));
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
}

TEST_F(Bridge, HeaderValuesWithControlBytesAreNeverSent) {
    // A token from the discovery file.
    start_server({{"authRequired", true}, {"clientToken", "tok\r\nX-Injected: 1"}});
    auto bridge = start_bridge();
    bridge->write(init_line());
    auto line = parse_json(bridge->read_line().value_or(""));
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["error"]["code"], -32000);
    EXPECT_NE((*line)["error"]["message"].get<std::string>().find("control character"), std::string::npos);
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
    // The message is refused before anything is sent, so not even the initialize reached the
    // server.
    EXPECT_TRUE(logged().empty());
}

TEST_F(Bridge, ProtocolVersionWithControlBytesIsNeverSent) {
    start_server();
    auto bridge = start_bridge();
    bridge->write(init_line(1, "2025-06-18\r\nX-Injected: 1"));
    // This one does get through: the version travels in the JSON body, where the line break is
    // escaped.
    ASSERT_TRUE(bridge->read_line());
    bridge->write(request_line(2));
    // A request after the initialize has to carry the version as a raw header value, and there it
    // is refused.
    auto line = parse_json(bridge->read_line().value_or(""));
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["id"], 2);
    EXPECT_EQ((*line)["error"]["code"], -32000);
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
    for (const auto& entry : logged())
        EXPECT_FALSE(header(entry, "X-Injected")) << entry.dump();
    EXPECT_EQ(logged().size(), 2u); // the initialize and the closing DELETE
}

TEST_F(Bridge, InvalidUtf8EndsTheInputAfterEarlierLines) {
    start_server();
    auto bridge = start_bridge();
    bridge->write(init_line());
    ASSERT_TRUE(bridge->read_line());
    // The first line is an answer from the client: it has an id but no method, so it is passed on
    // and nothing is expected back. In the second line C3 opens a two-byte character and 28 cannot
    // continue it.
    bridge->write(R"({"jsonrpc":"2.0","id":"from-client","result":{}})"
                  "\n\xC3\x28\n" +
                  request_line(3));
    EXPECT_EQ(bridge->wait(), 0); // input still open: the bad bytes ended it
    auto entries = logged();
    // The initialize, the client's answer and the DELETE. Request 3 stood behind the bad bytes and
    // was not relayed.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1]["body"], R"({"id":"from-client","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(entries[2]["method"], "DELETE");
}

TEST_F(Bridge, ClosedOutputIsReportedAndTheBridgeStillEndsNormally) {
    start_server();
    auto bridge = start_bridge();
    bridge->write(init_line());
    ASSERT_TRUE(bridge->read_line());
    bridge->close_output();
    bridge->write(request_line(2));
    // Waiting for the first report makes sure that the answer to request 2 has failed before the
    // next line is sent.
    EXPECT_TRUE(bridge->wait_for_error("Could not write to the MCP client.\n"));
    bridge->write("not json\n");
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
    // One report for the answer to request 2 and one for the refusal of the broken line. The exit
    // status is 0 all the same.
    EXPECT_EQ(bridge->error_text(),
              "Could not write to the MCP client.\nCould not write to the MCP client.\n");
}

TEST_F(Bridge, NotificationsThatCannotBeRelayedGoToStandardError) {
    start_server();
    auto bridge = start_bridge();
    bridge->write(init_line());
    ASSERT_TRUE(bridge->read_line());
    // The server answers this notification with status 500. There is no id to send an error to, so
    // the failure is reported on standard error.
    bridge->write(R"({"jsonrpc":"2.0","method":"n","params":{"script":{"status":500,"chunks":["no"]}}})"
                  "\n");
    bridge->write(R"([{"jsonrpc":"2.0","id":1,"method":"x","params":{}}])"
                  "\n");
    // The first line on standard output belongs to the batch, so nothing was written there for the
    // failed notification.
    EXPECT_EQ(bridge->read_line(), echo_line(1, Json::object(), "s-1"));
    bridge->close_input();
    EXPECT_EQ(bridge->wait(), 0);
    EXPECT_EQ(bridge->error_text(), "Could not pass a message to Vantle: Vantle's MCP server answered HTTP "
                                    "500 Internal Server Error: no\n");
}

TEST_F(Bridge, SessionWithoutIdOrVersionAndASecondInitialize) {
    // Holding the DELETE for longer than the wait below allows shows that the bridge does not
    // depend on its answer.
    start_server({{"authRequired", false}}, {{"deleteDelayMs", 10000}});
    auto bridge = start_bridge();
    // An initialize answer without a session id or a protocol version.
    Json bare = {{"protocolVersion", "2025-06-18"},
                 {"script", {{"status", 200}, {"chunks", {R"({"id":1,"jsonrpc":"2.0","result":{}})"}}}}};
    bridge->write(request_line(1, bare, "initialize"));
    EXPECT_EQ(bridge->read_line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    bridge->write(request_line(2));
    // Null for both values: the bridge sent neither header, because the server had named neither a
    // session nor a version. The version the client asked for does not take their place.
    EXPECT_EQ(bridge->read_line(),
              to_compact(
                  Json{{"id", 2},
                       {"jsonrpc", "2.0"},
                       {"result", {{"echo", Json::object()}, {"protocol", nullptr}, {"session", nullptr}}}}));
    // A second initialize replaces the session without ending the first.
    bridge->write(init_line(3));
    // A missing or broken answer becomes a null value whose "id" is null, so the comparison fails
    // without an exception.
    EXPECT_EQ(parse_json(bridge->read_line().value_or("")).value_or(Json())["id"], 3);
    bridge->close_input();
    // The server holds the closing DELETE for 10 s; the bridge gives up after 2 s.
    EXPECT_EQ(bridge->wait(8s), 0);
    auto entries = logged();
    // Two initializes, request 2 between them, and a single DELETE at the end.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(header(entries[1], "mcp-session-id"), std::nullopt);
    EXPECT_EQ(header(entries[1], "mcp-protocol-version"), std::nullopt);
    EXPECT_EQ(entries[3]["method"], "DELETE");
    // The first session had no id, so "s-1" is the one opened by the second initialize, and it is
    // the only one closed.
    EXPECT_EQ(header(entries[3], "mcp-session-id"), "s-1");
}

// A discovery file that others may change is passed over as if it were theirs: the bridge says
// Vantle is not open and sends nothing to the port it names.
TEST_F(Bridge, DiscoveryFilesOthersMayWriteArePassedOver) {
    uint16_t port = start_server();
    const fs::path file = folder() / ("mcp-" + std::to_string(port) + ".json");
    ASSERT_TRUE(fs::exists(file));
    // Write permission for the group or for others alone is enough to refuse the file. The folder
    // counts too: whoever may write to it could replace the file, unless the sticky bit keeps them
    // from renaming or deleting what belongs to someone else.
    struct Case {
        fs::perms file_mode;
        fs::perms folder_mode;
        bool used;
    } cases[] = {
        {fs::perms(0666), fs::perms(0700), false}, {fs::perms(0620), fs::perms(0700), false},
        {fs::perms(0602), fs::perms(0700), false}, {fs::perms(0600), fs::perms(0777), false},
        {fs::perms(0600), fs::perms(01777), true}, // others may add files but not swap ours
        {fs::perms(0644), fs::perms(0755), true},
    };
    for (const auto& c : cases) {
        fs::permissions(file, c.file_mode);
        fs::permissions(folder(), c.folder_mode);
        // The log grows over all rows, so each row compares with the count from just before its
        // own bridge started.
        const size_t seen = logged().size();
        auto bridge = start_bridge();
        bridge->write(init_line());
        auto answer = bridge->read_line();
        ASSERT_TRUE(answer);
        SCOPED_TRACE(testing::Message() << std::oct << int(c.file_mode) << " in " << int(c.folder_mode));
        if (c.used) {
            // Only the "not open" answer is ruled out here; that the server was reached is shown
            // by the longer log.
            EXPECT_NE(*answer, error_line(1, NOT_OPEN));
            EXPECT_GT(logged().size(), seen);
        } else {
            EXPECT_EQ(*answer, error_line(1, NOT_OPEN));
            // The answer alone would not show that the port was left alone, so the log must not
            // have grown either.
            EXPECT_EQ(logged().size(), seen);
        }
        bridge->close_input();
        EXPECT_EQ(bridge->wait(), 0);
    }
    fs::permissions(folder(), fs::perms(0700));
}
