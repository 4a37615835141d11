#pragma once
// Builds the native menu bar of the window "main" from the menu definition and a
// NativeMenuState: groups and entries gated by feature words, separators that never start, end
// or double a submenu, check items with their marks, shortcuts that carry a modifier other than
// Shift, and the recent-files submenu. The description is made here from plain values; the
// shell makes the widgets. Main thread, for everything that touches the bar.

#include "menu/definition.hpp"
#include "menu/managed_state.hpp"
#include "menu/native_menu_state.hpp"

#include "base/error.hpp"
#include "shell/window/menu.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::menu {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view RECENT_ID = "open-recent";
inline constexpr std::string_view CLEAR_RECENT_ID = "clear-recent-files";

using CheckStates = std::map<std::string, bool>;

struct BuildContext {
    const NativeMenuState& state;
    const CheckStates& checks; // the stored marks with the live ones folded in
};

// One submenu from definition entries, recursively; the label is used as given.
shell::MenuNode build_submenu(std::string label, const std::vector<MenuEntry>& entries,
                              const BuildContext& context);

// The recent-files submenu: one item per path ("open-recent:<i>"), then a separator and
// "Clear Menu"; disabled and empty without paths.
shell::MenuNode build_recent_submenu(std::string label, const std::vector<std::string>& recent_paths);

// "logo.stq — Designs" for "/srv/Designs/logo.stq"; the name alone without a parent folder name.
std::string recent_item_text(std::string_view path);

bool entry_enabled(const MenuEntry& entry, const std::set<std::string>& disabled_ids);
std::optional<std::string>
entry_accelerator(const MenuEntry& entry, const std::map<std::string, std::optional<std::string>>& overrides);
// The text kept for the native bar, or nothing: no shortcut for the clipboard items, for a bare
// key, or for one whose only modifier is Shift (those keys stay with the page).
std::optional<std::string> native_accelerator(const std::optional<std::string>& id, std::string_view text);

// `stored` with every live mark written over it.
CheckStates merge_check_states(CheckStates stored, const CheckStates& live);

// The marks of every check item on the bar of the window "main", at any depth; empty without
// the window, its bar, or `bars` (no display).
CheckStates live_check_states(const shell::MenuBars* bars);

// The groups of the bar, as the shell makes them.
std::vector<shell::MenuNode> build_menu_groups(const Definition& definition, const NativeMenuState& state,
                                               const CheckStates& checks);

// Builds a new bar from `managed`'s definition text and sets it on the window "main", hidden while
// `managed` says the bar is to stay hidden. A definition that does not read fails with
// "JSON error: " and the reader's text. Without the window (or `bars`) the build succeeds and
// changes nothing. Takes nothing of `managed` that its lock guards.
base::Result<void> rebuild_native_menu(shell::MenuBars* bars, const NativeMenuState& state,
                                       const ManagedNativeMenuState& managed);

} // namespace vantle::menu
