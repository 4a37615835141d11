/*
 * Keeps plugin handlers by name and takes a call through the permission check, the handler lookup
 * and the hand-over, in that order. Each path through route either answers the call with an error
 * or moves it to one handler.
 */
#include "shell/channel/plugin.hpp"

#include <fmt/format.h>

namespace shell {

void PluginRoutes::add(std::string name, PluginHandler handler) {
    m_handlers[std::move(name)] = std::move(handler);
}

void PluginRoutes::route(CommandRequest&& call, std::string_view window_label,
                         const PluginCheck& check) const {
    // The name must already begin with "plugin:"; substr throws when it is shorter than seven
    // characters.
    std::string_view rest = std::string_view(call.name).substr(7); // after "plugin:"
    std::string plugin(rest.substr(0, rest.find('|')));
    auto registered = [this](std::string_view p) { return m_handlers.find(p) != m_handlers.end(); };
    if (!check) {
        call.reply.error_text(fmt::format("Command {} not allowed by ACL", call.name));
        return;
    }
    auto admitted = check(call.name, window_label, registered);
    if (!admitted) {
        call.reply.error_text(admitted.error().message);
        return;
    }
    call.scopes = std::move(*admitted);
    // The check is free not to ask `registered`, so a missing handler is still handled here.
    auto it = m_handlers.find(plugin);
    if (it == m_handlers.end()) {
        call.reply.error_text(fmt::format("plugin {} not found", plugin));
        return;
    }
    it->second(std::move(call));
}

} // namespace shell
