/*
 * Registers a plugin module as one handler, which shares ownership of the module's dispatcher and
 * forwards each call to it under the bare command name.
 */
#include "commands/module.hpp"

#include "commands/road.hpp"

#include <fmt/format.h>
#include <memory>
#include <string>

namespace vantle::commands {

void add_module(shell::PluginRegistry& registry, Services& services, const Module& module) {
    auto dispatcher = std::make_shared<Dispatcher>(services, module.rows);
    if (module.install)
        module.install(*dispatcher);
    registry.add_plugin(std::string(module.name), [dispatcher](shell::CommandRequest&& request) {
        std::string key = request.name;
        // Cuts at the first bar: "plugin:dialog|open" is dispatched as "open", while the failure
        // text keeps the full key.
        if (auto bar = key.find('|'); bar != std::string::npos)
            request.name = key.substr(bar + 1);
        // Copied before the request is moved away, so an undispatched call can still be answered.
        shell::Responder reply = request.reply;
        if (!dispatcher->dispatch(std::move(request)))
            answer(reply, base::Result<void>(base::fail(fmt::format("Command {} not found", key))));
    });
}

std::string missing_plugin_text(std::string_view plugin) {
    return fmt::format("plugin {} not found", plugin);
}

} // namespace vantle::commands
