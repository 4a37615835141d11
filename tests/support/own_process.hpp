#pragma once
// For a test that changes its whole process for good (a network namespace and mounts of its
// own) or needs a process where nothing has started yet (WebKit's helper processes stay in the
// network they were started in): when other tests share the process, the test runs itself again
// in a child of the same program, filtered to itself, and reports what the child reported.
//
//     TEST(PageView, StaysOnPublicAddresses) {
//         RUN_IN_OWN_PROCESS();
//         ... // from here on, the only test of its process
//     }

#include "base/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

namespace test_support {

struct OwnProcess {
    bool here = false; // the test is alone in this process and runs on here
    bool passed = false;
    bool skipped = false;
    std::string output; // the child's standard output and error
};

// Whether the running test is the only one this process runs. A fixture whose suite set-up is
// costly (a private network of hosts) skips it when not, for its test runs in a child.
inline bool alone_in_process() {
    return ::testing::UnitTest::GetInstance()->test_to_run_count() == 1;
}

inline OwnProcess run_in_own_process() {
    if (alone_in_process())
        return {.here = true};
    auto* unit = ::testing::UnitTest::GetInstance();
    const auto* test = unit->current_test_info();
    base::process::SpawnOptions options;
    options.program = std::filesystem::read_symlink("/proc/self/exe").string();
    options.argv = {options.program,
                    std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name(),
                    "--gtest_color=no"};
    options.stdout_mode = base::process::Stdio::Pipe;
    options.stderr_mode = base::process::Stdio::Pipe;
    OwnProcess ran;
    // The test's own watchdog ends it well before this.
    auto done = base::process::run_collect(std::move(options), std::chrono::minutes(15), 1 << 24);
    if (!done) {
        ran.output = "could not run the test in a process of its own";
        return ran;
    }
    ran.output = done->out + done->err;
    if (done->timed_out)
        ran.output += "\n(the child was ended at its deadline)";
    ran.passed = done->status.success();
    ran.skipped = ran.passed && ran.output.find("[  SKIPPED ] 1 test") != std::string::npos;
    std::cout << ran.output << std::flush;
    return ran;
}

} // namespace test_support

// Runs the rest of the test body in a process of its own; see above.
#define RUN_IN_OWN_PROCESS()                                                                                 \
    if (auto own_process = test_support::run_in_own_process(); !own_process.here) {                          \
        if (own_process.skipped)                                                                             \
            GTEST_SKIP() << "skipped in its own process";                                                    \
        ASSERT_TRUE(own_process.passed) << "failed in its own process (its output is above)";                \
        return;                                                                                              \
    }
