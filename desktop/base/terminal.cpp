#include "base/terminal.hpp"

namespace base::terminal {

namespace {

constexpr unsigned char ESC = 0x1b;
constexpr unsigned char BEL = 0x07;

unsigned char at(std::string_view s, size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

// The C1 control at `i` written as UTF-8 (U+0080 to U+009F): its code, or 0.
unsigned char c1_at(std::string_view s, size_t i) {
    if (at(s, i) == 0xc2 && at(s, i + 1) >= 0x80 && at(s, i + 1) <= 0x9f)
        return at(s, i + 1);
    return 0;
}

// Past a control sequence whose introducer ends before `i`: parameter and intermediate bytes,
// then one final byte. A byte that cannot belong to it ends the sequence without being taken.
size_t skip_csi(std::string_view s, size_t i) {
    while (i < s.size() && at(s, i) >= 0x20 && at(s, i) <= 0x3f)
        ++i;
    while (i < s.size() && at(s, i) >= 0x20 && at(s, i) <= 0x2f)
        ++i;
    if (i < s.size() && at(s, i) >= 0x40 && at(s, i) <= 0x7e)
        ++i;
    return i;
}

// Past a control string (OSC, DCS, SOS, PM, APC): up to and including BEL, ESC "\" or the C1
// string terminator; an unterminated string runs to the end.
size_t skip_string(std::string_view s, size_t i) {
    while (i < s.size()) {
        if (at(s, i) == BEL)
            return i + 1;
        if (at(s, i) == ESC && at(s, i + 1) == '\\')
            return i + 2;
        if (c1_at(s, i) == 0x9c)
            return i + 2;
        ++i;
    }
    return i;
}

bool introduces_string(unsigned char c) {
    return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
}

} // namespace

std::string strip_escapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = at(s, i);
        if (c == ESC) {
            unsigned char next = at(s, i + 1);
            if (i + 1 >= s.size()) {
                i += 1;
            } else if (next == '[') {
                i = skip_csi(s, i + 2);
            } else if (introduces_string(next)) {
                i = skip_string(s, i + 2);
            } else if (next >= 0x20 && next <= 0x2f) {
                // Intermediates, then the final byte (ESC ( B chooses a character set).
                i += 1;
                while (i < s.size() && at(s, i) >= 0x20 && at(s, i) <= 0x2f)
                    ++i;
                if (i < s.size() && at(s, i) >= 0x30 && at(s, i) <= 0x7e)
                    ++i;
            } else if (next >= 0x30 && next <= 0x7e) {
                i += 2;
            } else {
                i += 1;
            }
            continue;
        }
        if (unsigned char c1 = c1_at(s, i)) {
            i += 2;
            if (c1 == 0x9b)
                i = skip_csi(s, i);
            else if (c1 == 0x9d || c1 == 0x90 || c1 == 0x98 || c1 == 0x9e || c1 == 0x9f)
                i = skip_string(s, i);
            continue;
        }
        if ((c < 0x20 && c != '\n') || c == 0x7f) {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

} // namespace base::terminal
