/*
 * Adds the server entry to a configuration text, handing TOML to merge_toml and doing JSON here.
 * For JSON the parser first has to accept the text and answers questions about values; a separate
 * scan, json_object_members, then finds the byte positions of names and values in the same text.
 * From these, merge_json builds edits that replace, rename, remove or insert a member, and
 * splice_text applies them. Positions always refer to the text as it came in, so edits must be
 * collected first and applied together.
 */
#include "agents/connect/merge.hpp"

#include "agents/connect/document.hpp"
#include "base/json_text.hpp"
#include "base/text.hpp"

#include <algorithm>

namespace vantle::agents::connect::merge {

std::string_view refusal_code(MergeRefusal refusal) {
    return refusal == MergeRefusal::UnsafeForm ? "unsafe-form" : "malformed";
}

std::unexpected<base::Error> refuse(MergeRefusal refusal) {
    return base::fail(refusal, std::string(refusal_code(refusal)));
}

namespace {

// U+FEFF is not in this set; is_blank_text adds it for itself.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

size_t skip_space(std::string_view text, size_t i) {
    while (i < text.size() && is_json_space(text[i]))
        ++i;
    return i;
}

// UTF-8 continuation bytes have the form 10xxxxxx. In a two-byte character C3 A9, position 1 is no
// boundary, since A9 & C0 is 80. The end of the text counts as one; pos must not lie beyond it.
bool is_boundary(std::string_view text, size_t pos) {
    return pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// The run one nesting level adds: that of the first indented line whose text starts with a
// character other than white space; two spaces when no line has one.
std::string indentation_unit(std::string_view text) {
    size_t start = 0;
    // The bound includes text.size(), so a last empty line is still visited; start then becomes
    // size + 1 and the loop ends. CR LF yields an extra empty line between the two characters,
    // which the npos test below passes over.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        size_t run = line.find_first_not_of(" \t");
        if (run != 0 && run != std::string_view::npos) {
            size_t length = 0;
            auto c = base::text::decode_utf8(line, run, length);
            if (c && !is_white_space(*c))
                return std::string(line.substr(0, run));
        }
        start = end + 1;
    }
    return "  ";
}

// Takes the position of the opening quote and returns the one just after the closing quote: 6 for
// "a\"b" at 0, as the backslash skips the quote behind it. An unclosed string gives the end of the
// text, so a caller that must tell the two apart has to check the last character.
size_t string_end(std::string_view text, size_t open) {
    for (size_t j = open + 1; j < text.size();) {
        if (text[j] == '\\')
            j += 2;
        else if (text[j] == '"')
            return j + 1;
        else
            ++j;
    }
    return text.size();
}

// Searches from the back because the JSON parser keeps the last of several members with one name;
// this way the edited stretch is the one whose value the parsed document shows.
std::optional<size_t> last_named(const std::vector<ObjectMember>& members, std::string_view name) {
    for (size_t i = members.size(); i-- > 0;)
        if (members[i].key == name)
            return i;
    return std::nullopt;
}

std::string fresh_document(const ServerEntry& launcher) {
    return "{\n  " + base::json::quote(json_container) + ": " + servers_object_text("  ", launcher, "  ") +
           "\n}\n";
}

base::Result<std::string> merge_json(std::optional<std::string_view> current, const ServerEntry& launcher) {
    if (!current || is_blank_text(*current))
        return fresh_document(launcher);
    std::string_view text = *current;
    auto document = parse_json_object(text);
    if (!document)
        return refuse(MergeRefusal::Malformed);
    // The container may be absent, but any value other than an object, null included, is refused
    // rather than overwritten.
    auto servers_value = document->find(json_container);
    if (servers_value != document->end() && !servers_value->is_object())
        return refuse(MergeRefusal::UnsafeForm);

    std::string unit = indentation_unit(text);
    size_t brace = skip_space(text, 0);
    auto top = json_object_members(text, brace);
    if (!top)
        return refuse(MergeRefusal::Malformed);
    auto splice_or_refuse = [&](std::vector<Edit> edits) -> base::Result<std::string> {
        auto spliced = splice_text(text, std::move(edits));
        if (!spliced)
            return refuse(MergeRefusal::Malformed);
        return std::move(*spliced);
    };

    auto servers_index = last_named(top->members, json_container);
    if (!servers_index) {
        std::string name = base::json::quote(json_container) + ": ";
        // The new member follows the last one and takes the indentation of the line where the
        // first one starts. For {"a": 1} that is empty, so the text becomes {"a": 1, then a line
        // break and the container at column 0.
        if (!top->members.empty()) {
            std::string indent(line_indent(text, top->members.front().key_start));
            size_t at = top->members.back().value_end;
            return splice_or_refuse(
                {{at, at, ",\n" + indent + name + servers_object_text(unit, launcher, indent)}});
        }
        // With no members there is nothing to align with, so the indentation is the brace's line
        // plus one unit, and all white space between the braces is replaced.
        std::string outer(line_indent(text, brace));
        std::string indent = outer + unit;
        return splice_or_refuse(
            {{brace + 1, top->end,
              "\n" + indent + name + servers_object_text(unit, launcher, indent) + "\n" + outer}});
    }

    const ObjectMember& servers_member = top->members[*servers_index];
    auto servers = json_object_members(text, servers_member.value_start);
    if (!servers)
        return refuse(MergeRefusal::Malformed);
    const auto& members = servers->members;

    // An old name alone is not enough: its value must also be recognised as this program's entry,
    // otherwise it stays as it is. The first name in old_entry_names that passes wins.
    std::optional<size_t> old;
    for (std::string_view name : old_entry_names) {
        auto found = last_named(members, name);
        auto value = servers_value->find(name);
        if (found && value != servers_value->end() && is_own_json_entry(*value, launcher)) {
            old = found;
            break;
        }
    }

    auto current_entry = last_named(members, entry_name);
    if (current_entry) {
        // Only the value is replaced, so the member keeps its name's spelling and its place. No
        // ownership test is made for the current name.
        const ObjectMember& entry = members[*current_entry];
        std::vector<Edit> edits{{entry.value_start, entry.value_end,
                                 json_entry_text(launcher, line_indent(text, entry.key_start), unit)}};
        if (old) {
            const ObjectMember& gone = members[*old];
            // One comma has to go along with the member. Normally it is the one before: removing
            // "o" from "a": 1, "o": 2, "b": 3 cuts from after 1 to after 2. A first member has
            // none before it, so the cut runs up to the next name. Neither cut overlaps the edit
            // of the current entry's value.
            if (*old > 0)
                edits.push_back({members[*old - 1].value_end, gone.value_end, ""});
            else if (members.size() > 1)
                edits.push_back({gone.key_start, members[1].key_start, ""});
        }
        return splice_or_refuse(std::move(edits));
    }
    // With only an old entry, name and value are rewritten in one edit, so the entry stays at its
    // position among the servers.
    if (old) {
        const ObjectMember& moved = members[*old];
        return splice_or_refuse({{moved.key_start, moved.value_end,
                                  base::json::quote(entry_name) + ": " +
                                      json_entry_text(launcher, line_indent(text, moved.key_start), unit)}});
    }
    auto inserted = insert_json_member(text, servers_member.value_start, launcher, unit);
    if (!inserted)
        return refuse(MergeRefusal::Malformed);
    return std::move(*inserted);
}

} // namespace

base::Result<std::string> merge_server_entry(ConfigFormat format, std::optional<std::string_view> current,
                                             const ServerEntry& launcher, ApproveTools approve) {
    if (format == ConfigFormat::Toml)
        return merge_toml(current, launcher, approve);
    return merge_json(current, launcher);
}

// A text with just a byte order mark is blank too, and merge_json then writes a fresh document. A
// byte that does not decode counts as content.
bool is_blank_text(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        auto c = base::text::decode_utf8(text, i, length);
        if (!c || !(is_white_space(*c) || *c == 0xFEFF))
            return false;
        i += length;
    }
    return true;
}

// The opening brace gets no indentation because it follows the name on its line; indent is that
// line's own and is used again for the closing brace.
std::string json_entry_text(const ServerEntry& launcher, std::string_view indent, std::string_view unit) {
    std::string args;
    for (const auto& arg : launcher.args) {
        if (!args.empty())
            args += ", ";
        args += base::json::quote(arg);
    }
    std::string inner = std::string(indent) + std::string(unit);
    return "{\n" + inner + base::json::quote("command") + ": " + base::json::quote(launcher.command) + ",\n" +
           inner + base::json::quote("args") + ": [" + args + "]\n" + std::string(indent) + "}";
}

// Unit comes before indent here, the reverse of json_entry_text, and both are string views, so a
// swap would compile. With two spaces for each, the entry's name stands at column 4, its fields at
// 6 and the closing brace at 2.
std::string servers_object_text(std::string_view unit, const ServerEntry& launcher, std::string_view indent) {
    std::string inner = std::string(indent) + std::string(unit);
    return "{\n" + inner + base::json::quote(entry_name) + ": " + json_entry_text(launcher, inner, unit) +
           "\n" + std::string(indent) + "}";
}

// Walks name, colon, value and comma in turn. For {"a": 1, "b": [2]} it finds a with its name at 1
// and its value from 6 to 7, b with its name at 9 and its value from 14 to 17, and end 17.
std::optional<ObjectMembers> json_object_members(std::string_view text, size_t brace) {
    ObjectMembers found{{}, text.size()};
    size_t i = skip_space(text, brace + 1);
    if (i < text.size() && text[i] == '}') {
        found.end = i;
        return found;
    }
    for (;;) {
        if (i >= text.size() || text[i] != '"')
            return std::nullopt;
        size_t name_end = string_end(text, i);
        // When the opening quote is the last character, the character before name_end is that
        // quote itself; the third test catches this.
        if (name_end > text.size() || text[name_end - 1] != '"' || name_end == i + 1)
            return std::nullopt;
        auto name = nlohmann::json::parse(text.substr(i, name_end - i), nullptr, false);
        if (!name.is_string() || !is_boundary(text, i) || !is_boundary(text, name_end))
            return std::nullopt;
        ObjectMember member{name.get<std::string>(), i, 0, 0};
        i = skip_space(text, name_end);
        // Steps over the colon without checking for it, relying on the parser having accepted the
        // text; the minimum keeps the position inside a text that stops early.
        i = skip_space(text, std::min(i + 1, text.size()));
        member.value_start = i;
        member.value_end = json_value_end(text, i);
        found.members.push_back(std::move(member));
        i = skip_space(text, found.members.back().value_end);
        if (i < text.size() && text[i] == ',') {
            i = skip_space(text, i + 1);
            continue;
        }
        found.end = std::min(i, text.size());
        return found;
    }
}

size_t json_value_end(std::string_view text, size_t start) {
    if (start >= text.size())
        return text.size();
    char first = text[start];
    if (first == '"')
        return std::min(string_end(text, start), text.size());
    if (first == '[' || first == '{') {
        // Square and curly brackets share one counter, which is enough for text whose brackets
        // match. Strings are skipped whole so that a bracket inside one does not count. The first
        // character raises depth to 1, so the decrement cannot wrap.
        size_t depth = 0;
        for (size_t j = start; j < text.size();) {
            char c = text[j];
            if (c == '"') {
                j = string_end(text, j);
                continue;
            }
            if (c == '[' || c == '{')
                ++depth;
            else if ((c == ']' || c == '}') && --depth == 0)
                return j + 1;
            ++j;
        }
        return text.size();
    }
    // A number, true, false or null ends at the first character that can follow a value.
    size_t end = text.find_first_of("\t\n\r ,]}", start);
    return end == std::string_view::npos ? text.size() : end;
}

std::string_view line_indent(std::string_view text, size_t pos) {
    pos = std::min(pos, text.size());
    // Position 0 is treated apart because pos - 1 would wrap around and search the whole text. A
    // line break at pos itself belongs to the line it ends.
    size_t line = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    size_t start = line == std::string_view::npos ? 0 : line + 1;
    size_t end = start;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t'))
        ++end;
    return text.substr(start, end - start);
}

// Does not look for an existing entry, so the caller must have ruled one out, as merge_json does
// before it gets here.
std::optional<std::string> insert_json_member(std::string_view text, size_t brace,
                                              const ServerEntry& launcher, std::string_view unit) {
    auto object = json_object_members(text, brace);
    if (!object)
        return std::nullopt;
    std::string name = base::json::quote(entry_name) + ": ";
    if (!object->members.empty()) {
        std::string indent(line_indent(text, object->members.front().key_start));
        size_t at = object->members.back().value_end;
        return splice_text(text, {{at, at, ",\n" + indent + name + json_entry_text(launcher, indent, unit)}});
    }
    std::string outer(line_indent(text, brace));
    std::string indent = outer + std::string(unit);
    return splice_text(text,
                       {{brace + 1, object->end,
                         "\n" + indent + name + json_entry_text(launcher, indent, unit) + "\n" + outer}});
}

std::optional<std::string> splice_text(std::string_view text, std::vector<Edit> edits) {
    // Working from the back keeps the earlier positions valid. In abcdef, with b to become X and e
    // to go, e is cut first, giving abcdf, and position 1 still holds b, giving aXcdf. The edits
    // must not overlap.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.start > b.start; });
    std::string out(text);
    for (const Edit& edit : edits) {
        if (edit.start > edit.end || edit.end > out.size() || !is_boundary(out, edit.start) ||
            !is_boundary(out, edit.end))
            return std::nullopt;
        out.replace(edit.start, edit.end - edit.start, edit.replacement);
    }
    return out;
}

} // namespace vantle::agents::connect::merge
