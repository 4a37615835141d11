#include "host/host_event.hpp"

#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantle::host {

namespace {

bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// The bytes an escape adds: two-character escapes add one, \u00XX adds five.
size_t escape_growth(unsigned char c) {
    switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return 1;
    default:
        return 5;
    }
}

char* write_escape(char* out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    *out++ = '\\';
    switch (c) {
    case '"':
        *out++ = '"';
        break;
    case '\\':
        *out++ = '\\';
        break;
    case '\b':
        *out++ = 'b';
        break;
    case '\f':
        *out++ = 'f';
        break;
    case '\n':
        *out++ = 'n';
        break;
    case '\r':
        *out++ = 'r';
        break;
    case '\t':
        *out++ = 't';
        break;
    default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex[c >> 4];
        *out++ = hex[c & 0xF];
    }
    return out;
}

#if defined(__SSE2__)
constexpr size_t BLOCK = 16;
// One bit for each of the sixteen bytes at `p` that needs an escape.
unsigned escape_mask(const char* p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}
#else
constexpr size_t BLOCK = 8;
unsigned escape_mask(const char* p) {
    unsigned mask = 0;
    for (size_t i = 0; i < BLOCK; ++i)
        if (needs_escape(static_cast<unsigned char>(p[i])))
            mask |= 1u << i;
    return mask;
}
#endif

// A JSON string with the standard escapes; the text is UTF-8 (should it not be, U+FFFD takes
// the place of what is not).
// Written between `prefix` and `suffix`, so a long text is copied once.
std::string quoted(std::string_view prefix, const std::string& text, std::string_view suffix) {
    if (!base::text::is_valid_utf8(text))
        return std::string(prefix) +
               nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
               std::string(suffix);
    // The same escapes as the JSON library writes, without its per-character state machine:
    // output of many megabytes goes through here. The escapes are counted first, so the text is
    // written once into storage of its exact size, a block of bytes at a time.
    const char* in = text.data();
    const size_t size = text.size();
    const size_t blocks = size - size % BLOCK;
    size_t growth = 0;
    for (size_t i = 0; i < blocks; i += BLOCK)
        for (unsigned mask = escape_mask(in + i); mask; mask &= mask - 1)
            growth += escape_growth(static_cast<unsigned char>(in[i + std::countr_zero(mask)]));
    for (size_t i = blocks; i < size; ++i)
        if (needs_escape(static_cast<unsigned char>(in[i])))
            growth += escape_growth(static_cast<unsigned char>(in[i]));

    std::string out;
    out.resize_and_overwrite(prefix.size() + size + growth + 2 + suffix.size(), [&](char* start, size_t) {
        char* o = start;
        std::memcpy(o, prefix.data(), prefix.size());
        o += prefix.size();
        *o++ = '"';
        for (size_t i = 0; i < blocks; i += BLOCK) {
            unsigned mask = escape_mask(in + i);
            if (!mask) {
                std::memcpy(o, in + i, BLOCK);
                o += BLOCK;
                continue;
            }
            size_t run = 0;
            for (; mask; mask &= mask - 1) {
                size_t at = static_cast<size_t>(std::countr_zero(mask));
                std::memcpy(o, in + i + run, at - run);
                o += at - run;
                o = write_escape(o, static_cast<unsigned char>(in[i + at]));
                run = at + 1;
            }
            std::memcpy(o, in + i + run, BLOCK - run);
            o += BLOCK - run;
        }
        for (size_t i = blocks; i < size; ++i) {
            auto c = static_cast<unsigned char>(in[i]);
            if (needs_escape(c))
                o = write_escape(o, c);
            else
                *o++ = static_cast<char>(c);
        }
        *o++ = '"';
        std::memcpy(o, suffix.data(), suffix.size());
        return static_cast<size_t>(o - start) + suffix.size();
    });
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
