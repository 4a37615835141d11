#include "host/host_event.hpp"

#include <nlohmann/json.hpp>

namespace vantle::host {

namespace {

// A JSON string with the standard escapes; the text is UTF-8 (should it not be, U+FFFD takes
// the place of what is not).
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string number_or_null(const std::optional<int32_t>& value) {
    return value ? std::to_string(*value) : "null";
}

} // namespace

std::string host_event_text(const HostEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, host_event::Stdout>)
                return R"({"type":"stdout","data":)" + quoted(e.data) + "}";
            else if constexpr (std::is_same_v<T, host_event::Stderr>)
                return R"({"type":"stderr","data":)" + quoted(e.data) + "}";
            else if constexpr (std::is_same_v<T, host_event::Close>)
                return R"({"type":"close","code":)" + number_or_null(e.code) + R"(,"signal":)" +
                       number_or_null(e.signal) + "}";
            else
                return R"({"type":"permission","id":)" + std::to_string(e.id) + R"(,"title":)" +
                       quoted(e.title) + R"(,"waiting":)" + (e.waiting ? "true" : "false") + "}";
        },
        event);
}

void send_host_event(const shell::Channel& channel, HostEvent event) {
    channel.send_json_text(host_event_text(event));
}

} // namespace vantle::host
