#pragma once
// The URL Standard's host parser: IPv6 in brackets, opaque hosts of non-special URLs, domains
// (percent-decoded, mapped to ASCII through IDNA) and IPv4 in its number forms.

#include <optional>
#include <string>
#include <string_view>

namespace base::url::detail {

// The serialised host, or nullopt when `input` is not a valid host. `opaque` is true for
// non-special URLs.
std::optional<std::string> parse_host(std::string_view input, bool opaque);

// Domain to ASCII with the standard's options (non-transitional, no hyphen checks, bidi and
// joiner checks); nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

} // namespace base::url::detail
