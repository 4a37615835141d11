// The page guard's request heads: where each form goes, what is sent on, and what is refused.
#include "network/page/guard_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace vantle::network::page::guard;

namespace {

// One row of the table. The text in what is streamed into each check, so a failure names its row.
// An empty target means that the parser must return nothing for this head.
struct Case {
    const char* what;
    std::string head;
    // Nothing: "400 Bad Request".
    std::optional<GuardTarget> target;
};

// What a CONNECT row must give. The head is expected to be empty, because a tunnel has no request
// of its own to send on. An IPv6 host is written without its brackets.
GuardTarget tunnel(std::string host, uint16_t port) {
    return {.tunnel = true, .host = std::move(host), .port = port, .head = {}};
}

// What an absolute-form row must give. The head is the whole rewritten request, compared byte for
// byte, so the order of the fields counts too: Host comes first and Connection last.
GuardTarget forward(std::string host, uint16_t port, std::string head) {
    return {.tunnel = false, .host = std::move(host), .port = port, .head = std::move(head)};
}

} // namespace

TEST(GuardHead, Table) {
    // The value alone is as long as the limit, so with its request line the head is over it
    // whatever number the constant holds.
    const std::string big_value(MAX_HEAD_BYTES, 'a');
    // Upgrade survives only when Connection names it: then the head ends in Connection: Upgrade,
    // otherwise Upgrade is dropped and the head ends in Connection: close. In the x-drop row the
    // name in Connection matches X-Drop without regard to case, while Content-Length stays because
    // the body still follows.
    const Case cases[] = {
        {"CONNECT with a name", "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
         tunnel("example.com", 443)},
        {"CONNECT with an IPv4 literal", "CONNECT 11.22.33.44:8443 HTTP/1.1\r\n\r\n",
         tunnel("11.22.33.44", 8443)},
        {"CONNECT with a bracketed IPv6 literal", "CONNECT [::ffff:10.0.0.5]:443 HTTP/1.1\r\n\r\n",
         tunnel("::ffff:10.0.0.5", 443)},
        {"CONNECT without a port", "CONNECT example.com HTTP/1.1\r\n\r\n", std::nullopt},
        {"CONNECT with port 0", "CONNECT example.com:0 HTTP/1.1\r\n\r\n", std::nullopt},
        {"CONNECT with an unbracketed IPv6 literal", "CONNECT ::1:443 HTTP/1.1\r\n\r\n", std::nullopt},
        {"absolute-form GET with a port",
         "GET http://public.test:8080/a/b?c=d HTTP/1.1\r\nHost: other.test\r\nAccept: */*\r\n"
         "Proxy-Connection: keep-alive\r\nConnection: keep-alive\r\nKeep-Alive: 5\r\n\r\n",
         forward(
             "public.test", 8080,
             "GET /a/b?c=d HTTP/1.1\r\nHost: public.test:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n")},
        {"absolute-form GET without a port or a path", "GET http://public.test HTTP/1.1\r\n\r\n",
         forward("public.test", 80, "GET / HTTP/1.1\r\nHost: public.test\r\nConnection: close\r\n\r\n")},
        {"absolute-form GET of an IPv6 literal with a query only", "GET http://[::1]:81?q HTTP/1.0\r\n\r\n",
         forward("::1", 81, "GET /?q HTTP/1.0\r\nHost: [::1]:81\r\nConnection: close\r\n\r\n")},
        {"an upper-case scheme and the fields Connection names",
         "POST HTTP://public.test/x HTTP/1.1\r\n"
         "Connection: x-drop\r\nX-Drop: 1\r\nContent-Length: 2\r\nProxy-Authorization: Basic eA==\r\n\r\n",
         forward("public.test", 80,
                 "POST /x HTTP/1.1\r\nHost: public.test\r\nContent-Length: 2\r\nConnection: close\r\n\r\n")},
        {"an Upgrade request",
         "GET http://public.test:81/ws HTTP/1.1\r\nHost: public.test:81\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: a2V5a2V5a2V5a2V5a2V5aw==\r\nSec-WebSocket-Version: "
         "13\r\n\r\n",
         forward("public.test", 81,
                 "GET /ws HTTP/1.1\r\nHost: public.test:81\r\nUpgrade: websocket\r\n"
                 "Sec-WebSocket-Key: a2V5a2V5a2V5a2V5a2V5aw==\r\nSec-WebSocket-Version: 13\r\n"
                 "Connection: Upgrade\r\n\r\n")},
        {"a WebSocket upgrade named by its own scheme",
         "GET ws://[::ffff:a00:5]:81/ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         forward("::ffff:a00:5", 81,
                 "GET /ws HTTP/1.1\r\nHost: [::ffff:a00:5]:81\r\nUpgrade: websocket\r\nConnection: "
                 "Upgrade\r\n\r\n")},
        {"an Upgrade field that Connection does not name",
         "GET http://public.test/ HTTP/1.1\r\nUpgrade: websocket\r\n\r\n",
         forward("public.test", 80, "GET / HTTP/1.1\r\nHost: public.test\r\nConnection: close\r\n\r\n")},
        {"a missing host", "GET http:///path HTTP/1.1\r\n\r\n", std::nullopt},
        {"a missing host before a port", "GET http://:80/ HTTP/1.1\r\n\r\n", std::nullopt},
        {"an origin-form target", "GET /path HTTP/1.1\r\nHost: public.test\r\n\r\n", std::nullopt},
        {"CONNECT to a missing host", "CONNECT :443 HTTP/1.1\r\n\r\n", std::nullopt},
        {"a head above 16 KiB", "GET http://public.test/ HTTP/1.1\r\nX-Big: " + big_value + "\r\n\r\n",
         std::nullopt},
        {"a lower-case connect is no tunnel", "connect example.com:443 HTTP/1.1\r\n\r\n", std::nullopt},
        {"a lower-case method is sent on as it is", "get http://public.test/ HTTP/1.1\r\n\r\n",
         forward("public.test", 80, "get / HTTP/1.1\r\nHost: public.test\r\nConnection: close\r\n\r\n")},
        {"another scheme", "GET https://public.test/ HTTP/1.1\r\n\r\n", std::nullopt},
        {"a scheme without a host", "GET ws:// HTTP/1.1\r\n\r\n", std::nullopt},
        {"user information", "GET http://user@public.test/ HTTP/1.1\r\n\r\n", std::nullopt},
        {"a folded field", "GET http://public.test/ HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n", std::nullopt},
        {"a field without a name", "GET http://public.test/ HTTP/1.1\r\n: 1\r\n\r\n", std::nullopt},
        {"an unknown version", "GET http://public.test/ HTTP/2.0\r\n\r\n", std::nullopt},
        {"two spaces in the request line", "GET  http://public.test/ HTTP/1.1\r\n\r\n", std::nullopt},
        {"a port above 65535", "GET http://public.test:65536/ HTTP/1.1\r\n\r\n", std::nullopt},
        {"a control byte in a value", "GET http://public.test/ HTTP/1.1\r\nX-A: a\x01 b\r\n\r\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_request_head(c.head);
        // This has to be an assertion, as both optionals are dereferenced below. Once it holds,
        // testing got alone is enough to skip the refused rows. A mismatch ends the test, so later
        // rows are not tried.
        ASSERT_EQ(got.has_value(), c.target.has_value()) << c.what;
        if (!got)
            continue;
        // These only expect, so one wrong row shows all its differing parts and the remaining rows
        // still run.
        EXPECT_EQ(got->tunnel, c.target->tunnel) << c.what;
        EXPECT_EQ(got->host, c.target->host) << c.what;
        EXPECT_EQ(got->port, c.target->port) << c.what;
        EXPECT_EQ(got->head, c.target->head) << c.what;
    }
}

// The credentials a client presents are read from either form, and never sent on.
TEST(GuardHead, ProxyCredentials) {
    // An empty credentials string stands for a head that presents none to the proxy.
    struct Row {
        std::string head;
        std::string credentials;
    };
    // The second row has a lower-case field name and spaces around the value, which must come back
    // trimmed. The third has plain Authorization, which is meant for the origin server and must
    // not count as credentials for the guard.
    const Row rows[] = {
        {"CONNECT a.test:443 HTTP/1.1\r\nProxy-Authorization: Basic eDp5\r\n\r\n", "Basic eDp5"},
        {"GET http://a.test/ HTTP/1.1\r\nproxy-authorization:  Basic eDp5 \r\n\r\n", "Basic eDp5"},
        {"GET http://a.test/ HTTP/1.1\r\nAuthorization: Basic eDp5\r\n\r\n", ""},
        {"CONNECT a.test:443 HTTP/1.1\r\n\r\n", ""},
    };
    for (const auto& row : rows) {
        auto got = parse_request_head(row.head);
        ASSERT_TRUE(got) << row.head;
        EXPECT_EQ(got->proxy_authorization, row.credentials) << row.head;
        // The first letter is left out so that one search finds both Proxy- and proxy-, the two
        // spellings the rows use.
        EXPECT_EQ(got->head.find("roxy-"), std::string::npos) << row.head;
    }
}

TEST(GuardHead, EndOfTheHead) {
    // The request line is complete here, but the empty line that ends a head has not come, so
    // there is no length yet.
    EXPECT_EQ(head_length("GET http://a.test/ HTTP/1.1\r\n"), std::nullopt);
    // The length includes the empty line and nothing after it: 27 bytes of request line, 2 for its
    // line end and 2 for the empty line make 31, and the four bytes of body are left out.
    EXPECT_EQ(head_length("CONNECT a.test:443 HTTP/1.1\r\n\r\nbody"), 31u);
    EXPECT_EQ(head_length(""), std::nullopt);
}

TEST(GuardHead, AnswersCloseTheirConnection) {
    EXPECT_EQ(response_status("HTTP/1.1 200 OK\r\n\r\n"), 200);
    // The reason phrase may be missing altogether, and version 1.0 is accepted like 1.1.
    EXPECT_EQ(response_status("HTTP/1.0 101\r\n\r\n"), 101);
    // A status needs three digits, so 20 is not read as a number.
    EXPECT_EQ(response_status("HTTP/1.1 20 OK\r\n\r\n"), std::nullopt);
    EXPECT_EQ(response_status("ICY 200 OK\r\n\r\n"), std::nullopt);
    // The server's own Connection and Keep-Alive go, the other fields keep their place, and
    // Connection: close is added as the last field.
    EXPECT_EQ(close_after_response("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
                                   "Content-Length: 2\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n");
    // With no fields at all, the new one goes between the status line and the empty line.
    EXPECT_EQ(close_after_response("HTTP/1.1 404 Not Found\r\n\r\n"),
              "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
}
