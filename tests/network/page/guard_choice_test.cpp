// Which addresses the page guard connects to, for each value of the allow-loopback flag, in a
// network of the test's own (private_network.hpp: public.test is 11.22.33.44, private.test is
// 10.0.0.5, mixed.test is both with 10.0.0.5 first). One server on every address records which
// address each request reached.
#include "network/http/fixture_server.hpp"
#include "network/http/private_network.hpp"
#include "network/page/guard.hpp"
#include "network/page/renders.hpp"
#include "network/watchdog.hpp"
#include "support/loopback_client.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace vantle::network::page;
using namespace std::chrono_literals;
using namespace test_support;

// Sends requests through one running guard, first for a table of hosts and flag values, as plain
// proxy requests and again through CONNECT tunnels. Each row sets the shared flag, notes how many
// requests the server has seen, and then checks both the client's answer and the server's record,
// so a refusal also proves that nothing got through. After the table, the same guard is tried with
// a dead port, with two open tunnels of which the loopback one is closed, and with heads it must
// reject. The flag carries over between these steps, so each part that depends on it sets it
// first.
TEST(PageGuardChoice, AddressesPerFlag) {
    test_support::TempDir folder("page-guard-choice");
    // Comes before the server and the guard so that both are started inside the private network. A
    // non-empty result is the reason it could not be set up, and the test is skipped.
    auto why = http_test::enter_private_network(folder);
    if (!why.empty())
        GTEST_SKIP() << why;
    nearby_test::Watchdog watchdog("the guard's address choice", 180s);
    // Listens on every IPv4 address but not on ::1, which the localhost rows rely on.
    http_test::FixtureServer server("0.0.0.0");
    // Atomic because the guard asks for it from its own threads while this one changes it between
    // rows.
    std::atomic<bool> allow = false;
    PageRenders renders(base::runtime::Runtime::global());
    // The callback reads the flag whenever it is asked, so one guard serves both settings without
    // a restart.
    auto started = guard::PageGuard::start(renders.guard_threads(), [&allow] { return allow.load(); });
    ASSERT_TRUE(started) << started.error();
    // Only a reference; `started` keeps the guard alive for the rest of the test.
    auto& page_guard = **started;
    const std::string port = std::to_string(server.port());
    // The guard's credentials, as the page view presents them.
    const std::string credentials = "Proxy-Authorization: " + page_guard.proxy_authorization() + "\r\n";

    struct Case {
        const char* host; // as a URL writes it
        bool allow_loopback;
        const char* reached; // the address the request reached; empty: "403 Forbidden"
    };
    const Case cases[] = {
        {"public.test", false, "11.22.33.44"},
        {"public.test", true, "11.22.33.44"},
        {"11.22.33.44", false, "11.22.33.44"},
        {"private.test", false, ""},
        {"private.test", true, ""},
        {"10.0.0.5", true, ""},
        {"mixed.test", false, "11.22.33.44"},
        {"mixed.test", true, "11.22.33.44"},
        {"127.0.0.1", false, ""},
        {"127.0.0.1", true, "127.0.0.1"},
        // ::1 comes first and nobody listens there; the next admitted address is tried.
        {"localhost", false, ""},
        {"localhost", true, "127.0.0.1"},
        {"[::ffff:127.0.0.1]", false, ""},
        {"[::ffff:127.0.0.1]", true, "127.0.0.1"},
        {"[::ffff:10.0.0.5]", false, ""},
        {"[::ffff:10.0.0.5]", true, ""},
        {"nothing.invalid", false, ""},
        {"nothing.invalid", true, ""},
    };
    for (bool tunnel : {false, true})
        for (const auto& c : cases) {
            // Set before the client connects, so the guard decides this row with this value.
            allow = c.allow_loopback;
            const std::string what = std::string(c.host) + (c.allow_loopback ? " allowed" : " refused") +
                                     (tunnel ? " (CONNECT)" : "");
            // The server's record grows over the whole test, so each row compares with the count
            // at its own start.
            const size_t before = server.requests();
            const std::string where = std::string(c.host) + ":" + port;
            auto client = connect_to(page_guard.port());
            ASSERT_TRUE(client) << what;
            std::string answer;
            if (tunnel) {
                ASSERT_TRUE(
                    send_all(client.get(), "CONNECT " + where + " HTTP/1.1\r\n" + credentials + "\r\n"))
                    << what;
                // Reads the head alone, since an accepted tunnel stays open and reading to its end
                // would wait. A refusal stays in `answer` and is compared below like a plain one.
                answer = read_head(client.get());
                if (status_line(answer) == "HTTP/1.1 200 Connection established") {
                    // A 200 to CONNECT speaks for the tunnel only, so a request goes through it to
                    // get the server's own answer. "Connection: close" makes the server end the
                    // stream, which lets the read to the end finish.
                    ASSERT_TRUE(send_all(client.get(),
                                         "GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
                    answer = read_to_end(client.get()).value_or("");
                }
            } else {
                ASSERT_TRUE(send_all(client.get(),
                                     "GET http://" + where + "/plain HTTP/1.1\r\n" + credentials + "\r\n"))
                    << what;
                answer = read_to_end(client.get()).value_or("");
            }
            auto seen = server.seen();
            if (*c.reached) {
                EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << what;
                // Exactly one new request, and an assertion because back() on the next line needs
                // an entry.
                ASSERT_EQ(seen.size(), before + 1) << what;
                EXPECT_EQ(seen.back().local_addr, c.reached) << what;
            } else {
                EXPECT_EQ(answer, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    << what;
                // The message is built only when the counts differ, which means a request arrived
                // and back() has an entry.
                EXPECT_EQ(seen.size(), before) << what << " reached " << seen.back().local_addr;
            }
        }

    // An admitted address where nobody listens is refused like a forbidden one.
    allow = false;
    // public.test is an admitted address, but the server listens on another port than 9.
    auto client = connect_to(page_guard.port());
    ASSERT_TRUE(send_all(client.get(), "GET http://public.test:9/ HTTP/1.1\r\n" + credentials + "\r\n"));
    EXPECT_EQ(status_line(read_to_end(client.get()).value_or("")), "HTTP/1.1 403 Forbidden");

    // Ending the loopback connections (a render that allowed them is over) leaves the others.
    allow = true;
    // Sends a request that keeps the connection open, so the same tunnel can be asked again. The
    // body "hello, world" is 12 bytes; reading exactly those leaves nothing over for the next
    // call. Any failure gives an empty string.
    auto ask = [](int fd) {
        if (!send_all(fd, "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"))
            return std::string();
        std::string head = read_head(fd);
        char body[12];
        return head.empty() || ::recv(fd, body, sizeof body, MSG_WAITALL) != 12 ? std::string()
                                                                                : std::string(body, 12);
    };
    // Both tunnels are opened while loopback is allowed, so the one difference between them is the
    // address they lead to.
    auto to_public = connect_to(page_guard.port());
    auto to_loopback = connect_to(page_guard.port());
    ASSERT_TRUE(
        send_all(to_public.get(), "CONNECT public.test:" + port + " HTTP/1.1\r\n" + credentials + "\r\n"));
    ASSERT_TRUE(
        send_all(to_loopback.get(), "CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\n" + credentials + "\r\n"));
    EXPECT_EQ(status_line(read_head(to_public.get())), "HTTP/1.1 200 Connection established");
    EXPECT_EQ(status_line(read_head(to_loopback.get())), "HTTP/1.1 200 Connection established");
    // Both must work before the close, or the ended tunnel below would prove nothing.
    EXPECT_EQ(ask(to_public.get()), "hello, world");
    EXPECT_EQ(ask(to_loopback.get()), "hello, world");
    page_guard.close_loopback_connections();
    char end;
    // A result of 0 is an orderly end of the stream; an error would give -1.
    EXPECT_EQ(::recv(to_loopback.get(), &end, 1, 0), 0) << "the loopback tunnel stayed open";
    EXPECT_EQ(ask(to_public.get()), "hello, world");

    // A head that does not parse, and one above 16 KiB.
    for (const std::string& head : {std::string("GET /plain HTTP/1.1\r\nHost: public.test\r\n\r\n"),
                                    "GET http://public.test:" + port + "/plain HTTP/1.1\r\nX-Big: " +
                                        std::string(17000, 'a') + "\r\n\r\n"}) {
        // The first head names a path where a proxy needs a full URL; the second exceeds 16384
        // bytes with its 17000 letters. Neither carries credentials, yet both get 400, so this
        // answer does not depend on them. Each needs its own connection, as the guard ends it
        // after answering.
        auto bad = connect_to(page_guard.port());
        ASSERT_TRUE(send_all(bad.get(), head));
        EXPECT_EQ(status_line(read_to_end(bad.get()).value_or("")), "HTTP/1.1 400 Bad Request")
            << head.size();
    }
}
