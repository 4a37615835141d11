/*
 * Decodes, checks, repairs and edits UTF-8 text, mostly on top of one strict decoder. The decoder
 * reports a code point or a failure, and in both cases how many bytes to move on, at least one, so
 * the loops built on it always advance. Streamed text is converted chunk by chunk, with an
 * unfinished character kept in the caller's `carry`; chunks have to come in order with the same
 * `carry`, followed by one finishing call. Splitting, lower-casing and truncating look at bytes
 * alone.
 */
#include "base/text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace base::text {

// `pos` has to lie inside `s`, as the first byte is read unchecked. On failure `length` covers the
// bytes that still formed a valid beginning: E2 82 41 fails with length 2, so 41 is then read as a
// character of its own.
std::optional<char32_t> decode_utf8(std::string_view s, size_t pos, size_t& length) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    length = 1;
    if (b0 < 0x80)
        return b0;
    size_t need;
    char32_t cp;
    // Bounds for the second byte. The special cases below narrow them: E0 and F0 to shut out
    // overlong forms, ED to shut out surrogates, F4 to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return std::nullopt;
    }
    for (size_t i = 1; i <= need; ++i) {
        if (pos + i >= s.size())
            return std::nullopt;
        unsigned char b = byte(pos + i);
        if (b < lo || b > hi)
            return std::nullopt;
        // The narrowed bounds apply to the second byte only; later ones take the full continuation
        // range. For E2 82 AC, `cp` goes from 2 to 0x82 to 0x20AC.
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        length = i + 1;
    }
    return cp;
}

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // Runs of ASCII, the bulk of program output, eight bytes at a time.
        while (i + 8 <= s.size()) {
            uint64_t word;
            // `memcpy` allows a read at any alignment. The mask then tests the top bit of each
            // byte, so byte order does not matter.
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i == s.size())
            break;
        // Reached for a word with a non-ASCII byte or a tail under eight bytes. One character is
        // decoded, then the word loop gets another try.
        size_t len;
        if (!decode_utf8(s, i, len))
            return false;
        i += len;
    }
    return true;
}

// The range picks the shortest form: U+20AC lies below 0x10000 and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t len;
        // A failed sequence gives one replacement character however many bytes it spans, so a
        // truncated E2 82 yields one, not two.
        if (decode_utf8(s, i, len))
            out.append(s.substr(i, len));
        else
            out += "\xEF\xBF\xBD";
        i += len;
    }
    return out;
}

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_lead_byte(unsigned char b) {
    return b >= 0xC2 && b <= 0xF4;
}

} // namespace

std::string utf8_lossy_chunk(std::string& carry, std::string_view chunk) {
    std::string out;
    out.reserve(chunk.size() + carry.size());
    size_t start = 0;
    if (!carry.empty()) {
        // The carried bytes with enough of the chunk to finish (or refute) their character.
        std::string joined = carry + std::string(chunk.substr(0, 3));
        size_t length;
        bool valid = decode_utf8(joined, 0, length).has_value();
        // A failure that used up all of `joined` ran out of bytes instead of meeting a wrong one.
        // That takes a chunk of under three bytes, so `joined` already holds all of it.
        if (!valid && length == joined.size()) {
            // Still incomplete: the whole chunk joins the carry.
            carry = std::move(joined);
            return out;
        }
        if (valid)
            out.append(joined, 0, length);
        else
            out += replacement;
        // The carry is a valid beginning, so its character took all of it and then some.
        start = length - carry.size();
        // Cleared only after its size was used for `start`. With carry E2 82 and chunk AC 41,
        // `length` is 3 and the scan starts at 1; with chunk 41 alone, `length` is 2 and 41 is
        // scanned from 0.
        carry.clear();
    }
    size_t run = start; // the start of the valid text not yet copied
    for (size_t i = start; i < chunk.size();) {
        if (static_cast<unsigned char>(chunk[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        if (decode_utf8(chunk, i, length)) {
            i += length;
            continue;
        }
        out.append(chunk.substr(run, i - run));
        // Only a sequence that reaches the chunk's end can be completed by the next one. The lead
        // byte test keeps out bytes such as FF, which also reach the end but can never begin a
        // character.
        if (i + length == chunk.size() && is_lead_byte(static_cast<unsigned char>(chunk[i]))) {
            carry.assign(chunk.substr(i));
            return out;
        }
        out += replacement;
        i += length;
        run = i;
    }
    out.append(chunk.substr(run));
    return out;
}

std::string utf8_lossy_finish(std::string& carry) {
    // What is carried is the beginning of one character, so a single replacement stands for all
    // its bytes.
    if (carry.empty())
        return {};
    carry.clear();
    return std::string(replacement);
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        size_t len;
        auto cp = decode_utf8(s, i, len);
        out += cp ? *cp : U'\uFFFD';
        i += len;
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim(std::string_view s) {
    // Walk code points from the front; remember the end of the last non-space one.
    size_t first = std::string_view::npos, last_end = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len;
        auto cp = decode_utf8(s, i, len);
        // Undecodable bytes count as text and are kept. Inner spaces stay because `last_end` moves
        // again at the next non-space: " a b " gives `first` 1 and `last_end` 4, so "a b".
        if (!cp || !is_unicode_space(*cp)) {
            if (first == std::string_view::npos)
                first = i;
            last_end = i + len;
        }
        i += len;
    }
    if (first == std::string_view::npos)
        return s.substr(0, 0);
    return s.substr(first, last_end - first);
}

// Bytes from 0x80 up are left alone, so multi-byte characters stay intact and the result does not
// depend on the locale.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_unprintable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true; // controls
    // Only the ordinary space U+0020 passes as printable; these look-alike and invisible
    // characters do not.
    if (c == 0xA0 || c == 0xAD || c == 0x1680 || c == 0x061C || c == 0x180E)
        return true;
    if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x2064) ||
        (c >= 0x2066 && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB))
        return true; // separators and format characters
    if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
        return true; // surrogates and private use
    if (c == 0xFFFE || c == 0xFFFF || (c >= 0xE0000 && c <= 0xE007F))
        return true;
    return false;
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        size_t len;
        auto cp = decode_utf8(s, i, len);
        // Each undecodable byte is written by its value, so FF appears as \xFF and stays distinct
        // from a real U+FFFD in the text.
        if (!cp) {
            for (size_t k = 0; k < len; ++k)
                out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i + k]));
        } else {
            switch (*cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (is_unprintable(*cp))
                    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(*cp));
                else
                    out.append(s.substr(i, len));
            }
        }
        i += len;
    }
    out += '"';
    return out;
}

// The parts are views into `s` and must not outlive its storage. Empty parts stay: "a:" gives "a"
// and "", and empty input gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

std::string truncate_chars(std::string_view utf8, size_t count) {
    size_t pos = 0;
    for (size_t chars = 0; chars < count && pos < utf8.size(); ++chars) {
        ++pos;
        // Takes the continuation bytes along with their lead byte, so the cut never falls inside a
        // character of valid UTF-8. A `count` past the end returns the whole text.
        while (pos < utf8.size() && (static_cast<unsigned char>(utf8[pos]) & 0xC0) == 0x80)
            ++pos;
    }
    return std::string(utf8.substr(0, pos));
}

} // namespace base::text
