#pragma once
// The agent configuration commands' serial worker: their file reads (up to 64 MiB for Claude
// Code's file) and writes run there one at a time, in arrival order, off the main thread.

#include "base/serial_worker.hpp"

namespace vantle::agents::connect {

struct ConfigWorker {
    explicit ConfigWorker(base::runtime::Runtime& runtime) : serial(runtime) {}
    base::runtime::SerialWorker serial;
};

} // namespace vantle::agents::connect
