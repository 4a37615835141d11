#include "base/url/host.hpp"

#include "base/text.hpp"
#include "base/unique_handle.hpp"
#include "base/url.hpp"
#include "base/url/percent.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>
#include <idn2.h>
#include <initializer_list>
#include <memory>

namespace base::url::detail {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_forbidden_host_byte(unsigned char b) {
    switch (b) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_byte(unsigned char b) {
    return is_forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// ---- IPv6 -------------------------------------------------------------------------------

using Ipv6 = std::array<uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view in) {
    Ipv6 address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8)
            return std::nullopt;
        if (at(p) == ':') {
            if (compress)
                return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && at(p) != -1 && hex_value(in[p]) >= 0) {
            value = value * 16 + hex_value(in[p]);
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return std::nullopt;
            p -= length;
            if (piece > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (at(p) == -1 || !is_ascii_digit(in[p]))
                    return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(in[p])) {
                    int number = in[p] - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1)
                return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress) {
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<size_t> compress;
    size_t best = 1;
    for (size_t i = 0; i < 8;) {
        size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// ---- IPv4 -------------------------------------------------------------------------------

// An IPv4 number part: decimal, 0x-hex or 0-octal. Values past 2^32 saturate, which is enough
// to fail the range checks.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty())
        return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (char c : in) {
        int digit = radix == 16 ? hex_value(c) : (is_ascii_digit(c) ? c - '0' : -1);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        value = value * radix + digit;
        if (value > (uint64_t{1} << 33))
            value = uint64_t{1} << 33;
    }
    return value;
}

bool ends_in_a_number(std::string_view in) {
    if (!in.empty() && in.back() == '.') {
        in.remove_suffix(1);
        if (in.empty())
            return false;
    }
    auto dot = in.rfind('.');
    std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
    if (last.empty())
        return false;
    bool digits = true;
    for (char c : last)
        digits = digits && is_ascii_digit(c);
    return digits || parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view in) {
    auto parts = text::split(in, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::array<uint64_t, 4> numbers{};
    for (size_t i = 0; i < parts.size(); ++i) {
        auto n = parse_ipv4_number(parts[i]);
        if (!n)
            return std::nullopt;
        numbers[i] = *n;
    }
    size_t count = parts.size();
    for (size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count))))
        return std::nullopt;
    uint64_t ipv4 = numbers[count - 1];
    for (size_t i = 0; i + 1 < count; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t a) {
    return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// ---- Domains ----------------------------------------------------------------------------

using IdnString = UniquePtr<char, idn2_free>;

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto needle : needles)
        if (text.find(needle) != std::string_view::npos)
            return true;
    return false;
}

// The code points whose mapping differs between transitional and non-transitional processing:
// U+00DF, U+03C2, ZWNJ and ZWJ.
bool has_deviation(std::string_view label) {
    return contains_any(label, {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"});
}

// A number sign, or a code point that maps to one.
bool has_number_sign(std::string_view label) {
    return contains_any(label, {"#", "\xEF\xBC\x83", "\xEF\xB9\x9F"});
}

// Whether the domain holds a right-to-left letter or an Arabic digit (the blocks of scripts
// written from right to left): such a domain is a bidi domain name, whose labels all face the
// bidi rule.
bool has_rtl(std::string_view domain) {
    for (size_t i = 0; i < domain.size();) {
        size_t length;
        auto cp = text::decode_utf8(domain, i, length);
        i += length;
        if (cp && ((*cp >= 0x0590 && *cp <= 0x08FF) || (*cp >= 0xFB1D && *cp <= 0xFDFF) ||
                   (*cp >= 0xFE70 && *cp <= 0xFEFF) || (*cp >= 0x10800 && *cp <= 0x10FFF) ||
                   (*cp >= 0x1E800 && *cp <= 0x1EFFF)))
            return true;
    }
    return false;
}

int idn2_ascii(const std::string& label, int flags, IdnString& out) {
    char* raw = nullptr;
    int rc = idn2_to_ascii_8z(label.c_str(), &raw, flags | IDN2_NFC_INPUT);
    out.reset(raw);
    return rc;
}

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && text::ascii_lower(label.substr(0, 4)) == "xn--";
}

// One label through libidn2's UTS #46 mapping and Punycode encoding. libidn2 holds a label to two
// IDNA2008 rules the URL Standard leaves out:
// - the hyphen rules (no "-" first, last, or third and fourth). "#" faces no such rule, and the
//   bidi rule treats its class (ET) as it treats that of "-" (ES); Punycode copies ASCII
//   characters unchanged, so the label goes through with "#" in place of "-" and the result has
//   them swapped back. A label that holds a "#" of its own is refused in the end anyway (a
//   forbidden domain code point), so it is left as it is;
// - IDNA2008's disallowed list (symbols such as U+2603). Transitional processing maps such a
//   label as non-transitional processing does when no deviation character is involved, and
//   skips that list, but also the bidi rule: so only outside bidi domain names.
std::optional<std::string> map_label(const std::string& label, bool bidi_domain) {
    std::string input = label;
    // The A-label round trip is IDNA2008's lookup check, which UTS #46 does not make.
    const int flags = IDN2_NO_ALABEL_ROUNDTRIP;
    bool swapped = label.find('-') != std::string::npos && !has_number_sign(label);
    if (swapped)
        std::replace(input.begin(), input.end(), '-', '#');
    IdnString out;
    int rc = idn2_ascii(input, IDN2_NONTRANSITIONAL | flags, out);
    if (rc == IDN2_DISALLOWED && !has_deviation(label) && !bidi_domain)
        rc = idn2_ascii(input, IDN2_TRANSITIONAL | flags, out);
    if (rc != IDN2_OK)
        return std::nullopt;
    std::string result(out.get());
    if (swapped)
        std::replace(result.begin(), result.end(), '#', '-');
    return result;
}

// The Unicode label of an A-label. libidn2's decoder takes letters, digits and hyphens only,
// while the URL Standard lets any ASCII character through to Punycode. Decoding depends only on
// how many ASCII characters the copied part holds, and they keep their order in the result, so
// that part is decoded as letters and its own characters are put back afterwards.
std::optional<std::string> decode_a_label(const std::string& label) {
    std::string input = label;
    std::string copied;
    auto delimiter = input.rfind('-');
    if (delimiter != std::string::npos && delimiter >= 4) {
        copied = input.substr(4, delimiter - 4);
        std::fill(input.begin() + 4, input.begin() + static_cast<std::ptrdiff_t>(delimiter), 'a');
    }
    char* raw = nullptr;
    int rc = idn2_to_unicode_8z8z(input.c_str(), &raw, 0);
    IdnString out(raw);
    if (rc != IDN2_OK || !raw)
        return std::nullopt;
    std::string result(raw);
    size_t next = 0;
    for (char& c : result) {
        if (static_cast<unsigned char>(c) < 0x80) {
            if (next == copied.size())
                return std::nullopt;
            c = copied[next++];
        }
    }
    if (next != copied.size())
        return std::nullopt;
    return result;
}

// An A-label must decode to a label that is not ASCII, does not itself begin with "xn--", and
// maps back to the same A-label.
bool valid_a_label(const std::string& label, bool bidi_domain) {
    auto decoded = decode_a_label(label);
    if (!decoded || is_ascii(*decoded) || starts_with_ace_prefix(*decoded))
        return false;
    auto again = map_label(*decoded, bidi_domain || has_rtl(*decoded));
    return again && *again == label;
}

// A label with non-ASCII code points. Its result may be an A-label in two ways: libidn2 encoded
// the mapped label, or mapping alone made one ("xn--\u216B" reads "xn--xii"); either way it must
// be a valid one.
std::optional<std::string> unicode_label_to_ascii(const std::string& label, bool bidi_domain) {
    auto result = map_label(label, bidi_domain);
    if (result && starts_with_ace_prefix(*result) && !valid_a_label(*result, bidi_domain))
        return std::nullopt;
    return result;
}

} // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (is_ascii(domain)) {
        // The common case: only lower-casing applies, unless a label claims to be Punycode.
        result.assign(domain);
        bool punycode = false;
        for (size_t i = 0; i < result.size(); ++i) {
            char& c = result[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
            else if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
                return fail(ParseError::InvalidDomainCharacter);
            if (c == '-' && i >= 3 && result[i - 1] == '-' && (i == 3 || result[i - 4] == '.'))
                punycode = punycode || ((result[i - 3] | 0x20) == 'x' && (result[i - 2] | 0x20) == 'n');
        }
        if (!punycode)
            return result.empty() ? Result<std::string>(fail(ParseError::EmptyHost))
                                  : Result<std::string>(std::move(result));
        result.clear();
    }
    // Mapping never removes an ASCII character, so a forbidden one refuses the domain now; a NUL
    // would also cut the label short on its way to libidn2.
    for (char c : domain)
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
            return fail(ParseError::InvalidDomainCharacter);
    result.reserve(domain.size());
    const bool bidi_domain = has_rtl(domain);
    size_t start = 0;
    while (start <= domain.size()) {
        // Label separators: "." and its ideographic and full-width forms.
        size_t end = start, sep = 0;
        while (end < domain.size()) {
            if (domain[end] == '.') {
                sep = 1;
                break;
            }
            if (domain.compare(end, 3, "\xE3\x80\x82") == 0 || domain.compare(end, 3, "\xEF\xBC\x8E") == 0 ||
                domain.compare(end, 3, "\xEF\xBD\xA1") == 0) {
                sep = 3;
                break;
            }
            ++end;
        }
        std::string label(domain.substr(start, end - start));
        if (is_ascii(label)) {
            for (char& c : label)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c + 32);
            if (label.starts_with("xn--") && !valid_a_label(label, bidi_domain))
                return fail(ParseError::IdnaError);
            result += label;
        } else {
            auto ascii = unicode_label_to_ascii(label, bidi_domain);
            if (!ascii)
                return fail(ParseError::IdnaError);
            result += *ascii;
        }
        if (sep == 0)
            break;
        result += '.';
        start = end + sep;
    }
    if (result.empty())
        return fail(ParseError::EmptyHost);
    for (char c : result)
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
            return fail(ParseError::InvalidDomainCharacter);
    return result;
}

Result<std::string> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return fail(ParseError::InvalidIpv6Address);
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return fail(ParseError::InvalidIpv6Address);
        return serialize_ipv6(*address);
    }
    if (opaque) {
        for (char c : input)
            if (is_forbidden_host_byte(static_cast<unsigned char>(c)))
                return fail(ParseError::InvalidDomainCharacter);
        std::string out;
        append_encoded(out, input, c0_control_set);
        return out;
    }
    Result<std::string> ascii;
    if (input.find('%') == std::string_view::npos) {
        ascii = domain_to_ascii(input);
    } else {
        ascii = domain_to_ascii(text::utf8_lossy(percent_decode(input)));
    }
    if (!ascii)
        return std::unexpected(ascii.error());
    if (ends_in_a_number(*ascii)) {
        auto ipv4 = parse_ipv4(*ascii);
        if (!ipv4)
            return fail(ParseError::InvalidIpv4Address);
        return serialize_ipv4(*ipv4);
    }
    return ascii;
}

} // namespace base::url::detail
