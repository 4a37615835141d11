#include "host/host_event.hpp"

#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>

namespace vantle::host {

namespace {

// True when one of the eight bytes at `p` is a control character, '"' or '\\'.
bool needs_escape(const char* p) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    uint64_t word;
    std::memcpy(&word, p, 8);
    auto has_zero = [&](uint64_t v) { return (v - ones) & ~v & highs; };
    uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return below_space || has_zero(word ^ (ones * '"')) || has_zero(word ^ (ones * '\\'));
}

// A JSON string with the standard escapes; the text is UTF-8 (should it not be, U+FFFD takes
// the place of what is not).
// Written between `prefix` and `suffix`, so a long text is copied once.
std::string quoted(std::string_view prefix, const std::string& text, std::string_view suffix) {
    if (!base::text::is_valid_utf8(text))
        return std::string(prefix) +
               nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
               std::string(suffix);
    // The same escapes as the JSON library writes, without its per-character state machine:
    // output of many megabytes goes through here.
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(prefix.size() + text.size() + 2 + suffix.size());
    out += prefix;
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skip eight bytes at a time while none of them needs an escape.
        while (i + 8 <= text.size() && !needs_escape(text.data() + i))
            i += 8;
        if (i == text.size())
            break;
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text, run, std::string::npos);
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

void send_host_event(const shell::Channel& channel, HostEvent event) {
    channel.send_json_text(host_event_text(event));
}

} // namespace vantle::host
