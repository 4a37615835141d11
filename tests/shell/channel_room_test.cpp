// Room on a channel: a producer that waits for room never has more than the room's bytes waiting
// for the page, sends arrive in order once the page takes them, a message larger than the room
// still goes (alone), and a producer on an event loop is told once when room comes back. The page
// is a sink that keeps each send's receipt, standing in for the web view whose delivery it holds.
#include "shell/channel/command.hpp"
#include "support/receipt_page.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using shell::Channel;

// Only keeps a broken build from hanging; it times nothing.
constexpr auto WATCHDOG = 60s;

class HoldingPage : public test_support::ReceiptPage {
  public:
    void channel_send_counted(uint32_t, shell::ChannelMessage message, shell::SendReceipt taken) override {
        std::lock_guard lock(m_mutex);
        m_held_bytes += message.body.size();
        m_most_held = std::max(m_most_held, m_held_bytes);
        m_bodies.push_back(std::move(message.body));
        m_held.push_back(std::move(taken));
        m_changed.notify_all();
    }
    bool wait_held(size_t bytes) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, WATCHDOG, [&] { return m_held_bytes >= bytes; });
    }
    bool wait_bodies(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, WATCHDOG, [&] { return m_bodies.size() >= count; });
    }
    // The page takes what has come so far.
    void take() {
        std::vector<shell::SendReceipt> held;
        std::lock_guard lock(m_mutex);
        m_held_bytes = 0;
        held.swap(m_held);
    }
    size_t most_held() {
        std::lock_guard lock(m_mutex);
        return m_most_held;
    }
    std::vector<std::string> bodies() {
        std::lock_guard lock(m_mutex);
        return m_bodies;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_held_bytes = 0;
    size_t m_most_held = 0;
    std::vector<shell::SendReceipt> m_held;
    std::vector<std::string> m_bodies;
};

// JSON text of `size` bytes that names its number.
std::string numbered(size_t n, size_t size) {
    std::string text = "[" + std::to_string(n) + ",\"";
    text.append(size - text.size() - 2, 'x');
    return text + "\"]";
}

TEST(ChannelRoom, AWaitingProducerStaysWithinTheRoomAndEverythingArrivesInOrder) {
    constexpr size_t SIZE = 64 * 1024;
    const size_t count = 5 * Channel::room_bytes / SIZE; // five rooms' worth
    auto page = std::make_shared<HoldingPage>();
    Channel channel(page, 7);
    std::atomic<size_t> sent = 0;
    std::thread producer([&] {
        for (size_t n = 0; n < count; ++n) {
            channel.send_json_text_waiting(numbered(n, SIZE));
            ++sent;
        }
    });

    // Full: the next message no longer fits.
    ASSERT_TRUE(page->wait_held(Channel::room_bytes - SIZE + 1));
    EXPECT_LE(channel.in_flight(), Channel::room_bytes);
    EXPECT_LT(sent.load(), count);

    // The page takes what came, a room at a time, until all has come.
    while (page->bodies().size() < count) {
        ASSERT_TRUE(page->wait_held(
            std::min(Channel::room_bytes - SIZE + 1, (count - page->bodies().size()) * SIZE)));
        page->take();
    }
    producer.join();
    page->take();
    EXPECT_LE(page->most_held(), Channel::room_bytes);
    EXPECT_EQ(channel.in_flight(), 0u);
    auto bodies = page->bodies();
    ASSERT_EQ(bodies.size(), count);
    for (size_t n = 0; n < count; ++n)
        ASSERT_EQ(bodies[n], numbered(n, SIZE)) << "message " << n;
}

TEST(ChannelRoom, AMessageLargerThanTheRoomGoesAloneAndAnEventLoopProducerIsToldOnce) {
    auto page = std::make_shared<HoldingPage>();
    Channel channel(page, 3);
    const size_t large = 2 * Channel::room_bytes;
    EXPECT_TRUE(channel.has_room(large)) << "an empty channel takes any one message";
    channel.send_bytes_waiting(std::string(large, 'b'));
    EXPECT_EQ(channel.in_flight(), large);
    EXPECT_FALSE(channel.has_room(1));

    std::atomic<int> told = 0;
    EXPECT_FALSE(channel.room_or_notify(1, [&] { ++told; }));
    EXPECT_EQ(told.load(), 0);
    page->take();
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(channel.in_flight(), 0u);
    EXPECT_TRUE(channel.room_or_notify(1, [&] { ++told; }));
    channel.send_json_text("1");
    page->take();
    EXPECT_EQ(told.load(), 1) << "told once, and not when there was room already";
}

TEST(ChannelRoom, ACallerThatHandsMessagesOnAtOnceNeverHoldsRoom) {
    // The default for callers without a page (the command harness prints at once).
    struct Printing : shell::Caller {
        std::string name = "main";
        size_t bytes = 0;
        const std::string& label() const override { return name; }
        void answer(uint64_t, shell::CommandReply) override {}
        void channel_send(uint32_t, shell::ChannelMessage message) override { bytes += message.body.size(); }
    };
    auto printing = std::make_shared<Printing>();
    Channel channel(printing, 1);
    for (int n = 0; n < 3; ++n)
        channel.send_bytes_waiting(std::string(Channel::room_bytes, 'p'));
    EXPECT_EQ(printing->bytes, 3 * Channel::room_bytes);
    EXPECT_EQ(channel.in_flight(), 0u);
}

} // namespace
