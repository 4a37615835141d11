#pragma once
// Semantic versions (SemVer 2.0.0): MAJOR.MINOR.PATCH, then an optional pre-release after "-"
// and optional build metadata after "+". Parsing is strict: numbers without leading zeros,
// identifiers of ASCII letters, digits and hyphens, none empty.

#include "base/error.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace base::semver {

// A numeric pre-release identifier, or an alphanumeric one.
using PreReleasePart = std::variant<uint64_t, std::string>;

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<PreReleasePart> pre_release;
    std::vector<std::string> build;

    // "1.2.3-beta.4+build.5"
    std::string text() const;

    bool operator==(const Version&) const = default;
};

// Fails with "\"<text>\" is not a semantic version".
Result<Version> parse(std::string_view text);

// Precedence: the numbers, then a version with a pre-release before the same one without, then
// the pre-release identifiers in turn (numbers below words, numbers by value, words by ASCII,
// fewer before more). Build metadata takes no part.
std::strong_ordering compare(const Version& a, const Version& b);

} // namespace base::semver
