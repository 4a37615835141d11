/*
 * Checks that jobs posted to a SerialWorker run one at a time, in posting order, and that a job
 * ending in an exception does not block the next. The jobs report through atomics, a locked vector
 * and promises, on which the test thread waits before it reads results.
 */
#include "base/runtime.hpp"
#include "base/serial_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(SerialWorker, RunsJobsOneAtATimeInOrder) {
    base::runtime::Runtime runtime(2);
    base::runtime::SerialWorker worker(runtime);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    std::promise<void> done;
    for (int i = 0; i < 200; ++i) {
        worker.post([&, i] {
            // fetch_add returns the count before the addition, so a nonzero value means another
            // job is still between here and its fetch_sub.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            if (i % 17 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
            if (i == 199)
                done.set_value();
        });
    }
    done.get_future().wait();
    EXPECT_FALSE(overlapped);
    std::vector<int> expected(200);
    for (int i = 0; i < 200; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(SerialWorker, AThrowingJobDoesNotStopTheNext) {
    base::runtime::Runtime runtime(1);
    base::runtime::SerialWorker worker(runtime);
    std::promise<int> next;
    worker.post([] { throw std::runtime_error("broken"); });
    worker.post([&] { next.set_value(7); });
    EXPECT_EQ(next.get_future().get(), 7);
}

} // namespace
