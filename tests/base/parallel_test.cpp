/*
 * Checks that parallel_for runs its pieces exactly once, passes an exception on to the caller, and
 * finishes even when calls are nested or compete for the runtime's workers. Atomic counters record
 * the work, since pieces may run on several threads.
 */
#include "base/parallel.hpp"
#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

TEST(ParallelFor, EveryPieceRunsOnceAndAFailureComesBack) {
    for (unsigned threads : {0u, 1u, 8u}) {
        std::vector<std::atomic<int>> runs(10000);
        base::parallel_for(
            runs.size(), [&](size_t i) { runs[i].fetch_add(1); }, threads);
        // Counts pieces with exactly one run: a piece left out (0) and a piece run twice (2) both
        // lower the total.
        size_t once = 0;
        for (auto& r : runs)
            once += r.load() == 1;
        EXPECT_EQ(once, runs.size()) << threads;
    }
    bool called = false;
    base::parallel_for(0, [&](size_t) { called = true; });
    EXPECT_FALSE(called);

    std::atomic<int> done = 0;
    EXPECT_THROW(base::parallel_for(1000,
                                    [&](size_t i) {
                                        if (i == 10)
                                            throw std::runtime_error("piece 10");
                                        done.fetch_add(1);
                                    }),
                 std::runtime_error);
    // Piece 10 throws before its own increment, so even if all the others run the count reaches
    // 999 at most.
    EXPECT_LT(done.load(), 1000);
}

// The helpers are the runtime's workers: a call made from inside a piece, or from many of those
// workers at once, still finishes (the caller does what no free helper takes).
TEST(ParallelFor, NestedAndConcurrentCallsFinish) {
    std::atomic<int> inner = 0;
    base::parallel_for(64, [&](size_t) { base::parallel_for(64, [&](size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 64 * 64);

    auto& runtime = base::runtime::Runtime::global();
    std::vector<std::future<int>> results;
    // The 64 jobs each ask for up to 16 threads, so they contend for workers they may themselves
    // be occupying.
    for (int t = 0; t < 64; ++t)
        results.push_back(runtime.blocking([] {
            std::atomic<int> count = 0;
            base::parallel_for(
                500, [&](size_t) { count.fetch_add(1); }, 16);
            return count.load();
        }));
    for (auto& result : results)
        EXPECT_EQ(result.get(), 500);
}
