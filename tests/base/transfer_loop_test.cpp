// The transfer loop against a loopback server of the test's own: a paused transfer takes no
// chunk until it is resumed and its paused time does not count against the read timeout, and a
// loop that ends ends the transfers it still runs.
#include "base/curl.hpp"
#include "support/loopback_listener.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace base::curl;
using namespace std::chrono_literals;

namespace {

constexpr size_t BODY_BYTES = 16u << 20;

// Serves one connection: reads the request head, then answers `body_bytes` bytes (none at all
// when `silent`), and holds the connection until the client closes it.
class OneAnswer {
  public:
    explicit OneAnswer(bool silent = false) {
        m_thread = std::thread([this, silent] {
            int connection = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
            m_accepted.set_value();
            if (connection < 0)
                return;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                head.append(buffer, static_cast<size_t>(n));
            }
            if (!silent) {
                std::string reply =
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(BODY_BYTES) + "\r\n\r\n";
                (void)!::write(connection, reply.data(), reply.size());
                const std::string block(1 << 16, 'b');
                for (size_t sent = 0; sent < BODY_BYTES; sent += block.size())
                    if (::write(connection, block.data(), block.size()) <= 0)
                        break;
            }
            while (::read(connection, buffer, sizeof buffer) > 0) {
            }
            ::close(connection);
        });
    }
    ~OneAnswer() {
        ::shutdown(m_listener.fd, SHUT_RDWR); // a wait for a connection that never came ends
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_listener.port) + "/"; }
    // True once the connection came, within `limit`.
    bool wait_accepted(std::chrono::seconds limit) {
        return m_accepted_future.wait_for(limit) == std::future_status::ready;
    }

  private:
    test_support::LoopbackListener m_listener;
    std::promise<void> m_accepted;
    std::shared_future<void> m_accepted_future = m_accepted.get_future().share();
    std::thread m_thread;
};

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<TransferControl> control;
    size_t bytes = 0;
    size_t chunks_after_pause = 0;
    bool paused = false;
    std::optional<TransferOutcome> outcome;
};

} // namespace

TEST(TransferLoop, PausedTransferTakesNoChunkUntilResumed) {
    OneAnswer server;
    TransferLoop loop;
    auto transfer = Transfer::create({.url = server.url(), .read_timeout_ms = 200});
    ASSERT_TRUE(transfer);
    auto watch = std::make_shared<Watch>();
    auto control = loop.start(
        std::move(*transfer), [](ResponseHead head) { return head.status == 200; },
        [watch](std::string_view chunk) {
            std::unique_lock lock(watch->mutex);
            if (watch->paused)
                ++watch->chunks_after_pause;
            watch->bytes += chunk.size();
            if (!watch->paused) {
                // The first chunk pauses the transfer from its own callback.
                watch->changed.wait(lock, [&] { return watch->control != nullptr; });
                watch->control->pause();
                watch->paused = true;
            }
            watch->changed.notify_all();
            return true;
        },
        [watch](TransferOutcome outcome) {
            std::lock_guard lock(watch->mutex);
            watch->outcome = std::move(outcome);
            watch->changed.notify_all();
        });
    {
        std::unique_lock lock(watch->mutex);
        watch->control = control;
        watch->changed.notify_all();
        ASSERT_TRUE(watch->changed.wait_for(lock, 30s, [&] { return watch->paused || watch->outcome; }));
    }
    // Longer than the read timeout: paused time does not count, and no chunk comes meanwhile.
    std::this_thread::sleep_for(600ms);
    {
        std::lock_guard lock(watch->mutex);
        EXPECT_FALSE(watch->outcome);
        EXPECT_EQ(watch->chunks_after_pause, 0u);
        EXPECT_LT(watch->bytes, BODY_BYTES);
    }
    control->resume();
    std::unique_lock lock(watch->mutex);
    ASSERT_TRUE(watch->changed.wait_for(lock, 60s, [&] { return watch->outcome.has_value(); }));
    EXPECT_EQ(watch->outcome->end, TransferEnd::Complete) << watch->outcome->detail;
    EXPECT_EQ(watch->bytes, BODY_BYTES);
    EXPECT_GT(watch->chunks_after_pause, 0u);
}

TEST(TransferLoop, AnEndingLoopEndsItsTransfers) {
    OneAnswer server(true);
    std::promise<TransferOutcome> ended;
    {
        TransferLoop loop;
        auto transfer = Transfer::create({.url = server.url()});
        ASSERT_TRUE(transfer);
        loop.start(
            std::move(*transfer), [](ResponseHead) { return true; }, [](std::string_view) { return true; },
            [&ended](TransferOutcome outcome) { ended.set_value(std::move(outcome)); });
        EXPECT_EQ(loop.running(), 1u);
        EXPECT_TRUE(server.wait_accepted(30s));
    }
    auto outcome = ended.get_future();
    ASSERT_EQ(outcome.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(outcome.get().end, TransferEnd::Aborted);
}
