#pragma once
// Start-up, setup and the run loop of the desktop application.

#include "commands/capabilities.hpp"
#include "context/generated_context.hpp"

#include "base/error.hpp"
#include "launch/search_path.hpp"

#include <chrono>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}

namespace vantle::commands {
class Dispatcher;
}

namespace vantle::app {

// A file that a test build serves beside the embedded assets.
struct ExtraPage {
    std::string body;
    std::string content_type;
};

// What a build adds to the application beyond the product: the probe build installs its test
// commands and pages here. The product passes nothing.
struct RunHooks {
    std::function<void(commands::Dispatcher&, shell::App&)> add_commands;
    // Asked first for every path of the private scheme; nullopt leaves it to the embedded assets.
    std::function<std::optional<ExtraPage>(std::string_view path)> extra_pages;
    // The page the main window opens in place of the configured one, when not empty.
    std::string main_page;
    // Off: this process neither hands its launch over nor receives later ones, so test builds
    // that share one session bus stay apart.
    bool single_instance = true;
    // How long the login shell may take at start-up.
    std::chrono::milliseconds login_shell_limit = launch::LOGIN_SHELL_LIMIT;
    // Test builds: the update feed and key in place of the build's (empty ones included), and a
    // feed and release that may come over plain HTTP from 127.0.0.1.
    std::optional<std::string> update_endpoint;
    std::optional<std::string> update_pubkey;
    bool probe = false;
};

// Assembles and runs the application; never returns. argv is kept raw for launch routing.
[[noreturn]] void run(int argc, char** argv);
[[noreturn]] void run(int argc, char** argv, const RunHooks& hooks);

// Builds the generated context on its own thread with an 8 MiB stack and waits for it. A thread
// that cannot start, or a context builder that panics, ends the process with status 101.
context::GeneratedContext build_context();

// "window.__VANTLE_DESKTOP_CAPABILITIES__ = Object.freeze(<json>);"
std::string capabilities_script(const commands::DesktopCapabilities& capabilities);

} // namespace vantle::app
