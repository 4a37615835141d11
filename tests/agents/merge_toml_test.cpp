// The TOML side of the entry merge: golden texts for each shape of file, the key reader, and
// generated Codex files whose untouched lines must survive byte for byte and whose values python
// must read alike before and after.
#include "agents/connect/check.hpp"
#include "agents/connect/merge.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <random>

namespace {

using namespace vantle::agents::connect;
using namespace vantle::agents::connect::merge;

const ServerEntry launcher{"/opt/v/vantle", {"mcp"}};

// The merge must write exactly these lines in this order, so a change to the table's layout has to
// be made here as well.
const std::string table = "[mcp_servers.vantle]\ncommand = \"/opt/v/vantle\"\nargs = [\"mcp\"]\n";
// The approval key comes last, so the approved form is the plain table plus one line.
const std::string approved = table + "default_tools_approval_mode = \"approve\"\n";
// In a file with CRLF breaks the TOML merge writes its own lines with CRLF too, whereas the JSON
// merge keeps to LF.
const std::string table_crlf = "[mcp_servers.vantle]\r\ncommand = \"/opt/v/vantle\"\r\nargs = [\"mcp\"]\r\n";
// The table lines without the final line break.
const std::string table_lines = table.substr(0, table.size() - 1);

// Members are filled in order, so a row with its own entry must also spell out approve.
struct Golden {
    const char* name;
    std::optional<std::string> text;
    std::string expected; // the new text, or "refused:<code>"
    bool approve = false;
    ServerEntry entry = launcher;
};

// Approval is passed on per row, because here, unlike in JSON, it changes the text that comes out.
std::string outcome(const Golden& c) {
    std::optional<std::string_view> current;
    if (c.text)
        current = *c.text;
    auto merged = merge_server_entry(ConfigFormat::Toml, current, c.entry,
                                     c.approve ? ApproveTools::yes : ApproveTools::no);
    if (!merged)
        return "refused:" + std::string(merged.error().message);
    return *merged;
}

// Refusals fall into two groups. "malformed" stands for lines that cannot be read, such as an
// unclosed header or a stray word. "unsafe-form" stands for valid TOML that writes the servers as
// dotted keys, inline tables or arrays of tables, where the entry is not a plain table with its
// own header.
TEST(TomlMerge, Golden) {
    // This counts as own because its command is the launcher's; the foreign row has the same
    // arguments and differs in the command.
    const std::string own_korvelan =
        "[mcp_servers.korvelan]\ncommand = \"/opt/v/vantle\"\nargs = [\"mcp\"]\n";
    // A new table goes to the end after one blank line, however many blank lines the text had
    // there. An existing one is replaced from its header to its last key line: the comment between
    // its keys goes, while the blank line and "# after" behind it stay. If the header occurs
    // twice, the first place gets the table and the second is deleted. In the row with mixed
    // breaks the first is CRLF, and both the table and the break before it follow that.
    const Golden cases[] = {
        {"absent", std::nullopt, table},
        {"absent, approval", std::nullopt, approved, true},
        {"empty", "", table},
        {"empty, approval", "", approved, true},
        {"one setting", "model = \"o3\"\n", "model = \"o3\"\n\n" + table},
        {"one setting, no final break", "model = \"o3\"", "model = \"o3\"\n\n" + table},
        {"trailing blank lines", "model = \"o3\"\n\n \n\t\n\n", "model = \"o3\"\n\n" + table},
        {"only blank lines", "\n\n  \n", table},
        {"crlf", "model = \"o3\"\r\n[a]\r\nb = 1\r\n", "model = \"o3\"\r\n[a]\r\nb = 1\r\n\r\n" + table_crlf},
        {"mixed line breaks", "a = 1\r\nb = 2\n", "a = 1\r\nb = 2\r\n\r\n" + table_crlf},
        {"crlf, replaced", "[mcp_servers.vantle]\r\ncommand = \"x\"\r\n\r\n[b]\r\nc = 1\r\n",
         table_crlf + "\r\n[b]\r\nc = 1\r\n"},
        {"no final break, entry in the middle",
         "a = 1\n[mcp_servers.vantle]\ncommand = \"x\"\n[other]\nb = 2",
         "a = 1\n" + table + "[other]\nb = 2"},
        {"extra keys, a comment and an env table",
         "model = \"o3\"\n\n[mcp_servers.vantle]\ncommand = \"old\"\n# note\nargs = [\"x\"]\ntimeout = 5\n"
         "[mcp_servers.vantle.env]\nKEY = \"v\"\n\n# after\n[other]\nx = 1\n",
         "model = \"o3\"\n\n" + table + "\n# after\n[other]\nx = 1\n"},
        {"header in two places",
         "[mcp_servers.vantle]\ncommand = \"a\"\n\n[b]\nc = 1\n\n[mcp_servers.vantle]\nargs = []\n",
         table + "\n[b]\nc = 1\n\n"},
        {"header inside a multi-line string", "text = \"\"\"\n[mcp_servers.vantle]\n\"\"\"\n",
         "text = \"\"\"\n[mcp_servers.vantle]\n\"\"\"\n\n" + table},
        {"header inside a literal multi-line string", "text = '''\n[mcp_servers.vantle]'''\n",
         "text = '''\n[mcp_servers.vantle]'''\n\n" + table},
        {"header inside a multi-line array", "list = [\n  \"a\",\n[mcp_servers.vantle]\n]\n",
         "list = [\n  \"a\",\n[mcp_servers.vantle]\n]\n\n" + table},
        {"multi-line value inside the entry",
         "[mcp_servers.vantle]\nargs = [\n  \"x\",\n]\nnote = \"\"\"\n[b]\n\"\"\"\n[c]\nd = 1\n",
         table + "[c]\nd = 1\n"},
        {"dotted keys", "mcp_servers.vantle.command = \"x\"\n", "refused:unsafe-form"},
        {"dotted keys under the server table", "[mcp_servers]\nvantle.command = \"x\"\n",
         "refused:unsafe-form"},
        {"inline entry table", "[mcp_servers]\nvantle = { command = \"x\" }\n", "refused:unsafe-form"},
        {"inline server table", "mcp_servers = { other = { command = \"x\" } }\n", "refused:unsafe-form"},
        {"array of server tables", "[[mcp_servers]]\nname = \"x\"\n", "refused:unsafe-form"},
        {"array of entry tables", "[[mcp_servers.vantle]]\ncommand = \"x\"\n", "refused:unsafe-form"},
        {"unclosed header", "[mcp_servers.vantle\ncommand = \"x\"\n", "refused:malformed"},
        {"stray word", "a = 1\nstray\n", "refused:malformed"},
        {"unreadable key", "\"\\e\" = 1\n", "refused:malformed"},
        {"words after a header", "[a] b\n", "refused:malformed"},
        {"header with a comment", "[a] # note\nb = 1\n", "[a] # note\nb = 1\n\n" + table},
        {"quoted header parts", "[\"mcp_servers\" . 'vantle']\ncommand = \"x\"\n[z]\n", table + "[z]\n"},
        {"other servers kept", "[mcp_servers.other]\ncommand = \"node\"\n",
         "[mcp_servers.other]\ncommand = \"node\"\n\n" + table},
        {"own korvelan, no entry", own_korvelan + "\n[x]\ny = 1\n", table + "\n[x]\ny = 1\n"},
        {"own korvelan between blank lines",
         "a = 1\n\n" + own_korvelan + "\n[mcp_servers.vantle]\ncommand = \"old\"\n", "a = 1\n\n" + table},
        {"own korvelan at the start, blank after", own_korvelan + "\n[b]\nc = 2\n[mcp_servers.vantle]\n",
         "[b]\nc = 2\n" + table},
        {"foreign korvelan", "[mcp_servers.korvelan]\ncommand = \"/usr/bin/node\"\nargs = [\"mcp\"]\n",
         "[mcp_servers.korvelan]\ncommand = \"/usr/bin/node\"\nargs = [\"mcp\"]\n\n" + table},
        {"own korvelan and own still-quire",
         own_korvelan + "[mcp_servers.still-quire]\ncommand = \"/opt/v/vantle\"\nargs = [\"mcp\"]\n",
         table + "[mcp_servers.still-quire]\ncommand = \"/opt/v/vantle\"\nargs = [\"mcp\"]\n"},
        {"reader rejects, lines readable", "a = 1\na = 2\n" + own_korvelan,
         "a = 1\na = 2\n" + own_korvelan + "\n" + table},
        {"approval on", "[mcp_servers.vantle]\ncommand = \"x\"\n", approved, true},
        {"approval off drops the line",
         "[mcp_servers.vantle]\ncommand = \"x\"\ndefault_tools_approval_mode = \"approve\"\n", table},
        {"command with quote, backslash and U+007F",
         std::nullopt,
         "[mcp_servers.vantle]\ncommand = \"/opt/a\\\"b\\\\c\\u007F/vantle\"\nargs = [\"mcp\", \"--port\", "
         "\"7601\"]\n",
         false,
         {"/opt/a\"b\\c\x7F/vantle", {"mcp", "--port", "7601"}}},
    };
    for (const auto& c : cases) {
        std::string got = outcome(c);
        EXPECT_EQ(got, c.expected) << c.name;
        if (got.starts_with("refused:"))
            continue;
        // The check accepts every result whose input the reader accepts.
        bool readable = !c.text || is_blank_text(*c.text) || parse_toml(*c.text).has_value();
        // The merge works on lines and can succeed where the reader fails: "a = 1" followed by "a
        // = 2" repeats a key, yet the table is still added. Such rows are compared as text only.
        if (!readable)
            continue;
        std::optional<std::string_view> current;
        if (c.text)
            current = *c.text;
        // The command comes from the row, since the last one uses a path of its own.
        auto checked = check_server_entry(ConfigFormat::Toml, current, got, c.entry.command);
        EXPECT_TRUE(checked.has_value()) << c.name << ": " << (checked ? "" : checked.error().message);
    }
}

TEST(TomlMerge, KeyPath) {
    using Path = std::optional<std::vector<std::string>>;
    const std::pair<std::string, Path> cases[] = {
        {"bare_key-1", Path{{"bare_key-1"}}},
        {"  'a.b \"c\"'  ", Path{{"a.b \"c\""}}},
        {"\"a\\u0041\\\"\"", Path{{"aA\""}}},
        {"\"\\e\"", std::nullopt},
        {"\"\\U00000041\"", std::nullopt},
        {"a . \"b c\" .\t'd'", Path{{"a", "b c", "d"}}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"a.", std::nullopt},
        {"a b", std::nullopt},
        {"'open", std::nullopt},
        {"\"open", std::nullopt},
        {"ké", std::nullopt},
        {"''", Path{{""}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(toml_key_path(text), expected) << text;
}

TEST(TomlMerge, TableEntryRanges) {
    // Line numbers count from 0. The second header starts at 8, and its array runs over three
    // lines, so the last line of the entry is the bracket at 11.
    std::vector<std::string_view> lines = {"[mcp_servers.vantle]",     "command = 1", "",  "# c",
                                           "[mcp_servers.vantle.env]", "A = 1",       "",  "[x]",
                                           "[mcp_servers.vantle]",     "b = [",       "1", "]"};
    auto ranges = toml_table_entry(lines, "vantle");
    ASSERT_TRUE(ranges);
    // Both ends are inclusive. The first range runs through the env table to "A = 1" at 5, taking
    // the blank line and the comment at 2 and 3 with it because more of the entry follows. The
    // blank line at 6 has nothing of the entry after it and stays outside.
    EXPECT_EQ(*ranges, (std::vector<LineRange>{{0, 5}, {8, 11}}));
    // No lines give an empty list, which differs from the missing value of a failed scan.
    EXPECT_EQ(toml_table_entry({}, "vantle"), std::vector<LineRange>{});
}

TEST(TomlMerge, QuotedStrings) {
    // TOML forbids a raw 0x7F in a basic string, so it is escaped here, with upper-case digits,
    // although the JSON quote leaves it alone.
    EXPECT_EQ(toml_quote("a\"\\\x7F\x01\n"), "\"a\\\"\\\\\\u007F\\u0001\\n\"");
}

// Generated Codex files: top-level settings, then tables of other servers and settings, and
// at most one entry table (with or without an env table), with comments, multi-line strings
// and multi-line arrays. The expected text is known from the blocks the file is made of.
class Generator {
  public:
    explicit Generator(uint32_t seed) : m_random(seed) {}

    // expected is put together from the same blocks as text, without calling the merge, so the two
    // can be compared in full.
    struct File {
        std::string text;
        std::string expected;
    };

    // entry_table must be the text the merge will write for the chosen approval, including its
    // final break.
    File next(const std::string& entry_table) {
        std::vector<std::string> blocks;
        // Top-level settings have to be the first block, since keys after a header would belong to
        // that table.
        bool top_level = pick(3) != 0;
        if (top_level)
            blocks.push_back(keys(pick(3) + 1));
        size_t tables = pick(5);
        // The loop below ends at tables, so tables + 1 means that no entry is made, which happens
        // in half of the files. Otherwise the entry lands before one of the tables or after the
        // last.
        size_t entry_at = pick(2) == 0 ? tables + 1 : pick(tables + 1);
        std::optional<size_t> entry_block;
        for (size_t t = 0; t <= tables; ++t) {
            if (t == entry_at) {
                entry_block = blocks.size();
                std::string block = "[mcp_servers.vantle]\n" + keys(pick(3) + 1);
                // The env table joins the entry's own block, because the merge has to replace both
                // as one stretch.
                if (pick(2) == 0)
                    block += "[mcp_servers.vantle.env]\n" + keys(pick(2) + 1);
                blocks.push_back(block);
            }
            if (t < tables) {
                // The number t keeps the table names distinct; a repeated header would make the
                // file invalid.
                std::string name =
                    pick(2) == 0 ? "mcp_servers.s" + std::to_string(t) : "t" + std::to_string(t);
                blocks.push_back("[" + name + "]\n" + keys(pick(3)));
            }
        }
        // An own entry under an old name, after the top-level settings.
        std::optional<size_t> old_block;
        if (pick(3) == 0) {
            size_t first = top_level ? 1 : 0;
            // The place ranges from first up to the end of the list. With top-level settings and
            // three blocks in all, the draw is modulo 3 and gives 1, 2 or 3.
            old_block = first + pick(blocks.size() - first + 1);
            blocks.insert(blocks.begin() + static_cast<long>(*old_block), std::string(own_korvelan));
            // Inserting at or before the entry moves it back by one. If both indexes are 2, the
            // old block takes 2 and the entry is now at 3.
            if (entry_block && *entry_block >= *old_block)
                ++*entry_block;
        }
        std::string separator = pick(2) == 0 ? "\n" : "\n\n";
        std::string text;
        std::string replaced;
        size_t old_offset = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            // The gap is drawn once and added to both texts; a second draw would make them differ
            // outside the entry.
            std::string gap = i == 0 ? "" : (pick(3) == 0 ? "# between\n" : "") + (pick(2) ? separator : "");
            text += gap + blocks[i];
            replaced += gap;
            // The offset is measured in replaced, because without_old() cuts that text and the new
            // table may differ in length from the block it stands in for. An empty old_block
            // equals no index.
            if (old_block == i)
                old_offset = replaced.size();
            // Without an entry table the old entry's place receives the new table.
            bool takes_table = entry_block == i || (!entry_block && old_block == i);
            replaced += takes_table ? entry_table : blocks[i];
        }
        size_t ending = pick(3);
        if (ending == 1) {
            text += "\n\n";
            replaced += "\n\n";
        }
        // Blocks end with a break, so this removes just that one. Both texts lose it, because a
        // table replaced at the end of a file without a final break must not gain one.
        if (ending == 2 && !text.empty()) {
            text.pop_back();
            replaced.pop_back();
        }
        // With both present, the entry's block has already been swapped and the old one is still
        // in the text, so it is cut out now.
        if (entry_block && old_block)
            return {text, without_old(replaced, old_offset)};
        if (entry_block || old_block)
            return {text, replaced};
        // With neither, the table is appended. Trailing breaks are removed first so that exactly
        // one blank line separates it; if nothing is left, the table is the whole file.
        std::string kept = text;
        while (!kept.empty() && (kept.back() == '\n'))
            kept.pop_back();
        return {text, kept.empty() ? entry_table : kept + "\n\n" + entry_table};
    }

    // without_old() relies on this being exactly three lines. The command must stay equal to the
    // launcher's, or the merge would see a foreign entry and keep it.
    static constexpr std::string_view own_korvelan =
        "[mcp_servers.korvelan]\ncommand = \"/opt/v/vantle\"\nargs = [\"mcp\"]\n";

  private:
    // Gives a number from 0 to n - 1. For n of 0 it returns 0 without a draw, which avoids a
    // division by zero.
    size_t pick(size_t n) { return n == 0 ? 0 : m_random() % n; }

    // The text with the old entry's three lines taken out, and the blank line after them when
    // they sat between blank lines (or at the start).
    static std::string without_old(const std::string& text, size_t offset) {
        std::vector<std::string> lines;
        size_t start = 0;
        // The piece after the last break is kept even when empty, so "a\n" splits into "a" and "",
        // and joining the pieces restores the final break.
        for (;;) {
            size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // The number of breaks before the offset is the index of the old header's line.
        auto first =
            static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
        bool drop_blank =
            first + 3 < lines.size() && lines[first + 3].empty() && (first == 0 || lines[first - 1].empty());
        lines.erase(lines.begin() + static_cast<long>(first),
                    lines.begin() + static_cast<long>(first + (drop_blank ? 4 : 3)));
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i)
            out += (i ? "\n" : "") + lines[i];
        return out;
    }

    // Key lines; each block ends with a key line, with comments only between them.
    std::string keys(size_t count) {
        std::string out;
        for (size_t k = 0; k < count; ++k) {
            // The open bracket in the comment must not be taken for the start of an array, which
            // would swallow the following lines.
            if (k > 0 && pick(4) == 0)
                out += "  # a comment = [\n";
            // The counter runs on across blocks and files, so no key repeats within a table.
            std::string key = "k" + std::to_string(m_counter++);
            switch (pick(7)) {
            case 0:
                // A header line inside the string must not end the block, and the escaped quotes
                // must not close the string.
                out += key + " = \"\"\"\nline [mcp_servers.vantle]\n  x = \\\"\\\"\\\" \"\"\"\n";
                break;
            case 1:
                // The brackets inside the strings and the brace in the comment must not count, or
                // the array would seem to end too early or not at all.
                out += key + " = [\n  \"a]\", # } comment\n  'b[',\n  [1, 2],\n]\n";
                break;
            case 2:
                // As a real header this would be refused as "unsafe-form"; inside a literal string
                // it is plain text.
                out += key + " = '''\n[[mcp_servers]]\n'''\n";
                break;
            case 3:
                // The quoted key holds a space, and the # inside the inline table is string text,
                // not a comment.
                out += "\"" + key + " q\" = { a = 1, b = \"#\" }\n";
                break;
            case 4:
                out += key + " = 1979-05-27T07:32:00Z # when\n";
                break;
            case 5:
                out += key + " = true\n";
                break;
            default:
                out += key + " = \"v=" + std::to_string(pick(100)) + "\"\n";
            }
        }
        return out;
    }

    std::mt19937 m_random;
    size_t m_counter = 0;
};

TEST(TomlMerge, GeneratedFiles) {
    // One generator serves all files, so each depends on the draws before it. A single file cannot
    // be rebuilt from its index alone, which is why failures print the text.
    Generator generator(20261217);
    test_support::TempDir dir;
    nlohmann::json pairs = nlohmann::json::array();
    for (int i = 0; i < 300; ++i) {
        bool approve = i % 2 == 0;
        // The table passed in and the approval given to the merge must follow the same flag, or
        // the expected text would be wrong.
        auto file = generator.next(approve ? approved : table);
        auto merged = merge_server_entry(ConfigFormat::Toml, file.text, launcher,
                                         approve ? ApproveTools::yes : ApproveTools::no);
        // The result is dereferenced below, so a refusal has to stop the test here.
        ASSERT_TRUE(merged) << file.text;
        EXPECT_EQ(*merged, file.expected) << file.text;
        // Both the checker and tomllib need valid TOML, so a file the reader rejects ends the test
        // before its pair is recorded.
        ASSERT_TRUE(parse_toml(file.text)) << file.text;
        auto checked = check_server_entry(ConfigFormat::Toml, file.text, *merged, launcher.command);
        EXPECT_TRUE(checked.has_value()) << file.text << (checked ? "" : checked.error().message);
        pairs.push_back({file.text, *merged});
    }
    auto path = dir.path / "pairs.json";
    std::ofstream(path) << pairs.dump();
    // The command alone identifies an old entry here, as each generated "korvelan" is an own one.
    // A server table left empty is dropped, so that adding the first server does not count as a
    // difference. tomllib belongs to the standard library only in newer Python 3 releases; on an
    // older one the import fails and so does the exit code check.
    const char* script = R"(
import json, sys, tomllib
def strip(d):
    s = d.get("mcp_servers")
    if isinstance(s, dict):
        s.pop("vantle", None)
        if s.get("korvelan", {}).get("command") == "/opt/v/vantle":
            s.pop("korvelan")
        if not s:
            d.pop("mcp_servers")
    return d
bad = 0
for before, after in json.load(open(sys.argv[1])):
    if strip(tomllib.loads(before)) != strip(tomllib.loads(after)):
        bad += 1
        print(repr(before), repr(after))
print("differ", bad)
)";
    auto run = test_support::run({"/usr/bin/python3", "-c", script, path.string()}, {});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Differing pairs are printed but do not change the exit code, so the count has to be read
    // from the output.
    EXPECT_NE(run.out.find("differ 0"), std::string::npos) << run.out;
}

} // namespace
