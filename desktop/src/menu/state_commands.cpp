/*
 * Carries the editor's menu changes into the stored state and on to the bar of the window "main".
 * Recent files, feature words and accelerators pass through one rebuild helper; disabled ids,
 * check marks and labels are stored under the lock first and then applied to the live items. Marks
 * and labels are checked against the definition text before the lock is taken, so an id it does
 * not hold changes nothing. Since storing comes first, a command can fail on the bar and still
 * leave its value behind.
 */
#include "menu/state_commands.hpp"

#include "menu/builder.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

namespace vantle::menu {

namespace {

// Returned as std::unexpected so that one call serves functions with a void result and those with
// a bool result alike.
std::unexpected<base::Error> error(MenuError kind, std::string_view detail = {}) {
    return std::unexpected(menu_error(kind, detail));
}

// The rebuilding commands: live marks folded into the stored ones, the field replaced whole,
// then a new bar, all under the lock. The new value stays stored when the rebuild fails.
MenuResult rebuild_with(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                        const std::function<void(NativeMenuState&)>& replace) {
    // Held to the end of the function: an exception from the merge, the replacement or the rebuild
    // unwinds through this guard and poisons the state.
    auto state = managed.lock();
    if (!state)
        return error(MenuError::StateUnavailable);
    (*state)->check_states = merge_check_states(std::move((*state)->check_states), live_check_states(bars));
    // Runs at most once, and not at all when the lock is refused, so callers may move their
    // argument out inside it.
    replace(**state);
    if (auto built = rebuild_native_menu(bars, **state, managed); !built)
        return error(MenuError::ShellError, built.error().message);
    return {};
}

// Nothing for a null `bars`, which lets each command decide for itself whether a missing bar is a
// failure.
std::optional<std::vector<shell::MenuItem>> main_bar(shell::MenuBars* bars) {
    if (!bars)
        return std::nullopt;
    return bars->bar_items(MAIN_WINDOW);
}

// Tests an entry before its `sub` and stops at the first hit; an empty list gives false.
bool any_entry(const std::vector<MenuEntry>& entries, const std::function<bool(const MenuEntry&)>& test) {
    for (const auto& entry : entries)
        if (test(entry) || any_entry(entry.sub, test))
            return true;
    return false;
}

// Whether some entry of some group passes; the definition's failure as the command's.
base::Result<bool> definition_holds(const ManagedNativeMenuState& managed,
                                    const std::function<bool(const std::vector<MenuEntry>&)>& test) {
    // Parsed anew on each call and without the lock, so a poisoned state does not keep a broken
    // definition from being reported first.
    auto definition = read_menu_definition(managed.definition_text());
    if (!definition)
        return error(MenuError::DefinitionJson, definition.error().message);
    return std::ranges::any_of(*definition, [&](const MenuGroup& group) { return test(group.items); });
}

} // namespace

namespace {

// ShellError and DefinitionJson pass the detail through unchanged; the two "unavailable" kinds
// ignore it.
std::string sentence(MenuError kind, std::string_view detail) {
    switch (kind) {
    case MenuError::ShellError:
        return std::string(detail);
    case MenuError::AppMenuUnavailable:
        return "Application menu is unavailable";
    case MenuError::StateUnavailable:
        return "Menu state is unavailable";
    case MenuError::ItemNotFound:
        return "Menu item not found: " + std::string(detail);
    case MenuError::NotCheckable:
        return "Menu item is not checkable: " + std::string(detail);
    case MenuError::NotCheckItem:
        return "Menu item is not a check item: " + std::string(detail);
    case MenuError::DefinitionJson:
        return std::string(detail);
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind lacks its case.
    return std::string(detail);
}

} // namespace

base::Error menu_error(MenuError kind, std::string_view detail) {
    return base::Error::of(kind, sentence(kind, detail));
}

// The match may be of any kind, a submenu included, so callers test the kind before they treat the
// result as a check item or set its text.
std::optional<shell::MenuItem> find_live_item(const std::vector<shell::MenuItem>& items,
                                              std::string_view id) {
    for (const auto& item : items) {
        if (item.id() == id)
            return item;
        if (item.kind() == shell::MenuItemKind::Submenu)
            if (auto inner = find_live_item(item.items(), id))
                return inner;
    }
    return std::nullopt;
}

// Feature words are not consulted: an entry hidden by its feature still counts as known, and a
// label for it is accepted and stored.
bool definition_has_id(const std::vector<MenuEntry>& entries, std::string_view id) {
    return any_entry(entries, [id](const MenuEntry& e) { return e.id && *e.id == id; });
}

// The flag and the id must sit on the same entry; a checkbox inside a submenu does not make the
// submenu's id pass.
bool definition_has_check_item(const std::vector<MenuEntry>& entries, std::string_view id) {
    return any_entry(entries, [id](const MenuEntry& e) { return e.checkbox && e.id && *e.id == id; });
}

void apply_disabled_changes(const std::vector<shell::MenuItem>& items,
                            const std::set<std::string>& disabled_ids,
                            const std::set<std::string>& changed_ids) {
    for (const auto& item : items) {
        switch (item.kind()) {
        case shell::MenuItemKind::Submenu:
            // A submenu is only walked through: its own enabled state stays as it is, even when
            // its id is in `changed_ids`.
            apply_disabled_changes(item.items(), disabled_ids, changed_ids);
            break;
        case shell::MenuItemKind::Normal:
        case shell::MenuItemKind::Check:
            // Ids outside the changed set are left alone, so an item greyed for another reason is
            // not enabled by an unrelated change.
            if (changed_ids.contains(item.id()))
                item.set_enabled(!disabled_ids.contains(item.id()));
            break;
        case shell::MenuItemKind::Other:
            break;
        }
    }
}

MenuResult set_recent_files(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                            std::vector<std::string> paths) {
    return rebuild_with(managed, bars, [&](NativeMenuState& s) { s.recent_paths = std::move(paths); });
}

MenuResult set_native_menu_features(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                                    std::vector<std::string> features) {
    return rebuild_with(managed, bars, [&](NativeMenuState& s) { s.feature_words = std::move(features); });
}

MenuResult set_native_menu_accelerators(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                                        std::map<std::string, std::optional<std::string>> accelerators) {
    return rebuild_with(managed, bars,
                        [&](NativeMenuState& s) { s.accelerator_overrides = std::move(accelerators); });
}

// The list is the whole new set, not an addition, and repeated ids collapse. With old {a, b} and
// new {b, c}, the changed set is {a, c}: a is enabled, c is disabled and b is not touched.
MenuResult set_native_menu_disabled(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                                    const std::vector<std::string>& ids) {
    auto state = managed.lock();
    if (!state)
        return error(MenuError::StateUnavailable);
    std::set<std::string> disabled(ids.begin(), ids.end());
    std::set<std::string> old = std::exchange((*state)->disabled_ids, disabled);
    std::set<std::string> changed;
    // Needs both inputs sorted by the same order, which std::set guarantees.
    std::ranges::set_symmetric_difference(old, disabled, std::inserter(changed, changed.end()));
    // Without a bar the new set is still stored and the command succeeds.
    if (!changed.empty())
        if (auto items = main_bar(bars))
            apply_disabled_changes(*items, disabled, changed);
    return {};
}

// Answers from the live bar and not from the stored marks, so it needs no lock and works on a
// poisoned state too.
base::Result<bool> native_menu_checked(shell::MenuBars* bars, const std::string& id) {
    auto items = main_bar(bars);
    if (!items)
        return error(MenuError::AppMenuUnavailable);
    auto item = find_live_item(*items, id);
    if (!item)
        return error(MenuError::ItemNotFound, id);
    // An item of another kind and a check item that reports no mark both end as NotCheckable.
    auto checked = item->kind() == shell::MenuItemKind::Check ? item->checked() : std::nullopt;
    if (!checked)
        return error(MenuError::NotCheckable, id);
    return *checked;
}

// Failures come in a fixed order: unreadable definition, id that is no check item, poisoned state,
// then those of the bar. From the bar on, the mark is already recorded and is not taken back.
MenuResult set_native_menu_checked(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                                   const std::string& id, bool checked) {
    auto known = definition_holds(
        managed, [&](const auto& entries) { return definition_has_check_item(entries, id); });
    if (!known)
        return std::unexpected(known.error());
    if (!*known)
        return error(MenuError::NotCheckItem, id);
    auto state = managed.lock();
    if (!state)
        return error(MenuError::StateUnavailable);
    (*state)->check_states[id] = checked;
    // Unlike the label command, this one reports a missing bar as a failure, though the mark has
    // been stored.
    auto items = main_bar(bars);
    if (!items)
        return error(MenuError::AppMenuUnavailable);
    auto item = find_live_item(*items, id);
    if (!item)
        return {}; // not on the bar now: the recorded mark applies once it is
    if (item->kind() != shell::MenuItemKind::Check)
        return error(MenuError::NotCheckable, id);
    if (auto set = item->set_checked(checked); !set)
        return error(MenuError::ShellError, set.error().message);
    return {};
}

// Accepts the id of any entry in the definition, submenus included, and stores the label before
// looking for a live item. A missing bar or item is no failure here.
MenuResult set_native_menu_label(ManagedNativeMenuState& managed, shell::MenuBars* bars,
                                 const std::string& id, const std::string& label) {
    auto known =
        definition_holds(managed, [&](const auto& entries) { return definition_has_id(entries, id); });
    if (!known)
        return std::unexpected(known.error());
    if (!*known)
        return error(MenuError::ItemNotFound, id);
    auto state = managed.lock();
    if (!state)
        return error(MenuError::StateUnavailable);
    (*state)->label_overrides[id] = label;
    auto items = main_bar(bars);
    if (!items)
        return {};
    // Items of kind Other keep their text; the override stays stored all the same.
    if (auto item = find_live_item(*items, id); item && item->kind() != shell::MenuItemKind::Other)
        item->set_text(label);
    return {};
}

MenuResult set_menu_bar_shown(ManagedNativeMenuState& managed, shell::MenuBars* bars, bool shown) {
    // Recorded first: every later build honours it, whatever happens here.
    managed.set_bar_hidden(!shown);
    // No window to act on counts as success, because the wish is already recorded.
    if (!bars || !bars->has_window(MAIN_WINDOW))
        return {};
    if (auto done = bars->show_bar(MAIN_WINDOW, shown); !done)
        return error(MenuError::ShellError, done.error().message);
    return {};
}

} // namespace vantle::menu
