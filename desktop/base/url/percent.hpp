#pragma once
// Percent-encode sets of the URL Standard as byte tables, and the encoder over them. Bytes of
// 0x80 and above are in every set, so encoding the bytes of valid UTF-8 one by one is the
// standard's "UTF-8 percent-encode" of each code point.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::url::detail {

using EncodeSet = std::array<bool, 256>;

consteval EncodeSet make_set(std::string_view extra, const EncodeSet* from = nullptr) {
    EncodeSet set{};
    if (from) {
        set = *from;
    } else {
        for (int b = 0; b < 0x20; ++b)
            set[b] = true;
        for (int b = 0x7F; b < 0x100; ++b)
            set[b] = true;
    }
    for (char c : extra)
        set[static_cast<unsigned char>(c)] = true;
    return set;
}

inline constexpr EncodeSet c0_control_set = make_set("");
inline constexpr EncodeSet fragment_set = make_set(" \"<>`");
inline constexpr EncodeSet query_set = make_set(" \"#<>");
inline constexpr EncodeSet special_query_set = make_set("'", &query_set);
inline constexpr EncodeSet path_set = make_set("?`{}", &query_set);
inline constexpr EncodeSet userinfo_set = make_set("/:;=@[\\]^|", &path_set);

// The value of a hexadecimal digit of either case; -1 for any other character.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline void percent_encode_byte(std::string& out, unsigned char b) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 0xF];
}

inline void append_encoded(std::string& out, char c, const EncodeSet& set) {
    auto b = static_cast<unsigned char>(c);
    if (set[b])
        percent_encode_byte(out, b);
    else
        out += c;
}

inline void append_encoded(std::string& out, std::string_view text, const EncodeSet& set) {
    size_t run = 0; // copy unencoded runs in one append
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (set[b]) {
            out.append(text.data() + run, i - run);
            percent_encode_byte(out, b);
            run = i + 1;
        }
    }
    out.append(text.data() + run, text.size() - run);
}

} // namespace base::url::detail
