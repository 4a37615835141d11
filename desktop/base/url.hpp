#pragma once
// URLs as web browsers read them: the URL Standard's basic URL parser (special and non-special
// schemes, IPv4 number forms, IPv6, internationalised domain names, percent-encoding, path
// normalisation, opaque paths), origin serialisation and the application/x-www-form-urlencoded
// parser. Launch routing, external links, the update check, the HTTP proxy and page rendering
// all read addresses through this one parser, so they agree with the web content on what an
// address means.
//
// Texts are UTF-8. Input that is not valid UTF-8 is read with each invalid sequence replaced by
// U+FFFD, as a browser would receive it.

#include "base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::url {

// Why an address did not parse: the kind of the error parse_with_reason gives, whose sentence
// ("empty host", "invalid port number", "relative URL without a base", ...) the editor is shown.
enum class ParseError {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl, // only a host setter fails so; parsing never does
    Overflow,
};

// A parsed URL record. Getters named after the web's URL interface (protocol, host, pathname,
// search, hash, ...) return its serialised parts; the others give the record's raw fields.
class Url {
  public:
    // Parses `input` as an absolute URL, or relative to `base` when one is given. nullopt when
    // the input is not a valid URL.
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
    // The same, saying why the input is not a valid URL.
    static Result<Url> parse_with_reason(std::string_view input, const Url* base = nullptr);

    // The record's fields.
    const std::string& scheme() const { return m_scheme; }
    bool is_special() const { return m_special != Special::No; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    // The serialised host (IPv6 in brackets); nullopt when the URL has no host. May be empty
    // (file:///x, or a non-special URL such as sc:///x).
    const std::optional<std::string>& host() const { return m_host; }
    // The port when it is not the scheme's default.
    std::optional<uint16_t> port() const { return m_port; }
    bool has_opaque_path() const { return m_opaque_path; }
    // The serialised path: "/"-prefixed segments, or the opaque path.
    const std::string& path() const { return m_path; }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    // The serialisations of the web's URL interface.
    std::string href() const;
    std::string protocol() const { return m_scheme + ':'; }
    std::string hostname() const { return m_host.value_or(std::string()); }
    std::string host_and_port() const; // the interface's `host`: hostname and ":port" if any
    std::string port_text() const { return m_port ? std::to_string(*m_port) : std::string(); }
    const std::string& pathname() const { return m_path; }
    std::string search() const;
    std::string hash() const;
    // The ASCII serialisation of the URL's origin: "scheme://host[:port]", or "null" for an
    // opaque origin. blob: URLs take the origin of the http(s) URL they wrap.
    std::string origin() const;

    bool operator==(const Url& other) const = default;

  private:
    enum class Special : uint8_t { No, Http, Https, Ws, Wss, Ftp, File };
    friend class Parser;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<uint16_t> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
    Special m_special = Special::No;
    bool m_opaque_path = false;
};

// Decodes %XX escapes (invalid ones stay as written); the result is bytes, not checked as UTF-8.
std::string percent_decode(std::string_view text);

// The application/x-www-form-urlencoded parser: split at "&" (empty pieces skipped), each piece
// at its first "=", "+" read as a space, percent escapes decoded, invalid UTF-8 replaced by
// U+FFFD. Pairs in order of appearance.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// The application/x-www-form-urlencoded form of one name or value: ASCII letters, digits, "*",
// "-", "." and "_" stay, a space becomes "+", every other byte "%" and two upper-case hex digits.
std::string form_urlencode(std::string_view text);

} // namespace base::url
