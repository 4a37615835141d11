/*
 * Exercises the thread runtime, its timers and its channels with real threads. Jobs and timers
 * mostly report through a channel or a future, and the test waits on the receiving end with a
 * generous time limit. Where threads race, results are gathered in sets or checked per sender, so
 * no test relies on an order that is not promised. Closing is driven by lifetime: a channel ends
 * when its last sender or its receiver is destroyed, which the tests bring about with small
 * scopes.
 */
#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

using namespace base::runtime;
using namespace std::chrono_literals;

// Generous bounds: they only keep a broken build from hanging, they time nothing.
constexpr auto WATCHDOG = 20s;

TEST(Runtime, SpawnBlockingAndFutures) {
    Runtime runtime(2);
    auto [tx, rx] = mpsc::channel<int>();
    runtime.spawn([tx] { tx.send(1); });
    runtime.spawn_blocking([tx] { tx.send(2); });
    // Nobody holds a future for this job, so its exception has to end inside the runtime. Escaping
    // from a thread, it would terminate the whole process.
    runtime.spawn([] { throw std::runtime_error("swallowed"); });
    std::set<int> got;
    for (int i = 0; i < 2; ++i)
        got.insert(rx.recv_for(WATCHDOG).value());
    EXPECT_EQ(got, (std::set<int>{1, 2}));

    EXPECT_EQ(runtime.blocking([] { return 41 + 1; }).get(), 42);
    // With blocking() the exception travels in the future and is thrown again by get().
    auto failing = runtime.blocking([]() -> int { throw std::runtime_error("from the pool"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Runtime, BlockingJobsDoNotWaitForEachOther) {
    Runtime runtime(1);
    // Many jobs that each wait for all the others: only an elastic pool lets them all meet.
    constexpr int N = 16;
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    std::vector<std::future<bool>> met;
    for (int i = 0; i < N; ++i)
        met.push_back(runtime.blocking([&] {
            // The wait releases the mutex, so the other jobs can enter and count themselves. The
            // last one to arrive makes the condition true for all 16.
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            return changed.wait_for(lock, WATCHDOG, [&] { return arrived == N; });
        }));
    for (auto& m : met)
        EXPECT_TRUE(m.get());
}

TEST(Runtime, TimersFireOnceUnlessCancelled) {
    Runtime runtime(2);
    auto [tx, rx] = mpsc::channel<std::string>();
    runtime.after(5ms, [tx] { tx.send("late"); });
    runtime.after(0ms, [tx] { tx.send("soon"); });
    TimerHandle cancelled = runtime.after(50ms, [tx] { tx.send("cancelled"); });
    // The first cancel reports that it stopped the timer. A second has nothing left to stop and
    // says so.
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel());

    std::multiset<std::string> got;
    for (int i = 0; i < 2; ++i)
        got.insert(rx.recv_for(WATCHDOG).value());
    EXPECT_EQ(got, (std::multiset<std::string>{"late", "soon"}));

    // A timer that has fired cannot be cancelled any more.
    auto [fired_tx, fired_rx] = oneshot::channel<int>();
    // Holding the sender through a shared_ptr keeps the lambda copyable and lets it send without
    // being mutable.
    auto shared = std::make_shared<oneshot::Sender<int>>(std::move(fired_tx));
    TimerHandle fired = runtime.after(0ms, [shared] { shared->send(1); });
    EXPECT_EQ(fired_rx.recv_for(WATCHDOG).value(), 1);
    EXPECT_FALSE(fired.cancel());

    // The cancelled timer's callback never came: a later timer's value is the next one.
    runtime.after(100ms, [tx] { tx.send("after"); });
    // This timer was set later and with a longer delay than the cancelled one, so a callback that
    // had survived would have arrived first.
    EXPECT_EQ(rx.recv_for(WATCHDOG).value(), "after");
    EXPECT_EQ(rx.try_recv().error().kind, RecvError::Empty);
}

TEST(Runtime, DestroyingARuntimeDropsPendingTimers) {
    auto [tx, rx] = mpsc::channel<int>();
    {
        Runtime runtime(1);
        runtime.after(std::chrono::hours(1), [tx] { tx.send(1); });
    } // must not wait an hour
    // Our own sender is still alive, so the channel is empty and not closed: the callback was
    // dropped without being run.
    EXPECT_EQ(rx.try_recv().error().kind, RecvError::Empty);
}

TEST(OneShot, ValueOrClosed) {
    {
        auto [tx, rx] = oneshot::channel<std::string>();
        std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("v")); });
        EXPECT_EQ(rx.recv(), "v");
        t.join();
    }
    {
        auto [tx, rx] = oneshot::channel<int>();
        EXPECT_EQ(rx.try_recv().error().kind, RecvError::Empty);
        EXPECT_EQ(rx.recv_for(1ms).error().kind, RecvError::Timeout);
        { auto dropped = std::move(tx); }
        // Destroying the sender without a value closes the channel, so the blocking recv returns
        // nothing and does not wait for ever.
        EXPECT_EQ(rx.recv(), std::nullopt);
        EXPECT_EQ(rx.try_recv().error().kind, RecvError::Closed);
    }
    {
        auto [tx, rx] = oneshot::channel<int>();
        EXPECT_TRUE(tx.send(1));
        EXPECT_FALSE(tx.send(2)); // once only
        EXPECT_EQ(rx.try_recv().value(), 1);
        // Once its single value is taken, a one-shot channel counts as closed, not as empty.
        EXPECT_EQ(rx.try_recv().error().kind, RecvError::Closed);
    }
    {
        auto [tx, rx] = oneshot::channel<std::unique_ptr<int>>();
        { auto gone = std::move(rx); }
        EXPECT_TRUE(tx.receiver_gone());
        EXPECT_FALSE(tx.send(std::make_unique<int>(1)));
    }
}

TEST(Mpsc, OrderPerSenderAndCloseWhenAllSendersAreGone) {
    auto [tx, rx] = mpsc::channel<std::pair<int, int>>();
    constexpr int PRODUCERS = 4, EACH = 1000;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([p, tx = tx] {
            for (int i = 0; i < EACH; ++i)
                EXPECT_TRUE(tx.send({p, i}));
        });
    { auto last = std::move(tx); } // only the producers' copies are left
    // The next number due from each producer. Values of different producers may mix, but those of
    // one must arrive as 0, 1, 2 and so on.
    std::vector<int> next(PRODUCERS, 0);
    int total = 0;
    // A time-out ends this loop just as closing does; the total of 4000 checked afterwards tells
    // the two apart.
    while (auto item = rx.recv_for(WATCHDOG)) {
        EXPECT_EQ(item->second, next[item->first]++);
        ++total;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(total, PRODUCERS * EACH);
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.try_recv().error().kind, RecvError::Closed);
}

TEST(Mpsc, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = mpsc::channel<int>();
    EXPECT_TRUE(tx.send(1));
    EXPECT_FALSE(tx.receiver_gone());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.receiver_gone());
    EXPECT_FALSE(tx.send(2));
}

TEST(Runtime, AJobPostedRightAfterAnotherNeverWaitsBehindIt) {
    Runtime runtime(1);
    for (int round = 0; round < 20; ++round) {
        // Leave idle threads behind, then post two jobs at once: the first waits for the second.
        runtime.blocking([] {}).get();
        std::promise<void> second_ran;
        auto second = second_ran.get_future();
        // If the second job were queued behind this one on the same thread, the wait would run out
        // and the result would be false.
        auto first = runtime.blocking([&] { return second.wait_for(WATCHDOG) == std::future_status::ready; });
        runtime.spawn_blocking([&] { second_ran.set_value(); });
        ASSERT_TRUE(first.get()) << "round " << round;
    }
}

TEST(Runtime, ABoundedChannelHoldsItsSenderBackUntilValuesAreReceived) {
    constexpr size_t CAPACITY = 3;
    constexpr int COUNT = 200;
    auto [tx, rx] = mpsc::bounded_channel<int>(CAPACITY);
    std::atomic<int> sent = 0;
    std::thread producer([tx = std::move(tx), &sent]() mutable {
        for (int n = 0; n < COUNT; ++n) {
            ASSERT_TRUE(tx.send(n));
            // Counted after send has returned, so the counter may lag but does not run ahead.
            // Before the first receive it can be at most 3.
            ++sent;
        }
    });
    for (int n = 0; n < COUNT; ++n) {
        // A send has returned only for what was received or waits in the queue.
        EXPECT_LE(sent.load(), n + static_cast<int>(CAPACITY));
        EXPECT_EQ(rx.recv_for(WATCHDOG).value(), n);
    }
    producer.join();
    // The producer's lambda owned the sole sender, which went with its thread, so the channel is
    // closed once it is empty.
    EXPECT_EQ(rx.recv_for(WATCHDOG).error().kind, RecvError::Closed);

    // A sender waiting for room is let go when the receiver goes; the value is dropped.
    auto [full_tx, full_rx] = mpsc::bounded_channel<int>(1);
    ASSERT_TRUE(full_tx.send(1));
    // The optional allows the receiver to be destroyed at a chosen moment.
    std::optional<mpsc::Receiver<int>> receiver(std::move(full_rx));
    // The one place is taken, so this send has to wait. If the reset happens to come first, the
    // send finds no receiver, and the result is false either way.
    auto second = std::async(std::launch::async, [&full_tx] { return full_tx.send(2); });
    receiver.reset();
    EXPECT_FALSE(second.get());
}
