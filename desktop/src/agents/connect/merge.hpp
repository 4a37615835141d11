#pragma once
// Adding the own server entry to another client's configuration as a text edit: the new text
// is the old one with only the entry's stretch changed (and an old own entry moved or taken
// out), so the user's formatting, order and settings survive byte for byte. The JSON scans trust
// their text, since they run only on text the JSON reader accepted; the TOML side works on lines
// and reads every one of them, refusing a line it cannot place.

#include "agents/connect/config.hpp"
#include "agents/connect/recognition.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::agents::connect::merge {

enum class MergeRefusal { Malformed, UnsafeForm };

// "malformed" or "unsafe-form", the codes the editor sees.
std::string_view refusal_code(MergeRefusal refusal);

// The refusal as a failure of that kind whose sentence is its code.
std::unexpected<base::Error> refuse(MergeRefusal refusal);

// Whether the entry also lets the program use its tools without asking each time.
enum class ApproveTools : bool { no, yes };

// The new text, or why the merge declines. `approve` matters to the TOML side only.
base::Result<std::string> merge_server_entry(ConfigFormat format, std::optional<std::string_view> current,
                                             const ServerEntry& launcher, ApproveTools approve);

// True when every character is Unicode White_Space or U+FEFF (and for the empty text).
bool is_blank_text(std::string_view text);

std::string json_entry_text(const ServerEntry& launcher, std::string_view indent, std::string_view unit);
std::string servers_object_text(std::string_view unit, const ServerEntry& launcher, std::string_view indent);

struct ObjectMember {
    std::string key; // decoded
    size_t key_start;
    size_t value_start;
    size_t value_end;
};

struct ObjectMembers {
    std::vector<ObjectMember> members;
    size_t end; // the closing brace, or the end of the text
};

// The members of the object whose opening brace stands at `brace`; nothing when a name does not
// read.
std::optional<ObjectMembers> json_object_members(std::string_view text, size_t brace);

// Just after the value that starts at `start`.
size_t json_value_end(std::string_view text, size_t start);

// The spaces and tabs that start the line holding `pos`.
std::string_view line_indent(std::string_view text, size_t pos);

std::optional<std::string> insert_json_member(std::string_view text, size_t brace,
                                              const ServerEntry& launcher, std::string_view unit);

struct Edit {
    size_t start;
    size_t end; // exclusive
    std::string replacement;
};

// Applies edits whose positions all refer to `text` as passed; nothing when one lies outside the
// text or off a character boundary.
std::optional<std::string> splice_text(std::string_view text, std::vector<Edit> edits);

// A key's parts in order; nothing when the key does not read.
std::optional<std::vector<std::string>> toml_key_path(std::string_view text);

// First and last line (both inclusive) of one stretch of a server's table.
struct LineRange {
    size_t first;
    size_t last;
    bool operator==(const LineRange&) const = default;
};

// The stretches of lines that make up the table of server `name`, in file order.
base::Result<std::vector<LineRange>> toml_table_entry(const std::vector<std::string_view>& lines,
                                                      std::string_view name);

// base::json::quote, with U+007F written "\u007F" so that the result is a TOML basic string.
std::string toml_quote(std::string_view text);

// The TOML side of `merge_server_entry`.
base::Result<std::string> merge_toml(std::optional<std::string_view> current, const ServerEntry& launcher,
                                     ApproveTools approve);

} // namespace vantle::agents::connect::merge
