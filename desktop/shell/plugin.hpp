#pragma once
// Plugins: command handlers registered under a plugin name and reached by the keys
// "plugin:<name>|<command>" once the permission table admits the caller. The application
// registers them with its App; the command harness with its own registry, so both run the same
// handlers behind the same check.

#include "shell/command.hpp"

#include <functional>
#include <string>

namespace shell {

class WindowControl;

// Runs on the main thread with the call; the handler answers it (any thread).
using PluginHandler = std::function<void(CommandRequest&&)>;

class PluginRegistry {
  public:
    virtual ~PluginRegistry() = default;
    // A later registration under the same name replaces the earlier one.
    virtual void add_plugin(std::string name, PluginHandler handler) = 0;
    // The windows that the window and webview modules act on; none where there is no display.
    virtual WindowControl* window_control() { return nullptr; }
};

} // namespace shell
