#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

TEST(ParallelFor, EveryPieceRunsOnceAndAFailureComesBack) {
    for (unsigned threads : {0u, 1u, 8u}) {
        std::vector<std::atomic<int>> runs(10000);
        base::parallel_for(
            runs.size(), [&](size_t i) { runs[i].fetch_add(1); }, threads);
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
    EXPECT_LT(done.load(), 1000);
}
