#include "base/json_text.hpp"

#include <cstring>

namespace base::json {

namespace {

constexpr int MAX_DEPTH = 128;

bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The bytes a text byte takes inside a JSON string.
size_t escaped_size(unsigned char c) {
    switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return 2;
    default:
        return c < 0x20 ? 6 : 1;
    }
}

// Writes the escaped form of `c` at `out`, which has escaped_size(c) bytes.
void write_escaped(unsigned char c, char* out) {
    static constexpr char hex[] = "0123456789abcdef";
    if (escaped_size(c) == 1) {
        *out = static_cast<char>(c);
        return;
    }
    out[0] = '\\';
    switch (c) {
    case '"':
    case '\\':
        out[1] = static_cast<char>(c);
        return;
    case '\b':
        out[1] = 'b';
        return;
    case '\f':
        out[1] = 'f';
        return;
    case '\n':
        out[1] = 'n';
        return;
    case '\r':
        out[1] = 'r';
        return;
    case '\t':
        out[1] = 't';
        return;
    default:
        out[1] = 'u';
        out[2] = '0';
        out[3] = '0';
        out[4] = hex[c >> 4];
        out[5] = hex[c & 0xf];
    }
}

} // namespace

std::optional<Json> parse_json(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF") || !nesting_within_limit(text))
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

} // namespace base::json
