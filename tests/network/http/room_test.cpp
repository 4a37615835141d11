// A large proxied body to a page that is behind: a loopback server offers 200 MB, the request
// runs through the real dispatcher, and the page keeps every message's receipt (it stands in for
// the web view, whose delivery it holds, as the channel room tests do). While it holds them, what
// waits for it stays within the channel's room and the server is left blocked on its socket;
// once it takes them, every byte arrives in order after the head, and the channel ends.
#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "network/commands.hpp"
#include "network/watchdog.hpp"
#include "support/eventually.hpp"
#include "support/loopback_listener.hpp"
#include "support/receipt_page.hpp"
#include "support/waiting_caller.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr size_t BODY = 200u << 20;

// The body's byte at `offset`: a pattern whose period (251) is prime to every chunk size, so that
// a lost, repeated or reordered piece shows.
char body_byte(size_t offset) {
    return static_cast<char>(offset % 251);
}

// Serves one request with a BODY-byte answer written with blocking writes, and counts what the
// kernel took: once the reader stops reading, the count stops where the socket buffers are full.
class LargeBodyServer {
  public:
    LargeBodyServer() {
        m_thread = std::thread([this] { serve(); });
    }
    ~LargeBodyServer() {
        m_stopping = true;
        ::shutdown(m_listener.fd, SHUT_RDWR); // wakes an accept that still waits
        {
            std::lock_guard lock(m_mutex);
            if (m_client >= 0)
                ::shutdown(m_client, SHUT_RDWR); // wakes a blocked write
        }
        m_thread.join();
        if (m_client >= 0)
            ::close(m_client);
    }
    LargeBodyServer(const LargeBodyServer&) = delete;
    LargeBodyServer& operator=(const LargeBodyServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_listener.port) + "/large"; }
    size_t sent() const { return m_sent; }

  private:
    void serve() {
        int fd = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_client = fd;
            if (m_stopping)
                return;
        }
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<size_t>(n));
        }
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(BODY) + "\r\nConnection: close\r\n\r\n";
        if (!write_all(fd, head))
            return;
        std::string block(64 * 1024, '\0');
        for (size_t offset = 0; offset < BODY && !m_stopping;) {
            size_t n = std::min(block.size(), BODY - offset);
            for (size_t i = 0; i < n; ++i)
                block[i] = body_byte(offset + i);
            if (!write_all(fd, std::string_view(block).substr(0, n)))
                return;
            offset += n;
            m_sent = offset;
        }
    }
    static bool write_all(int fd, std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    test_support::LoopbackListener m_listener;
    std::mutex m_mutex;
    int m_client = -1;
    std::atomic<bool> m_stopping = false;
    std::atomic<size_t> m_sent = 0;
    std::thread m_thread;
};

// The calling page: keeps each message's receipt while it holds, checks the body's bytes against
// the pattern as they come, and notes whether the head (the call's answer) came before them.
class HoldingPage : public test_support::ReceiptPage {
  public:
    void answer(uint64_t, shell::CommandReply reply) override {
        std::lock_guard lock(m_mutex);
        m_head = std::move(reply);
        m_changed.notify_all();
    }
    void channel_send_counted(uint32_t, shell::ChannelMessage message, shell::SendReceipt taken) override {
        std::lock_guard lock(m_mutex);
        if (!message.is_bytes) {
            m_last_text = message.body;
            ++m_texts;
        } else {
            if (!m_head)
                m_body_before_head = true;
            if (m_texts)
                m_bytes_after_text = true;
            for (char c : message.body) {
                if (m_in_order && c != body_byte(m_received)) {
                    m_in_order = false;
                    m_first_wrong = m_received;
                }
                ++m_received;
            }
        }
        if (m_holding) {
            m_held_bytes += message.body.size();
            m_most_held = std::max(m_most_held, m_held_bytes);
            m_held.push_back(std::move(taken));
        }
        m_changed.notify_all();
    }
    void channel_end(uint32_t) override {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    bool wait_for(std::chrono::seconds limit, const std::function<bool()>& done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, done);
    }
    // The page takes what it holds, and everything after as it comes.
    void take_all() {
        std::vector<shell::SendReceipt> held;
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_held_bytes = 0;
        held.swap(m_held);
    }

    // Under the lock that wait_for holds, or after the channel ended.
    size_t held_bytes() const { return m_held_bytes; }
    size_t most_held() const { return m_most_held; }
    size_t received() const { return m_received; }
    bool ended() const { return m_ended; }
    bool in_order() const { return m_in_order; }
    size_t first_wrong() const { return m_first_wrong; }
    bool body_before_head() const { return m_body_before_head; }
    bool bytes_after_text() const { return m_bytes_after_text; }
    size_t texts() const { return m_texts; }
    const std::string& last_text() const { return m_last_text; }
    const std::optional<shell::CommandReply>& head() const { return m_head; }
    std::mutex& mutex() { return m_mutex; }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<shell::CommandReply> m_head;
    bool m_holding = true;
    std::vector<shell::SendReceipt> m_held;
    size_t m_held_bytes = 0, m_most_held = 0, m_received = 0, m_texts = 0;
    size_t m_first_wrong = SIZE_MAX;
    bool m_in_order = true, m_body_before_head = false, m_bytes_after_text = false, m_ended = false;
    std::string m_last_text;
};

using test_support::eventually;
using test_support::NoEvents;

} // namespace

TEST(ProxyHttpRoom, ALargeBodyWaitsInTheConnectionWhileThePageIsBehind) {
    nearby_test::Watchdog watchdog("a large body to a page that is behind", 240s);
    // One read of the body: what may still come after the send that filled the room.
    constexpr size_t ONE_READ = 64 * 1024;

    LargeBodyServer server;
    base::runtime::Runtime runtime(2, 4);
    shell::ManagedState state;
    shell::Paths paths;
    NoEvents events;
    vantle::commands::Services services{state, events, paths, runtime, [](std::function<void()> f) { f(); }};
    vantle::commands::Dispatcher dispatcher(services);
    vantle::network::install(dispatcher, state);
    auto page = std::make_shared<HoldingPage>();
    shell::CommandRequest request{
        "proxy_http_request",
        Json{{"request", {{"id", "large"}, {"url", server.url()}}}, {"onBody", "__CHANNEL__:9"}},
        {},
        shell::Responder(page, 1)};
    ASSERT_TRUE(dispatcher.dispatch(std::move(request)));

    // The page fills its room, and then the server stops getting anywhere: what it wrote stays
    // the same while the page still holds everything.
    ASSERT_TRUE(page->wait_for(60s, [&] {
        return page->held_bytes() + ONE_READ > shell::Channel::room_bytes;
    })) << "the room never filled";
    size_t last = SIZE_MAX;
    int same = 0;
    ASSERT_TRUE(eventually(60s, [&] {
        size_t now = server.sent();
        same = now == last ? same + 1 : 0;
        last = now;
        return same >= 50;
    })) << "the server never stopped";
    {
        std::lock_guard lock(page->mutex());
        ASSERT_TRUE(page->head()) << "no head";
        EXPECT_EQ(page->head()->kind, shell::CommandReply::Kind::Json) << page->head()->body;
        EXPECT_EQ(Json::parse(page->head()->body).value("status", 0), 200) << page->head()->body;
        EXPECT_LE(page->held_bytes(), shell::Channel::room_bytes + ONE_READ);
        EXPECT_LE(page->most_held(), shell::Channel::room_bytes + ONE_READ);
        EXPECT_FALSE(page->ended());
    }
    // The rest waits in the connection: the server has written far less than the body.
    EXPECT_LT(server.sent(), BODY / 4) << "the server wrote " << server.sent() << " bytes";

    page->take_all();
    ASSERT_TRUE(page->wait_for(180s, [&] { return page->ended(); }))
        << "the channel never ended; " << page->received() << " bytes came";
    std::lock_guard lock(page->mutex());
    EXPECT_EQ(page->received(), BODY);
    EXPECT_TRUE(page->in_order()) << "first wrong byte near " << page->first_wrong();
    EXPECT_FALSE(page->body_before_head());
    EXPECT_FALSE(page->bytes_after_text());
    EXPECT_EQ(page->texts(), 1u);
    EXPECT_EQ(Json::parse(page->last_text()), (Json{{"done", true}})) << page->last_text();
}
