// An unrelated task command (missing_recent_files) through the real dispatcher on the process's
// runtime, timed while 1,000 proxied requests wait on a loopback server that takes every
// connection and never answers, beside the same command with nothing in flight (the peer).
// Goal: at most 1 s. Before the transfers had a thread of their own, 600 such requests held a
// git_init for 117.5 s (and 100 of them for 0.2 s).
#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "files/commands.hpp"
#include "network/commands.hpp"
#include "support/no_events.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t REQUESTS = 1000;
constexpr int ROUNDS = 3;

// Takes every connection and holds it, reading nothing, until it ends.
class SilentServer {
  public:
    // Leaving the port at 0 lets the kernel pick a free one, which getsockname then reads back for
    // url(). The listener is bound before the thread starts, so a client can connect as soon as
    // the constructor returns.
    SilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 4096);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            // The 50 ms poll timeout bounds how long the loop takes to see m_stop. A plain
            // blocking accept would hang the destructor's join once no more clients come.
            while (!m_stop) {
                pollfd watched{m_fd, POLLIN, 0};
                if (::poll(&watched, 1, 50) <= 0)
                    continue;
                int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    continue;
                std::lock_guard lock(m_mutex);
                // Keeping the descriptor open is what leaves the request waiting; closing it would
                // end the transfer and let the request finish.
                m_held.push_back(connection);
            }
        });
    }
    // The join comes before the closes, so the thread can no longer poll the listener or append to
    // m_held, and the loop over m_held needs no lock.
    ~SilentServer() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_held)
            ::close(fd);
        ::close(m_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/silent"; }
    size_t held() {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }

  private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    // Guarded by m_mutex while the thread runs, since held() is called from the main thread.
    std::vector<int> m_held;
    std::thread m_thread;
};

// Turns the dispatcher's answers, on whatever thread they arrive, into timestamps by call id that
// the main thread can wait for.
class Recorder : public shell::Caller {
  public:
    const std::string& label() const override { return m_label; }
    void answer(uint64_t call_id, shell::CommandReply) override {
        std::lock_guard lock(m_mutex);
        // Stamped here rather than in the waiter, so the waiter's wake-up time stays out of the
        // latency. A second answer to the same id would overwrite the time without raising the
        // count.
        m_answered[call_id] = Clock::now();
        m_changed.notify_all();
    }
    void channel_send(uint32_t, shell::ChannelMessage) override {}
    // The time of the answer, or nothing after `limit`.
    std::optional<Clock::time_point> wait(uint64_t call_id, std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        // The predicate looks at the map first, so an answer that came before the wait began is
        // still found.
        if (!m_changed.wait_for(lock, limit, [&] { return m_answered.contains(call_id); }))
            return std::nullopt;
        return m_answered[call_id];
    }
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_answered.size();
    }
    bool wait_count(size_t n, std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_answered.size() >= n; });
    }

  private:
    std::string m_label = "main";
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, Clock::time_point> m_answered;
};

using test_support::NoEvents;

} // namespace

int main() {
    // Both ends of every connection live in this process.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // A process may raise its soft limit up to the hard one without privileges.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    // Each request takes two descriptors here, the client's socket and the accepted one, so 1,000
    // requests need 2,000; the third thousand leaves room for everything else.
    if (files.rlim_cur < 3 * REQUESTS) {
        std::fprintf(stderr, "bench_proxy_pool: needs %llu descriptors, has %llu\n",
                     static_cast<unsigned long long>(3 * REQUESTS),
                     static_cast<unsigned long long>(files.rlim_cur));
        return 1;
    }

    // Locals are destroyed in reverse order, so the dispatcher goes before the services and state
    // it was built on, and the server outlives them all.
    SilentServer server;
    shell::ManagedState state;
    shell::Paths paths;
    NoEvents events;
    vantle::commands::Services services{state, events, paths, base::runtime::Runtime::global(),
                                        [](std::function<void()> f) { f(); }};
    vantle::commands::Dispatcher dispatcher(services);
    vantle::network::install(dispatcher, state);
    vantle::files::install(dispatcher, state);
    auto caller = std::make_shared<Recorder>();
    // Ids run from 1 without gaps, so next_call - 1 is the number of calls dispatched so far; the
    // final wait relies on this.
    uint64_t next_call = 1;
    auto dispatch = [&](const std::string& name, Json args) {
        uint64_t id = next_call++;
        dispatcher.dispatch({name, std::move(args), {}, shell::Responder(caller, id)});
        return id;
    };
    // The command's latency from its dispatch to its answer, in seconds; negative when none came.
    auto unrelated = [&] {
        // Taken before dispatch is called, so time spent blocked inside the dispatch itself counts
        // too.
        auto start = Clock::now();
        auto answered = caller->wait(dispatch("missing_recent_files", Json{{"paths", {"/nothing/here"}}}),
                                     std::chrono::seconds(300));
        return answered ? std::chrono::duration<double>(*answered - start).count() : -1.0;
    };

    double idle = 1e9;
    for (int round = 0; round < ROUNDS; ++round)
        idle = std::min(idle, unrelated());

    for (uint64_t i = 0; i < REQUESTS; ++i)
        dispatch("proxy_http_request",
                 Json{{"request", {{"id", "silent-" + std::to_string(i)}, {"url", server.url()}}},
                      {"onBody", "__CHANNEL__:" + std::to_string(i + 1)}});
    // The first command right behind the requests, then once every request is in flight.
    double behind = unrelated();
    auto until = Clock::now() + std::chrono::seconds(120);
    // Polls until the server has accepted every request, giving up after 120 s; a shortfall shows
    // in in_flight and fails the run.
    while (server.held() < REQUESTS && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t in_flight = server.held();
    // The slowest round counts under load, while the idle figure keeps the fastest.
    double loaded = 0;
    for (int round = 0; round < ROUNDS; ++round)
        loaded = std::max(loaded, unrelated());
    // Takes off the unrelated commands' own answers: 3 idle, 1 right behind the requests and 3
    // under load make 7. What remains is proxied requests that ended before being cancelled, which
    // should be 0.
    const size_t answered_early = caller->count() - (ROUNDS * 2 + 1);

    for (uint64_t i = 0; i < REQUESTS; ++i)
        dispatch("cancel_http_request", Json{{"id", "silent-" + std::to_string(i)}});
    // Waits for every call of the run, the cancelled requests as well as the cancel commands: 7 +
    // 1,000 + 1,000 = 2,007 answers.
    bool all_cancelled = caller->wait_count(next_call - 1, std::chrono::seconds(120));

    std::printf(
        "bench_proxy_pool: missing_recent_files with %zu silent proxied requests in flight: %.2f ms right "
        "behind them, at most %.2f ms once all connected; with none: %.2f ms (goal <= 1000 ms; before: "
        "117.5 s for git_init behind 600)\n",
        in_flight, behind * 1e3, loaded * 1e3, idle * 1e3);
    // These conditions decide whether the measurement counts at all; the 1 s goal is judged
    // separately below.
    if (in_flight < REQUESTS || behind < 0 || loaded < 0 || answered_early != 0 || !all_cancelled) {
        std::fprintf(stderr, "bench_proxy_pool: %zu of %llu requests connected, %zu answered early, %s\n",
                     in_flight, static_cast<unsigned long long>(REQUESTS), answered_early,
                     all_cancelled ? "all cancelled" : "not all cancelled");
        return 1;
    }
    return behind <= 1.0 && loaded <= 1.0 ? 0 : 1;
}
