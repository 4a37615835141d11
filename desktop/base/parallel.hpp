#pragma once
// Independent pieces of CPU work (hashing, decoding) run on a few threads at once.

#include <cstddef>
#include <functional>

namespace base {

// Calls `work(i)` for every i below `count`, on up to `threads` threads, the calling one among
// them; returns when every piece is done. The helpers are the runtime's workers, so no thread is
// started per call; a helper that is busy elsewhere only makes it slower.
// The first exception thrown by a piece is rethrown here once all threads have stopped.
void parallel_for(size_t count, const std::function<void(size_t)>& work, unsigned threads = 8);

} // namespace base
