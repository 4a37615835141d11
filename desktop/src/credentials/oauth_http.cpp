/*
 * Splits the bytes of a request head into views, copying none of the text. parse_request_head
 * moves one position through the bytes: next_line cuts a line there and advances it, the first
 * line goes to parse_request_line, later ones to parse_header_line, and an empty line ends the
 * head. The line parsers answer only true or false, which becomes Invalid; next_line itself tells
 * Incomplete from Invalid. Any failure drops the half-filled head.
 */
#include "credentials/oauth_http.hpp"

namespace vantle::credentials {

namespace {

base::Error head_error(HeadError kind) {
    switch (kind) {
    case HeadError::Incomplete:
        return base::Error::of(kind, "the request head is incomplete");
    case HeadError::Invalid:
        return base::Error::of(kind, "the request head is not valid");
    case HeadError::TooManyHeaders:
        break;
    }
    return base::Error::of(kind, "the request head has too many header lines");
}

// RFC 9110 token characters.
bool is_tchar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_ctl(unsigned char c) {
    // The unsigned parameter matters: as a negative signed char, a byte from 0x80 up would count
    // as below 0x20.
    return c < 0x20 || c == 0x7f;
}

// The next line without its CR LF, advancing `pos` past it.
base::Result<std::string_view> next_line(std::string_view bytes, size_t& pos) {
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos)
        return std::unexpected(head_error(HeadError::Incomplete));
    if (bytes[end] == '\n')
        return std::unexpected(head_error(HeadError::Invalid));
    // A closing CR may still get its LF, so "GET /\r" is Incomplete, while "GET /\rX" is Invalid
    // because no further bytes can mend it.
    if (end + 1 == bytes.size())
        return std::unexpected(head_error(HeadError::Incomplete));
    if (bytes[end + 1] != '\n')
        return std::unexpected(head_error(HeadError::Invalid));
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 2;
    return line;
}

bool parse_request_line(std::string_view line, RequestHead& head) {
    size_t first = line.find(' ');
    if (first == std::string_view::npos || first == 0)
        return false;
    head.method = line.substr(0, first);
    for (unsigned char c : head.method)
        if (!is_tchar(c))
            return false;
    size_t second = line.find(' ', first + 1);
    // Two spaces in a row would make an empty target. A third space ends up in the version: "GET /
    // x HTTP/1.1" leaves "x HTTP/1.1", ten bytes, which fails the size test below.
    if (second == std::string_view::npos || second == first + 1)
        return false;
    head.target = line.substr(first + 1, second - first - 1);
    for (unsigned char c : head.target)
        if (is_ctl(c))
            return false;
    std::string_view version = line.substr(second + 1);
    // The size is tested first so that index 7 exists. "HTTP/1.0" gives minor version 0;
    // "HTTP/1.10" and "HTTP/2.0" are refused.
    if (version.size() != 8 || !version.starts_with("HTTP/1.") || version[7] < '0' || version[7] > '9')
        return false;
    head.minor_version = version[7] - '0';
    return true;
}

bool parse_header_line(std::string_view line, RequestHead& head) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string_view name = line.substr(0, colon);
    for (unsigned char c : name)
        if (!is_tchar(c))
            return false;
    std::string_view value = line.substr(colon + 1);
    for (unsigned char c : value)
        if (is_ctl(c) && c != '\t')
            return false;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    head.headers.emplace_back(name, value);
    return true;
}

} // namespace

base::Result<RequestHead> parse_request_head(std::string_view bytes, size_t max_headers) {
    RequestHead head;
    size_t pos = 0;
    std::string_view request_line = TRY(next_line(bytes, pos));
    if (!parse_request_line(request_line, head))
        return std::unexpected(head_error(HeadError::Invalid));
    for (;;) {
        std::string_view line = TRY(next_line(bytes, pos));
        if (line.empty())
            return head;
        // Obsolete line folding is refused, as RFC 9112 lets a server do.
        if (line.front() == ' ' || line.front() == '\t')
            return std::unexpected(head_error(HeadError::Invalid));
        if (!parse_header_line(line, head))
            return std::unexpected(head_error(HeadError::Invalid));
        // Tested after the append, so exactly max_headers lines pass: with 64, the 65th
        // well-formed line gives TooManyHeaders, but a malformed 65th gives Invalid.
        if (head.headers.size() > max_headers)
            return std::unexpected(head_error(HeadError::TooManyHeaders));
    }
}

} // namespace vantle::credentials
