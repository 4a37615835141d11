#pragma once
// The bodies of the menu state commands over plain values: the editor's recent files, feature
// words, shortcuts, disabled and checked items, labels and the bar's visibility. The three
// structural changes rebuild the bar whole; the others change the live bar in place or read it.
// Main thread: the bar is GTK's. `bars` is null where there is no display (the command harness):
// then there is no window "main".

#include "menu/definition.hpp"
#include "menu/managed_state.hpp"

#include "shell/window/menu.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::menu {

// The kinds of failure of the menu state commands, carried by base::Error.
enum class MenuError {
    ShellError,
    AppMenuUnavailable,
    StateUnavailable,
    ItemNotFound,
    NotCheckable,
    NotCheckItem,
    DefinitionJson,
};

// The failure of that kind with its sentence: "Application menu is unavailable", "Menu item not
// found: <id>", ...; `detail` is the shell's message, the item id, or the reader's text.
base::Error menu_error(MenuError kind, std::string_view detail = {});

using MenuResult = base::Result<void>;

MenuResult set_recent_files(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                            std::vector<std::string> paths);
MenuResult set_native_menu_features(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                                    std::vector<std::string> features);
MenuResult set_native_menu_accelerators(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                                        std::map<std::string, std::optional<std::string>> accelerators);
MenuResult set_native_menu_disabled(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                                    const std::vector<std::string>& ids);
base::Result<bool> native_menu_checked(shell::MenuBars* bars, const std::string& id);
MenuResult set_native_menu_checked(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                                   const std::string& id, bool checked);
MenuResult set_native_menu_label(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                                 const std::string& id, const std::string& label);
// The caller has checked that the editor window asks.
MenuResult set_menu_bar_shown(ManagedNativeMenuState& managed, shell::MenuBars* bars, bool shown);

// The first item with that id, depth first: an item's own id before the inside of its submenu.
std::optional<shell::MenuItem> find_live_item(const std::vector<shell::MenuItem>& items, std::string_view id);
bool definition_has_id(const std::vector<MenuEntry>& entries, std::string_view id);
bool definition_has_check_item(const std::vector<MenuEntry>& entries, std::string_view id);
// Normal and check items whose id changed sides are enabled exactly when not in `disabled_ids`.
void apply_disabled_changes(const std::vector<shell::MenuItem>& items,
                            const std::set<std::string>& disabled_ids,
                            const std::set<std::string>& changed_ids);

} // namespace vantle::menu
