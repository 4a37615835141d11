#pragma once
// Application events: named JSON values sent to the web views that show our own content (to the
// pages' listeners) and to the application's native listeners.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Nullopt when `name` may name an event: letters, digits, "-", "/", ":" and "_", at least one.
// Else the sentence the event is refused with; a refused event is sent nowhere.
std::optional<std::string> refuse_event_name(std::string_view name);

class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    // Delivers the event to every web view showing our content, then to the application's own
    // listeners. May be called from any thread; events keep their order.
    virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
    // Delivers the event to the web view labelled `label` only, then to the application's own
    // listeners. Any thread; in order with emit. Emitters that reach no web view (test doubles)
    // keep this default, which delivers nothing.
    virtual void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload) {
        (void)label, (void)name, (void)payload;
    }
};

} // namespace shell
