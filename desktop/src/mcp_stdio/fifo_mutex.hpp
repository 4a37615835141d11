#pragma once
// The bridge's locks are granted in request order: relays queue behind a reopening and are
// served first come, first served.

#include "base/fifo_mutex.hpp"

namespace vantle::mcp_stdio {

using FifoMutex = base::FifoMutex;

} // namespace vantle::mcp_stdio
