#include "base/panic.hpp"
#include "shell/app/managed_state.hpp"

#include <gtest/gtest.h>

namespace {

struct Registered {
    int value = 7;
};
struct NeverRegistered {};

} // namespace

TEST(ManagedState, GivesBackTheRegisteredObject) {
    shell::ManagedState state;
    state.emplace<Registered>();
    EXPECT_EQ(state.get<Registered>().value, 7);
    EXPECT_EQ(state.try_get<NeverRegistered>(), nullptr);
}

// Whatever the build type: a missing state is a start-up bug and must not read through null.
TEST(ManagedState, AMissingStatePanicsNamingTheType) {
    shell::ManagedState state;
    state.emplace<Registered>();
    try {
        state.get<NeverRegistered>();
        FAIL() << "no panic";
    } catch (const base::PanicError& e) {
        EXPECT_STREQ(e.what(), "state not managed: (anonymous namespace)::NeverRegistered");
    }
}
