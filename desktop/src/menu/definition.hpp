#pragma once
// The built-in menu definition: the top-level menus of the native bar and their entries, kept as
// JSON text (config/menu.json, embedded at build time) and read anew at every use.
//
// The reader is strict where a lenient one would hide a broken definition: a key given twice in
// one object fails and names the key, a null where the record wants a flag, a list or a group
// label fails, and only white space may follow the top-level array. Keys it does not know are
// skipped with their values. Errors end with the line and column of the fault.

#include <cstddef>
#include <expected>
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

struct DefinitionError {
    std::string message; // "duplicate field `label`", "invalid type: null, expected a boolean", ...
    size_t line = 0;     // 1-based; 0 when the fault has no place
    size_t column = 0;

    // The message, then " at line L column C" (the message alone when the line is 0).
    std::string text() const;
};

using Definition = std::vector<MenuGroup>;

// Reads a definition text.
std::expected<Definition, DefinitionError> read_menu_definition(std::string_view text);

// Reads the built-in definition (or the test build's stand-in, see below).
std::expected<Definition, DefinitionError> load_menu_definition();

// The probe programs hand a broken definition to the builder with this; before start-up only.
void set_menu_definition_for_testing(std::string text);

// Whether a group or entry with this feature word is shown: always without one, else when one
// of the enabled words equals it byte for byte.
bool feature_shown(const std::optional<std::string>& feature, const std::vector<std::string>& enabled_words);

} // namespace vantle::menu
