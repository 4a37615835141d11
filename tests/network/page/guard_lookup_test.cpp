// The page guard's name lookups do not take the blocking pool's threads: in a network of the
// test's own whose name server takes every query and never answers, more guard requests naming
// such hosts than the pool has threads are all looked up at once, and a job on the blocking pool
// still runs while every one of them waits for its answer.
#include "base/runtime.hpp"
#include "network/http/private_network.hpp"
#include "network/page/guard.hpp"
#include "network/page/renders.hpp"
#include "network/watchdog.hpp"
#include "support/loopback_client.hpp"

#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <vector>

using namespace vantle::network::page;
using namespace std::chrono_literals;
using namespace test_support;

namespace {

constexpr size_t POOL_THREADS = 4;

// A name server on 10.0.0.53:53 that reads every query and answers none while the test runs; it
// notes the first label of each name asked for. At its end it refuses every query it took, so
// that the lookups still waiting end and their threads with them.
class SilentNameServer {
  public:
    SilentNameServer() {
        m_fd = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, "10.0.0.53", &address.sin_addr);
        m_bound = ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    ~SilentNameServer() {
        m_stop = true;
        m_thread.join();
        for (auto& [from, query] : m_queries) {
            query[2] |= 0x80;                                       // a response
            query[3] = static_cast<char>((query[3] & 0xF0) | 0x05); // REFUSED
            ::sendto(m_fd.get(), query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                     sizeof from);
        }
    }
    bool bound() const { return m_bound; }
    size_t names() {
        std::lock_guard lock(m_mutex);
        return m_names.size();
    }

  private:
    void serve() {
        unsigned char query[512];
        while (!m_stop) {
            pollfd watched{m_fd.get(), POLLIN, 0};
            if (::poll(&watched, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            ssize_t n = ::recvfrom(m_fd.get(), query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from),
                                   &from_size);
            if (n >= 12)
                m_queries.emplace_back(from, std::string(reinterpret_cast<char*>(query), n));
            // A 12-byte header, then the name: its first label's length and bytes.
            if (n <= 13 || 13 + query[12] > n)
                continue;
            std::lock_guard lock(m_mutex);
            m_names.insert(std::string(reinterpret_cast<char*>(query) + 13, query[12]));
        }
    }

    Fd m_fd;
    bool m_bound = false;
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::set<std::string> m_names;
    std::vector<std::pair<sockaddr_in, std::string>> m_queries; // the server's thread's, then the end's
    std::thread m_thread;
};

using test_support::eventually;

} // namespace

TEST(PageGuardLookups, NeverAnsweredNamesLeaveTheBlockingPoolFree) {
    base::runtime::Runtime::set_global_blocking_threads_for_testing(POOL_THREADS);
    test_support::TempDir folder("page-guard-lookup");
    auto why = http_test::enter_private_network(folder);
    if (!why.empty())
        GTEST_SKIP() << why;
    nearby_test::Watchdog watchdog("the guard's lookups", 150s);
    ASSERT_TRUE(http_test::run_ip({"addr", "add", "10.0.0.53/32", "dev", "lo"}));
    auto resolv = folder.path / "resolv.conf";
    std::ofstream(resolv) << "nameserver 10.0.0.53\noptions timeout:30 attempts:1\n";
    ::umount2("/etc/resolv.conf", MNT_DETACH);
    ASSERT_EQ(::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    // Made before the name server, so that it ends after the server refused the lookups it waits for.
    PageRenders renders(base::runtime::Runtime::global());
    SilentNameServer names;
    ASSERT_TRUE(names.bound());

    auto started = guard::PageGuard::start(renders.guard_threads(), [] { return false; });
    ASSERT_TRUE(started) << started.error();
    constexpr size_t REQUESTS = 2 * POOL_THREADS;
    std::vector<Fd> clients;
    for (size_t i = 0; i < REQUESTS; ++i) {
        clients.push_back(connect_to((*started)->port()));
        ASSERT_TRUE(clients.back());
        const std::string host = "n" + std::to_string(i) + ".silent.test";
        ASSERT_TRUE(send_all(clients.back().get(), "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host +
                                                       "\r\nProxy-Authorization: " +
                                                       (*started)->proxy_authorization() + "\r\n\r\n"));
    }
    // Every name is being looked up at once: more lookups than the pool has threads.
    EXPECT_TRUE(eventually(60s, [&] { return names.names() == REQUESTS; }))
        << names.names() << " names asked";

    std::promise<void> ran;
    base::runtime::Runtime::global().spawn_blocking([&ran] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
    // No lookup had ended when the job ran: the guard has answered none of the requests.
    for (const auto& client : clients) {
        pollfd watched{client.get(), POLLIN, 0};
        EXPECT_EQ(::poll(&watched, 1, 0), 0) << "a request was answered before the job ran";
    }
}
