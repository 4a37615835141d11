/*
 * Checks event names byte by byte against ASCII ranges: "app:ready/1" passes, while "app.ready"
 * and letters outside ASCII are refused.
 */
#include "shell/channel/events.hpp"

namespace shell {

std::optional<std::string> refuse_event_name(std::string_view name) {
    auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    };
    for (char c : name)
        if (!allowed(c))
            return "only alphanumeric, '-', '/', ':', '_' permitted for event names";
    // The loop lets an empty name through, having no byte to refuse.
    if (name.empty())
        return "an event needs a name";
    return std::nullopt;
}

} // namespace shell
