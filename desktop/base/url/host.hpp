#pragma once
// The URL Standard's host parser: IPv6 in brackets, opaque hosts of non-special URLs, domains
// (percent-decoded, mapped to ASCII through IDNA) and IPv4 in its number forms.

#include "base/url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace base::url::detail {

// The failure of that kind, with its sentence.
std::unexpected<Error> fail(ParseError kind);

// The serialised host, or why `input` is not a valid host. `opaque` is true for non-special URLs.
Result<std::string> parse_host(std::string_view input, bool opaque);

// Domain to ASCII with the standard's options (non-transitional, no hyphen checks, no length
// checks, bidi and joiner checks); nullopt on failure. Mapping and Punycode come from libidn2,
// which sets three limits of its own: labels longer than 63 bytes once encoded are refused, so
// is a label holding both a deviation character (such as U+00DF) and a symbol IDNA2008
// disallows (such as U+2603), and its bidi check lets a right-to-left label mix European and
// Arabic-Indic digits or end in a currency sign before marks.
// The failure says which: a forbidden code point, an empty result, or IDNA itself.
Result<std::string> domain_to_ascii(std::string_view domain);

} // namespace base::url::detail
