// Every connection of the page view goes through the page guard: renders driven from a probe
// page in the window "main" of the real application (the probe build), in a network of the
// test's own (private_network.hpp), against one server on every address that records the
// address each request reached, and a listener for https that records where each connection
// came in.
#include "network/http/fixture_server.hpp"
#include "network/http/private_network.hpp"
#include "network/watchdog.hpp"
#include "support/isolated_home.hpp"
#include "support/probe_reports.hpp"
#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <set>

using namespace std::chrono_literals;

namespace {

// Accepts on every address and records the address each connection reached; says nothing.
class AddressLog {
  public:
    // Binds, listens and learns the port before the thread starts, so port() is valid as soon as
    // the object exists.
    AddressLog() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Left at zero, the address means every local address and the port means one that the
        // system picks.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(m_fd.get(), 64);
        // Reads the bound address back, since the chosen port is known only after bind.
        socklen_t length = sizeof at;
        ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&at), &length);
        m_port = ntohs(at.sin_port);
        // Started last, when every member it uses has been set up.
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd wait{m_fd.get(), POLLIN, 0};
                // Waits at most 100 ms at a time, so the loop sees m_stop soon even if nobody
                // connects, and accept4 is called only when a connection is waiting.
                if (::poll(&wait, 1, 100) <= 0)
                    continue;
                // Closed at the end of each turn. The client never gets a TLS answer, but its
                // connection has been made by then, and that is all this log needs.
                base::UniqueFd connection(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
                sockaddr_in local{};
                socklen_t size = sizeof local;
                // Asked of the accepted socket, this gives the address the client connected to.
                // The listening socket would only give 0.0.0.0.
                if (!connection ||
                    ::getsockname(connection.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
                    continue;
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
                std::lock_guard lock(m_mutex);
                m_reached.insert(text);
            }
        });
    }
    // The thread uses the socket, the mutex and the set, so it must be joined before they are
    // destroyed.
    ~AddressLog() {
        m_stop = true;
        m_thread.join();
    }
    uint16_t port() const { return m_port; }
    // Returns a copy made under the lock, as the thread may still be inserting.
    std::set<std::string> reached() {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }

  private:
    base::UniqueFd m_fd;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::set<std::string> m_reached;
    std::thread m_thread;
};

// Returns true when it has filled in the answer and false for a path it does not know, such as the
// / of the foreign URL.
bool pages(const httplib::Request& request, httplib::Response& response) {
    // Built once, at the first request, so the port inside /page3 is the one that request came in
    // on. This holds while a single server uses the handler.
    static const std::map<std::string, std::pair<std::string, std::string>> served = {
        {"/page1",
         {"<!doctype html><title>p1</title><img id=\"own\" src=\"/own.svg\"><script "
          "src=\"/own.js\"></script>",
          "text/html"}},
        {"/page2", {"<!doctype html><title>p2</title><script src=\"/own2.js\"></script>", "text/html"}},
        {"/page3",
         {"<!doctype html><title>p3</title><script src=\"http://127.0.0.1:" +
              std::to_string(request.local_port) + "/r3/loop.js\"></script><script src=\"/own.js\"></script>",
          "text/html"}},
        {"/own.svg",
         {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3\" height=\"2\"/>", "image/svg+xml"}},
        {"/own.js", {"window.ownScript = true;", "text/javascript"}},
        {"/own2.js", {"window.loopScript = true;", "text/javascript"}},
        {"/r3/loop.js", {"window.loopScript = true;", "text/javascript"}},
    };
    // Set for every path, so that a read from another origin is not failed by the browser's own
    // origin check, which would look the same to the page as a refusal by the guard.
    response.set_header("Access-Control-Allow-Origin", "*");
    if (auto page = served.find(request.path); page != served.end()) {
        response.set_content(page->second.first, page->second.second);
        return true;
    }
    if (request.path.starts_with("/r1/")) {
        response.set_content("reached", "text/plain");
        return true;
    }
    return false;
}

} // namespace

// The private network has to be entered before the servers bind and the application starts, so
// that they all live in it. The outcome is then checked from both sides: what the pages reported,
// and which addresses the servers saw.
TEST(PageGuardProbe, NoConnectionOfAPageReachesThisComputerOrItsNetwork) {
    test_support::TempDir folder("page-guard-probe");
    auto why = http_test::enter_private_network(folder);
    if (!why.empty())
        GTEST_SKIP() << why;
    // Longer than the 240 s given to the application, so a hung render ends as a timeout with its
    // output shown.
    nearby_test::Watchdog watchdog("renders behind the page guard", 280s);
    test_support::IsolatedHome home{test_support::HomeIn::this_process};
    http_test::FixtureServer server("0.0.0.0", pages);
    AddressLog tls;
    auto result = test_support::run(
        {std::string(VANTLE_BIN_DIR) + "/vantle-probe"},
        {.env = {{"KORVELAN_HOST_PROCESSES", "off"},
                 {"VANTLE_PROBE_PAGES", std::string(VANTLE_SOURCE_DIR) + "/tests/network/page/guard_pages"},
                 {"VANTLE_PROBE_FOREIGN_URL", "http://public.test:" + std::to_string(server.port()) +
                                                  "/?tls=" + std::to_string(tls.port())}},
         .timeout_ms = 240000});
    ASSERT_FALSE(result.timed_out) << result.out << result.err;
    auto found = test_support::probe_reports(result.out);
    EXPECT_FALSE(found.contains("threw")) << found["threw"].second;
    // Each name must be reported and be true. A missing report is checked apart from a false one,
    // because a probe that stopped early would otherwise look like a failed check.
    for (const char* name :
         {"public_page", "own_image_and_script", "refused_all_failed", "mixed_loaded", "loopback_page",
          "loopback_script", "next_public_page", "next_no_loopback_script"}) {
        ASSERT_TRUE(found.contains(name)) << name << " was not reported\n" << result.out << result.err;
        EXPECT_TRUE(found[name].first) << name << ": " << found[name].second;
    }
    EXPECT_EQ(result.exit_code, 0) << result.err;

    // Repeated requests for a path collapse into one set of addresses.
    std::map<std::string, std::set<std::string>> reached; // path → addresses
    for (const auto& seen : server.seen())
        reached[seen.path].insert(seen.local_addr);
    for (const auto& [path, addresses] : reached) {
        // Other paths may rightly reach this computer, as /own2.js does below.
        if (!path.starts_with("/r1/") && !path.starts_with("/r3/"))
            continue;
        for (const char* refused : {"127.0.0.1", "10.0.0.5"})
            EXPECT_FALSE(addresses.contains(refused)) << path << " reached " << refused;
    }
    // An exact set says two things: the request did arrive, and it arrived nowhere else. A path
    // that was never requested yields an empty set and fails.
    EXPECT_EQ(reached["/r1/mixed"], std::set<std::string>{"11.22.33.44"});
    EXPECT_EQ(reached["/r1/ws-public"], std::set<std::string>{"11.22.33.44"}) << "a WebSocket went nowhere";
    EXPECT_EQ(reached["/own.js"], std::set<std::string>{"11.22.33.44"});
    EXPECT_EQ(reached["/own.svg"], std::set<std::string>{"11.22.33.44"});
    // The loopback page must still get its own script from loopback, so a guard that refused
    // everything would fail here.
    EXPECT_EQ(reached["/own2.js"], std::set<std::string>{"127.0.0.1"});
    // Each request came on a connection of its own, in origin form.
    EXPECT_EQ(reached["/page3"], std::set<std::string>{"11.22.33.44"});
    // Uses contains because indexing would add the path to the map.
    EXPECT_FALSE(reached.contains("/r3/loop.js"));
    EXPECT_EQ(tls.reached(), std::set<std::string>{"11.22.33.44"}) << "the https connections";
}
