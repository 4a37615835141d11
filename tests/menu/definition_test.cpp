// The menu definition: the built-in text's counts, and the strict reader.
#include "menu/definition.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace vantle::menu;

namespace {

// Visits a parent before its children and reaches every depth, so the totals below include nested
// entries. The groups themselves are not visited.
void walk(const std::vector<MenuEntry>& entries, const std::function<void(const MenuEntry&)>& visit) {
    for (const auto& entry : entries) {
        visit(entry);
        walk(entry.sub, visit);
    }
}

} // namespace

// These totals have to change together with the built-in definition. The first levels add up to
// 175 entries, so the other 64 of the 239 sit in submenus. The 204 entries with an id and the 35
// separators also add up to 239.
TEST(MenuDefinition, BuiltInCounts) {
    auto definition = load_menu_definition();
    ASSERT_TRUE(definition) << definition.error().message;
    // Must stop the test on a mismatch, because the loop uses the group's index to read both
    // expectation lists.
    ASSERT_EQ(definition->size(), 7u);
    const std::vector<std::string> labels = {"File", "Edit", "View", "Object", "Text", "Arrange", "Help"};
    const std::vector<size_t> level_one = {29, 29, 37, 41, 10, 17, 12};
    size_t entries = 0, separators = 0, accelerators = 0, checks = 0, disabled = 0, mac = 0;
    std::set<std::string> ids;
    size_t with_id = 0;
    for (size_t i = 0; i < definition->size(); ++i) {
        const MenuGroup& group = (*definition)[i];
        EXPECT_EQ(group.label, labels[i]);
        EXPECT_EQ(group.items.size(), level_one[i]) << group.label;
        // Indexes 3 to 5 are Object, Text and Arrange, the groups that appear only with a feature
        // word.
        EXPECT_EQ(group.feature.has_value(), i >= 3 && i <= 5) << group.label;
        walk(group.items, [&](const MenuEntry& e) {
            ++entries;
            // A bool adds 0 or 1, so each sum counts the entries for which the condition holds.
            separators += e.is_separator();
            accelerators += e.accelerator.has_value();
            checks += e.checkbox;
            disabled += e.disabled;
            mac += e.mac_accelerator.has_value();
            if (e.id) {
                ++with_id;
                ids.insert(*e.id);
            }
        });
    }
    EXPECT_EQ(entries, 239u);
    EXPECT_EQ(with_id, 204u);
    // The set drops repeats, so a size equal to with_id proves that no id is used twice, even in
    // different groups. Lookups and overrides by id depend on this.
    EXPECT_EQ(ids.size(), 204u);
    EXPECT_EQ(separators, 35u);
    EXPECT_EQ(accelerators, 102u);
    EXPECT_EQ(checks, 24u);
    EXPECT_EQ(disabled, 1u);
    EXPECT_EQ(mac, 4u);
    // Typographic characters stay as they are.
    EXPECT_EQ(*(*definition)[0].items[2].label, "Open\u2026");
    EXPECT_EQ(*(*definition)[6].items[2].label, "What\u2019s New");
}

// Null means absent only for the optional text fields. The refusals below show that null is an
// error for label, items, sub and the two booleans, which may be left out of an entry but not set
// to null.
TEST(MenuDefinition, ReaderAcceptsAndDefaults) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(const Definition&)> check;
    };
    const Case cases[] = {
        {"nulls are absent",
         R"([{"label":"G","feature":null,"items":[{"type":null,"id":null,"label":null,"accelerator":null,
            "macAccelerator":null,"feature":null}]}])",
         [](const Definition& d) {
             const MenuEntry& e = d[0].items[0];
             EXPECT_FALSE(d[0].feature);
             // One check covers six optionals: the expression becomes true as soon as any of them
             // holds a value.
             EXPECT_FALSE(e.type || e.id || e.label || e.accelerator || e.mac_accelerator || e.feature);
             EXPECT_FALSE(e.checkbox);
             EXPECT_FALSE(e.disabled);
             EXPECT_TRUE(e.sub.empty());
         }},
        {"unknown keys are skipped",
         R"([{"label":"G","extra":{"a":[1,2,{"b":null}]},"items":[{"id":"x","weird":[null],"other":null}]}])",
         [](const Definition& d) { EXPECT_EQ(*d[0].items[0].id, "x"); }},
        {"an unknown key may repeat", R"([{"label":"G","x":1,"x":2,"items":[]}])",
         [](const Definition& d) { EXPECT_EQ(d[0].label, "G"); }},
        {"an empty sub is a leaf", R"([{"label":"G","items":[{"id":"leaf","sub":[]}]}])",
         [](const Definition& d) { EXPECT_TRUE(d[0].items[0].sub.empty()); }},
        {"a separator with an id stays a separator",
         R"([{"label":"G","items":[{"type":"separator","id":"s","label":"S"},{"type":"other","id":"o"}]}])",
         [](const Definition& d) {
             // Only the type decides this; the id and label do not matter. An unknown type such as
             // "other" is accepted and gives an entry that is not a separator.
             EXPECT_TRUE(d[0].items[0].is_separator());
             EXPECT_FALSE(d[0].items[1].is_separator());
         }},
        {"white space after the array", "[]\n \t\r\n", [](const Definition& d) { EXPECT_TRUE(d.empty()); }},
        {"nested submenus",
         R"([{"label":"G","items":[{"id":"a","sub":[{"id":"b","sub":[{"id":"c","checkbox":true}]}]}]}])",
         [](const Definition& d) { EXPECT_TRUE(d[0].items[0].sub[0].sub[0].checkbox); }},
    };
    for (const auto& c : cases) {
        auto read = read_menu_definition(c.text);
        ASSERT_TRUE(read) << c.name << ": " << read.error().message;
        c.check(*read);
    }
}

TEST(MenuDefinition, ReaderRefusals) {
    struct Case {
        const char* text;
        const char* message; // the reader's text up to " at line"
        size_t line;
    };
    const Case cases[] = {
        {R"([{"label":"G","items":[],"label":"H"}])", "duplicate field `label`", 1},
        {"[{\"label\":\"G\",\n\"items\":[{\"id\":\"a\",\n\"id\":\"b\"}]}]", "duplicate field `id`", 3},
        {R"([{"label":"G","items":[{"checkbox":null}]}])", "invalid type: null, expected a boolean", 1},
        {R"([{"label":"G","items":[{"disabled":null}]}])", "invalid type: null, expected a boolean", 1},
        {R"([{"label":"G","items":[{"sub":null}]}])", "invalid type: null, expected a sequence", 1},
        {R"([{"label":"G","items":null}])", "invalid type: null, expected a sequence", 1},
        {R"([{"label":null,"items":[]}])", "invalid type: null, expected a string", 1},
        {R"([{"items":[]}])", "missing field `label`", 1},
        {R"([{"label":"G"}])", "missing field `items`", 1},
        {R"([{"label":"G","items":[5]}])", "invalid type: integer `5`, expected struct MenuEntry", 1},
        {R"(["G"])", "invalid type: string \"G\", expected struct MenuGroup", 1},
        {R"([{"label":"G","items":[{"checkbox":"yes"}]}])",
         "invalid type: string \"yes\", expected a boolean", 1},
        {R"([{"label":"G","items":[{"id":1.5}]}])", "invalid type: floating point `1.5`, expected a string",
         1},
        {R"({"label":"G"})", "invalid type: map, expected a sequence", 1},
        {"[]\n x", "trailing characters", 2},
        {"[] []", "trailing characters", 1},
        {"[{\"label\":", "EOF while parsing a value", 1},
    };
    for (const auto& c : cases) {
        auto read = read_menu_definition(c.text);
        ASSERT_FALSE(read) << c.text;
        // The sentence is the reader's text, then its place; the line is the detail too.
        const std::string& sentence = read.error().message;
        // Searching from the end finds the place that was added last, even if the reader's own
        // text held the same words.
        const size_t at = sentence.rfind(" at line ");
        ASSERT_NE(at, std::string::npos) << sentence;
        const size_t column = std::stoul(sentence.substr(sentence.rfind(' ') + 1));
        EXPECT_EQ(sentence.substr(0, at), c.message) << c.text;
        EXPECT_EQ(static_cast<size_t>(read.error().detail), c.line) << c.text;
        EXPECT_GT(column, 0u) << c.text;
        EXPECT_TRUE(
            sentence.starts_with(std::string(c.message) + " at line " + std::to_string(c.line) + " column "))
            << sentence;
    }
}

TEST(MenuDefinition, PlaceOfAFault) {
    // In the second line the repeated "label" with its quotes fills columns 31 to 37, so the
    // column reported is that of the closing quote, not the start of the key.
    auto read = read_menu_definition("[\n  {\"label\": \"G\", \"items\": [], \"label\": \"H\"}\n]\n");
    ASSERT_FALSE(read);
    // The repeated key ends at column 37 of the second line.
    EXPECT_EQ(read.error().message, "duplicate field `label` at line 2 column 37");
    // A line of 0 means that no place is known, and the text is returned without one.
    EXPECT_EQ(placed_text("plain", 0, 0), "plain");
}

// An entry without a feature is shown even when the list is empty. Otherwise one equal word is
// enough, whatever else the list holds, and a word given twice changes nothing.
TEST(MenuDefinition, FeatureWordsCompareExactly) {
    EXPECT_TRUE(feature_shown(std::nullopt, {}));
    EXPECT_FALSE(feature_shown("document", {}));
    EXPECT_TRUE(feature_shown("document", {"dev", "document"}));
    EXPECT_FALSE(feature_shown("document", {"Document"}));
    EXPECT_TRUE(feature_shown("document", {"document", "document"}));
}
