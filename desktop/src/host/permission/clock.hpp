#pragma once
// The monotonic clock that every age rule of the questions reads. It is the system's steady clock,
// which a test build may hold still and move forward by hand, so that an age of 1799 or 1800
// seconds is reached without waiting and without a race with the real clock.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vantle::host::permission {

class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Any thread.
    TimePoint now() const;

    // Test builds. Stops the clock at its present reading: from then on only advance moves it.
    void hold();
    // Test builds. Moves the clock forward; a running clock keeps running from the new reading.
    void advance(std::chrono::nanoseconds by);

  private:
    std::atomic<bool> m_held = false;
    std::atomic<int64_t> m_held_at = 0; // nanoseconds of the steady clock's epoch
    std::atomic<int64_t> m_offset = 0;  // nanoseconds added to a running clock
};

} // namespace vantle::host::permission
