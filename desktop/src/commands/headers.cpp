/*
 * Looks up a request header and turns header text into range-checked integers. Three of the
 * parsers strip a sign and share digits for the magnitude, while the signed 64-bit one leaves sign
 * and range to std::from_chars. A failure of whatever cause comes back as an empty optional, so
 * callers cannot tell an absent field from a malformed one.
 */
#include "commands/headers.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vantle::commands {

namespace {

bool plain_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

// The magnitude of an unsigned run of digits, nothing on overflow or on any other character.
std::optional<uint64_t> digits(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so value never wraps. At 1844674407370955161 a digit 5 still
        // fits and gives the maximum, 18446744073709551615; for a 6 the limit drops to
        // 1844674407370955160 and the text is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<std::string_view> header_text(const shell::CommandRequest& request, std::string_view name) {
    auto it = request.headers.find(std::string(name));
    if (it == request.headers.end() || !plain_text(it->second))
        return std::nullopt;
    // The view points into the request's own header map, so it must not outlive the request.
    return std::string_view(it->second);
}

std::optional<uint64_t> parse_header_u64(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    return digits(text);
}

std::optional<uint32_t> parse_header_u32(std::string_view text) {
    auto value = parse_header_u64(text);
    if (!value || *value > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

std::optional<int32_t> parse_header_i32(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto magnitude = digits(text);
    if (!magnitude)
        return std::nullopt;
    constexpr uint64_t max_positive = std::numeric_limits<int32_t>::max();
    if (negative) {
        // The negative side reaches one further: 2147483648 is allowed and becomes -2147483648,
        // negated in 64 bits so that it cannot overflow.
        if (*magnitude > max_positive + 1)
            return std::nullopt;
        return static_cast<int32_t>(-static_cast<int64_t>(*magnitude));
    }
    if (*magnitude > max_positive)
        return std::nullopt;
    return static_cast<int32_t>(*magnitude);
}

std::optional<int64_t> parse_header_i64(std::string_view text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports no error for 12x, it just stops at the x; the end test refuses it.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace vantle::commands
