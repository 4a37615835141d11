// proxy_http_request and cancel_http_request through vantle-invoke, in a network of the test's
// own (private_network.hpp): public.test and 11.22.33.44 stand for the internet, 10.0.0.5 and
// private.test for the user's network, and one fixture server listens on every address.
#include "network/http/fixture_server.hpp"
#include "network/http/private_network.hpp"
#include "network/watchdog.hpp"
#include "support/live_harness.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using namespace std::chrono_literals;
using http_test::FixtureServer;

namespace {

struct Call {
    Json answer;                // {"ok":...} or {"error":...}
    std::vector<Json> messages; // the channel's lines before its end
    bool ended = false;
};

// One call with the channel "__CHANNEL__:<n>": the answer and every channel line up to the end.
class Driver {
  public:
    explicit Driver(const std::string& home) : m_harness(home) {}

    // Sends one command and reads lines until it has the answer and, with wait_end, the end
    // notice, in whichever order they come. Pass false for a command that takes no channel or
    // fails before taking it; otherwise the loop waits 60 seconds for an end that never comes. The
    // lines of all calls share one stream, so whatever a call leaves unread falls to the next.
    Call call(const std::string& cmd, const Json& args, uint32_t channel, bool wait_end = true) {
        Call result;
        m_harness.send(Json{{"cmd", cmd}, {"args", args}});
        // The answer starts as JSON null, so not being an object means it hasn't come yet.
        while (!result.answer.is_object() || (wait_end && !result.ended)) {
            auto line = m_harness.next(60s);
            if (!line) {
                // A timeout marks the test failed but returns what has come so far, so the answer
                // may still be null. This is why tests assert that it contains "ok" before they
                // read inside it.
                ADD_FAILURE() << "vantle-invoke went quiet";
                break;
            }
            if (line->contains("channel")) {
                EXPECT_EQ((*line)["channel"], channel) << line->dump();
                if (line->contains("end"))
                    result.ended = true;
                else {
                    EXPECT_FALSE(result.ended) << "a message after the end: " << line->dump();
                    result.messages.push_back(*line);
                }
                continue;
            }
            result.answer = *line;
        }
        return result;
    }
    test_support::LiveHarness& harness() { return m_harness; }

  private:
    test_support::LiveHarness m_harness;
};

// The keys of extra are merged over the two basic ones and replace them where they clash.
Json request(const std::string& id, const std::string& url, Json extra = Json::object()) {
    Json r{{"id", id}, {"url", url}};
    r.update(extra);
    return r;
}

// The channel stands beside the request, not inside it. Its number must be the one also given to
// call, which checks each channel line against it.
Json proxy_args(const Json& r, uint32_t channel) {
    return Json{{"request", r}, {"onBody", "__CHANNEL__:" + std::to_string(channel)}};
}

const Json guard_page = {{"page_resource", {{"page_url", "https://example.com/"}}}};

// Gives the local address of each request in order of arrival. As one server listens on every
// address, this tells which address of a name the proxy connected to.
std::vector<std::string> reached(FixtureServer& server) {
    std::vector<std::string> out;
    for (const auto& s : server.seen())
        out.push_back(s.local_addr);
    return out;
}

class ProxyInvoke : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come before the server and the driver are made, so that both of them live in the
        // test's own network.
        auto why = http_test::enter_private_network(m_folder);
        // Where such a network can't be set up, the tests are skipped and not failed. The two
        // optionals then stay empty, which is fine because the test body doesn't run.
        if (!why.empty())
            GTEST_SKIP() << why;
        m_server.emplace("0.0.0.0");
        m_driver.emplace((m_folder.path / "home").string());
    }
    std::string url(const std::string& host, const std::string& path) { return m_server->url(host, path); }

    // Members are destroyed in reverse order: the driver goes first, then the server, and last the
    // folder that holds the driver's home.
    test_support::TempDir m_folder{"proxy-invoke"};
    std::optional<FixtureServer> m_server;
    std::optional<Driver> m_driver;
};

} // namespace

TEST_F(ProxyInvoke, StreamsTheBodyThenEnds) {
    nearby_test::Watchdog watchdog("streaming", 120s);
    auto plain =
        m_driver->call("proxy_http_request", proxy_args(request("a", url("127.0.0.1", "/plain")), 1), 1);
    ASSERT_TRUE(plain.answer.contains("ok")) << plain.answer.dump();
    EXPECT_EQ(plain.answer["ok"]["status"], 200);
    EXPECT_EQ(plain.answer["ok"]["url"], url("127.0.0.1", "/plain"));
    // The body may arrive in more than one piece, so only the minimum is fixed: one piece of bytes
    // and then the done message.
    ASSERT_GE(plain.messages.size(), 2u);
    EXPECT_EQ(plain.messages.back(), (Json{{"channel", 1}, {"data", {{"done", true}}}}));
    EXPECT_TRUE(plain.ended);

    // The server sends 60 bytes, pauses 300 ms so that the two writes arrive apart, then sends 50.
    // The first 60 fit under the limit of 100 and are passed on. The next 50 would make 110, so
    // that piece is dropped whole and an error message takes its place. The answer is still "ok"
    // because the head had already gone out.
    auto limited = m_driver->call(
        "proxy_http_request",
        proxy_args(request("b", url("127.0.0.1", "/flush60_50"), {{"max_response_bytes", 100}}), 2), 2);
    ASSERT_TRUE(limited.answer.contains("ok"));
    ASSERT_EQ(limited.messages.size(), 2u);
    // Three "a" encode to "YWFh", so 60 of them make 20 groups with no padding.
    std::string sixty_a; // base64 of 60 "a"
    for (int i = 0; i < 20; ++i)
        sixty_a += "YWFh";
    EXPECT_EQ(limited.messages[0]["bytes"], sixty_a);
    EXPECT_EQ(limited.messages[1]["data"],
              (Json{{"error",
                     {{"network", false}, {"message", "HTTP response exceeds the configured size limit"}}}}));

    // This page states its length of 101 up front, so it is refused before any body is passed on.
    // The error is now the answer itself, there are no messages, and the channel still gets its
    // end.
    auto too_long = m_driver->call(
        "proxy_http_request",
        proxy_args(request("c", url("127.0.0.1", "/len101"), {{"max_response_bytes", 100}}), 3), 3);
    EXPECT_EQ(too_long.answer,
              (Json{{"error",
                     {{"message", "HTTP response exceeds the configured size limit"}, {"network", false}}}}));
    EXPECT_TRUE(too_long.messages.empty());
    EXPECT_TRUE(too_long.ended);
}

TEST_F(ProxyInvoke, TheGuard) {
    nearby_test::Watchdog watchdog("the guard", 180s);
    const Json refused = {
        {"error",
         {{"message", "A page on the internet cannot load files from a private network address"},
          {"network", false}}}};
    // A private address written in the URL is refused by the guard itself, with its own message
    // and network false.
    auto literal = m_driver->call("proxy_http_request",
                                  proxy_args(request("g1", "http://192.168.1.10/", guard_page), 1), 1);
    EXPECT_EQ(literal.answer, refused);

    // A name is refused only when it is resolved, so the page sees an ordinary sending error with
    // network true. The zero count below shows that no connection reached the server.
    auto localhost = m_driver->call("proxy_http_request",
                                    proxy_args(request("g2", url("localhost", "/plain"), guard_page), 2), 2);
    EXPECT_EQ(localhost.answer,
              (Json{{"error",
                     {{"message", "error sending request for url (" + url("localhost", "/plain") + ")"},
                      {"network", true}}}}));
    EXPECT_EQ(m_server->requests(), 0u);

    // The server has seen nothing so far, so the list must hold exactly this one request, made to
    // the public address.
    auto mixed = m_driver->call("proxy_http_request",
                                proxy_args(request("g3", url("mixed.test", "/plain"), guard_page), 3), 3);
    ASSERT_TRUE(mixed.answer.contains("ok")) << mixed.answer.dump();
    EXPECT_EQ(reached(*m_server), std::vector<std::string>{"11.22.33.44"});

    auto priv = m_driver->call("proxy_http_request",
                               proxy_args(request("g4", url("private.test", "/plain"), guard_page), 4), 4);
    ASSERT_TRUE(priv.answer.contains("error"));
    EXPECT_EQ(priv.answer["error"]["network"], true);

    // The first request is allowed and its redirect is refused. The error names the page that
    // redirected, not the address it pointed to.
    auto metadata = m_driver->call(
        "proxy_http_request",
        proxy_args(request("g5", url("public.test", "/to?location=http://169.254.169.254/"), guard_page), 5),
        5);
    EXPECT_EQ(metadata.answer,
              (Json{{"error",
                     {{"message", "error following redirect for url (" +
                                      url("public.test", "/to?location=http://169.254.169.254/") + ")"},
                      {"network", true}}}}));

    // /hop/4 leads through 3, 2 and 1 to 0, which is four redirects and the most a guarded request
    // may follow.
    auto four = m_driver->call("proxy_http_request",
                               proxy_args(request("g6", url("public.test", "/hop/4"), guard_page), 6), 6);
    ASSERT_TRUE(four.answer.contains("ok")) << four.answer.dump();
    EXPECT_EQ(four.answer["ok"]["url"], url("public.test", "/hop/0"));
    // After 5, 4, 3 and 2 the request stands at /hop/1, whose redirect would be the fifth. That
    // one is refused, so the error names /hop/1.
    auto five = m_driver->call("proxy_http_request",
                               proxy_args(request("g7", url("public.test", "/hop/5"), guard_page), 7), 7);
    EXPECT_EQ(five.answer["error"]["message"],
              "error following redirect for url (" + url("public.test", "/hop/1") + ")");

    // Without the guard the limit is one higher: five redirects pass and the sixth fails.
    auto unguarded_five =
        m_driver->call("proxy_http_request", proxy_args(request("u1", url("127.0.0.1", "/hop/5")), 8), 8);
    EXPECT_TRUE(unguarded_five.answer.contains("ok"));
    auto unguarded_six =
        m_driver->call("proxy_http_request", proxy_args(request("u2", url("127.0.0.1", "/hop/6")), 9), 9);
    EXPECT_EQ(unguarded_six.answer["error"]["network"], true);

    // Only 11.22.33.44 was ever reached for a guarded request; 10.0.0.5 never.
    for (const auto& s : m_server->seen())
        EXPECT_NE(s.local_addr, "10.0.0.5") << s.path;
}

TEST_F(ProxyInvoke, Cancelling) {
    nearby_test::Watchdog watchdog("cancelling", 120s);
    // Before the head.
    m_driver->harness().send(Json{{"cmd", "proxy_http_request"},
                                  {"args", proxy_args(request("slow", url("127.0.0.1", "/stall")), 1)}});
    // The cancel must find the request under way. The server records a request before it stalls,
    // so a count of one means the call is waiting for its head. A cancel sent sooner could be
    // taken for the early kind tested below.
    while (m_server->requests() == 0)
        std::this_thread::sleep_for(10ms);
    m_driver->harness().send(Json{{"cmd", "cancel_http_request"}, {"args", {{"id", "slow"}}}});
    // Answers keep the order of the calls; the end notice comes whenever the task lets go.
    std::vector<Json> answers;
    bool ended = false;
    // Both answers and the end notice are needed before going on, or the leftover lines would be
    // read by the next call.
    while (answers.size() < 2 || !ended) {
        auto line = m_driver->harness().next(30s);
        ASSERT_TRUE(line);
        if (line->contains("channel")) {
            // The request never got its head, so the end is the only line its channel may carry.
            EXPECT_EQ(*line, (Json{{"channel", 1}, {"end", true}}));
            ended = true;
        } else {
            answers.push_back(*line);
        }
    }
    // The cancelled request answers first because it was sent first; the cancel's own answer is a
    // plain null.
    EXPECT_EQ(answers[0], (Json{{"error", {{"message", "The request was cancelled"}, {"network", false}}}}));
    EXPECT_EQ(answers[1], (Json{{"ok", nullptr}}));

    // An id cancelled early is refused once, then runs.
    auto early = m_driver->call("cancel_http_request", {{"id", "early"}}, 0, false);
    // Cancelling an id that no request holds yet succeeds too. The command takes no channel, hence
    // the false for wait_end.
    EXPECT_EQ(early.answer, (Json{{"ok", nullptr}}));
    auto refused =
        m_driver->call("proxy_http_request", proxy_args(request("early", url("127.0.0.1", "/plain")), 2), 2);
    // The earlier cancel left a mark on the id and this refusal uses it up, so the next request
    // with the same id goes through.
    EXPECT_EQ(refused.answer,
              (Json{{"error", {{"message", "The request was cancelled"}, {"network", false}}}}));
    EXPECT_TRUE(refused.messages.empty());
    auto runs =
        m_driver->call("proxy_http_request", proxy_args(request("early", url("127.0.0.1", "/plain")), 3), 3);
    EXPECT_TRUE(runs.answer.contains("ok"));
    // Frees the handler that /stall may still be holding, which would otherwise wait up to 30
    // seconds or until the server stops.
    m_server->release();
}

TEST_F(ProxyInvoke, CrossOriginRedirectDropsTheAuthorization) {
    nearby_test::Watchdog watchdog("credentials", 60s);
    Json headers = Json::array({{{"name", "Authorization"}, {"value", "Bearer secret"}}});
    auto moved = m_driver->call(
        "proxy_http_request",
        proxy_args(request("x", url("127.0.0.1", "/to?status=307&location=" + url("public.test", "/echo")),
                           {{"headers", headers}}),
                   1),
        1);
    ASSERT_TRUE(moved.answer.contains("ok"));
    auto seen = m_server->seen();
    // One entry for each hop, in order: first the page that redirected, then /echo.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].headers.count("Authorization"));
    EXPECT_FALSE(seen[1].headers.count("Authorization"));
}

TEST_F(ProxyInvoke, Decoding) {
    nearby_test::Watchdog watchdog("decoding", 60s);
    const std::string prefix = "invalid args `request` for command `proxy_http_request`: ";
    struct Case {
        Json request;
        std::string reason;
    };
    // Each case has one fault: a fraction, a negative number, a byte above 255 and a missing key.
    const Case cases[] = {
        {{{"id", "a"}, {"url", "http://x/"}, {"timeout_ms", 1.5}},
         "invalid type: floating point `1.5`, expected u64"},
        {{{"id", "a"}, {"url", "http://x/"}, {"max_response_bytes", -1}},
         "invalid value: integer `-1`, expected u64"},
        {{{"id", "a"}, {"url", "http://x/"}, {"body", {1, 256}}},
         "invalid value: integer `256`, expected u8"},
        {{{"id", "a"}}, "missing field `url`"},
    };
    for (const auto& c : cases) {
        // Nothing registered: the channel is never taken, so it has no end either.
        auto answer = m_driver->call("proxy_http_request", proxy_args(c.request, 1), 1, false);
        // A request that can't be decoded answers with a plain string, not with the message and
        // network pair of a request that failed.
        EXPECT_EQ(answer.answer, (Json{{"error", prefix + c.reason}})) << c.request.dump();
        EXPECT_TRUE(answer.messages.empty());
    }
    // A lowerCamelCase key is no key of the record: the request runs without a time limit.
    auto ignored = m_driver->call(
        "proxy_http_request", proxy_args(request("b", url("127.0.0.1", "/plain"), {{"timeoutMs", 0}}), 2), 2);
    EXPECT_TRUE(ignored.answer.contains("ok"));
    // An empty page resource is guarded.
    auto guarded = m_driver->call(
        "proxy_http_request",
        proxy_args(request("c", "http://127.0.0.1/", {{"page_resource", Json::object()}}), 3), 3);
    EXPECT_EQ(guarded.answer["error"]["message"],
              "A page on the internet cannot load files from a private network address");
    // Only the request with id "b" got as far as the server; the others were turned away before
    // sending.
    EXPECT_EQ(m_server->requests(), 1u);
}
