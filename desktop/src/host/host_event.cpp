/*
 * Turns a host event into compact JSON text by joining pieces by hand and passes that text to the
 * editor's channel. A visitor picks the layout from the event's type; strings go through one
 * escaping helper, and a missing number becomes null. Long output can instead be built piece by
 * piece: the writer's constructor opens the object, the appends fill its data, and finish closes
 * it and gives the text away, so it comes last.
 */
#include "host/host_event.hpp"

#include "base/json_text.hpp"

#include <nlohmann/json.hpp>

namespace vantle::host {

namespace {

// A JSON string with the standard escapes; the text is UTF-8 (should it not be, U+FFFD takes
// the place of what is not).
// Written between `prefix` and `suffix`, so a long text is copied once.
std::string quoted(std::string_view prefix, const std::string& text, std::string_view suffix) {
    std::string out;
    out.reserve(prefix.size() + text.size() + 2 + suffix.size());
    out += prefix;
    out += '"';
    // When the text is not UTF-8, the partly filled buffer is abandoned and the whole string is
    // built again. The library's dump brings its own quotes, so none are added on that path.
    if (!base::json::append_escaped_if_utf8(out, text))
        return std::string(prefix) +
               nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
               std::string(suffix);
    out += '"';
    out += suffix;
    return out;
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
                return quoted(R"({"type":"stdout","data":)", e.data, "}");
            else if constexpr (std::is_same_v<T, host_event::Stderr>)
                return quoted(R"({"type":"stderr","data":)", e.data, "}");
            else if constexpr (std::is_same_v<T, host_event::Close>)
                return R"({"type":"close","code":)" + number_or_null(e.code) + R"(,"signal":)" +
                       number_or_null(e.signal) + "}";
            else
                return R"({"type":"permission","id":)" + std::to_string(e.id) + R"(,"title":)" +
                       quoted("", e.title, "") + R"(,"waiting":)" + (e.waiting ? "true" : "false") + "}";
        },
        event);
}

StdoutEventWriter::StdoutEventWriter(size_t expected) {
    // Leaves an eighth plus 8 bytes for escapes and the closing: 800 expected bytes reserve 908
    // beyond the opening.
    m_text.reserve(start.size() + expected + expected / 8 + 8);
    m_text += start;
}

std::string StdoutEventWriter::finish() && {
    m_text += "\"}";
    return std::move(m_text);
}

void send_host_event(const shell::Channel& channel, HostEvent event) {
    channel.send_json_text(host_event_text(event));
}

} // namespace vantle::host
