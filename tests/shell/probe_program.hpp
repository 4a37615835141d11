#pragma once
// The main shared by the probe programs whose pages report through the probe commands.

#include "app/run.hpp"
#include "commands/dispatcher.hpp"

#include <functional>

namespace probe {

// The main of a probe program: the application with the probe commands and probe_open_window
// (a second window of the probe pages), then the program's own
// (`add_commands`), and the pages of VANTLE_PROBE_PAGES when named. Probe runs share the test
// session bus with other instances, so none hands over to another. The program exits 0 when
// every check the page reported passed, 1 otherwise.
[[noreturn]] void
run_probe_program(int argc, char** argv,
                  std::function<void(vantle::commands::Dispatcher&, shell::App&)> add_commands);

} // namespace probe
