#include "base/unique_handle.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Handles are small numbers; 0 is the empty one. Every free is recorded.
std::vector<int> g_freed;

struct RecordingTraits {
    using Handle = int;
    static constexpr int invalid() { return 0; }
    static void free(int handle) { g_freed.push_back(handle); }
};
using Owned = base::UniqueHandle<RecordingTraits>;

struct UniqueHandleTest : ::testing::Test {
    void SetUp() override { g_freed.clear(); }
};

// A C function handing over a new handle through an out parameter.
int open_into(int* out, int value) {
    *out = value;
    return 0;
}

} // namespace

TEST_F(UniqueHandleTest, FreesWhatItHoldsOnceWhenItGoes) {
    {
        Owned a(7);
        Owned empty;
        EXPECT_TRUE(a);
        EXPECT_FALSE(empty);
    }
    EXPECT_EQ(g_freed, std::vector<int>{7});
}

TEST_F(UniqueHandleTest, MovingHandsOverWithoutAFree) {
    {
        Owned a(1);
        Owned b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 1);
        Owned c(2);
        c = std::move(b); // 2 is freed, 1 moves on
        EXPECT_EQ(g_freed, std::vector<int>{2});
        EXPECT_EQ(c.get(), 1);
    }
    EXPECT_EQ(g_freed, (std::vector<int>{2, 1}));
}

TEST_F(UniqueHandleTest, ResetReleaseAndReceive) {
    Owned a(3);
    a.reset(4);
    EXPECT_EQ(g_freed, std::vector<int>{3});
    int given = a.release();
    EXPECT_EQ(given, 4);
    EXPECT_FALSE(a);
    a.reset(5);
    ASSERT_EQ(open_into(out(a), 6), 0); // the old handle is freed before the call
    EXPECT_EQ(g_freed, (std::vector<int>{3, 5}));
    EXPECT_EQ(a.get(), 6);
}

TEST(UniqueFd, ClosesTheDescriptor) {
    int raw = -1;
    {
        base::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        raw = fd.get();
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}
