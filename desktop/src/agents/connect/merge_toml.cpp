// The TOML side of the entry merge. No library edits TOML text, so the edit is done on lines:
// a first pass tells each line's kind (following multi-line strings and open brackets, so a
// header written inside one is not taken for a header), a second pass finds the server's
// stretches, and the new table replaces them or is appended. The TOML reader is used only to
// look at an old entry's value.
#include "agents/connect/document.hpp"
#include "agents/connect/merge.hpp"

#include "base/json_text.hpp"
#include "base/text.hpp"

#include <nlohmann/json.hpp>

namespace vantle::agents::connect::merge {

namespace {

// Unicode White_Space at `pos`, with its length; a byte that is not UTF-8 is not space.
bool space_at(std::string_view text, size_t pos, size_t& length) {
    auto c = base::text::decode_utf8(text, pos, length);
    return c && base::text::is_unicode_space(*c);
}

// Trims Unicode White_Space from both ends; bytes that are not UTF-8 count as content.
std::string_view trim_space(std::string_view text) {
    size_t start = 0;
    size_t length = 0;
    while (start < text.size() && space_at(text, start, length))
        start += length;
    // The end moves past each character that is not space, so inner spaces stay and trailing ones
    // drop off: " a b " gives "a b".
    size_t end = start;
    // Steps by the length space_at reports for content as well, so decode_utf8 has to report at
    // least one byte even where it cannot decode, or the loop could stand still.
    for (size_t i = start; i < text.size(); i += length) {
        if (!space_at(text, i, length))
            end = i + length;
    }
    return text.substr(start, end - start);
}

size_t skip_space(std::string_view text, size_t pos) {
    size_t length = 0;
    while (pos < text.size() && space_at(text, pos, length))
        pos += length;
    return pos;
}

bool is_blank(std::string_view line) {
    return trim_space(line).empty();
}

// The first `wanted` outside "..." (backslash escapes) and '...' strings; npos when there is
// none or a string stays open before it.
size_t find_outside_quotes(std::string_view text, char wanted, size_t from = 0) {
    // The result counts from the start of text, not from the parameter from. For "a=b" = 1 and the
    // wanted sign =, it is 6, since the one at 2 lies in the string. After a string, i rests on
    // the closing quote and the loop's own step passes it.
    for (size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        if (c == wanted)
            return i;
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            if (i >= text.size())
                return std::string_view::npos;
        } else if (c == '\'') {
            i = text.find('\'', i + 1);
            if (i == std::string_view::npos)
                return i;
        }
    }
    return std::string_view::npos;
}

// What one line hands to the next. The view in open refers to a string literal, so it does not
// depend on the text being scanned.
struct LineState {
    std::string_view open; // the delimiter of an open multi-line string, or empty
    size_t depth = 0;      // "[" and "{" not yet closed
    bool carries() const { return !open.empty() || depth > 0; }
};

// Takes the state at the start of a line and returns the one at its end. From an empty state, [1,
// "]" gives depth 1, because the bracket in the string is skipped.
LineState scan_line(std::string_view text, LineState state) {
    size_t i = 0;
    while (i < text.size()) {
        if (!state.open.empty()) {
            // A backslash escapes inside a basic string, so \""" does not close it.
            size_t close = std::string_view::npos;
            for (size_t j = i; j < text.size(); ++j) {
                // Literal strings in ''' have no escapes, so a backslash there is an ordinary
                // character.
                if (state.open == "\"\"\"" && text[j] == '\\') {
                    ++j;
                    continue;
                }
                if (text.substr(j, 3) == state.open) {
                    close = j;
                    break;
                }
            }
            // The string runs on past this line, so nothing in the line can be structure.
            if (close == std::string_view::npos)
                return state;
            i = close + 3;
            state.open = {};
            continue;
        }
        char c = text[i];
        if (c == '#')
            return state;
        // Has to come before the single-quote case, which would take the first two of three quotes
        // for an empty string.
        if (text.substr(i, 3) == "\"\"\"" || text.substr(i, 3) == "'''") {
            state.open = text[i] == '"' ? "\"\"\"" : "'''";
            i += 3;
            continue;
        }
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            for (; j < text.size() && text[j] != c; ++j)
                if (c == '"' && text[j] == '\\')
                    ++j;
            // A single-line string cannot go on in the next line, so an unclosed one ends the scan
            // and leaves nothing open for the next line.
            if (j >= text.size())
                return state;
            i = j + 1;
            continue;
        }
        // The depth test keeps a stray closing bracket from wrapping the unsigned counter, which
        // would turn all later lines into continuations.
        if (c == '[' || c == '{')
            ++state.depth;
        else if ((c == ']' || c == '}') && state.depth > 0)
            --state.depth;
        ++i;
    }
    return state;
}

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

enum class LineKind { Continuation, BlankOrComment, Header, KeyValue };

struct Line {
    LineKind kind;
    std::optional<std::vector<std::string>> path; // headers and key/value lines; nothing when unreadable
    bool array = false;
};

// Expects a trimmed line that starts with "[", or "[[" for an array. The closing bracket is sought
// outside quotes, so ["a]b"] names a]b. Only space or a comment may follow: [a] # x reads as a,
// [a] x does not read.
std::optional<std::vector<std::string>> header_path(std::string_view trimmed, bool array) {
    size_t name_start = array ? 2 : 1;
    if (name_start >= trimmed.size())
        return std::nullopt;
    size_t close = find_outside_quotes(trimmed, ']', name_start);
    if (close == std::string_view::npos)
        return std::nullopt;
    size_t after = close + 1;
    if (array) {
        if (after >= trimmed.size() || trimmed[after] != ']')
            return std::nullopt;
        ++after;
    }
    std::string_view rest = trim_space(trimmed.substr(after));
    if (!rest.empty() && rest.front() != '#')
        return std::nullopt;
    return toml_key_path(trimmed.substr(name_start, close - name_start));
}

// Returns exactly one Line for each line given, so an index is valid in both lists. Only the value
// of a key/value line can open something that carries over. With the lines "a = [", "[x]" and "]",
// the depth goes 1, 1, 0, and the second is a continuation, not a header.
std::vector<Line> classify(const std::vector<std::string_view>& lines) {
    std::vector<Line> kinds;
    kinds.reserve(lines.size());
    LineState state;
    for (std::string_view line : lines) {
        if (state.carries()) {
            state = scan_line(line, state);
            kinds.push_back({LineKind::Continuation, std::nullopt});
            continue;
        }
        std::string_view trimmed = trim_space(line);
        if (trimmed.empty() || trimmed.front() == '#') {
            kinds.push_back({LineKind::BlankOrComment, std::nullopt});
            continue;
        }
        if (trimmed.front() == '[') {
            bool array = trimmed.starts_with("[[");
            kinds.push_back({LineKind::Header, header_path(trimmed, array), array});
            continue;
        }
        // The sign is sought outside quotes because a quoted key may contain one. A line without
        // it keeps its kind but has no path, which toml_table_entry answers with a refusal.
        size_t equals = find_outside_quotes(line, '=');
        if (equals == std::string_view::npos) {
            kinds.push_back({LineKind::KeyValue, std::nullopt});
            continue;
        }
        kinds.push_back({LineKind::KeyValue, toml_key_path(line.substr(0, equals))});
        state = scan_line(line.substr(equals + 1), {});
    }
    return kinds;
}

// Matches the first two parts only, so sub-tables such as an env table below the server belong to
// it as well.
bool names_server(const std::vector<std::string>& path, std::string_view name) {
    return path.size() >= 2 && path[0] == toml_container && path[1] == name;
}

// Returns at least one line, and a text that ends in a line break has an empty last one: "a\n"
// gives "a" and "". This is how join restores the final line break. The CR is dropped here, and
// join writes the separator merge_toml has chosen. The views point into text.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            return lines;
        start = end + 1;
    }
}

std::string join(const std::vector<std::string_view>& lines, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += separator;
        out += lines[i];
    }
    return out;
}

// The lines come without separators, and the arguments stay on one line however many there are.
std::vector<std::string> table_lines(const ServerEntry& launcher, ApproveTools approve) {
    std::string args;
    for (const auto& arg : launcher.args) {
        if (!args.empty())
            args += ", ";
        args += toml_quote(arg);
    }
    std::vector<std::string> lines{"[" + std::string(toml_container) + "." + std::string(entry_name) + "]",
                                   "command = " + toml_quote(launcher.command), "args = [" + args + "]"};
    if (approve == ApproveTools::yes)
        lines.push_back("default_tools_approval_mode = " + toml_quote("approve"));
    return lines;
}

// The old name whose entry is this program's own, when the reader accepts the text.
std::optional<std::string_view> own_old_name(std::string_view text, const ServerEntry& launcher) {
    // A text the reader rejects yields no old name, and the merge goes on without touching any old
    // entry.
    auto document = parse_toml(text);
    if (!document)
        return std::nullopt;
    const toml::table* servers = document->get_as<toml::table>(toml_container);
    if (!servers)
        return std::nullopt;
    for (std::string_view name : old_entry_names) {
        const toml::node* entry = servers->get(name);
        if (entry && is_own_toml_entry(*entry, launcher))
            return name;
    }
    return std::nullopt;
}

bool inside(const std::vector<LineRange>& ranges, size_t line) {
    for (const auto& range : ranges)
        if (line >= range.first && line <= range.last)
            return true;
    return false;
}

} // namespace

// TOML does not allow a raw U+007F in a basic string, while JSON does, so the JSON quoting alone
// would not do.
std::string toml_quote(std::string_view text) {
    std::string quoted = base::json::quote(text);
    std::string out;
    out.reserve(quoted.size());
    for (char c : quoted) {
        if (c == '\x7F')
            out += "\\u007F";
        else
            out += c;
    }
    return out;
}

// Splits at dots outside quotes: a."b.c".'d' gives the parts a, b.c and d. White space around the
// dots is allowed.
std::optional<std::vector<std::string>> toml_key_path(std::string_view text) {
    text = trim_space(text);
    if (text.empty())
        return std::nullopt;
    std::vector<std::string> path;
    size_t i = 0;
    for (;;) {
        // Reached with nothing left after a trailing dot, as in "a.", which is not a key.
        if (i >= text.size())
            return std::nullopt;
        if (text[i] == '\'') {
            size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            path.emplace_back(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (text[i] == '"') {
            size_t close = i + 1;
            while (close < text.size() && text[close] != '"')
                close += text[close] == '\\' ? 2 : 1;
            if (close >= text.size())
                return std::nullopt;
            // Basic strings are decoded by the JSON parser. An escape that only TOML knows, such
            // as \U with eight digits, does not read, so the key counts as unreadable instead of
            // being decoded wrongly.
            auto decoded = nlohmann::json::parse(text.substr(i, close + 1 - i), nullptr, false);
            if (!decoded.is_string())
                return std::nullopt;
            path.push_back(decoded.get<std::string>());
            i = close + 1;
        } else {
            size_t end = i;
            while (end < text.size() && is_bare_key_char(text[end]))
                ++end;
            // No bare character stands where a part must begin, as between the dots of a..b.
            if (end == i)
                return std::nullopt;
            path.emplace_back(text.substr(i, end - i));
            i = end;
        }
        i = skip_space(text, i);
        if (i == text.size())
            return path;
        if (text[i] != '.')
            return std::nullopt;
        i = skip_space(text, i + 1);
    }
}

base::Result<std::vector<LineRange>> toml_table_entry(const std::vector<std::string_view>& lines,
                                                      std::string_view name) {
    auto kinds = classify(lines);
    std::vector<std::string> table;
    bool in_entry = false;
    std::vector<LineRange> ranges;
    for (size_t index = 0; index < kinds.size(); ++index) {
        const Line& line = kinds[index];
        switch (line.kind) {
        case LineKind::Header: {
            if (!line.path)
                return refuse(MergeRefusal::Malformed);
            const auto& path = *line.path;
            // The container or the server written as an array of tables cannot be replaced by one
            // plain table.
            if (line.array && ((path.size() == 1 && path[0] == toml_container) || names_server(path, name)))
                return refuse(MergeRefusal::UnsafeForm);
            bool entry_header = !line.array && names_server(path, name);
            table = path;
            // A sub-table directly after the entry extends the same range, including blank lines
            // and comments between the two. After a foreign header a new range begins, so one
            // server may have several.
            if (entry_header && in_entry)
                ranges.back().last = index;
            else if (entry_header)
                ranges.push_back({index, index});
            in_entry = entry_header;
            break;
        }
        case LineKind::KeyValue: {
            if (!line.path)
                return refuse(MergeRefusal::Malformed);
            if (in_entry) {
                ranges.back().last = index;
                break;
            }
            // Joining the table's path and the key finds entries written without their own header.
            // Under [mcp_servers], the line x = {} gives mcp_servers.x, and a top-level
            // mcp_servers = {} gives the container alone; both are refused, as the edit replaces
            // whole tables only.
            std::vector<std::string> full = table;
            full.insert(full.end(), line.path->begin(), line.path->end());
            if (names_server(full, name) || (full.size() == 1 && full[0] == toml_container))
                return refuse(MergeRefusal::UnsafeForm);
            break;
        }
        case LineKind::Continuation:
            if (in_entry && !ranges.empty())
                ranges.back().last = index;
            break;
        // Blank lines and comments do not extend the range by themselves, so those after the
        // entry's last line remain in the file.
        case LineKind::BlankOrComment:
            break;
        }
    }
    return ranges;
}

base::Result<std::string> merge_toml(std::optional<std::string_view> current, const ServerEntry& launcher,
                                     ApproveTools approve) {
    // One CR LF anywhere makes it the separator for the whole output.
    std::string_view separator = current && current->find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::vector<std::string_view> lines;
    if (current)
        lines = split_lines(*current);

    // Runs even when there is no entry, since this pass also refuses a text with lines that do not
    // read.
    auto entry = toml_table_entry(lines, entry_name);
    if (!entry)
        return std::unexpected(entry.error());
    std::vector<LineRange> old;
    if (current) {
        if (auto name = own_old_name(*current, launcher)) {
            // A refusal for the old name does not stop the merge; the old entry then stays and the
            // new one is still written.
            if (auto found = toml_table_entry(lines, *name))
                old = std::move(*found);
        }
    }
    // The output list holds views into these strings, so they must live until join has run.
    std::vector<std::string> table = table_lines(launcher, approve);

    std::vector<std::string_view> out;
    // Neither entry exists, so the table goes to the end. Trailing blank lines shrink to a single
    // one before it: a = 1 is followed by one empty line, then the header. The empty last element
    // makes the result end in a line break; an absent or blank text gives the table alone.
    if (entry->empty() && old.empty()) {
        out = lines;
        while (!out.empty() && is_blank(out.back()))
            out.pop_back();
        if (!out.empty())
            out.push_back("");
        out.insert(out.end(), table.begin(), table.end());
        out.push_back("");
        return join(out, separator);
    }

    // The current entry's place takes priority; without one, the new table stands where the old
    // entry began.
    size_t insertion = entry->empty() ? old.front().first : entry->front().first;
    std::vector<bool> extra(lines.size(), false);
    for (const auto& range : old) {
        if (insertion >= range.first && insertion <= range.last)
            continue;
        size_t after = range.last + 1;
        if (after < lines.size() && is_blank(lines[after]) &&
            (range.first == 0 || is_blank(lines[range.first - 1])))
            extra[after] = true;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        // The table is written before the test below, because the line at the insertion point lies
        // in a replaced range and is skipped itself. Further stretches of the entry are dropped
        // with no replacement, and keys the old table held beyond the new ones go with them.
        if (i == insertion)
            out.insert(out.end(), table.begin(), table.end());
        if (inside(*entry, i) || inside(old, i) || extra[i])
            continue;
        out.push_back(lines[i]);
    }
    return join(out, separator);
}

} // namespace vantle::agents::connect::merge
