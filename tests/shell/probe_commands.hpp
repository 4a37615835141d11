#pragma once
// Commands that only the probe pages call: they exercise every kind of answer and stream of the
// real command channel and collect the pages' reports.

#include "app/run.hpp"
#include "commands/dispatcher.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace probe {

struct Report {
    std::string name;
    bool ok = false;
    std::string detail;
};

struct ProbeLog {
    std::mutex mutex;
    std::vector<Report> reports;
    int marks = 0; // calls of probe_mark that got through
};

// Installs the probe commands. `on_done` runs on the main thread once the page has finished.
void add_probe_commands(vantle::commands::Dispatcher& dispatcher, ProbeLog& log,
                        std::function<void()> on_done);

// With VANTLE_PROBE_PAGES naming a folder, its files are served under /ext/ and the main window
// opens ext/index.html; otherwise `hooks` are left as they are.
void serve_probe_pages(vantle::app::RunHooks& hooks);

} // namespace probe
