#pragma once
// Waiting in tests for something another thread or process brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Waits until `condition` holds, looking every 10 ms; false when `limit` passed first.
inline bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace test_support
