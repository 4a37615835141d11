#pragma once
// The settle loop: the editor's settle script is run again and again until the page says it is
// ready and its numbers have stood still for the quiet period, or time runs out. The loop never
// fails a render: whatever goes wrong only moves it on to the snapshot. Every time limit is a
// member of RenderTimes and every reading of the time goes through a Clock, so the loop runs on
// a fake clock in tests.

#include "base/error.hpp"
#include "network/page/rules.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantle::network::page {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

struct RenderTimes {
    Duration render_deadline = std::chrono::seconds(30); // from navigation: load wait and settling
    Duration load_wait = std::chrono::seconds(30);
    Duration settle_run_limit = std::chrono::seconds(10);
    Duration settle_pause = std::chrono::milliseconds(200);
    Duration quiet_period = std::chrono::seconds(1);
    Duration snapshot_limit = std::chrono::seconds(10);
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Pauses until `until`; false when `stop` was requested first.
    virtual bool pause_until(TimePoint until, std::stop_token stop) = 0;
};

// The monotonic clock.
Clock& steady_clock();

// The settle script's answer.
struct Settling {
    bool ready = false;
    uint64_t changes = 0;
    double document = 0;
};

// An object with `ready`, `changes` and `document` (other keys ignored, each of these once), or
// an array of exactly those three values; nothing when the text does not read so.
std::optional<Settling> read_settling(std::string_view text);

// Runs the settle script once with the given wait and gives its answer text.
using SettleRun = std::function<base::Result<std::string>(Duration wait)>;

// Returns when it is time for the snapshot; Cancelled when `stop` ends a run or a pause.
base::Result<void> settle_page(const SettleRun& run, Clock& clock, TimePoint deadline,
                               const RenderTimes& times, std::stop_token stop);

} // namespace vantle::network::page
