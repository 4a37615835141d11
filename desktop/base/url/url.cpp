/*
 * Turns URL text into a Url record with a state machine, and writes records and form data back as
 * text. Url::parse goes through parse_with_reason, which repairs invalid UTF-8, trims the ends,
 * drops tabs and newlines, and then runs one Parser over the cleaned bytes. The parser fills its
 * m_url while m_p walks the input, gathers pending text in m_buffer, borrows absent parts from the
 * base URL and hands host text to parse_host. Parts are stored already serialised and
 * percent-encoded, so href and origin mainly join strings. Failures are built by detail::fail,
 * which the host parser uses too.
 */
#include "base/url.hpp"

#include "base/text.hpp"
#include "base/url/host.hpp"
#include "base/url/percent.hpp"

#include <charconv>

namespace base::url {

using namespace detail;

namespace {

// Takes an int so that the parser's eof (-1) can be passed like a byte; it matches no range here
// or in is_digit.
bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// A cheap first test: text without a high byte is plain ASCII and so valid UTF-8, which spares the
// full check.
bool has_high_byte(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

// Folds ASCII letters only, which is enough for the "%2e" spellings it is compared with.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The segment tested is already percent-encoded, but "%" is in none of the encode sets, so an
// escaped dot such as "%2E" arrives here as it was written.
bool is_single_dot(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}

bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Accepts both "C:" and "C|". The second form is rewritten to "C:" when it becomes the first path
// segment, so stored paths are tested with the normalised variant below.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The letter pair counts only when it is a whole segment: "C|/x" and "C:" match, while "C:x" does
// not, because a delimiter or the end must follow.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

} // namespace

// The basic URL parser (without state override), over the bytes of valid UTF-8 input. Every
// delimiter is ASCII, so stepping by bytes visits the same decisions as stepping by code points.
class Parser {
  public:
    // The states of the URL Standard's parser. Those up to FileHost settle scheme, authority and
    // host; the rest fill path, query and fragment.
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // Keeps a view and a pointer, not copies, so the input bytes and the base URL must outlive the
    // parser.
    Parser(std::string_view input, const Url* base) : m_in(input), m_base(base) {}

    // Runs once per parser: position, buffer and record are not reset, and the record is moved out
    // at the end.
    Result<Url> run();

  private:
    static constexpr int eof = -1;

    // The cast to unsigned char keeps bytes of 0x80 and above positive, so no input byte can be
    // mistaken for eof.
    int at(size_t i) const { return i < m_in.size() ? static_cast<unsigned char>(m_in[i]) : eof; }
    std::string_view remaining() const {
        return m_p + 1 <= m_in.size() ? m_in.substr(m_p + 1) : std::string_view();
    }
    // Starts at the current byte itself, which the drive-letter checks of the file states need; at
    // the end of the input it is empty.
    std::string_view rest_from_pointer() const {
        return m_p <= m_in.size() ? m_in.substr(m_p) : std::string_view();
    }
    bool special() const { return m_url.m_special != Url::Special::No; }
    // Where the run of bytes from the pointer up to the next of `stops` (or the end) ends.
    size_t run_end(std::string_view stops) const {
        size_t end = m_in.find_first_of(stops, m_p);
        return end == std::string_view::npos ? m_in.size() : end;
    }

    void set_scheme(std::string scheme);
    void shorten_path();
    // Each segment brings its own leading slash, so an empty segment adds a bare "/": "/a"
    // followed by "" becomes "/a/".
    void push_segment(std::string_view segment) {
        m_url.m_path += '/';
        m_url.m_path += segment;
    }
    std::optional<std::string_view> first_segment() const { return first_segment_of(m_url); }
    // The first segment of the path, when there is one.
    static std::optional<std::string_view> first_segment_of(const Url& url) {
        const std::string& path = url.m_path;
        if (path.empty())
            return std::nullopt;
        auto end = path.find('/', 1);
        return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    void copy_authority_from_base() {
        m_url.m_username = m_base->m_username;
        m_url.m_password = m_base->m_password;
        m_url.m_host = m_base->m_host;
        m_url.m_port = m_base->m_port;
    }

    std::string_view m_in;
    const Url* m_base;
    Url m_url;
    size_t m_p = 0; // may step "before" the start: it wraps and the increment brings it back
    // Text of the piece being read: scheme, credentials, host, port or path segment in turn. It
    // holds raw bytes up to the port but encoded ones in the path state, and a state that finishes
    // a piece empties it for the next.
    std::string m_buffer;
};

// Expects a lower-case name, which the scheme state provides. Name and kind are set together
// because special() reads only the kind; where a scheme is inherited from the base, both are
// copied as well.
void Parser::set_scheme(std::string scheme) {
    using S = Url::Special;
    S kind = S::No;
    if (scheme == "http")
        kind = S::Http;
    else if (scheme == "https")
        kind = S::Https;
    else if (scheme == "ws")
        kind = S::Ws;
    else if (scheme == "wss")
        kind = S::Wss;
    else if (scheme == "ftp")
        kind = S::Ftp;
    else if (scheme == "file")
        kind = S::File;
    m_url.m_scheme = std::move(scheme);
    m_url.m_special = kind;
}

// Removes the last segment with its slash: "/a/b" becomes "/a", then an empty path, and an empty
// path stays empty.
void Parser::shorten_path() {
    std::string& path = m_url.m_path;
    if (m_url.m_special == Url::Special::File) {
        auto first = first_segment();
        // A file path made of a drive letter alone is kept, so ".." cannot climb above "/C:". The
        // size test proves there is one segment: "C:" is 2 bytes and "/C:" is 3, while "/C:/a" is
        // 5 and is shortened to "/C:".
        if (first && first->size() + 1 == path.size() && is_normalized_windows_drive_letter(*first))
            return;
    }
    auto slash = path.rfind('/');
    if (slash != std::string::npos)
        path.resize(slash);
}

namespace {

// Schemes without an entry, file among them, give nullopt, which compares unequal to every port
// number, so an explicit port is kept for them.
std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

} // namespace

Result<Url> Parser::run() {
    using enum State;
    State state = SchemeStart;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

    // The increment runs after every turn, so a state that does --m_p hands the same byte to the
    // next state, and one that does ++m_p skips a byte it has already looked at. The end of the
    // input is visited as eof, letting each state finish its piece.
    for (;; ++m_p) {
        int c = at(m_p);
        switch (state) {
        case SchemeStart:
            if (is_alpha(c)) {
                m_buffer += lower(static_cast<char>(c));
                state = Scheme;
            } else {
                state = NoScheme;
                --m_p;
            }
            break;

        case Scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                m_buffer += lower(static_cast<char>(c));
            } else if (c == ':') {
                // The buffer is moved into the record, which leaves its content unspecified, so it
                // is cleared before the next state appends to it.
                set_scheme(std::move(m_buffer));
                m_buffer.clear();
                if (m_url.m_special == Url::Special::File) {
                    state = File;
                } else if (special() && m_base && m_base->m_scheme == m_url.m_scheme) {
                    state = SpecialRelativeOrAuthority;
                } else if (special()) {
                    state = SpecialAuthoritySlashes;
                } else if (at(m_p + 1) == '/') {
                    state = PathOrAuthority;
                    ++m_p;
                } else {
                    // No slash after the colon makes the path opaque, as in "mailto:a@b": it is
                    // not split into segments and dots in it have no meaning.
                    m_url.m_opaque_path = true;
                    state = OpaquePath;
                }
            } else {
                m_buffer.clear();
                state = NoScheme;
                m_p = static_cast<size_t>(-1); // start over from the first byte
            }
            break;

        case NoScheme:
            if (!m_base)
                return fail(ParseError::RelativeUrlWithoutBase);
            // An opaque path has no segments to resolve against, so a base of that kind accepts
            // nothing but a fragment.
            if (m_base->m_opaque_path && c != '#')
                return fail(ParseError::RelativeUrlWithCannotBeABaseBase);
            if (m_base->m_opaque_path && c == '#') {
                m_url.m_scheme = m_base->m_scheme;
                m_url.m_special = m_base->m_special;
                m_url.m_path = m_base->m_path;
                m_url.m_opaque_path = true;
                m_url.m_query = m_base->m_query;
                m_url.m_fragment.emplace();
                state = Fragment;
            } else if (m_base->m_special != Url::Special::File) {
                state = Relative;
                --m_p;
            } else {
                state = File;
                --m_p;
            }
            break;

        case SpecialRelativeOrAuthority:
            if (c == '/' && at(m_p + 1) == '/') {
                state = SpecialAuthorityIgnoreSlashes;
                ++m_p;
            } else {
                state = Relative;
                --m_p;
            }
            break;

        case PathOrAuthority:
            if (c == '/') {
                state = Authority;
            } else {
                state = Path;
                --m_p;
            }
            break;

        case Relative:
            // Scheme and kind come first because special() in the next test must answer for the
            // base's scheme; coming from the no-scheme state the record has none yet.
            m_url.m_scheme = m_base->m_scheme;
            m_url.m_special = m_base->m_special;
            if (c == '/' || (special() && c == '\\')) {
                state = RelativeSlash;
            } else {
                copy_authority_from_base();
                m_url.m_path = m_base->m_path;
                m_url.m_query = m_base->m_query;
                if (c == '?') {
                    m_url.m_query.emplace();
                    state = Query;
                } else if (c == '#') {
                    m_url.m_fragment.emplace();
                    state = Fragment;
                } else if (c != eof) {
                    m_url.m_query.reset();
                    shorten_path();
                    state = Path;
                    --m_p;
                }
            }
            break;

        case RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                state = SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = Authority;
            } else {
                copy_authority_from_base();
                state = Path;
                --m_p;
            }
            break;

        case SpecialAuthoritySlashes:
            if (c == '/' && at(m_p + 1) == '/') {
                state = SpecialAuthorityIgnoreSlashes;
                ++m_p;
            } else {
                state = SpecialAuthorityIgnoreSlashes;
                --m_p;
            }
            break;

        case SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = Authority;
                --m_p;
            }
            break;

        case Authority:
            if (c == '@') {
                // A further "@" shows that the earlier one belonged to the credentials, so it is
                // put back in escaped form: "a@b@host" gives the user name "a%40b". The set leaves
                // "%" alone, so the inserted escape is not encoded twice.
                if (at_sign_seen)
                    m_buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char b : m_buffer) {
                    // The first ":" separates user name from password and is dropped; later ones
                    // are encoded into the password. The flag outlives this loop, so text before a
                    // second "@" goes on in the same part.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? m_url.m_password : m_url.m_username, b,
                                   userinfo_set);
                }
                m_buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (at_sign_seen && m_buffer.empty())
                    return fail(ParseError::EmptyHost);
                m_p -= m_buffer.size() + 1;
                m_buffer.clear();
                state = Host;
            } else {
                m_buffer += static_cast<char>(c);
            }
            break;

        case Host:
            // Colons between brackets are part of an IPv6 address, so in "[::1]:80" only the last
            // one starts the port.
            if (c == ':' && !inside_brackets) {
                if (m_buffer.empty())
                    return fail(ParseError::EmptyHost);
                auto host = parse_host(m_buffer, !special());
                if (!host)
                    return std::unexpected(host.error());
                m_url.m_host = std::move(*host);
                m_buffer.clear();
                state = Port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                --m_p;
                if (special() && m_buffer.empty())
                    return fail(ParseError::EmptyHost);
                auto host = parse_host(m_buffer, !special());
                if (!host)
                    return std::unexpected(host.error());
                m_url.m_host = std::move(*host);
                m_buffer.clear();
                state = PathStart;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                m_buffer += static_cast<char>(c);
            }
            break;

        case Port:
            if (is_digit(c)) {
                m_buffer += static_cast<char>(c);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (!m_buffer.empty()) {
                    // Leading zeros are dropped before the length test, so "00080" is port 80 and
                    // a run of zeros is port 0. At most five digits are left to convert, which
                    // cannot overflow an unsigned int.
                    size_t start = m_buffer.find_first_not_of('0');
                    std::string_view digits = start == std::string::npos
                                                  ? std::string_view("0")
                                                  : std::string_view(m_buffer).substr(start);
                    unsigned port = 0;
                    if (digits.size() > 5 ||
                        std::from_chars(digits.data(), digits.data() + digits.size(), port).ec !=
                            std::errc() ||
                        port > 65535)
                        return fail(ParseError::InvalidPort);
                    if (default_port(m_url.m_scheme) == port)
                        m_url.m_port.reset();
                    else
                        m_url.m_port = static_cast<uint16_t>(port);
                    m_buffer.clear();
                }
                state = PathStart;
                --m_p;
            } else {
                return fail(ParseError::InvalidPort);
            }
            break;

        case File:
            // Set again because this state is also reached without a scheme, from a file base.
            set_scheme("file");
            m_url.m_host.emplace();
            if (c == '/' || c == '\\') {
                state = FileSlash;
            } else if (m_base && m_base->m_special == Url::Special::File) {
                m_url.m_host = m_base->m_host;
                m_url.m_path = m_base->m_path;
                m_url.m_query = m_base->m_query;
                if (c == '?') {
                    m_url.m_query.emplace();
                    state = Query;
                } else if (c == '#') {
                    m_url.m_fragment.emplace();
                    state = Fragment;
                } else if (c != eof) {
                    m_url.m_query.reset();
                    if (!starts_with_windows_drive_letter(rest_from_pointer()))
                        shorten_path();
                    else
                        m_url.m_path.clear();
                    state = Path;
                    --m_p;
                }
            } else {
                state = Path;
                --m_p;
            }
            break;

        case FileSlash:
            if (c == '/' || c == '\\') {
                state = FileHost;
            } else {
                if (m_base && m_base->m_special == Url::Special::File) {
                    m_url.m_host = m_base->m_host;
                    auto base_first = first_segment_of(*m_base);
                    if (!starts_with_windows_drive_letter(rest_from_pointer()) && base_first &&
                        is_normalized_windows_drive_letter(*base_first))
                        push_segment(*base_first);
                }
                state = Path;
                --m_p;
            }
            break;

        case FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --m_p;
                if (is_windows_drive_letter(m_buffer)) {
                    // The buffer is kept: the path state takes it as the drive letter.
                    state = Path;
                } else if (m_buffer.empty()) {
                    m_url.m_host.emplace();
                    state = PathStart;
                } else {
                    auto host = parse_host(m_buffer, !special());
                    if (!host)
                        return std::unexpected(host.error());
                    if (*host == "localhost")
                        host->clear();
                    m_url.m_host = std::move(*host);
                    m_buffer.clear();
                    state = PathStart;
                }
            } else {
                m_buffer += static_cast<char>(c);
            }
            break;

        case PathStart:
            if (special()) {
                state = Path;
                // A slash here is consumed because push_segment writes its own; stepping back on
                // it would add an empty first segment.
                if (c != '/' && c != '\\')
                    --m_p;
            } else if (c == '?') {
                m_url.m_query.emplace();
                state = Query;
            } else if (c == '#') {
                m_url.m_fragment.emplace();
                state = Fragment;
            } else if (c != eof) {
                state = Path;
                if (c != '/')
                    --m_p;
            }
            break;

        case Path:
            if (c == eof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
                bool slash = c == '/' || (special() && c == '\\');
                if (is_double_dot(m_buffer)) {
                    shorten_path();
                    // A dot segment that ends the path leaves a trailing slash: "/a/b/.." becomes
                    // "/a/". With a slash after it, the next segment supplies that slash, so
                    // "/a/b/../c" becomes "/a/c".
                    if (!slash)
                        push_segment("");
                } else if (is_single_dot(m_buffer) && !slash) {
                    push_segment("");
                } else if (!is_single_dot(m_buffer)) {
                    // Only the first segment of a file path can be a drive letter, hence the test
                    // for an empty path; "C|" is stored as "C:", the form that shorten_path
                    // protects.
                    if (m_url.m_special == Url::Special::File && m_url.m_path.empty() &&
                        is_windows_drive_letter(m_buffer))
                        m_buffer[1] = ':';
                    push_segment(m_buffer);
                }
                m_buffer.clear();
                if (c == '?') {
                    m_url.m_query.emplace();
                    state = Query;
                } else if (c == '#') {
                    m_url.m_fragment.emplace();
                    state = Fragment;
                }
            } else {
                size_t end = run_end(special() ? "/\\?#" : "/?#");
                append_encoded(m_buffer, m_in.substr(m_p, end - m_p), path_set);
                // Stops on the last byte of the run so that the increment lands on the delimiter,
                // or on the end.
                m_p = end - 1;
            }
            break;

        case OpaquePath:
            if (c == '?') {
                m_url.m_query.emplace();
                state = Query;
            } else if (c == '#') {
                m_url.m_fragment.emplace();
                state = Fragment;
            } else if (c != eof) {
                size_t end = run_end("?#");
                // Spaces and quotes stay as written in an opaque path; only control bytes and
                // bytes from 0x7F up are encoded.
                append_encoded(m_url.m_path, m_in.substr(m_p, end - m_p), c0_control_set);
                m_p = end - 1;
            }
            break;

        case Query:
            if (c == '#') {
                m_url.m_fragment.emplace();
                state = Fragment;
            } else if (c != eof) {
                size_t end = run_end("#");
                // The query was made non-empty as an optional by whichever state led here, so it
                // can be dereferenced. Special URLs also have "'" encoded.
                append_encoded(*m_url.m_query, m_in.substr(m_p, end - m_p),
                               special() ? special_query_set : query_set);
                m_p = end - 1;
            }
            break;

        case Fragment:
            if (c != eof) {
                // Nothing ends a fragment, so the rest of the input is taken at once and a second
                // "#" is kept as it is.
                append_encoded(*m_url.m_fragment, m_in.substr(m_p), fragment_set);
                m_p = m_in.size() - 1;
            }
            break;
        }
        // The end was handled and no state stepped back to look at it again (a step back leaves
        // the pointer before the end, or wrapped to "before the start" by a restart).
        if (c == eof && m_p == m_in.size())
            break;
    }
    return std::move(m_url);
}

// For callers that need no reason for a failure.
std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    auto url = parse_with_reason(input, base);
    if (!url)
        return std::nullopt;
    return std::move(*url);
}

Result<Url> Url::parse_with_reason(std::string_view input, const Url* base) {
    // The record keeps offsets in 32 bits elsewhere; longer input is refused as browsers do.
    if (input.size() > UINT32_MAX)
        return fail(ParseError::Overflow);
    std::string cleaned;
    // The repaired text lives in cleaned and input is pointed at it; cleaned is declared outside
    // the block because the parser reads through that view later.
    if (has_high_byte(input) && !text::is_valid_utf8(input)) {
        cleaned = text::utf8_lossy(input);
        input = cleaned;
    }
    // Leading and trailing C0 controls and spaces go, and tabs and newlines anywhere.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    if (input.find_first_of("\t\n\r") != std::string_view::npos) {
        std::string stripped;
        stripped.reserve(input.size());
        for (char c : input)
            if (c != '\t' && c != '\n' && c != '\r')
                stripped += c;
        cleaned = std::move(stripped);
        input = cleaned;
    }
    return Parser(input, base).run();
}

std::string Url::href() const {
    std::string out;
    out.reserve(m_scheme.size() + m_path.size() + 32);
    out += m_scheme;
    out += ':';
    if (m_host) {
        out += "//";
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty()) {
                out += ':';
                out += m_password;
            }
            out += '@';
        }
        out += *m_host;
        if (m_port) {
            out += ':';
            out += std::to_string(*m_port);
        }
    } else if (!m_opaque_path && m_path.size() > 1 && m_path[0] == '/' && m_path[1] == '/') {
        // Without this a path beginning with an empty segment would read back as a host.
        out += "/.";
    }
    out += m_path;
    if (m_query) {
        out += '?';
        out += *m_query;
    }
    if (m_fragment) {
        out += '#';
        out += *m_fragment;
    }
    return out;
}

std::string Url::host_and_port() const {
    if (!m_host)
        return {};
    return m_port ? *m_host + ':' + std::to_string(*m_port) : *m_host;
}

std::string Url::search() const {
    return m_query && !m_query->empty() ? '?' + *m_query : std::string();
}

std::string Url::hash() const {
    return m_fragment && !m_fragment->empty() ? '#' + *m_fragment : std::string();
}

std::string Url::origin() const {
    switch (m_special) {
    case Special::Http:
    case Special::Https:
    case Special::Ws:
    case Special::Wss:
    case Special::Ftp:
        return m_scheme + "://" + host_and_port();
    case Special::File:
        return "null";
    case Special::No:
        break;
    }
    if (m_scheme == "blob") {
        auto inner = Url::parse(m_path);
        if (inner && (inner->m_special == Special::Http || inner->m_special == Special::Https))
            return inner->origin();
    }
    return "null";
}

namespace {

std::string_view parse_error_text(ParseError error) {
    switch (error) {
    case ParseError::EmptyHost:
        return "empty host";
    case ParseError::IdnaError:
        return "invalid international domain name";
    case ParseError::InvalidPort:
        return "invalid port number";
    case ParseError::InvalidIpv4Address:
        return "invalid IPv4 address";
    case ParseError::InvalidIpv6Address:
        return "invalid IPv6 address";
    case ParseError::InvalidDomainCharacter:
        return "invalid domain character";
    case ParseError::RelativeUrlWithoutBase:
        return "relative URL without a base";
    case ParseError::RelativeUrlWithCannotBeABaseBase:
        return "relative URL with a cannot-be-a-base base";
    case ParseError::SetHostOnCannotBeABaseUrl:
        return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case ParseError::Overflow:
        return "URLs more than 4 GB are not supported";
    }
    // Reached only by a value that is none of the enumerators.
    return "invalid URL";
}

} // namespace

namespace detail {

// The kind serves code and the sentence serves people. The call names base::fail in full because
// inside this namespace a plain "fail" would find this function instead.
std::unexpected<Error> fail(ParseError kind) {
    return base::fail(kind, std::string(parse_error_text(kind)));
}

} // namespace detail

std::string percent_decode(std::string_view text) {
    auto hex = hex_value;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits inside the text, so "%4" and "%zz" are copied as they
        // are. Decoded bytes are not scanned again: "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::string_view piece : text::split(text, '&')) {
        if (piece.empty())
            continue;
        auto eq = piece.find('=');
        // Without a "=", eq is npos and the whole piece is the name, with an empty value. Later
        // "=" signs belong to the value: "a=b=c" gives "a" and "b=c".
        std::string name(piece.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        // Plus signs are replaced before the escapes are decoded; the other way round, an escaped
        // plus would turn into a space. "c%2Bd" must give "c+d".
        for (char& c : name)
            if (c == '+')
                c = ' ';
        for (char& c : value)
            if (c == '+')
                c = ' ';
        // UTF-8 is repaired after decoding, since the escapes themselves can produce invalid
        // bytes.
        pairs.emplace_back(text::utf8_lossy(percent_decode(name)), text::utf8_lossy(percent_decode(value)));
    }
    return pairs;
}

std::string form_urlencode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned bytes so that c >> 4 is a valid index for bytes of 0x80 and above: U+00E9
    // is written "%C3%A9".
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            // A literal "+" also ends up here as "%2B", so the parser above can tell it from a
            // space: "a b+c" gives "a+b%2Bc".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

} // namespace base::url
