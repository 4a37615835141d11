/*
 * Turns version text into numbers and identifier lists, orders the results and writes them back as
 * text. Parsing peels the text from the right: build metadata first, then the pre-release, until
 * only the three core numbers remain. Every refusal goes through one lambda, so the error quotes
 * the full input and not the remainder. The helpers keep empty parts when cutting and reject them
 * when checking, which is how stray dots are caught.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <tuple>

namespace base::semver {

namespace {

// u64 holds every number of up to 19 digits.
constexpr size_t MAX_DIGITS = 19;

// True for empty input as well, so callers rule that out separately.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<uint64_t> number(std::string_view s) {
    // Accepts "0" but not "01". The length limit also keeps the loop below from overflowing, since
    // 19 nines are still below 2^64.
    if (s.empty() || s.size() > MAX_DIGITS || !all_digits(s) || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    uint64_t value = 0;
    for (char c : s)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    return value;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        s.remove_prefix(at + 1);
    }
}

} // namespace

Result<Version> parse(std::string_view text) {
    auto refuse = [&] { return fail(fmt::format("\"{}\" is not a semantic version", text)); };
    std::string_view rest = text;
    Version version;
    // Build metadata has to go first because it may hold hyphens: in "1.0.0+a-b" the hyphen would
    // otherwise be taken as the start of a pre-release.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto id : split(rest.substr(plus + 1), '.')) {
            if (!is_identifier(id))
                return refuse();
            version.build.emplace_back(id);
        }
        rest = rest.substr(0, plus);
    }
    // Only the first hyphen separates; later ones belong to identifiers, so "1.0.0-x-y" has the
    // single word "x-y".
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split(rest.substr(dash + 1), '.')) {
            if (!is_identifier(id))
                return refuse();
            // Digits alone have to form a valid number, so "01" is refused here, while "01a" is
            // kept as a word.
            if (all_digits(id)) {
                auto value = number(id);
                if (!value)
                    return refuse();
                version.pre_release.emplace_back(*value);
            } else {
                version.pre_release.emplace_back(std::string(id));
            }
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3)
        return refuse();
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch)
        return refuse();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Equal here is weaker than `==`: "1.0.0+a" and "1.0.0+b" compare as equal but differ as `Version`
// values.
std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // Decided before the lists are compared, because an empty list would sort as the smaller one,
    // the reverse of what a release needs.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // variant orders by index first: numbers (index 0) below words (index 1).
    return std::lexicographical_compare_three_way(a.pre_release.begin(), a.pre_release.end(),
                                                  b.pre_release.begin(), b.pre_release.end());
}

std::string Version::text() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (size_t i = 0; i < pre_release.size(); ++i) {
        out += i == 0 ? '-' : '.';
        std::visit([&](const auto& part) { out += fmt::format("{}", part); }, pre_release[i]);
    }
    for (size_t i = 0; i < build.size(); ++i) {
        out += i == 0 ? '+' : '.';
        out += build[i];
    }
    return out;
}

} // namespace base::semver
