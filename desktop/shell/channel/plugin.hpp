#pragma once
// Plugins: command handlers registered under a plugin name and reached by the keys
// "plugin:<name>|<command>" once the permission table admits the caller. The application
// registers them with its App; the command harness with its own registry, so both run the same
// handlers behind the same check.

#include "base/error.hpp"
#include "shell/channel/command.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// Decides whether a window may call a plugin command; the error is the refusal sentence, the
// value the scopes the call carries to its plugin. `plugin_registered` tells whether a plugin
// of that name exists.
using PluginCheck =
    std::function<base::Result<PluginScopes>(std::string_view command, std::string_view window_label,
                                             const std::function<bool(std::string_view)>& plugin_registered)>;

// The plugins an application registered, and the way of a plugin call to its handler.
class PluginRoutes {
  public:
    // A later registration under the same name replaces the earlier one.
    void add(std::string name, PluginHandler handler);

    // Answers or hands on a call of "plugin:<name>|<command>" from the window labelled
    // `window_label`: refused with the check's sentence (without a check, "Command <key> not
    // allowed by ACL"), refused with "plugin <name> not found" when no plugin has that name, else
    // handed to the plugin's handler with the scopes the check gave.
    void route(CommandRequest&& call, std::string_view window_label, const PluginCheck& check) const;

  private:
    std::map<std::string, PluginHandler, std::less<>> m_handlers;
};

} // namespace shell
