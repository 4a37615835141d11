#pragma once
// The head of one HTTP/1.x request, as the OAuth loopback reads it from a browser: the request
// line and the header lines up to the empty line. The loopback serves a single GET, so this is
// no general server parser: it finds the method and the target, counts the header lines and
// tells a complete head from one cut short. Views point into the caller's bytes.

#include "base/error.hpp"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::credentials {

struct RequestHead {
    std::string_view method;
    std::string_view target;
    int minor_version = 1; // HTTP/1.x
    std::vector<std::pair<std::string_view, std::string_view>> headers;
};

// The kinds of a failed parse.
enum class HeadError {
    Incomplete,     // the bytes end before the empty line that closes the head
    Invalid,        // not the request syntax
    TooManyHeaders, // more header lines than allowed
};

// Lines end with CR LF; a bare CR or LF is a syntax error. Bytes after the empty line (a body)
// are not looked at.
base::Result<RequestHead> parse_request_head(std::string_view bytes, size_t max_headers = 64);

} // namespace vantle::credentials
