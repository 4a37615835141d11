#pragma once
// The built-in menu definition: the top-level menus of the native bar and their entries, kept as
// JSON text (config/menu.json, embedded at build time) and read anew at every use.
//
// The reader is strict where a lenient one would hide a broken definition: a key given twice in
// one object fails and names the key, a null where the record wants a flag, a list or a group
// label fails, and only white space may follow the top-level array. Keys it does not know are
// skipped with their values. Errors end with the line and column of the fault.

#include "base/error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::menu {

struct MenuEntry {
    std::optional<std::string> type; // "separator" is the only type with a meaning
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::optional<std::string> accelerator;
    std::optional<std::string> mac_accelerator; // read, never used
    bool checkbox = false;
    std::optional<std::string> feature;
    bool disabled = false;
    std::vector<MenuEntry> sub; // empty: a leaf

    bool is_separator() const { return type && *type == "separator"; }
};

struct MenuGroup {
    std::string label;
    std::optional<std::string> feature;
    std::vector<MenuEntry> items;
};

// The kinds of failure of reading a definition, carried by base::Error: the text is no JSON, or
// its JSON is not a definition. The sentence is the reader's text ("duplicate field `label`",
// "invalid type: null, expected a boolean", ...) placed by placed_text; the detail is the line.
enum class DefinitionError { Syntax, Shape };

// The message, then " at line L column C" (1-based; the message alone when the line is 0).
std::string placed_text(std::string_view message, size_t line, size_t column);

using Definition = std::vector<MenuGroup>;

// Reads a definition text.
base::Result<Definition> read_menu_definition(std::string_view text);

// Reads the built-in definition.
base::Result<Definition> load_menu_definition();

// Whether a group or entry with this feature word is shown: always without one, else when one
// of the enabled words equals it byte for byte.
bool feature_shown(const std::optional<std::string>& feature, const std::vector<std::string>& enabled_words);

} // namespace vantle::menu
