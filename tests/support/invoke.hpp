#pragma once
// Runs the command harness (`vantle-invoke`, or a test build of it) as a real program: the input
// text in, the exit status and one parsed JSON value per output line out. The home folder and
// its XDG folders are the caller's, so that tests keep them temporary.

#include "support/isolated_home.hpp"
#include "support/subprocess.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

namespace test_support {

struct HarnessRun {
    RunResult result;
    std::vector<nlohmann::json> lines; // a line that is not JSON is kept as a discarded value
};

struct HarnessOptions {
    std::string program = "vantle-invoke"; // in VANTLE_BIN_DIR
    std::vector<std::string> args;
    std::filesystem::path home; // HOME; XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME below it
    std::map<std::string, std::optional<std::string>> env; // further changes, applied last
    int timeout_ms = 60000;
};

inline HarnessRun run_harness(const std::string& input, const HarnessOptions& options) {
    RunOptions run_options;
    run_options.input = input;
    run_options.timeout_ms = options.timeout_ms;
    run_options.env = IsolatedHome::env_for(options.home, options.env);
    std::vector<std::string> argv = {std::string(VANTLE_BIN_DIR) + "/" + options.program};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    HarnessRun run{test_support::run(argv, run_options), {}};
    std::istringstream out(run.result.out);
    for (std::string line; std::getline(out, line);) {
        nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        // The font watcher may announce "fonts:changed" in any run that lives long enough after
        // the harness makes a folder above a font folder; tests that look for it read lines live.
        if (value.is_object() && value.value("event", "") == "fonts:changed")
            continue;
        run.lines.push_back(std::move(value));
    }
    return run;
}

} // namespace test_support
