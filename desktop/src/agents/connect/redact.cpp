#include "agents/connect/redact.hpp"

#include "agents/connect/check.hpp"
#include "agents/connect/merge.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>

namespace vantle::agents::connect::redact {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

size_t skip_ascii_space(std::string_view text, size_t pos) {
    while (pos < text.size() && is_ascii_space(text[pos]))
        ++pos;
    return pos;
}

bool is_boundary(std::string_view text, size_t pos) {
    return pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// The lower-cased key as far as the ASCII needles can see it: ASCII letters folded, the two
// characters whose lower case is ASCII (KELVIN SIGN to "k", dotted capital I to "i" and a
// combining dot) mapped, every other character kept, so that no needle can match across it.
std::string lower_for_needles(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (size_t i = 0; i < key.size();) {
        size_t length = 0;
        auto c = base::text::decode_utf8(key, i, length);
        if (c && *c == 0x212A)
            out += 'k';
        else if (c && *c == 0x0130)
            out += "i\xCC\x87";
        else if (length == 1 && key[i] >= 'A' && key[i] <= 'Z')
            out += static_cast<char>(key[i] - 'A' + 'a');
        else
            out.append(key.substr(i, length));
        i += length;
    }
    return out;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// "pat" (a personal access token) only as a whole word of the key: as a substring it would
// hide every path and pattern.
bool has_pat_segment(std::string_view lower) {
    size_t start = 0;
    for (size_t i = 0; i <= lower.size(); ++i) {
        if (i < lower.size() && is_ascii_alnum(lower[i]))
            continue;
        if (lower.substr(start, i - start) == "pat")
            return true;
        start = i + 1;
    }
    return false;
}

// NAME ":" value, NAME made of letters, digits and "-": a header line such as
// "Authorization: Bearer …" or "x-api-key: …", secret when its name is.
bool is_secret_header_line(std::string_view s) {
    size_t colon = s.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    std::string_view name = s.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; }))
        return false;
    return is_secret_key(name);
}

// A connection string ("Server=…;Password=…"): some piece between ";" is KEY "=" value with a
// secret-looking KEY.
bool has_secret_setting(std::string_view s) {
    size_t start = 0;
    for (;;) {
        size_t end = s.find(';', start);
        std::string_view piece = s.substr(start, end == std::string_view::npos ? end : end - start);
        size_t equals = piece.find('=');
        if (equals != std::string_view::npos && is_secret_key(trim_ascii_space(piece.substr(0, equals))))
            return true;
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

// Whether a string value is secret by its own form, wherever it stands.
bool is_secret_string(std::string_view s) {
    return url_has_credentials(s) || is_secret_header_line(s) || has_secret_setting(s);
}

class Collector {
  public:
    explicit Collector(std::string_view text) : m_text(text) {}

    void add(size_t start, size_t end) { m_ranges.push_back({start, end}); }

    std::optional<Redacted> apply() {
        std::stable_sort(m_ranges.begin(), m_ranges.end(),
                         [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
        std::vector<ByteRange> kept;
        for (const auto& range : m_ranges)
            if (kept.empty() || !(kept.back() == range))
                kept.push_back(range);
        Redacted result{"", kept.size()};
        size_t copied = 0;
        for (const auto& range : kept) {
            if (range.start < copied || range.end < range.start || range.end > m_text.size() ||
                !is_boundary(m_text, range.start) || !is_boundary(m_text, range.end))
                return std::nullopt;
            result.text.append(m_text.substr(copied, range.start - copied));
            char quote = range.end > range.start && m_text[range.start] == '\'' ? '\'' : '"';
            result.text += quote;
            result.text += mask_text;
            result.text += quote;
            copied = range.end;
        }
        result.text.append(m_text.substr(copied));
        return result;
    }

  private:
    std::string_view m_text;
    std::vector<ByteRange> m_ranges;
};

// The masking of one argument list, element by element in order.
class ArgumentRule {
  public:
    // Whether the string element is masked; moves the flag on.
    bool string_element(std::string_view s) {
        size_t equals = s.find('=');
        bool masked = m_after_secret_option ||
                      (equals != std::string_view::npos &&
                       (is_secret_key(s.substr(0, equals)) || is_secret_header_line(s.substr(equals + 1)))) ||
                      is_secret_string(s);
        m_after_secret_option =
            !s.empty() && s.front() == '-' && equals == std::string_view::npos && is_secret_key(s);
        return masked;
    }
    void other_element() { m_after_secret_option = false; }

  private:
    bool m_after_secret_option = false;
};

// The JSON walk runs over the text itself, with the shallow scans of the merge, so that the
// ranges are the file's own tokens.
class JsonWalk {
  public:
    JsonWalk(std::string_view text, Collector& collector) : m_text(text), m_out(collector) {}

    bool value(size_t pos) {
        Depth depth(m_depth);
        if (pos >= m_text.size() || !depth)
            return false;
        char c = m_text[pos];
        if (c == '"') {
            size_t end = merge::json_value_end(m_text, pos);
            if (auto s = decode(pos, end); s && is_secret_string(*s))
                m_out.add(pos, end);
            return true;
        }
        if (c == '[') {
            auto items = elements(pos);
            return std::all_of(items.begin(), items.end(), [&](size_t item) { return value(item); });
        }
        if (c == '{') {
            auto members = merge::json_object_members(m_text, pos);
            if (!members)
                return false;
            for (const auto& member : members->members)
                if (!this->member(member))
                    return false;
        }
        return true;
    }

  private:
    bool member(const merge::ObjectMember& member) {
        if (is_secret_container(member.key) || is_secret_key(member.key))
            return mask_all(member.value_start);
        if (member.key == "args" && member.value_start < m_text.size() && m_text[member.value_start] == '[')
            return arguments(member.value_start);
        return value(member.value_start);
    }

    bool mask_all(size_t pos) {
        Depth depth(m_depth);
        if (pos >= m_text.size() || !depth)
            return false;
        char c = m_text[pos];
        if (c == '[') {
            auto items = elements(pos);
            return std::all_of(items.begin(), items.end(), [&](size_t item) { return mask_all(item); });
        }
        if (c == '{') {
            auto members = merge::json_object_members(m_text, pos);
            if (!members)
                return false;
            for (const auto& member : members->members)
                if (!mask_all(member.value_start))
                    return false;
            return true;
        }
        m_out.add(pos, merge::json_value_end(m_text, pos));
        return true;
    }

    bool arguments(size_t bracket) {
        ArgumentRule rule;
        for (size_t item : elements(bracket)) {
            if (item >= m_text.size())
                return false;
            std::optional<std::string> s;
            size_t end = merge::json_value_end(m_text, item);
            if (m_text[item] == '"')
                s = decode(item, end);
            if (s) {
                if (rule.string_element(*s))
                    m_out.add(item, end);
                continue;
            }
            rule.other_element();
            if (!value(item))
                return false;
        }
        return true;
    }

    std::vector<size_t> elements(size_t bracket) {
        std::vector<size_t> starts;
        size_t i = skip_ascii_space(m_text, bracket + 1);
        if (i < m_text.size() && m_text[i] == ']')
            return starts;
        for (;;) {
            starts.push_back(i);
            i = skip_ascii_space(m_text, merge::json_value_end(m_text, i));
            if (i >= m_text.size() || m_text[i] != ',')
                return starts;
            i = skip_ascii_space(m_text, i + 1);
        }
    }

    std::optional<std::string> decode(size_t start, size_t end) const {
        auto decoded = nlohmann::json::parse(m_text.substr(start, end - start), nullptr, false);
        if (!decoded.is_string())
            return std::nullopt;
        return decoded.get<std::string>();
    }

    // The reader accepts any nesting, but this walk recurses: a text nested deeper than any
    // configuration is gives nothing rather than running out of stack.
    static constexpr size_t max_depth = 1000;
    struct Depth {
        explicit Depth(size_t& depth) : m_depth(depth) { ++m_depth; }
        ~Depth() { --m_depth; }
        explicit operator bool() const { return m_depth <= max_depth; }
        size_t& m_depth;
    };

    std::string_view m_text;
    Collector& m_out;
    size_t m_depth = 0;
};

class TomlWalk {
  public:
    TomlWalk(std::string_view text, Collector& collector) : m_index(text), m_text(text), m_out(collector) {}

    bool table(const toml::table& table) {
        for (auto&& [key, node] : table)
            if (!member(key.str(), node))
                return false;
        return true;
    }

  private:
    bool member(std::string_view key, const toml::node& node) {
        if (is_secret_container(key) || is_secret_key(key))
            return mask_all(node);
        if (key == "args" && node.is_array())
            return arguments(*node.as_array());
        return value(node);
    }

    bool value(const toml::node& node) {
        if (const auto* array = node.as_array()) {
            for (const auto& item : *array)
                if (!value(item))
                    return false;
            return true;
        }
        if (const auto* inner = node.as_table())
            return table(*inner);
        if (const auto* s = node.as_string(); s && is_secret_string(s->get()))
            return mask(node);
        return true;
    }

    bool mask_all(const toml::node& node) {
        if (const auto* array = node.as_array()) {
            for (const auto& item : *array)
                if (!mask_all(item))
                    return false;
            return true;
        }
        if (const auto* inner = node.as_table()) {
            for (auto&& [key, item] : *inner)
                if (!mask_all(item))
                    return false;
            return true;
        }
        return mask(node);
    }

    bool arguments(const toml::array& args) {
        ArgumentRule rule;
        for (const auto& item : args) {
            if (const auto* s = item.as_string()) {
                if (rule.string_element(s->get()) && !mask(item))
                    return false;
                continue;
            }
            rule.other_element();
            if (!value(item))
                return false;
        }
        return true;
    }

    // The leaf's own token; its region must start with the byte its kind starts with.
    bool mask(const toml::node& node) {
        const auto& region = node.source();
        auto range =
            m_index.range(region.begin.line, region.begin.column, region.end.line, region.end.column);
        if (!range || range->end <= range->start)
            return false;
        char first = m_text[range->start];
        char last = m_text[range->end - 1];
        bool expected = false;
        switch (node.type()) {
        case toml::node_type::string:
            expected = (first == '"' || first == '\'') && last == first;
            break;
        case toml::node_type::boolean:
            expected = first == 't' || first == 'f';
            break;
        case toml::node_type::integer:
        case toml::node_type::floating_point:
            expected = (first >= '0' && first <= '9') || first == '+' || first == '-' || first == 'i' ||
                       first == 'n';
            break;
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            expected = first >= '0' && first <= '9';
            break;
        default:
            break;
        }
        if (!expected)
            return false;
        m_out.add(range->start, range->end);
        return true;
    }

    TomlSourceIndex m_index;
    std::string_view m_text;
    Collector& m_out;
};

} // namespace

TomlSourceIndex::TomlSourceIndex(std::string_view text) : m_text(text) {
    m_line_starts.push_back(0);
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            m_line_starts.push_back(i + 1);
}

std::optional<size_t> TomlSourceIndex::offset(size_t line, size_t column) const {
    if (line == 0 || column == 0 || line > m_line_starts.size())
        return std::nullopt;
    size_t pos = m_line_starts[line - 1];
    if (line == 1 && m_text.starts_with(byte_order_mark))
        pos += byte_order_mark.size();
    for (size_t step = 1; step < column; ++step) {
        if (pos >= m_text.size() || m_text[pos] == '\n')
            return std::nullopt;
        size_t length = 0;
        if (!base::text::decode_utf8(m_text, pos, length))
            return std::nullopt;
        pos += length;
    }
    return pos;
}

std::optional<ByteRange> TomlSourceIndex::range(size_t begin_line, size_t begin_column, size_t end_line,
                                                size_t end_column) const {
    auto start = offset(begin_line, begin_column);
    auto end = offset(end_line, end_column);
    if (!start || !end || *end < *start || !is_boundary(m_text, *start) || !is_boundary(m_text, *end))
        return std::nullopt;
    return ByteRange{*start, *end};
}

bool is_secret_container(std::string_view key) {
    std::string lower = base::text::ascii_lower(key);
    return lower == "env" || lower == "headers" || lower == "http_headers" || lower == "env_http_headers";
}

bool is_secret_key(std::string_view key) {
    static constexpr std::array<std::string_view, 12> needles = {
        "token",      "key",    "secret", "password",   "passwd", "auth",
        "credential", "cookie", "bearer", "passphrase", "pwd",    "jwt"};
    std::string lower = lower_for_needles(key);
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return lower.find(needle) != std::string::npos; }) ||
           has_pat_segment(lower);
}

bool url_has_credentials(std::string_view value) {
    size_t scheme = value.find("://");
    if (scheme == std::string_view::npos)
        return false;
    size_t host = scheme + 3;
    size_t authority_end = value.find_first_of("/?#", host);
    std::string_view authority = value.substr(
        host, authority_end == std::string_view::npos ? std::string_view::npos : authority_end - host);
    if (authority.find('@') != std::string_view::npos)
        return true;
    size_t query = value.find('?', host);
    if (query == std::string_view::npos)
        return false;
    std::string_view rest = value.substr(query + 1);
    size_t start = 0;
    for (;;) {
        size_t end = rest.find_first_of("&;#", start);
        std::string_view piece = rest.substr(start, end == std::string_view::npos ? end : end - start);
        size_t equals = piece.find('=');
        if (equals != std::string_view::npos) {
            std::string_view name = piece.substr(0, equals);
            // Signed storage and CDN links carry their secret as "sig" or "signature".
            std::string lower = base::text::ascii_lower(name);
            if (is_secret_key(name) || lower == "sig" || lower == "signature")
                return true;
        }
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

std::optional<Redacted> redact_config(ConfigFormat format, std::string_view text) {
    if (merge::is_blank_text(text))
        return Redacted{std::string(text), 0};
    Collector collector(text);
    if (format == ConfigFormat::Toml) {
        auto document = parse_toml(text);
        if (!document || !TomlWalk(text, collector).table(*document))
            return std::nullopt;
        return collector.apply();
    }
    if (!parse_json_object(text))
        return std::nullopt;
    // The walk starts at "{"; anything else there (a byte-order mark, say) would walk nothing
    // and mask nothing, so it gives nothing instead.
    size_t start = skip_ascii_space(text, 0);
    if (start >= text.size() || text[start] != '{' || !JsonWalk(text, collector).value(start))
        return std::nullopt;
    return collector.apply();
}

} // namespace vantle::agents::connect::redact
