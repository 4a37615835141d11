#pragma once
// Plugins: command handlers registered under a plugin name and reached by the keys
// "plugin:<name>|<command>" once the permission table admits the caller. The application
// registers them with its App; the command harness with its own registry, so both run the same
// handlers behind the same check.

#include "shell/command.hpp"

#include <functional>
#include <optional>
#include <string>

namespace shell {

class WindowControl;

// The application's own life, as the process plugin reaches it. Main thread.
class RunControl {
  public:
    virtual ~RunControl() = default;
    // Asks the application to exit; a request with a code is never prevented.
    virtual void request_exit(std::optional<int> code) = 0;
    // Runs the final-exit steps once and gives up the single-instance bus name, so that a new
    // image of this process can take both over. The loop keeps running until the caller replaces
    // the process or, having failed to, calls end_restart.
    virtual void prepare_restart() = 0;
    // Ends the loop with `code` after a restart that could not replace the process.
    virtual void end_restart(int code) = 0;
};

// Runs on the main thread with the call; the handler answers it (any thread).
using PluginHandler = std::function<void(CommandRequest&&)>;

class PluginRegistry {
  public:
    virtual ~PluginRegistry() = default;
    // A later registration under the same name replaces the earlier one.
    virtual void add_plugin(std::string name, PluginHandler handler) = 0;
    // The windows that the window and webview modules act on; none where there is no display.
    virtual WindowControl* window_control() { return nullptr; }
    // The application's exit and restart; none where there is no application loop.
    virtual RunControl* run_control() { return nullptr; }
};

} // namespace shell
