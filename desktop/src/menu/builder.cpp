/*
 * Turns the menu definition and the current menu state into a tree of MenuNode values and hands it
 * to the shell as the bar of the main window. rebuild_native_menu drives the work: it gathers
 * check marks, reads the definition, builds the groups and then replaces the bar. build_submenu
 * does the central part, filtering the entries before it makes nodes and calling itself for nested
 * menus. The building functions work on plain values and touch no widget; only live_check_states
 * and rebuild_native_menu use the live bars.
 */
#include "menu/builder.hpp"

#include <fmt/format.h>

namespace vantle::menu {

namespace {

using shell::MenuNode;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns a view into the argument, so the result lives no longer than the text it was given.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Folds only A to Z, independent of locale. Other bytes must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A path's components as the path parser gives them: the root, then the pieces between '/'
// with empty pieces and "." after the first dropped; ".." is kept as it is.
struct Component {
    enum class Kind { Root, Current, Parent, Normal };
    Kind kind;
    // Points into the path given to components(), except for the root's literal "/", so the path
    // must outlive the list.
    std::string_view text;
};

// "/srv//Designs/./logo.stq" gives Root, "srv", "Designs", "logo.stq". An empty path gives an
// empty list, and a trailing '/' adds nothing because its last piece is empty.
std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    size_t at = 0;
    if (path.starts_with('/')) {
        out.push_back({Component::Kind::Root, "/"});
        at = 1;
    }
    // True only for a path without a root, so "./a" keeps its leading "." while "/./a" does not.
    bool first = out.empty();
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        std::string_view piece =
            path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (piece == ".") {
            if (first)
                out.push_back({Component::Kind::Current, piece});
        } else if (piece == "..") {
            out.push_back({Component::Kind::Parent, piece});
        } else if (!piece.empty()) {
            out.push_back({Component::Kind::Normal, piece});
        }
        first = false;
        if (slash == std::string_view::npos)
            break;
        at = slash + 1;
    }
    return out;
}

// An override wins whenever one exists for the id, even an empty one. An entry without an id
// cannot be overridden, and one without a label gets empty text.
std::string chosen_label(const MenuEntry& entry, const NativeMenuState& state) {
    if (entry.id)
        if (auto it = state.label_overrides.find(*entry.id); it != state.label_overrides.end())
            return it->second;
    return entry.label.value_or("");
}

MenuNode separator() {
    return MenuNode{.type = MenuNode::Type::Separator};
}

} // namespace

std::string recent_item_text(std::string_view path) {
    const auto parts = components(path);
    // With no file name at the end, as in "/" or "a/..", the path is shown unchanged.
    if (parts.empty() || parts.back().kind != Component::Kind::Normal)
        return std::string(path);
    std::string text(parts.back().text);
    // The parent must be a named folder: "/logo.stq" and "../logo.stq" both show just "logo.stq".
    if (parts.size() >= 2 && parts[parts.size() - 2].kind == Component::Kind::Normal)
        text += fmt::format(" \u2014 {}", parts[parts.size() - 2].text);
    return text;
}

// The number in an item's id is its position in `recent_paths`, so "open-recent:0" means the first
// path of the list used for this build. A changed list therefore needs a new build before the ids
// match it again.
MenuNode build_recent_submenu(std::string label, const std::vector<std::string>& recent_paths) {
    MenuNode menu{.type = MenuNode::Type::Submenu,
                  .id = std::string(RECENT_ID),
                  .text = std::move(label),
                  .enabled = !recent_paths.empty()};
    if (recent_paths.empty())
        return menu;
    for (size_t i = 0; i < recent_paths.size(); ++i)
        menu.items.push_back(MenuNode{.type = MenuNode::Type::Normal,
                                      .id = fmt::format("{}:{}", RECENT_ID, i),
                                      .text = recent_item_text(recent_paths[i])});
    menu.items.push_back(separator());
    menu.items.push_back(
        MenuNode{.type = MenuNode::Type::Normal, .id = std::string(CLEAR_RECENT_ID), .text = "Clear Menu"});
    return menu;
}

// The definition's own `disabled` cannot be lifted by the state. An entry without an id is out of
// reach of `disabled_ids`.
bool entry_enabled(const MenuEntry& entry, const std::set<std::string>& disabled_ids) {
    if (entry.disabled)
        return false;
    if (!entry.id || disabled_ids.empty())
        return true;
    return !disabled_ids.contains(*entry.id);
}

// Splits at '+' and looks for a modifier before the last piece. "Ctrl+Shift+S" is kept because of
// "Ctrl", "Shift+F5" has only Shift, and "F5" has no modifier piece at all. Accepted text is
// returned as written, with its spaces.
std::optional<std::string> native_accelerator(const std::optional<std::string>& id, std::string_view text) {
    if (id && (*id == "cut" || *id == "copy" || *id == "paste"))
        return std::nullopt;
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t plus = text.find('+'); plus != std::string_view::npos; plus = text.find('+', start)) {
        pieces.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    pieces.push_back(text.substr(start));
    if (pieces.size() < 2)
        return std::nullopt;
    // Stops before the last piece, which is the key itself. Empty pieces are passed over, so "+F5"
    // gains no modifier from its leading '+'.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        auto piece = trim(pieces[i]);
        if (!piece.empty() && !equals_ignoring_case(piece, "shift"))
            return std::string(text);
    }
    return std::nullopt;
}

std::optional<std::string>
entry_accelerator(const MenuEntry& entry,
                  const std::map<std::string, std::optional<std::string>>& overrides) {
    // An override that is present but empty removes the shortcut instead of falling back to the
    // definition's. A replacement text goes through the same modifier rule as the original.
    if (entry.id)
        if (auto it = overrides.find(*entry.id); it != overrides.end())
            return it->second ? native_accelerator(entry.id, *it->second) : std::nullopt;
    if (!entry.accelerator)
        return std::nullopt;
    return native_accelerator(entry.id, *entry.accelerator);
}

MenuNode build_submenu(std::string label, const std::vector<MenuEntry>& entries,
                       const BuildContext& context) {
    const NativeMenuState& state = context.state;
    // Gating first, then the separators, so that no cut of the feature words leaves a
    // separator at an end or two in a row.
    std::vector<const MenuEntry*> kept;
    // Take separator, A, separator, hidden B, separator: the first is skipped because `kept` is
    // empty, and the third because the second is then the last one kept. The pointers stay valid
    // because `entries` is not changed during the build.
    for (const auto& entry : entries) {
        if (!feature_shown(entry.feature, state.feature_words))
            continue;
        if (entry.is_separator() && (kept.empty() || kept.back()->is_separator()))
            continue;
        kept.push_back(&entry);
    }
    // One removal is enough, since the loop never keeps two separators in a row.
    if (!kept.empty() && kept.back()->is_separator())
        kept.pop_back();

    MenuNode menu{.type = MenuNode::Type::Submenu, .text = std::move(label)};
    for (const MenuEntry* entry : kept) {
        if (entry->is_separator()) {
            menu.items.push_back(separator());
            continue;
        }
        std::string text = chosen_label(*entry, state);
        // Tested before `sub`, so the recent-files entry is filled from the state and any children
        // in its definition are ignored.
        if (entry->id && *entry->id == RECENT_ID) {
            menu.items.push_back(build_recent_submenu(std::move(text), state.recent_paths));
        } else if (!entry->sub.empty()) {
            menu.items.push_back(build_submenu(std::move(text), entry->sub, context));
        } else {
            MenuNode item{.type = entry->checkbox ? MenuNode::Type::Check : MenuNode::Type::Normal,
                          .id = entry->id,
                          .text = std::move(text),
                          .enabled = entry_enabled(*entry, state.disabled_ids),
                          .accelerator = entry_accelerator(*entry, state.accelerator_overrides)};
            if (entry->checkbox) {
                // A check item with no recorded mark, or with no id to look one up by, starts
                // checked.
                item.checked = true;
                if (entry->id)
                    if (auto it = context.checks.find(*entry->id); it != context.checks.end())
                        item.checked = it->second;
            }
            menu.items.push_back(std::move(item));
        }
    }
    return menu;
}

// Ids known only to `stored` survive: stored {a: false, b: true} with live {a: true} gives {a:
// true, b: true}.
CheckStates merge_check_states(CheckStates stored, const CheckStates& live) {
    for (const auto& [id, checked] : live)
        stored[id] = checked;
    return stored;
}

namespace {

// Descends into submenus and writes into one flat map, so if an id occurs twice, the item visited
// later decides. Items that report no mark leave the map as it was.
void collect_marks(const std::vector<shell::MenuItem>& items, CheckStates& out) {
    for (const auto& item : items) {
        switch (item.kind()) {
        case shell::MenuItemKind::Submenu:
            collect_marks(item.items(), out);
            break;
        case shell::MenuItemKind::Check:
            if (auto checked = item.checked())
                out[item.id()] = *checked;
            break;
        default:
            break;
        }
    }
}

} // namespace

CheckStates live_check_states(const shell::MenuBars* bars) {
    CheckStates marks;
    if (!bars)
        return marks;
    if (auto items = bars->bar_items(MAIN_WINDOW))
        collect_marks(*items, marks);
    return marks;
}

std::vector<MenuNode> build_menu_groups(const Definition& definition, const NativeMenuState& state,
                                        const CheckStates& checks) {
    // Holds references to the arguments, which is fine here because the context does not outlive
    // this call.
    const BuildContext context{state, checks};
    std::vector<MenuNode> groups;
    for (const auto& group : definition)
        if (feature_shown(group.feature, state.feature_words))
            groups.push_back(build_submenu(group.label, group.items, context));
    return groups;
}

base::Result<void> rebuild_native_menu(shell::MenuBars* bars, const NativeMenuState& state,
                                       const ManagedNativeMenuState& managed) {
    // The live marks must be read before set_bar replaces the items that carry them; otherwise a
    // toggle not yet in the stored states would be lost.
    const CheckStates checks = merge_check_states(state.check_states, live_check_states(bars));
    auto definition = read_menu_definition(managed.definition_text());
    if (!definition)
        return base::fail("JSON error: " + definition.error().message);
    auto groups = build_menu_groups(*definition, state, checks);
    // Comes after reading and building, so a bad definition is reported even when there is no
    // window to show it in.
    if (!bars || !bars->has_window(MAIN_WINDOW))
        return {};
    TRY(bars->set_bar(MAIN_WINDOW, groups));
    // The hidden state is applied again after the new bar is set. If this step fails, the error is
    // returned with the new bar already in place.
    if (managed.bar_hidden())
        TRY(bars->show_bar(MAIN_WINDOW, false));
    return {};
}

} // namespace vantle::menu
