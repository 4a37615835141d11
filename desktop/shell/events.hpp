#pragma once
// Broadcasting named events to the web views that show our own content.

#include <nlohmann/json.hpp>

#include <string_view>

namespace shell {

class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    // Delivers the event to every web view showing our content, then to the application's own
    // listeners. May be called from any thread; events keep their order.
    virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

} // namespace shell
