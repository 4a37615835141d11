// The menu state commands' core without a display: errors, the poisoned state, a definition
// that does not read, and the definition lookups.
#include "context/generated_tables.hpp"
#include "menu/builder.hpp"
#include "menu/state_commands.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vantle::menu;

namespace {

// Flattens a result to one string, so a single comparison covers both outcomes and a failed one
// prints the error's own text. Success is the word "ok", which the error texts below don't use.
std::string message(const MenuResult& result) {
    return result ? "ok" : result.error().message;
}

} // namespace

TEST(MenuState, ErrorMessages) {
    using K = MenuError;
    // ShellError and DefinitionJson pass their detail through unchanged, the two Unavailable kinds
    // have a fixed text and take no detail, and the other three put the detail after a fixed
    // prefix.
    EXPECT_EQ(menu_error(K::ShellError, "window not found").message, "window not found");
    EXPECT_EQ(menu_error(K::AppMenuUnavailable).message, "Application menu is unavailable");
    EXPECT_EQ(menu_error(K::StateUnavailable).message, "Menu state is unavailable");
    EXPECT_EQ(menu_error(K::ItemNotFound, "nope").message, "Menu item not found: nope");
    EXPECT_EQ(menu_error(K::NotCheckable, "new").message, "Menu item is not checkable: new");
    EXPECT_EQ(menu_error(K::NotCheckItem, "save").message, "Menu item is not a check item: save");
    EXPECT_EQ(menu_error(K::DefinitionJson, "missing field `items` at line 1 column 14").message,
              "missing field `items` at line 1 column 14");
}

TEST(MenuState, StoredWithoutTheWindow) {
    // The null second argument leaves the commands with no live menu to update, so their effect
    // shows only in the managed state, which is read back at the end.
    ManagedNativeMenuState managed;
    // Recent paths keep order and duplicates: both copies of "/a/b" are still there below.
    EXPECT_EQ(message(set_recent_files(managed, nullptr, {"/a/b", "/a/b"})), "ok");
    EXPECT_EQ(message(set_native_menu_features(managed, nullptr, {"document"})), "ok");
    // An override of nullopt is stored as an entry of its own. The at("new") below would throw if
    // the id had merely been left out.
    EXPECT_EQ(message(set_native_menu_accelerators(managed, nullptr, {{"new", std::nullopt}})), "ok");
    // Disabled ids end up in a set, so the repeated "save" collapses and the three words leave two
    // entries.
    EXPECT_EQ(message(set_native_menu_disabled(managed, nullptr, {"save", "save", "close"})), "ok");
    // Unlike the other setters here, this one reports the missing menu, yet the value is recorded
    // all the same: check_states holds false for the id below.
    EXPECT_EQ(message(set_native_menu_checked(managed, nullptr, "renderer-stats", false)),
              "Application menu is unavailable");
    EXPECT_EQ(message(set_native_menu_label(managed, nullptr, "export-selection", "Export As")), "ok");
    // An id the definition doesn't have is refused and leaves no entry in label_overrides.
    EXPECT_EQ(message(set_native_menu_label(managed, nullptr, "nope", "x")), "Menu item not found: nope");
    EXPECT_EQ(native_menu_checked(nullptr, "renderer-stats").error().kind, MenuError::AppMenuUnavailable);
    // Taken only after the last command, since the setters lock the same state. The first
    // dereference gives the lock's guard, and the arrow then reaches the state behind it.
    auto state = managed.lock();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)->recent_paths, (std::vector<std::string>{"/a/b", "/a/b"}));
    EXPECT_EQ((*state)->feature_words, (std::vector<std::string>{"document"}));
    EXPECT_EQ((*state)->accelerator_overrides.at("new"), std::nullopt);
    EXPECT_EQ((*state)->disabled_ids, (std::set<std::string>{"close", "save"}));
    EXPECT_EQ((*state)->check_states.at("renderer-stats"), false);
    EXPECT_EQ((*state)->label_overrides.at("export-selection"), "Export As");
    EXPECT_FALSE((*state)->label_overrides.contains("nope"));
}

TEST(MenuState, APanicWhileTheLockIsHeldPoisonsItForGood) {
    ManagedNativeMenuState managed;
    try {
        // The guard is declared inside the try block, so the throw below destroys it while the
        // exception is still unwinding. That is what sets the poison; a guard declared outside
        // would outlive the catch.
        auto state = managed.lock();
        ASSERT_TRUE(state);
        (*state)->recent_paths.push_back("/half");
        throw std::runtime_error("a broken invariant");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(managed.poisoned());
    // The second round shows that a refused command doesn't clear the poison.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(message(set_recent_files(managed, nullptr, {})), "Menu state is unavailable");
        EXPECT_EQ(message(set_native_menu_features(managed, nullptr, {})), "Menu state is unavailable");
        EXPECT_EQ(message(set_native_menu_accelerators(managed, nullptr, {})), "Menu state is unavailable");
        EXPECT_EQ(message(set_native_menu_disabled(managed, nullptr, {})), "Menu state is unavailable");
        // The poisoned state is reported ahead of the missing menu: with a healthy state and the
        // same null menu, this command answers "Application menu is unavailable".
        EXPECT_EQ(message(set_native_menu_checked(managed, nullptr, "view-rulers", true)),
                  "Menu state is unavailable");
        EXPECT_EQ(message(set_native_menu_label(managed, nullptr, "new", "x")), "Menu state is unavailable");
    }
    // The two commands that take no lock go on working.
    EXPECT_EQ(native_menu_checked(nullptr, "x").error().kind, MenuError::AppMenuUnavailable);
    EXPECT_EQ(message(set_menu_bar_shown(managed, nullptr, true)), "ok");
    // A lock released normally poisons nothing.
    ManagedNativeMenuState fine;
    { auto state = fine.lock(); }
    EXPECT_FALSE(fine.poisoned());
}

TEST(MenuState, ADefinitionThatDoesNotRead) {
    ManagedNativeMenuState managed;
    // The one group has a label but no items. The parser can only tell at the group's closing
    // brace, which is the 14th character of the text, hence "column 14" in the errors below.
    managed.set_definition_for_testing("[{\"label\":\"G\"}]");
    // This command and the label one look the id up in the definition before they touch the state,
    // so they fail with the parser's bare text.
    EXPECT_EQ(message(set_native_menu_checked(managed, nullptr, "view-rulers", true)),
              "missing field `items` at line 1 column 14");
    EXPECT_EQ(message(set_native_menu_label(managed, nullptr, "new", "x")),
              "missing field `items` at line 1 column 14");
    // Here the paths are stored first and the definition is read afterwards, for the rebuild. The
    // same parse error therefore arrives with a "JSON error: " prefix and after the state has
    // changed.
    EXPECT_EQ(message(set_recent_files(managed, nullptr, {"/a"})),
              "JSON error: missing field `items` at line 1 column 14");
    {
        auto state = managed.lock();
        // Nothing recorded by the two that failed before the state; the rebuild's value stays.
        EXPECT_TRUE((*state)->check_states.empty());
        EXPECT_TRUE((*state)->label_overrides.empty());
        EXPECT_EQ((*state)->recent_paths, (std::vector<std::string>{"/a"}));
    }
}

TEST(MenuState, DefinitionLookups) {
    auto definition = load_menu_definition();
    ASSERT_TRUE(definition);
    // The lookups take one group's items, not the whole definition, so this asks group after group
    // and stops at the first match.
    auto any = [&](auto test) {
        for (const auto& group : *definition)
            if (test(group.items))
                return true;
        return false;
    };
    EXPECT_TRUE(any([](const auto& e) { return definition_has_id(e, "export-png"); })); // nested
    EXPECT_TRUE(any([](const auto& e) { return definition_has_id(e, "export-selection"); }));
    EXPECT_FALSE(any([](const auto& e) { return definition_has_id(e, "File"); }));
    EXPECT_TRUE(any([](const auto& e) { return definition_has_check_item(e, "theme-dark"); }));
    EXPECT_TRUE(any([](const auto& e) { return definition_has_check_item(e, "renderer-stats"); }));
    EXPECT_FALSE(any([](const auto& e) { return definition_has_check_item(e, "save"); }));
}
