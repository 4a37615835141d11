// The bar's description from the definition and the editor's state: gating, separators, the
// recent files, shortcuts and check marks. No display is needed: the shell makes widgets later.
#include "menu/builder.hpp"

#include <gtest/gtest.h>

using namespace vantle::menu;
using shell::MenuNode;

namespace {

// Searches depth first and returns the first match, a parent before its children. The pointer
// refers into the given vector, so the caller must keep that vector alive and unchanged while
// using it. Null means that no node has the id, which the tests use to prove that an entry was
// gated away.
const MenuNode* find(const std::vector<MenuNode>& nodes, std::string_view id) {
    for (const auto& node : nodes) {
        if (node.id && *node.id == id)
            return &node;
        // Nodes without an id are searched too, since a submenu may lack one and still hold the
        // wanted item.
        if (auto* inner = find(node.items, id))
            return inner;
    }
    return nullptr;
}

// Loads the definition again for each call, so a test can build several bars with different states
// without one affecting another. EXPECT is used because the ASSERT macros return no value and do
// not compile in a function that returns one.
std::vector<MenuNode> bar(const NativeMenuState& state, const CheckStates& checks = {}) {
    auto definition = load_menu_definition();
    EXPECT_TRUE(definition);
    return build_menu_groups(*definition, state, checks);
}

// No submenu starts or ends with a separator or shows two in a row, at any depth.
void expect_tidy(const std::vector<MenuNode>& items, const std::string& where) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].type == MenuNode::Type::Separator) {
            EXPECT_NE(i, 0u) << where;
            EXPECT_NE(i + 1, items.size()) << where;
            // The expectations above do not stop the function, so this guard keeps i - 1 from
            // wrapping round to a huge index when the first item is a separator.
            if (i > 0) {
                EXPECT_NE(items[i - 1].type, MenuNode::Type::Separator) << where;
            }
        }
        // The path grows with each level, so a failure in the first group of a bar checked with ""
        // is reported as "/File".
        expect_tidy(items[i].items, where + "/" + items[i].text);
    }
}

} // namespace

// Without feature words the Object, Text and Arrange groups disappear, and of the Edit group only
// the clipboard items remain. The recent files submenu stays even when there are no files, but it
// is disabled and empty.
TEST(MenuBuilder, NoFeatureWords) {
    auto groups = bar({});
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].text, "File");
    EXPECT_EQ(groups[1].text, "Edit");
    EXPECT_EQ(groups[2].text, "View");
    EXPECT_EQ(groups[3].text, "Help");
    ASSERT_EQ(groups[1].items.size(), 3u);
    EXPECT_EQ(*groups[1].items[0].id, "copy");
    EXPECT_EQ(*groups[1].items[1].id, "cut");
    EXPECT_EQ(*groups[1].items[2].id, "paste");
    expect_tidy(groups, "");
    const MenuNode* recent = find(groups, "open-recent");
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->type, MenuNode::Type::Submenu);
    EXPECT_FALSE(recent->enabled);
    EXPECT_TRUE(recent->items.empty());
    EXPECT_EQ(find(groups, "save"), nullptr);
}

// One word brings in three whole groups as well as single items such as "save". The groups appear
// in their place in the definition, between View and Help, not at the end.
TEST(MenuBuilder, DocumentWord) {
    auto groups = bar({.feature_words = {"document"}});
    std::vector<std::string> labels;
    for (const auto& g : groups)
        labels.push_back(g.text);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"File", "Edit", "View", "Object", "Text", "Arrange", "Help"}));
    EXPECT_NE(find(groups, "save"), nullptr);
    expect_tidy(groups, "");
    // The capitalised word gates nothing in.
    auto capital = bar({.feature_words = {"Document"}});
    EXPECT_EQ(capital.size(), 4u);
    EXPECT_EQ(find(capital, "save"), nullptr);
}

// Separators have to be tidied after gating, not before. Without "x" the entries shrink to three
// separators, b and two more, which gives "b". With "x" only the outer separators and one of the
// middle pair go, which gives "a|bc|d".
TEST(MenuBuilder, SeparatorPrePass) {
    auto sep = [] { return MenuEntry{.type = "separator"}; };
    auto item = [](std::string id, std::optional<std::string> feature = std::nullopt) {
        return MenuEntry{.id = id, .label = id, .feature = feature};
    };
    const std::vector<MenuEntry> entries = {sep(),          item("a", "x"), sep(),          sep(), item("b"),
                                            item("c", "x"), sep(),          item("d", "x"), sep()};
    NativeMenuState state;
    CheckStates checks;
    // Writes a menu as one string with "|" for a separator, so order and separators are compared
    // together. Each other node must have an id, because it is dereferenced.
    auto ids = [&](const MenuNode& menu) {
        std::string out;
        for (const auto& n : menu.items)
            out += n.type == MenuNode::Type::Separator ? "|" : *n.id;
        return out;
    };
    EXPECT_EQ(ids(build_submenu("M", entries, {state, checks})), "b");
    state.feature_words = {"x"};
    EXPECT_EQ(ids(build_submenu("M", entries, {state, checks})), "a|bc|d");
    // Every entry gated away: the submenu is still made, empty.
    state.feature_words = {};
    auto empty = build_submenu("M", {item("a", "x"), sep()}, {state, checks});
    EXPECT_EQ(empty.type, MenuNode::Type::Submenu);
    EXPECT_TRUE(empty.items.empty());
}

// The text is the last path component, then a dash and the name of its parent folder. The dash is
// left out when the parent has no usable name, as with the root, "." or "..". Repeated and
// trailing slashes do not count as components. When the path has no final name, as with "/" or
// "/a/..", the whole path is shown.
TEST(MenuBuilder, RecentFiles) {
    struct Case {
        const char* path;
        const char* text;
    };
    const Case cases[] = {
        {"/srv/Designs/logo.stq", "logo.stq \u2014 Designs"},
        {"/board.stq", "board.stq"},
        {"logo.stq", "logo.stq"},
        {"/", "/"},
        {"/srv/Designs/", "Designs \u2014 srv"},
        {"a/./b", "b \u2014 a"},
        {"a//b", "b \u2014 a"},
        {"./b", "b"},
        {"../b", "b"},
        {"/a/..", "/a/.."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recent_item_text(c.path), c.text) << c.path;

    // Item ids count from 0 in the order of the list, so the index in "open-recent:1" leads back
    // to the second path. Two files make four items, because a separator and the clear item follow
    // them.
    auto menu = build_recent_submenu("Open Recent", {"/srv/Designs/logo.stq", "/board.stq"});
    EXPECT_EQ(*menu.id, "open-recent");
    EXPECT_TRUE(menu.enabled);
    ASSERT_EQ(menu.items.size(), 4u);
    EXPECT_EQ(*menu.items[0].id, "open-recent:0");
    EXPECT_EQ(menu.items[0].text, "logo.stq \u2014 Designs");
    EXPECT_EQ(*menu.items[1].id, "open-recent:1");
    EXPECT_EQ(menu.items[1].text, "board.stq");
    EXPECT_EQ(menu.items[2].type, MenuNode::Type::Separator);
    EXPECT_EQ(*menu.items[3].id, "clear-recent-files");
    EXPECT_EQ(menu.items[3].text, "Clear Menu");
    EXPECT_TRUE(menu.items[3].enabled);

    // With no files the separator and the clear item are left out as well, and the submenu itself
    // is disabled.
    auto none = build_recent_submenu("Open Recent", {});
    EXPECT_FALSE(none.enabled);
    EXPECT_TRUE(none.items.empty());
}

// An accelerator is kept only if it has a modifier other than Shift and the id is not one of the
// clipboard items. " shift + X" shows that letter case and spaces around a part do not matter, and
// "+X" that an empty part is no modifier. The filter does not judge whether the shell can parse
// the text: "Ctrl+Tab" passes here, though parse_accelerator refuses it.
TEST(MenuBuilder, AcceleratorFilter) {
    struct Case {
        const char* id;
        const char* text;
        bool kept;
    };
    const Case cases[] = {
        {"new", "CmdOrCtrl+N", true},
        {"view-rulers", "Shift+R", false},
        {"x", "N", false},
        {"x", "]", false},
        {"x", "PageUp", false},
        {"x", "Alt+Shift+U", true},
        {"x", " shift + X", false},
        {"x", "+X", false},
        {"x", "Ctrl+Tab", true},
        {"copy", "CmdOrCtrl+C", false},
        {"cut", "CmdOrCtrl+X", false},
        {"paste", "CmdOrCtrl+V", false},
    };
    for (const auto& c : cases) {
        auto kept = native_accelerator(std::string(c.id), c.text);
        EXPECT_EQ(kept.has_value(), c.kept) << c.text;
        if (kept) {
            EXPECT_EQ(*kept, c.text);
        }
    }

    const MenuEntry entry{.id = "new", .accelerator = "CmdOrCtrl+N"};
    EXPECT_EQ(entry_accelerator(entry, {}), "CmdOrCtrl+N");
    // An override has three outcomes. A missing id keeps the entry's own accelerator, an id mapped
    // to nullopt removes it, and an id mapped to text replaces it. The replacement goes through
    // the same filter, so "Shift+X" ends as no accelerator and does not fall back to
    // "CmdOrCtrl+N".
    EXPECT_EQ(entry_accelerator(entry, {{"new", std::nullopt}}), std::nullopt);
    EXPECT_EQ(entry_accelerator(entry, {{"new", "CmdOrCtrl+Alt+K"}}), "CmdOrCtrl+Alt+K");
    EXPECT_EQ(entry_accelerator(entry, {{"new", "Shift+X"}}), std::nullopt);
    EXPECT_EQ(entry_accelerator(entry, {{"other", std::nullopt}}), "CmdOrCtrl+N");

    // In the built bar: the clipboard items carry none, "new" its own.
    auto groups = bar({});
    EXPECT_EQ(find(groups, "new")->accelerator, "CmdOrCtrl+N");
    EXPECT_EQ(find(groups, "copy")->accelerator, std::nullopt);
    // An override the shell cannot parse still builds; the shell leaves the item without one.
    auto odd = bar({.accelerator_overrides = {{"new", "CmdOrCtrl+Nope"}}});
    EXPECT_EQ(find(odd, "new")->accelerator, "CmdOrCtrl+Nope");
    EXPECT_EQ(shell::parse_accelerator("CmdOrCtrl+Nope"), std::nullopt);
}

// An entry is disabled either by its own flag or by having its id in the list. The flag holds even
// when the list is empty, and an entry without an id can never be matched by the list.
TEST(MenuBuilder, EnabledRule) {
    const MenuEntry save{.id = "save"};
    const MenuEntry fixed{.id = "fixed", .disabled = true};
    const MenuEntry anonymous{};
    EXPECT_TRUE(entry_enabled(save, {}));
    EXPECT_FALSE(entry_enabled(save, {"save", "close"}));
    EXPECT_TRUE(entry_enabled(save, {"close"}));
    EXPECT_FALSE(entry_enabled(fixed, {}));
    EXPECT_TRUE(entry_enabled(anonymous, {"save"}));
    auto groups = bar({.feature_words = {"document", "desktop"}, .disabled_ids = {"save"}});
    EXPECT_FALSE(find(groups, "save")->enabled);
    EXPECT_TRUE(find(groups, "save-as")->enabled);
    // This id is not in disabled_ids, so the item is disabled without the editor asking for it.
    EXPECT_FALSE(find(groups, "interface-scale-current")->enabled);
}

// On a shared key the second map wins, so b turns from false to true, and keys found in just one
// map are kept. The live marks are therefore passed second, after the stored ones.
TEST(MenuBuilder, CheckMarks) {
    EXPECT_EQ(merge_check_states({{"a", true}, {"b", false}}, {{"b", true}, {"c", false}}),
              (CheckStates{{"a", true}, {"b", true}, {"c", false}}));
    NativeMenuState state{.feature_words = {"rulers", "minimap"}, .check_states = {{"view-rulers", false}}};
    auto groups = bar(state, merge_check_states(state.check_states, {{"view-minimap", false}}));
    const MenuNode* rulers = find(groups, "view-rulers");
    ASSERT_NE(rulers, nullptr);
    EXPECT_EQ(rulers->type, MenuNode::Type::Check);
    EXPECT_FALSE(rulers->checked);
    EXPECT_FALSE(find(groups, "view-minimap")->checked);
    EXPECT_TRUE(find(groups, "theme-dark")->checked); // no record: checked
    // The live mark wins over the stored one.
    auto live = bar(state, merge_check_states(state.check_states, {{"view-rulers", true}}));
    EXPECT_TRUE(find(live, "view-rulers")->checked);
}

// Overrides are looked up by entry id, not by the label they replace.
TEST(MenuBuilder, LabelOverrides) {
    auto groups =
        bar({.feature_words = {"document"},
             .label_overrides = {{"open-recent", "Recent Designs"}, {"export-selection", "Export As"}}});
    EXPECT_EQ(find(groups, "open-recent")->text, "Recent Designs");
    bool renamed = false;
    // This looks at the File group's own items by their text, so the renamed entry has to be at
    // the first level.
    for (const auto& item : groups[0].items)
        renamed = renamed || item.text == "Export As";
    EXPECT_TRUE(renamed);
    // Group labels are never overridden.
    auto same = bar({.label_overrides = {{"File", "Datei"}}});
    EXPECT_EQ(same[0].text, "File");
}

// A null window counts as success with nothing done. The live marks are then empty, so merging
// them leaves the stored marks as they were.
TEST(MenuBuilder, NoWindowIsNoChange) {
    EXPECT_TRUE(rebuild_native_menu(nullptr, {}, ManagedNativeMenuState{}));
    EXPECT_TRUE(live_check_states(nullptr).empty());
}

// Names are read without regard to case, and exactly one known key must follow the modifiers:
// "Ctrl+" has none and "Ctrl+NN" is not a key. Tab is refused with any modifiers tried here.
TEST(MenuAccelerators, Syntax) {
    struct Case {
        const char* text;
        bool parses;
    };
    const Case cases[] = {
        {"CmdOrCtrl+N", true},     {"cmdorctrl+n", true},
        {"Ctrl+Shift+/", true},    {"CmdOrCtrl+=", true},
        {"CmdOrCtrl+-", true},     {"CmdOrCtrl+,", true},
        {"CmdOrCtrl+.", true},     {"CmdOrCtrl+Shift+\\", true},
        {"Shift+'", true},         {"CmdOrCtrl+]", true},
        {"CmdOrCtrl+[", true},     {"CmdOrCtrl+Alt+Enter", true},
        {"Ctrl+PageUp", true},     {"Alt+F4", true},
        {"Ctrl+Tab", false},       {"Ctrl+Shift+Tab", false},
        {"Hyper+N", false},        {"Ctrl+", false},
        {"Ctrl+NN", false},        {"", false},
        {"CmdOrCtrl+Nope", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::parse_accelerator(c.text).has_value(), c.parses) << c.text;
    auto n = shell::parse_accelerator("CmdOrCtrl+Alt+N");
    ASSERT_TRUE(n);
    // The letter is stored in lower case although the text has "N", so the modifiers alone tell
    // whether Shift is needed.
    EXPECT_EQ(n->key, unsigned('n'));
    EXPECT_EQ(n->modifiers, (1u << 2) | (1u << 3)); // GDK_CONTROL_MASK | GDK_MOD1_MASK
}
