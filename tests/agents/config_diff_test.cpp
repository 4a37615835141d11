// The preview's line diff: alignment, folding into gaps, line endings and the table bound.
#include "agents/connect/diff.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using namespace vantle::agents::connect;
using diff::ConfigDiffLine;
using Kind = ConfigDiffLine::Kind;

// Short builders for expected lines, so that the tables below read like the preview itself.
ConfigDiffLine same(std::string text) {
    return {Kind::Same, std::move(text)};
}
ConfigDiffLine add(std::string text) {
    return {Kind::Add, std::move(text)};
}
ConfigDiffLine remove(std::string text) {
    return {Kind::Remove, std::move(text)};
}
// A gap has no text, just the number of unchanged lines it replaces. The count is the third field,
// so the empty text must be given.
ConfigDiffLine gap(uint64_t count) {
    return {Kind::Gap, {}, count};
}

// TOML texts of plain lines: every line "k<i> = <i>" parses and nothing in it is masked.
std::string lines(std::initializer_list<std::string> items) {
    std::string text;
    for (const auto& item : items)
        text += item + "\n";
    return text;
}

// Makes lines for `from` up to but not including `to`: numbered(0, 3) gives "k0 = 0", "k1 = 1" and
// "k2 = 2". The keys are distinct because TOML does not allow a key to be defined twice.
std::string numbered(size_t from, size_t to, std::string_view prefix = "k") {
    std::string text;
    for (size_t i = from; i < to; ++i)
        text += fmt::format("{}{} = {}\n", prefix, i, i);
    return text;
}

// Runs the diff as TOML. The view points into the by-value parameter, which lives until the
// function returns. A refused text fails the test but still yields an empty diff, so the caller
// can go on.
diff::LineDiff run(std::optional<std::string> current, const std::string& next) {
    std::optional<std::string_view> view;
    if (current)
        view = *current;
    auto result = diff::line_diff(ConfigFormat::Toml, view, next);
    EXPECT_TRUE(result.has_value());
    return result.value_or(diff::LineDiff{});
}

TEST(ConfigDiff, Table) {
    // `unchanged` is checked apart from the lines, because a change inside a masked value produces
    // no add or remove line and yet the texts differ.
    struct Case {
        const char* name;
        std::optional<std::string> current;
        std::string next;
        std::vector<ConfigDiffLine> expected;
        bool unchanged;
    };
    // Three unchanged lines stay visible beside a change, and a gap replaces two lines or more.
    // Four head lines would leave one to hide, so all are shown; five become gap(2) and three
    // lines. Between two changes, seven lines are 3 + 1 + 3 and stay, while eight are 3 + 2 + 3
    // and fold. Line endings count in the comparison but are not in the shown text, so a CRLF line
    // can be removed and added with the same words.
    const Case cases[] = {
        {"no current text", std::nullopt, lines({"a = 1", "b = 2"}), {add("a = 1"), add("b = 2")}, false},
        {"equal, one line", lines({"a = 1"}), lines({"a = 1"}), {same("a = 1")}, true},
        {"equal, several lines", numbered(0, 6), numbered(0, 6), {gap(6)}, true},
        {"two empty texts", std::string(), std::string(), {}, true},
        {"empty against text", std::string(), lines({"a = 1"}), {add("a = 1")}, false},
        {"a,b against b,a",
         lines({"a = 1", "b = 2"}),
         lines({"b = 2", "a = 1"}),
         {add("b = 2"), same("a = 1"), remove("b = 2")},
         false},
        {"four unchanged head lines all shown",
         numbered(0, 4) + "x = 1\n",
         numbered(0, 4) + "x = 2\n",
         {same("k0 = 0"), same("k1 = 1"), same("k2 = 2"), same("k3 = 3"), remove("x = 1"), add("x = 2")},
         false},
        {"five unchanged head lines fold",
         numbered(0, 5) + "x = 1\n",
         numbered(0, 5) + "x = 2\n",
         {gap(2), same("k2 = 2"), same("k3 = 3"), same("k4 = 4"), remove("x = 1"), add("x = 2")},
         false},
        {"changes seven lines apart",
         "x = 1\n" + numbered(0, 7) + "y = 1\n",
         "x = 2\n" + numbered(0, 7) + "y = 2\n",
         {remove("x = 1"), add("x = 2"), same("k0 = 0"), same("k1 = 1"), same("k2 = 2"), same("k3 = 3"),
          same("k4 = 4"), same("k5 = 5"), same("k6 = 6"), remove("y = 1"), add("y = 2")},
         false},
        {"changes eight lines apart",
         "x = 1\n" + numbered(0, 8) + "y = 1\n",
         "x = 2\n" + numbered(0, 8) + "y = 2\n",
         {remove("x = 1"), add("x = 2"), same("k0 = 0"), same("k1 = 1"), same("k2 = 2"), gap(2),
          same("k5 = 5"), same("k6 = 6"), same("k7 = 7"), remove("y = 1"), add("y = 2")},
         false},
        {"one change in a long file",
         numbered(0, 10) + "x = 1\n" + numbered(10, 20),
         numbered(0, 10) + "x = 2\n" + numbered(10, 20),
         {gap(7), same("k7 = 7"), same("k8 = 8"), same("k9 = 9"), remove("x = 1"), add("x = 2"),
          same("k10 = 10"), same("k11 = 11"), same("k12 = 12"), gap(7)},
         false},
        {"CRLF against LF differs on every line",
         "a = 1\r\nb = 2\r\n",
         lines({"a = 1", "b = 2"}),
         {remove("a = 1"), remove("b = 2"), add("a = 1"), add("b = 2")},
         false},
        {"a last line gains its line feed",
         "a = 1\nb = 2",
         lines({"a = 1", "b = 2"}),
         {same("a = 1"), remove("b = 2"), add("b = 2")},
         false},
        {"a change only inside a masked value",
         lines({"[env]", "API_KEY = \"one\""}),
         lines({"[env]", "API_KEY = \"two\""}),
         {gap(2)},
         false},
    };
    for (const auto& c : cases) {
        auto result = run(c.current, c.next);
        EXPECT_EQ(result.diff.diff, c.expected) << c.name;
        EXPECT_EQ(result.diff.unchanged, c.unchanged) << c.name;
    }
}

TEST(ConfigDiff, CarriageReturnWithoutLineFeedStays) {
    // With no line feed behind it, the carriage return belongs to the line's text rather than to
    // its ending, and it must appear in the added line.
    auto result = diff::line_diff(ConfigFormat::Json, std::nullopt, "{}\r");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->diff.diff, std::vector<ConfigDiffLine>{add("{}\r")});
}

TEST(ConfigDiff, MaskedCountIsTheLargerNotTheSum) {
    // The old text has two masked values and the new one three. The expected count is 3, where a
    // sum would give 5.
    auto result = run(lines({"[env]", "A_KEY = \"1\"", "B_KEY = \"2\""}),
                      lines({"[env]", "A_KEY = \"1\"", "B_KEY = \"2\"", "C_KEY = \"3\""}));
    EXPECT_EQ(result.masked, 3u);
}

TEST(ConfigDiff, UnreadableTextGivesNothing) {
    // Either side can cause the refusal: here an unfinished current text, a new JSON text whose
    // root is an array, and a broken new TOML text beside a readable current one.
    EXPECT_FALSE(diff::line_diff(ConfigFormat::Json, std::string_view("{"), "{}"));
    EXPECT_FALSE(diff::line_diff(ConfigFormat::Json, std::nullopt, "[1]"));
    EXPECT_FALSE(diff::line_diff(ConfigFormat::Toml, std::string_view("a = 1"), "= broken"));
}

// A middle of 1,999 × 1,999 lines fills exactly the table's limit and is aligned: the equal
// lines inside it stay "same". One more line each way is shown as all removed, then all added.
TEST(ConfigDiff, TableBound) {
    // Even lines and the last one carry `changed` as a string; the remaining odd lines hold their
    // own number and are equal in both texts.
    auto middle = [](size_t size, std::string_view changed) {
        std::string text;
        for (size_t i = 0; i < size; ++i) {
            // The first and the last line differ, so neither a common head nor a tail shrinks it.
            bool differs = i % 2 == 0 || i + 1 == size;
            text += differs ? fmt::format("m{} = \"{}\"\n", i, changed) : fmt::format("m{} = {}\n", i, i);
        }
        return text;
    };
    // Size 1999 ends on index 1998, so the differing lines are exactly the 1000 even ones. Size
    // 2000 ends on the odd index 1999, which differs just because it is last.
    for (size_t size : {size_t{1999}, size_t{2000}}) {
        auto result = run("head = 1\n" + middle(size, "old"), "head = 1\n" + middle(size, "new"));
        size_t same_lines = 0, removed = 0, added = 0;
        for (const auto& line : result.diff.diff) {
            same_lines += line.kind == Kind::Same;
            removed += line.kind == Kind::Remove;
            added += line.kind == Kind::Add;
        }
        if (size == 1999) {
            EXPECT_EQ(removed, 1000u) << "the even lines";
            EXPECT_EQ(added, 1000u);
            // There are 999 equal odd lines, each alone between two changes, so none of them folds
            // into a gap.
            EXPECT_GT(same_lines, 900u) << "the odd lines between the changes";
        } else {
            EXPECT_EQ(same_lines, 1u) << "the head alone";
            EXPECT_EQ(removed, size);
            EXPECT_EQ(added, size);
            // Index 0 is the common head, so the removed block begins at index 1, ahead of the
            // added one.
            EXPECT_EQ(result.diff.diff[1], remove("m0 = \"old\""));
        }
    }
}

// Over the bound the common tail is measured and taken off before the middle is judged.
TEST(ConfigDiff, CommonTailTakenOffWhenLarge) {
    // Each text has 2501 lines, but the last 2500 are common, which leaves a middle of one line
    // against one.
    auto current = "x = 1\n" + numbered(0, 2500);
    auto next = "x = 2\n" + numbered(0, 2500);
    auto result = run(current, next);
    // Of the 2500 common lines three stay visible after the change and the other 2497 fold. No
    // later change follows, so the gap ends the diff.
    std::vector<ConfigDiffLine> expected{remove("x = 1"), add("x = 2"),   same("k0 = 0"),
                                         same("k1 = 1"),  same("k2 = 2"), gap(2497)};
    EXPECT_EQ(result.diff.diff, expected);
}

TEST(ConfigDiff, JsonForm) {
    // A gap is written with a count and no text, the other kinds with text and no count. "kind"
    // comes before "count", so members must keep the order they were added in rather than be
    // sorted by key.
    diff::ConfigDiff value{{same("a"), gap(4), add("b\"")}, false};
    EXPECT_EQ(diff::to_json(value).dump(),
              R"({"diff":[{"kind":"same","text":"a"},{"kind":"gap","count":4},{"kind":"add","text":"b\""}],)"
              R"("unchanged":false})");
}

} // namespace
