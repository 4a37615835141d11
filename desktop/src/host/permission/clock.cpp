/*
 * Reads the steady clock plus an offset, or a fixed reading once held; advance moves whichever of
 * the two is in use.
 */
#include "host/permission/clock.hpp"

namespace vantle::host::permission {

namespace {

int64_t ticks(Clock::TimePoint point) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count();
}

} // namespace

Clock::TimePoint Clock::now() const {
    if (m_held.load())
        return TimePoint(std::chrono::nanoseconds(m_held_at.load()));
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(m_offset.load());
}

void Clock::hold() {
    if (m_held.load())
        return;
    // The reading is stored before the flag, so a thread that sees the clock held also sees where
    // it stopped.
    m_held_at.store(ticks(now()));
    m_held.store(true);
}

void Clock::advance(std::chrono::nanoseconds by) {
    if (m_held.load())
        m_held_at.fetch_add(by.count());
    else
        m_offset.fetch_add(by.count());
}

} // namespace vantle::host::permission
