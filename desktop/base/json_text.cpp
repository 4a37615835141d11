#include "base/json_text.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base::json {

namespace {

// The escape of each byte that needs one, padded to a fixed width.
struct Escape {
    uint8_t length = 0;
    char text[7] = {};
};
constexpr std::array<Escape, 256> make_escapes() {
    std::array<Escape, 256> table{};
    constexpr char hex[] = "0123456789abcdef";
    for (unsigned c = 0; c < 0x20; ++c)
        table[c] = {6, {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF], 0}};
    table['"'] = {2, {'\\', '"'}};
    table['\\'] = {2, {'\\', '\\'}};
    table['\b'] = {2, {'\\', 'b'}};
    table['\f'] = {2, {'\\', 'f'}};
    table['\n'] = {2, {'\\', 'n'}};
    table['\r'] = {2, {'\\', 'r'}};
    table['\t'] = {2, {'\\', 't'}};
    return table;
}
constexpr std::array<Escape, 256> escapes = make_escapes();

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
bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}
constexpr size_t BLOCK = 8;
unsigned escape_mask(const char* p) {
    unsigned mask = 0;
    for (size_t i = 0; i < BLOCK; ++i)
        if (needs_escape(static_cast<unsigned char>(p[i])))
            mask |= 1u << i;
    return mask;
}
#endif

// One bit for each of the BLOCK bytes at `p` at or above 0x80: a byte of a longer character.
#if defined(__SSE2__)
unsigned high_mask(const char* p) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
#else
unsigned high_mask(const char* p) {
    unsigned mask = 0;
    for (size_t i = 0; i < BLOCK; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            mask |= 1u << i;
    return mask;
}
#endif

// The same escapes as the JSON library writes, without its per-character state machine:
// output of many megabytes goes through here, sixteen bytes at a time, written in place.
// Copies and escapes are written at fixed widths past the point reached (the slack is kept
// free), so no copy or escape branches on its length. With `Check`, the text is also checked
// to be UTF-8 in the same pass (a block of ASCII needs no more than its sign bits looked at):
// false, and `out` as it was, when it is not.
template <bool Check> bool escape_into(std::string& out, std::string_view text) {
    const char* in = text.data();
    const size_t size = text.size();
    constexpr size_t slack = 6 * BLOCK + 2 * BLOCK;
    const size_t original = out.size();
    size_t used = out.size();
    auto grow = [&](size_t least) {
        size_t want = std::max(out.size() + out.size() / 2, used + least);
        out.resize_and_overwrite(want, [](char*, size_t n) { return n; });
    };
    auto clean = [](const char* p) {
        return Check ? (escape_mask(p) | high_mask(p)) == 0 : escape_mask(p) == 0;
    };
    grow(size + size / 8 + slack);
    for (size_t i = 0; i < size;) {
        // A run without escapes (and, checked, without characters past ASCII) is found a block
        // at a time and copied in one piece.
        size_t start = i;
        while (i + BLOCK <= size && clean(in + i))
            i += BLOCK;
        if (i > start) {
            if (out.size() - used < (i - start) + slack)
                grow((i - start) + slack + (size - i) + (size - i) / 8);
            std::memcpy(out.data() + used, in + start, i - start);
            used += i - start;
            if (i == size)
                break;
        }
        // A block with escapes or longer characters, or the last few bytes.
        size_t count = std::min(BLOCK, size - i);
        if (out.size() - used < slack)
            grow(slack + (size - i) + (size - i) / 8);
        // Escapes copy a block's width from any point of the block. Read from a copy just made,
        // each such load waits for the copy's stores to land, so a block is read where it lies
        // when another whole block follows it; only the last ones come from a zero-padded copy.
        char padded[2 * BLOCK];
        const char* block = in + i;
        if (i + 2 * BLOCK > size) {
            std::memset(padded, 0, sizeof padded);
            std::memcpy(padded, in + i, count);
            block = padded;
        }
        const unsigned in_block = (count == BLOCK ? 0u : 1u << count) - 1u;
        if (Check && (high_mask(block) & in_block)) {
            // A character at the block's end may reach past it; the slack covers its last bytes.
            char* o = out.data() + used;
            for (const size_t end = i + count; i < end;) {
                const unsigned char c = static_cast<unsigned char>(in[i]);
                if (c < 0x80) {
                    const Escape& e = escapes[c];
                    if (e.length) {
                        std::memcpy(o, e.text, sizeof e.text);
                        o += e.length;
                    } else {
                        *o++ = static_cast<char>(c);
                    }
                    ++i;
                    continue;
                }
                size_t length = 0;
                if (!base::text::decode_utf8(text, i, length)) {
                    out.resize(original);
                    return false;
                }
                std::memcpy(o, in + i, length);
                o += length;
                i += length;
            }
            used = static_cast<size_t>(o - out.data());
            continue;
        }
        unsigned mask = escape_mask(block) & in_block;
        char* o = out.data() + used;
        size_t run = 0;
        for (; mask; mask &= mask - 1) {
            size_t at = static_cast<size_t>(std::countr_zero(mask));
            std::memcpy(o, block + run, BLOCK);
            o += at - run;
            const Escape& e = escapes[static_cast<unsigned char>(block[at])];
            std::memcpy(o, e.text, sizeof e.text);
            o += e.length;
            run = at + 1;
        }
        std::memcpy(o, block + run, BLOCK);
        o += count - run;
        used = static_cast<size_t>(o - out.data());
        i += count;
    }
    out.resize(used);
    return true;
}

// The bytes a text byte takes inside a JSON string.
size_t escaped_size(unsigned char c) {
    return escapes[c].length ? escapes[c].length : 1;
}

// Writes the escaped form of `c` at `out`, which has escaped_size(c) bytes.
void write_escaped(unsigned char c, char* out) {
    const Escape& e = escapes[c];
    if (e.length)
        std::memcpy(out, e.text, e.length);
    else
        *out = static_cast<char>(c);
}

} // namespace

std::optional<size_t> too_deep_at(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return i + 1;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

std::optional<Json> parse_json(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF") || too_deep_at(text))
        return std::nullopt;
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::string to_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void quote_in_place(std::string& text) {
    const size_t size = text.size();
    size_t quoted = size + 2;
    for (char c : text)
        quoted += escaped_size(static_cast<unsigned char>(c)) - 1;
    if (quoted > text.capacity()) {
        std::string out(quoted, '\0');
        size_t at = 0;
        out[at++] = '"';
        for (char c : text) {
            write_escaped(static_cast<unsigned char>(c), out.data() + at);
            at += escaped_size(static_cast<unsigned char>(c));
        }
        out[at] = '"';
        text = std::move(out);
        return;
    }
    // From the end backwards: every byte is written at or after the place it was read from, so
    // nothing still to be read is overwritten.
    text.resize(quoted);
    char* data = text.data();
    if (quoted == size + 2) {
        std::memmove(data + 1, data, size);
        data[0] = data[quoted - 1] = '"';
        return;
    }
    size_t at = quoted - 1;
    data[at] = '"';
    for (size_t from = size; from-- > 0;) {
        const auto c = static_cast<unsigned char>(data[from]);
        at -= escaped_size(c);
        write_escaped(c, data + at);
    }
    data[0] = '"';
}

void append_escaped(std::string& out, std::string_view text) {
    escape_into<false>(out, text);
}

bool append_escaped_if_utf8(std::string& out, std::string_view bytes) {
    return escape_into<true>(out, bytes);
}

void append_escaped_lossy(std::string& out, std::string_view bytes) {
    if (!escape_into<true>(out, bytes))
        escape_into<false>(out, base::text::utf8_lossy(bytes));
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    append_escaped(out, text);
    out += '"';
    return out;
}

} // namespace base::json
