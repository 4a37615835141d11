/*
 * Turns the raw text of an HTTP head into a connection target and the bytes to send there, with no
 * I/O and no state kept between calls. head_length finds where a head ends, and parse_request_head
 * takes exactly that much and yields either a tunnel target or a host and port with a rewritten
 * head. The character, token and authority checks serve that parser, which refuses a head at the
 * first part it cannot read instead of repairing it. Responses take a separate path:
 * response_status reads the code and close_after_response rewrites the connection fields.
 */
#include "network/page/guard_head.hpp"

#include "network/address.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace vantle::network::page::guard {

namespace {

bool is_tchar(char c) {
    // The cast matters: a negative char passed to std::isalnum is undefined behaviour.
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // all_of is true for an empty range, so emptiness is tested separately.
    return !text.empty() && std::all_of(text.begin(), text.end(), is_tchar);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Both views point into the head given to parse_request_head, so a Field must not outlive that
// buffer; whatever is returned is copied into strings.
struct Field {
    std::string_view name;
    std::string_view value;
};

// The comma-separated tokens of a field value, lower-cased.
std::vector<std::string> tokens(std::string_view value) {
    std::vector<std::string> out;
    while (!value.empty()) {
        size_t comma = value.find(',');
        auto item = trim(value.substr(0, comma));
        // Empty items are skipped: "close, , Upgrade" gives "close" and "upgrade".
        if (!item.empty())
            out.push_back(lower(item));
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<uint16_t> parse_port(std::string_view text) {
    // Five digits at most keep the value within 99999, so from_chars cannot overflow and its
    // result needs no check. Signs and spaces are refused here; "0080" passes as 80, while "0" and
    // "65536" fail the range test below.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

struct Authority {
    std::string host; // brackets removed
    std::optional<uint16_t> port;
};

// host[:port], the host a name, an IPv4 literal or a bracketed IPv6 literal. `port_given` tells
// an empty port ("host:") from none.
std::optional<Authority> parse_authority(std::string_view text, bool& port_given) {
    port_given = false;
    Authority out;
    std::string_view rest;
    if (text.starts_with('[')) {
        size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        out.host = std::string(text.substr(1, close - 1));
        auto ip = address::parse_ip_literal(out.host);
        if (!ip || !std::holds_alternative<address::Ipv6>(*ip))
            return std::nullopt;
        rest = text.substr(close + 1);
    } else {
        size_t colon = text.find(':');
        out.host = std::string(text.substr(0, colon));
        // The colon stays in `rest`, so both branches share the port code below. An IPv6 address
        // without brackets fails: "::1" has an empty host, and "fe80::1" leaves ":1" as its port.
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        bool name_chars = std::all_of(out.host.begin(), out.host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
        });
        if (out.host.empty() || !name_chars)
            return std::nullopt;
    }
    if (rest.empty())
        return out;
    if (rest.front() != ':')
        return std::nullopt;
    port_given = true;
    rest.remove_prefix(1);
    if (rest.empty())
        return out;
    out.port = parse_port(rest);
    if (!out.port)
        return std::nullopt;
    return out;
}

// Refuses control characters other than tab. Lines are split at CRLF only, so a lone CR or LF
// could still sit inside a value and would otherwise be sent on.
bool is_field_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 32 && c != '\t') || c == 127;
    });
}

} // namespace

std::optional<size_t> head_length(std::string_view received) {
    size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    // Counts the four bytes of the terminator: "GET / HTTP/1.1" followed by the empty line gives
    // 14 + 4 = 18.
    return end + 4;
}

std::optional<GuardTarget> parse_request_head(std::string_view head) {
    if (head.size() > MAX_HEAD_BYTES || !head.ends_with("\r\n\r\n"))
        return std::nullopt;
    head.remove_suffix(2); // every line, the last included, now ends in CRLF
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        // Always found, because the remaining text ends in CRLF on every pass. An empty line in
        // the middle of the head becomes an empty entry, which the colon check on fields refuses.
        size_t end = head.find("\r\n");
        lines.push_back(head.substr(0, end));
        head.remove_prefix(end + 2);
    }
    if (lines.empty())
        return std::nullopt;

    // The request line: method, target and version, one space apart.
    std::string_view request_line = lines.front();
    size_t first = request_line.find(' ');
    size_t second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
    // Exactly two spaces are accepted; a third one anywhere in the line refuses the head.
    if (second == std::string_view::npos || request_line.find(' ', second + 1) != std::string_view::npos)
        return std::nullopt;
    std::string_view method = request_line.substr(0, first);
    std::string_view target = request_line.substr(first + 1, second - first - 1);
    std::string_view version = request_line.substr(second + 1);
    if (!is_token(method) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return std::nullopt;

    std::vector<Field> fields;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t colon = line.find(':');
        // The name must be a token right up to the colon, so "Host : x" is refused too.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return std::nullopt; // a folded or nameless line included
        std::string_view value = trim(line.substr(colon + 1));
        if (!is_field_value(value))
            return std::nullopt;
        fields.push_back({line.substr(0, colon), value});
    }

    GuardTarget out;
    // Runs before the two forms part, so a tunnel carries the credentials as well. With repeated
    // fields the last one wins.
    for (const auto& field : fields)
        if (lower(field.name) == "proxy-authorization")
            out.proxy_authorization = std::string(field.value);
    bool port_given = false;
    // Methods are case-sensitive: only "CONNECT" opens a tunnel.
    if (method == "CONNECT") {
        auto authority = parse_authority(target, port_given);
        // A tunnel has no default port: both "host" and "host:" are refused.
        if (!authority || !authority->port)
            return std::nullopt;
        out.tunnel = true;
        out.host = std::move(authority->host);
        out.port = *authority->port;
        return out;
    }

    // The engine names a WebSocket's address with its own scheme; its head is an HTTP upgrade.
    std::string_view rest;
    // The scheme is matched without regard to case. A target that is nothing but the scheme leaves
    // `rest` empty and is refused.
    for (std::string_view scheme : {"http://", "ws://"})
        if (target.size() > scheme.size() && lower(target.substr(0, scheme.size())) == scheme)
            rest = target.substr(scheme.size());
    if (rest.empty())
        return std::nullopt;
    size_t path_at = rest.find_first_of("/?");
    std::string_view authority_text = rest.substr(0, path_at);
    std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
    if (path.find('#') != std::string_view::npos || authority_text.find('@') != std::string_view::npos)
        return std::nullopt;
    auto authority = parse_authority(authority_text, port_given);
    if (!authority)
        return std::nullopt;
    out.host = std::move(authority->host);
    // Covers both "h" and "h:", for ws: as well as http:.
    out.port = authority->port.value_or(80);

    // Hop-by-hop fields stay here: the proxy's own, and those the client's Connection names.
    std::vector<std::string> connection_names;
    bool has_upgrade = false;
    for (const auto& field : fields) {
        std::string name = lower(field.name);
        if (name == "connection" || name == "proxy-connection")
            for (auto& token : tokens(field.value))
                connection_names.push_back(std::move(token));
        has_upgrade = has_upgrade || name == "upgrade";
    }
    // An upgrade needs both the Upgrade field and its name in a Connection field; with one alone,
    // the request goes out as a plain one that closes.
    const bool upgrade = has_upgrade && std::find(connection_names.begin(), connection_names.end(),
                                                  "upgrade") != connection_names.end();

    std::string sent;
    sent.reserve(request_line.size() + 256);
    sent.append(method).append(" ");
    if (path.empty() || path.front() == '?')
        sent.append("/");
    sent.append(path).append(" ").append(version).append("\r\n");
    // The target names the server; a Host field of the client's does not.
    sent.append("Host: ").append(authority_text).append("\r\n");
    for (const auto& field : fields) {
        std::string name = lower(field.name);
        if (name == "host" || name == "connection" || name == "proxy-connection" || name == "keep-alive" ||
            name == "proxy-authorization")
            continue;
        // Upgrade is exempt because a genuine upgrade names it in Connection; the next check
        // decides about it.
        if (name != "upgrade" &&
            std::find(connection_names.begin(), connection_names.end(), name) != connection_names.end())
            continue;
        if (name == "upgrade" && !upgrade)
            continue;
        sent.append(field.name).append(": ").append(field.value).append("\r\n");
    }
    // One request a connection: the server closes after answering, and so the tunnel ends. An
    // upgrade keeps its connection, which then belongs to the protocol it switched to.
    sent.append(upgrade ? "Connection: Upgrade\r\n" : "Connection: close\r\n");
    sent.append("\r\n");
    out.head = std::move(sent);
    return out;
}

// The size check makes the fixed offsets valid: the space at 8, the digits at 9 to 11. The
// character after them must be a space or CR, so "HTTP/1.1 2000" is refused, while a status line
// without a reason passes.
std::optional<int> response_status(std::string_view head) {
    // "HTTP/1.x NNN reason"
    if (head.size() < 12 || !head.starts_with("HTTP/1.") || head[8] != ' ')
        return std::nullopt;
    std::string_view code = head.substr(9, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (head.size() > 12 && head[12] != ' ' && head[12] != '\r')
        return std::nullopt;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

std::string close_after_response(std::string_view head) {
    // Drops the empty line but leaves the last field its CRLF; the closing append puts the empty
    // line back after the new field.
    if (head.ends_with("\r\n\r\n"))
        head.remove_suffix(2);
    std::string out;
    out.reserve(head.size() + 24);
    bool first = true;
    while (!head.empty()) {
        size_t end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        // The status line is copied without being looked at as a field.
        if (!first) {
            std::string name = lower(line.substr(0, line.find(':')));
            if (name == "connection" || name == "keep-alive" || name == "proxy-connection")
                continue;
        }
        first = false;
        out.append(line).append("\r\n");
    }
    out.append("Connection: close\r\n\r\n");
    return out;
}

} // namespace vantle::network::page::guard
