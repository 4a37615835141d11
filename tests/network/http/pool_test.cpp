// Proxied requests to a server that takes every connection and never answers, more of them than
// the blocking pool has threads, through the real dispatcher on a runtime with a small pool: an
// unrelated command still answers while every one of them waits for its head, and cancelling
// them ends every connection and leaves every thread of the pool free.
#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "files/commands.hpp"
#include "network/commands.hpp"
#include "network/watchdog.hpp"
#include "support/loopback_listener.hpp"
#include "support/waiting_caller.hpp"

#include "support/eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Takes every connection, reads what comes and never writes; counts the connections taken and
// those whose other side has closed.
class SilentServer {
  public:
    SilentServer() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            m_wake_read = ends[0];
            m_wake_write = ends[1];
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~SilentServer() {
        (void)!::write(m_wake_write, "x", 1);
        m_thread.join();
        for (int fd : m_open)
            ::close(fd);
        ::close(m_wake_read);
        ::close(m_wake_write);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_listener.port) + "/silent"; }

    size_t accepted() {
        std::lock_guard lock(m_mutex);
        return m_accepted;
    }
    size_t open() {
        std::lock_guard lock(m_mutex);
        return m_open.size();
    }

  private:
    void serve() {
        char buffer[4096];
        for (;;) {
            std::vector<pollfd> fds{{m_wake_read, POLLIN, 0}, {m_listener.fd, POLLIN, 0}};
            {
                std::lock_guard lock(m_mutex);
                for (int fd : m_open)
                    fds.push_back({fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            std::lock_guard lock(m_mutex);
            if (fds[1].revents & POLLIN) {
                int fd = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    m_open.insert(fd);
                    ++m_accepted;
                }
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                if (::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
                    ::close(fds[i].fd);
                    m_open.erase(fds[i].fd);
                }
            }
        }
    }

    test_support::LoopbackListener m_listener;
    int m_wake_read = -1, m_wake_write = -1;
    std::mutex m_mutex;
    std::set<int> m_open;
    size_t m_accepted = 0;
    std::thread m_thread;
};

// The calling web view: every answer in the order they came, and the channels that ended.
class Recorder : public shell::Caller {
  public:
    const std::string& label() const override { return m_label; }
    void answer(uint64_t call_id, shell::CommandReply reply) override {
        std::lock_guard lock(m_mutex);
        m_answers.emplace(call_id, std::move(reply));
        m_changed.notify_all();
    }
    void channel_send(uint32_t, shell::ChannelMessage) override {}
    void channel_end(uint32_t channel_id) override {
        std::lock_guard lock(m_mutex);
        m_ended.insert(channel_id);
        m_changed.notify_all();
    }

    std::optional<shell::CommandReply> wait_answer(uint64_t call_id, std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, limit, [&] { return m_answers.contains(call_id); }))
            return std::nullopt;
        return m_answers.at(call_id);
    }
    bool wait_for(std::chrono::seconds limit, const std::function<bool()>& done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, done);
    }
    // Under the lock that wait_for holds.
    bool answered(uint64_t call_id) const { return m_answers.contains(call_id); }
    bool ended(uint32_t channel_id) const { return m_ended.contains(channel_id); }
    std::map<uint64_t, shell::CommandReply> answers() {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }
    size_t ended_count() {
        std::lock_guard lock(m_mutex);
        return m_ended.size();
    }

  private:
    std::string m_label = "main";
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, shell::CommandReply> m_answers;
    std::set<uint32_t> m_ended;
};

using test_support::eventually;
using test_support::NoEvents;

} // namespace

TEST(ProxyHttpPool, SilentRequestsBeyondThePoolHoldNoThread) {
    nearby_test::Watchdog watchdog("silent requests beyond the pool", 150s);
    constexpr size_t POOL_THREADS = 4;
    constexpr uint64_t REQUESTS = 3 * POOL_THREADS;
    constexpr uint64_t UNRELATED = 1000;

    SilentServer server;
    base::runtime::Runtime runtime(2, POOL_THREADS);
    shell::ManagedState state;
    shell::Paths paths;
    NoEvents events;
    vantle::commands::Services services{state, events, paths, runtime, [](std::function<void()> f) { f(); }};
    vantle::commands::Dispatcher dispatcher(services);
    vantle::network::install(dispatcher, state);
    vantle::files::install(dispatcher, state);
    auto caller = std::make_shared<Recorder>();
    auto dispatch = [&](uint64_t call_id, const std::string& name, Json args) {
        shell::CommandRequest request{name, std::move(args), {}, shell::Responder(caller, call_id)};
        ASSERT_TRUE(dispatcher.dispatch(std::move(request))) << name;
    };

    for (uint64_t i = 1; i <= REQUESTS; ++i)
        dispatch(i, "proxy_http_request",
                 Json{{"request", {{"id", "silent-" + std::to_string(i)}, {"url", server.url()}}},
                      {"onBody", "__CHANNEL__:" + std::to_string(i)}});
    dispatch(UNRELATED, "missing_recent_files", Json{{"paths", {"/nothing/here"}}});

    auto unrelated = caller->wait_answer(UNRELATED, 60s);
    ASSERT_TRUE(unrelated) << "the unrelated command never answered";
    EXPECT_EQ(unrelated->body, R"(["/nothing/here"])");
    // No request had ended when it answered: none was answered, none let its channel go.
    auto answers = caller->answers();
    for (uint64_t i = 1; i <= REQUESTS; ++i)
        EXPECT_FALSE(answers.contains(i)) << "request " << i << " ended first";
    EXPECT_EQ(caller->ended_count(), 0u);

    // Every request reached the server: more transfers in flight than the pool has threads.
    EXPECT_TRUE(eventually(60s, [&] { return server.accepted() == REQUESTS; })) << server.accepted();
    EXPECT_EQ(caller->answers().size(), 1u);

    for (uint64_t i = 1; i <= REQUESTS; ++i)
        dispatch(REQUESTS + UNRELATED + i, "cancel_http_request",
                 Json{{"id", "silent-" + std::to_string(i)}});
    EXPECT_TRUE(caller->wait_for(60s, [&] {
        for (uint64_t i = 1; i <= REQUESTS; ++i)
            if (!caller->answered(i) || !caller->ended(static_cast<uint32_t>(i)))
                return false;
        return true;
    }));
    answers = caller->answers();
    for (uint64_t i = 1; i <= REQUESTS; ++i) {
        ASSERT_TRUE(answers.contains(i));
        EXPECT_EQ(answers.at(i).kind, shell::CommandReply::Kind::Error);
        EXPECT_EQ(Json::parse(answers.at(i).body),
                  (Json{{"message", "The request was cancelled"}, {"network", false}}));
    }
    // Every connection was closed by our side.
    EXPECT_TRUE(eventually(60s, [&] { return server.open() == 0; })) << server.open() << " still open";

    // Every thread of the pool is free: as many jobs as it has threads, each waiting for all the
    // others, all run at once.
    struct Meeting {
        std::mutex mutex;
        std::condition_variable changed;
        size_t arrived = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    for (size_t i = 0; i < POOL_THREADS; ++i)
        runtime.spawn_blocking([meeting] {
            std::unique_lock lock(meeting->mutex);
            ++meeting->arrived;
            meeting->changed.notify_all();
            meeting->changed.wait_for(lock, 60s, [&] { return meeting->arrived == POOL_THREADS; });
        });
    std::unique_lock lock(meeting->mutex);
    EXPECT_TRUE(meeting->changed.wait_for(lock, 90s, [&] { return meeting->arrived == POOL_THREADS; }))
        << meeting->arrived << " of " << POOL_THREADS << " threads were free";
}
