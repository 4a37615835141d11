#pragma once
// Start-up, setup and the run loop of the desktop application.

namespace vantle::lib {

// Assembles and runs the application; never returns. argv is kept raw for launch routing.
[[noreturn]] void run(int argc, char** argv);

} // namespace vantle::lib
