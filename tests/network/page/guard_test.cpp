// The page guard's copying between a client and a loopback server (the flag allows loopback
// here): a large answer passes unchanged, either side closing ends both, and a client that
// stops reading holds the server back instead of growing the guard's buffers.
#include "base/crypto.hpp"
#include "network/page/guard.hpp"
#include "network/page/guard_head.hpp"
#include "network/page/page_view.hpp"
#include "network/page/renders.hpp"
#include "network/watchdog.hpp"
#include "support/loopback_client.hpp"
#include "support/stopping_thread.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace vantle::network::page;
using namespace std::chrono_literals;
using namespace test_support;

namespace {

// What the guards of these tests run on, shared by them all.
guard::GuardThreads guard_threads() {
    static PageRenders renders(base::runtime::Runtime::global());
    return renders.guard_threads();
}

std::unique_ptr<guard::PageGuard> start_guard(bool allow_loopback) {
    auto started = guard::PageGuard::start(guard_threads(), [allow_loopback] { return allow_loopback; });
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    return started ? std::move(*started) : nullptr;
}

// The guard's credentials, as the page view presents them.
std::string credentials(const guard::PageGuard& guard) {
    return "Proxy-Authorization: " + guard.proxy_authorization() + "\r\n";
}

struct Tunnel {
    Fd client;
    Fd server;
};

// A tunnel through the guard to a listener of the test's own; empty ends when it did not open.
Tunnel open_tunnel(const guard::PageGuard& guard, int listener) {
    const std::string where = "127.0.0.1:" + std::to_string(port_of(listener));
    Tunnel tunnel{connect_to(guard.port()), Fd()};
    if (!tunnel.client ||
        !send_all(tunnel.client.get(), "CONNECT " + where + " HTTP/1.1\r\n" + credentials(guard) + "\r\n"))
        return Tunnel{Fd(), Fd()};
    tunnel.server = accept_from(listener);
    if (status_line(read_head(tunnel.client.get())) != "HTTP/1.1 200 Connection established")
        return Tunnel{Fd(), Fd()};
    return tunnel;
}

} // namespace

TEST(PageGuard, FiftyMegabytesPassUnchanged) {
    nearby_test::Watchdog watchdog("50 MB through the guard", 240s);
    static const std::string body = base::crypto::random_bytes(50u << 20).value();
    httplib::Server server;
    server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    test_support::StoppingThread serving([&] { server.listen_after_bind(); }, [&] { server.stop(); });
    while (!server.is_running())
        std::this_thread::yield();
    auto guard = start_guard(true);
    ASSERT_TRUE(guard);

    const std::string where = "127.0.0.1:" + std::to_string(port);
    for (bool tunnel : {false, true}) {
        auto client = connect_to(guard->port());
        ASSERT_TRUE(client);
        if (tunnel) {
            ASSERT_TRUE(send_all(client.get(), "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n" +
                                                   credentials(*guard) + "\r\n"));
            EXPECT_EQ(status_line(read_head(client.get())), "HTTP/1.1 200 Connection established");
            ASSERT_TRUE(send_all(client.get(),
                                 "GET /big HTTP/1.1\r\nHost: " + where + "\r\nConnection: close\r\n\r\n"));
        } else {
            ASSERT_TRUE(send_all(client.get(), "GET http://" + where + "/big HTTP/1.1\r\nHost: " + where +
                                                   "\r\n" + credentials(*guard) + "\r\n"));
        }
        std::string answer = read_to_end(client.get()).value_or("");
        size_t head_end = answer.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << tunnel;
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << tunnel;
        EXPECT_EQ(answer.size() - head_end - 4, body.size()) << tunnel;
        EXPECT_TRUE(answer.compare(head_end + 4, std::string::npos, body) == 0) << tunnel;
    }
    serving.finish();
}

// Either side closing ends the other: the client sees the end when the server closes, and the
// server when the client closes.
TEST(PageGuard, EitherSideClosingEndsBoth) {
    nearby_test::Watchdog watchdog("closing through the guard", 120s);
    auto guard = start_guard(true);
    ASSERT_TRUE(guard);
    Fd listener = hold_port(0);
    for (bool server_closes : {true, false}) {
        auto [client, server] = open_tunnel(*guard, listener.get());
        ASSERT_TRUE(client && server);
        ASSERT_TRUE(send_all(client.get(), "ping"));
        char got[4];
        ASSERT_EQ(::recv(server.get(), got, 4, MSG_WAITALL), 4);
        ASSERT_TRUE(send_all(server.get(), "pong"));
        ASSERT_EQ(::recv(client.get(), got, 4, MSG_WAITALL), 4);
        EXPECT_EQ(std::string(got, 4), "pong");
        if (server_closes) {
            server = Fd();
            char c;
            EXPECT_EQ(::recv(client.get(), &c, 1, 0), 0) << "the client was not ended";
        } else {
            client = Fd();
            char c;
            EXPECT_EQ(::recv(server.get(), &c, 1, 0), 0) << "the server was not ended";
        }
    }
}

// The server writes as fast as it may while the client reads nothing after the tunnel opened:
// once the server is held back, what it managed to write is bounded by the socket buffers and
// the guard's pipe in that direction, far below what it tried to write.
TEST(PageGuard, AClientThatStopsReadingHoldsTheServerBack) {
    nearby_test::Watchdog watchdog("a client that stops reading", 180s);
    constexpr size_t TRIED = 512u << 20;
    auto guard = start_guard(true);
    ASSERT_TRUE(guard);
    Fd listener = hold_port(0);
    auto [client, server] = open_tunnel(*guard, listener.get());
    ASSERT_TRUE(client && server);

    std::atomic<size_t> written = 0;
    std::thread writer([&, fd = server.get()] {
        static const std::string block(1 << 16, 'w');
        while (written < TRIED) {
            ssize_t sent = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            written += static_cast<size_t>(sent);
        }
    });
    // Held back: nothing more written for two seconds in a row.
    size_t last = 0;
    for (int still = 0; still < 10 && written < TRIED;) {
        std::this_thread::sleep_for(200ms);
        size_t now = written;
        still = now == last ? still + 1 : 0;
        last = now;
    }
    EXPECT_LT(written.load(), size_t(64) << 20) << "the guard kept reading from the server";
    client = Fd(); // the guard ends the server's side, and the writer stops
    writer.join();
}

// A server that keeps its connection after answering, whatever the request asked: the client is
// told to close, so it never sends a request for another server on that connection. Interim
// answers and an upgrade's 101 pass as they are.
TEST(PageGuard, AnswersToForwardedRequestsCloseTheirConnection) {
    nearby_test::Watchdog watchdog("answers through the guard", 120s);
    auto guard = start_guard(true);
    ASSERT_TRUE(guard);
    Fd listener = hold_port(0);
    const std::string where = "127.0.0.1:" + std::to_string(port_of(listener.get()));
    struct Case {
        std::string answer;
        std::string client_gets;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"},
        {"HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\nHTTP/1.1 204 No Content\r\nConnection: "
         "close\r\n\r\n"},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nframes",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nframes"},
    };
    for (const auto& c : cases) {
        auto client = connect_to(guard->port());
        ASSERT_TRUE(
            send_all(client.get(), "GET http://" + where + "/ HTTP/1.1\r\n" + credentials(*guard) + "\r\n"));
        auto server = accept_from(listener.get());
        ASSERT_TRUE(server);
        EXPECT_EQ(read_head(server.get()),
                  "GET / HTTP/1.1\r\nHost: " + where + "\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(send_all(server.get(), c.answer));
        std::string got;
        while (got.size() < c.client_gets.size()) {
            char buffer[4096];
            ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, c.client_gets);
    }
}

namespace {

// Whether a connection waits on the listener (the guard connected to it), without waiting.
bool reached(int listener) {
    pollfd wait{listener, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

} // namespace

// Another program on this computer cannot use the guard: a head without the guard's own
// credentials, or with any others, is asked for them and goes nowhere; with them it is served.
TEST(PageGuard, ServesOnlyItsOwnCredentials) {
    nearby_test::Watchdog watchdog("the guard's credentials", 120s);
    auto guard = start_guard(true);
    auto other = start_guard(true);
    ASSERT_TRUE(guard && other);
    EXPECT_NE(guard->proxy_authorization(), other->proxy_authorization());
    Fd listener = hold_port(0);
    const std::string where = "127.0.0.1:" + std::to_string(port_of(listener.get()));
    const std::string refused[] = {
        "",
        "Proxy-Authorization: Basic cGFnZS12aWV3Og==\r\n",
        "Proxy-Authorization: " + other->proxy_authorization() + "\r\n",
        "Proxy-Authorization: " + guard->proxy_authorization() + "x\r\n",
        "Authorization: " + guard->proxy_authorization() + "\r\n",
    };
    for (const auto& fields : refused)
        for (const std::string& line :
             {"CONNECT " + where + " HTTP/1.1\r\n", "GET http://" + where + "/ HTTP/1.1\r\n"}) {
            auto answer = round_trip(guard->port(), line + fields + "\r\n");
            EXPECT_EQ(answer, std::string(guard::AUTHENTICATION_REQUIRED)) << line << fields;
            EXPECT_FALSE(reached(listener.get())) << line << fields;
        }
    auto client = connect_to(guard->port());
    ASSERT_TRUE(send_all(client.get(), "CONNECT " + where + " HTTP/1.1\r\n" + credentials(*guard) + "\r\n"));
    EXPECT_EQ(status_line(read_head(client.get())), "HTTP/1.1 200 Connection established");
    EXPECT_TRUE(accept_from(listener.get()));
}

// A client that does not finish its head, or sends nothing at all, is closed by the guard.
TEST(PageGuard, ClosesAHeadThatDoesNotComplete) {
    nearby_test::Watchdog watchdog("an incomplete head", 120s);
    auto guard = start_guard(true);
    ASSERT_TRUE(guard);
    for (const std::string& sent :
         {std::string(), std::string("GET http://127.0.0.1:9/ HTTP/1.1\r\nHost:")}) {
        auto client = connect_to(guard->port());
        ASSERT_TRUE(client && send_all(client.get(), sent));
        char got;
        EXPECT_EQ(::recv(client.get(), &got, 1, 0), 0) << "still open after \"" << sent << "\"";
    }
}

// Idle clients beyond the cap are refused at once instead of taking descriptors; once the idle
// ones are closed for not finishing their heads, the guard serves again.
TEST(PageGuard, RefusesConnectionsBeyondItsCap) {
    nearby_test::Watchdog watchdog("the guard's cap", 120s);
    auto guard = start_guard(true);
    ASSERT_TRUE(guard);
    Fd listener = hold_port(0);
    const std::string request = "CONNECT 127.0.0.1:" + std::to_string(port_of(listener.get())) +
                                " HTTP/1.1\r\n" + credentials(*guard) + "\r\n";
    std::vector<Fd> idle;
    for (size_t i = 0; i < guard::MAX_CONNECTIONS; ++i) {
        idle.push_back(connect_to(guard->port()));
        ASSERT_TRUE(idle.back()) << i;
    }
    // Accepted after every idle one, so the guard holds as many as it may: closed unanswered (the
    // close may come as a reset, as the request was never read).
    EXPECT_EQ(round_trip(guard->port(), request).value_or(""), "")
        << "a connection beyond the cap was served";
    EXPECT_FALSE(reached(listener.get()));
    for (auto& client : idle) {
        char got;
        ASSERT_EQ(::recv(client.get(), &got, 1, 0), 0) << "an idle client was kept";
    }
    idle.clear();
    auto client = connect_to(guard->port());
    ASSERT_TRUE(send_all(client.get(), request));
    EXPECT_EQ(status_line(read_head(client.get())), "HTTP/1.1 200 Connection established");
}

// When a render's top frame leaves the loopback host, the flag falls and the loopback tunnels its
// guard holds are ended; an address still on this computer, or about:blank, changes nothing.
TEST(PageGuard, LeavingTheLoopbackHostEndsItsConnections) {
    nearby_test::Watchdog watchdog("leaving the loopback host", 120s);
    std::atomic<bool> allow = true;
    auto started = guard::PageGuard::start(guard_threads(), [&allow] { return allow.load(); });
    ASSERT_TRUE(started);
    auto& page_guard = **started;
    Fd listener = hold_port(0);
    auto [client, server] = open_tunnel(page_guard, listener.get());
    ASSERT_TRUE(client && server);
    for (const char* staying :
         {"", "about:blank", "http://localhost:8080/next", "http://127.0.0.2/", "http://[::1]:81/"}) {
        on_page_view_address(allow, &page_guard, staying);
        EXPECT_TRUE(allow.load()) << staying;
    }
    ASSERT_TRUE(send_all(client.get(), "ping"));
    char got[4];
    ASSERT_EQ(::recv(server.get(), got, 4, MSG_WAITALL), 4) << "the tunnel was ended";

    on_page_view_address(allow, &page_guard, "http://public.test/page");
    EXPECT_FALSE(allow.load());
    char end;
    EXPECT_EQ(::recv(client.get(), &end, 1, 0), 0) << "the loopback tunnel stayed open";
    EXPECT_EQ(::recv(server.get(), &end, 1, 0), 0);
    // From then on the guard refuses this computer.
    auto refused = connect_to(page_guard.port());
    ASSERT_TRUE(send_all(refused.get(), "CONNECT 127.0.0.1:" + std::to_string(port_of(listener.get())) +
                                            " HTTP/1.1\r\n" + credentials(page_guard) + "\r\n"));
    EXPECT_EQ(status_line(read_head(refused.get())), "HTTP/1.1 403 Forbidden");
}
