/*
 * Checks how a server entry is merged into the JSON text of a configuration file, with fixed
 * examples, small helper checks and random documents. The fixed rows go through outcome(), which
 * turns results and refusals alike into one string, and accepted results are then handed to
 * check_server_entry() too. For the random part, Generator builds one document per seed, the test
 * compares input and output byte by byte, and the pairs are collected for a single Python run that
 * compares their parsed values. The bytes show that the edit stayed in one place; Python supplies
 * a reading independent of the C++ parser.
 */
#include "agents/connect/check.hpp"
#include "agents/connect/merge.hpp"
#include "base/json_text.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace {

using namespace vantle::agents::connect;
using namespace vantle::agents::connect::merge;

// The command path occurs in none of the generated documents, so finding it in an output proves
// that the merge wrote it.
const ServerEntry launcher{"/opt/v/vantle", {"mcp"}};

// Result for a file with nothing to keep: two-space steps, LF breaks and a final break. Rows built
// from it depend on that last break: "{}" expects fresh without it, since the input ends at its
// brace, and "{ }\n\n" expects one more, since both breaks after the brace stay.
const std::string fresh = R"({
  "mcpServers": {
    "vantle": {
      "command": "/opt/v/vantle",
      "args": ["mcp"]
    }
  }
}
)";

// entry comes last and has a default, so a row can stop after expected unless it needs other
// arguments or another path.
struct Golden {
    const char* name;
    std::optional<std::string> text;
    std::string expected; // the new text, or "refused:<code>"
    ServerEntry entry = launcher;
};

// Folds both kinds of result into one string, so that a row needs a single expected column. The
// prefix cannot be mistaken for a merged text, which begins with a brace in these rows.
std::string outcome(const std::optional<std::string>& text, const ServerEntry& entry) {
    std::optional<std::string_view> current;
    // No file and an empty file are different inputs, so the view is set only when there is text.
    // It points into the caller's string, which outlives the merge call.
    if (text)
        current = *text;
    auto merged = merge_server_entry(ConfigFormat::Json, current, entry, ApproveTools::yes);
    if (!merged)
        return "refused:" + std::string(merged.error().message);
    return *merged;
}

TEST(Merge, GoldenEdgeCases) {
    // The path differs from the launcher's, yet the rows below expect this entry to count as an
    // own one under an old name. The foreign row has the same arguments but /usr/bin/node as its
    // command, so the command decides.
    const std::string own_old = R"({"command": "/opt/Korvelan.AppImage", "args": ["mcp"]})";
    // Some rows fix which of several candidates gives way: of two "vantle" members the second is
    // replaced, and of both old names "korvelan" is rewritten while "still-quire" stays, though it
    // comes first. If "vantle" exists, its place is used and an own old entry is deleted with one
    // comma, which keeps the JSON valid. Inserted lines use LF even in the CRLF row. They take
    // their indentation from the file, a tab there, and two spaces where nothing shows a step.
    const Golden cases[] = {
        {"no file", std::nullopt, fresh},
        {"empty", std::string(""), fresh},
        {"spaces, breaks and BOM", std::string(" \r\n\xEF\xBB\xBF\t\n"), fresh},
        {"empty object", std::string("{}"), fresh.substr(0, fresh.size() - 1)},
        {"empty object keeps what follows", std::string("{ }\n\n"), fresh + "\n"},
        {"array", std::string("[]"), "refused:malformed"},
        {"number", std::string("5"), "refused:malformed"},
        {"trailing comma", std::string("{\"a\": 1,}"), "refused:malformed"},
        {"comment", std::string("{\n  // note\n  \"a\": 1\n}"), "refused:malformed"},
        {"servers null", std::string("{\"mcpServers\": null}"), "refused:unsafe-form"},
        {"servers array", std::string("{\"mcpServers\": []}"), "refused:unsafe-form"},
        {"servers text", std::string("{\"mcpServers\": \"x\"}"), "refused:unsafe-form"},
        {"minified", std::string(R"({"a":1,"b":[true]})"), R"({"a":1,"b":[true],
"mcpServers": {
  "vantle": {
    "command": "/opt/v/vantle",
    "args": ["mcp"]
  }
}})"},
        {"tab-indented CRLF", std::string("{\r\n\t\"a\": {\r\n\t\t\"b\": 1\r\n\t}\r\n}\r\n"),
         "{\r\n\t\"a\": {\r\n\t\t\"b\": 1\r\n\t},\n\t\"mcpServers\": {\n\t\t\"vantle\": "
         "{\n\t\t\t\"command\": "
         "\"/opt/v/vantle\",\n\t\t\t\"args\": [\"mcp\"]\n\t\t}\n\t}\r\n}\r\n"},
        {"empty servers", std::string("{\n  \"mcpServers\": {}\n}\n"), R"({
  "mcpServers": {
    "vantle": {
      "command": "/opt/v/vantle",
      "args": ["mcp"]
    }
  }
}
)"},
        {"one-line vantle replaced",
         std::string("{\n  \"mcpServers\": {\n    \"vantle\": {\"command\": \"x\"},\n    \"o\": 1\n  }\n}\n"),
         R"({
  "mcpServers": {
    "vantle": {
      "command": "/opt/v/vantle",
      "args": ["mcp"]
    },
    "o": 1
  }
}
)"},
        {"own korvelan renamed in place",
         "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"korvelan\": " + own_old + ",\n    \"z\": 2\n  }\n}\n",
         R"({
  "mcpServers": {
    "a": 1,
    "vantle": {
      "command": "/opt/v/vantle",
      "args": ["mcp"]
    },
    "z": 2
  }
}
)"},
        {"foreign korvelan kept",
         "{\n  \"mcpServers\": {\n    \"korvelan\": {\"command\": \"/usr/bin/node\", \"args\": [\"mcp\"]}\n  "
         "}\n}\n",
         R"({
  "mcpServers": {
    "korvelan": {"command": "/usr/bin/node", "args": ["mcp"]},
    "vantle": {
      "command": "/opt/v/vantle",
      "args": ["mcp"]
    }
  }
}
)"},
        {"still-quire first deleted up to the next name",
         "{\n  \"mcpServers\": {\n    \"still-quire\": " + own_old + ",\n    \"vantle\": {}\n  }\n}\n",
         R"({
  "mcpServers": {
    "vantle": {
      "command": "/opt/v/vantle",
      "args": ["mcp"]
    }
  }
}
)"},
        {"old entry after vantle deleted with its comma",
         "{\n  \"mcpServers\": {\n    \"vantle\": {},\n    \"korvelan\": " + own_old + "\n  }\n}\n",
         R"({
  "mcpServers": {
    "vantle": {
      "command": "/opt/v/vantle",
      "args": ["mcp"]
    }
  }
}
)"},
        {"both old names",
         "{\n  \"mcpServers\": {\n    \"still-quire\": " + own_old + ",\n    \"korvelan\": " + own_old +
             "\n  }\n}\n",
         "{\n  \"mcpServers\": {\n    \"still-quire\": " + own_old + R"(,
    "vantle": {
      "command": "/opt/v/vantle",
      "args": ["mcp"]
    }
  }
}
)"},
        {"duplicate vantle", std::string("{\"mcpServers\": {\"vantle\": 1, \"vantle\": 2}}"),
         R"({"mcpServers": {"vantle": 1, "vantle": {
  "command": "/opt/v/vantle",
  "args": ["mcp"]
}}})"},
        {"port 7600", std::string("{}\n"), R"({
  "mcpServers": {
    "vantle": {
      "command": "/opt/v/vantle",
      "args": ["mcp", "--port", "7600"]
    }
  }
}
)",
         ServerEntry{"/opt/v/vantle", {"mcp", "--port", "7600"}}},
        {"quote and backslash in the path", std::nullopt, R"({
  "mcpServers": {
    "vantle": {
      "command": "/opt/a\"b\\c/vantle",
      "args": ["mcp"]
    }
  }
}
)",
         ServerEntry{"/opt/a\"b\\c/vantle", {"mcp"}}},
        // The scan starts at the first character that is not white space, which is not a brace here.
        {"byte-order mark before the object", std::string("\xEF\xBB\xBF{\"a\": 1}"), "refused:malformed"},
    };
    for (const auto& c : cases) {
        std::string got = outcome(c.text, c.entry);
        EXPECT_EQ(got, c.expected) << c.name;
        if (!got.starts_with("refused:")) {
            std::optional<std::string_view> current;
            if (c.text)
                current = *c.text;
            // The checker must agree with the merge on each accepted row. It gets the row's own
            // command, because the row with a quote and a backslash in the path does not use the
            // launcher's.
            auto checked = check_server_entry(ConfigFormat::Json, current, got, c.entry.command);
            // error() may be read only on a failed result, so the message asks first.
            EXPECT_TRUE(checked) << c.name << ": " << (checked ? "" : checked.error().message);
        }
    }
}

// This is what lets outcome() pass ApproveTools::yes for each JSON row: the setting adds a line to
// a TOML table but leaves JSON text as it is.
TEST(Merge, ApprovalMakesNoDifferenceToJson) {
    std::string text = "{\"a\": 1}";
    EXPECT_EQ(merge_server_entry(ConfigFormat::Json, text, launcher, ApproveTools::yes),
              merge_server_entry(ConfigFormat::Json, text, launcher, ApproveTools::no));
}

TEST(Merge, JsonQuote) {
    EXPECT_EQ(base::json::quote("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(base::json::quote("\b\t\n\f\r"), R"("\b\t\n\f\r")");
    EXPECT_EQ(base::json::quote(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
    EXPECT_EQ(base::json::quote("é/€"), "\"é/€\"");
}

TEST(Merge, BlankText) {
    EXPECT_TRUE(is_blank_text(""));
    EXPECT_TRUE(is_blank_text(" \t\r\n\v\f"));
    // In order: U+0085, U+00A0, U+3000, U+FEFF and U+2028. The byte-order mark is not White_Space
    // in Unicode but must count as blank here, because the golden row that mixes it with breaks
    // expects a fresh file.
    EXPECT_TRUE(is_blank_text("\xC2\x85\xC2\xA0\xE3\x80\x80\xEF\xBB\xBF\xE2\x80\xA8"));
    EXPECT_FALSE(is_blank_text(" x "));
    EXPECT_FALSE(is_blank_text("\xE2\x80\x8B")); // zero width space is not White_Space
    // A byte that cannot occur in UTF-8 counts as content, so a damaged file is not taken for an
    // empty one.
    EXPECT_FALSE(is_blank_text("\xFF"));
}

TEST(Merge, ScansAndSplices) {
    // Offsets count bytes. Position 5 is the x; its line starts after the break at 1, and the
    // result is the white space from 2 to 4.
    EXPECT_EQ(line_indent("a\n\t  x", 5), "\t  ");
    // The whole indentation comes back even when the position lies before its end.
    EXPECT_EQ(line_indent("  x", 0), "  ");
    EXPECT_EQ(line_indent("{\n}", 2), "");
    // The result is one past the value: the escaped quote at 3 does not close the string, the one
    // at 5 does, giving 6.
    EXPECT_EQ(json_value_end(R"("a\"b" ,)", 0), 6u);
    // The brace at 2 and the bracket at 11 are string text and must not count, so the object
    // closes at 14 and ends at 15.
    EXPECT_EQ(json_value_end(R"({"}": [1, "]"]} x)", 0), 15u);
    EXPECT_EQ(json_value_end("123,", 0), 3u);
    EXPECT_EQ(json_value_end("true", 0), 4u);
    // An unclosed value runs to the end of the text, so the result alone does not prove that the
    // value was closed.
    EXPECT_EQ(json_value_end("[1, 2", 0), 5u);
    // The scan begins at the brace, offset 1. Keys are decoded, so the escaped spelling compares
    // equal to "ab", while the offsets still point into the raw text.
    auto members = json_object_members(R"( { "a\u0062" : 1 , "c":{"d":2}} )", 1);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->members.size(), 2u);
    EXPECT_EQ(members->members[0].key, "ab");
    EXPECT_EQ(members->members[0].key_start, 3u);
    EXPECT_EQ(members->members[0].value_start, 15u);
    EXPECT_EQ(members->members[1].value_end, 30u);
    // Unlike json_value_end, this is the offset of the closing brace itself, not one past it. The
    // last value stops right before the brace, so both are 30.
    EXPECT_EQ(members->end, 30u);
    EXPECT_FALSE(json_object_members("{ x }", 0));
    // Offsets refer to the original text and the list need not be sorted: Y goes in at 1, b
    // becomes X, cd stays and ef is dropped. An insertion at the start of a replacement comes
    // first.
    EXPECT_EQ(splice_text("abcdef", {{1, 2, "X"}, {4, 6, ""}, {1, 1, "Y"}}), "aYXcd");
    // Bad ranges yield no text at all instead of a clamped edit: here an end past the text, then a
    // start after its end, then an offset between the two bytes of é.
    EXPECT_FALSE(splice_text("abc", {{2, 4, ""}}));
    EXPECT_FALSE(splice_text("abc", {{2, 1, ""}}));
    EXPECT_FALSE(splice_text("é", {{1, 1, "x"}}));
    // Offset 9 is the brace of the inner object. Its line is indented by two, so the member gets
    // four, its fields six, and the closing brace returns to two.
    EXPECT_EQ(insert_json_member("{\n  \"a\": {}\n}", 9, launcher, "  "),
              "{\n  \"a\": {\n    \"vantle\": {\n      \"command\": \"/opt/v/vantle\",\n      \"args\": "
              "[\"mcp\"]\n    }\n  }\n}");
}

// Random objects: nesting, key order, indentation and escapes vary. The merge must change one
// stretch only, and python's reading of the result must equal that of the input apart from the
// entry itself.
class Generator {
  public:
    explicit Generator(uint32_t seed) : m_random(seed) {}

    std::string document() {
        // The style is drawn before the members, because object() reads it while they are being
        // built.
        m_indent = pick({"  ", "    ", "\t", " "});
        m_newline = pick({"\n", "\r\n"});
        m_pretty = m_random() % 4 != 0;
        std::vector<std::string> members;
        size_t count = m_random() % 5;
        bool servers = m_random() % 2 == 0;
        size_t servers_at = count ? m_random() % (count + 1) : 0;
        // One step beyond count lets the servers object come last. With count 2 and servers_at 2
        // it follows two keys; with servers_at 0 it takes the first key's turn and one key
        // follows.
        for (size_t i = 0; i <= count; ++i) {
            if (servers && i == servers_at)
                members.push_back(quote("mcpServers") + ": " + servers_object(1));
            else if (i < count)
                members.push_back(quote(key()) + ": " + value(1, 3));
        }
        return object(members, 0) + (m_random() % 2 ? m_newline : "");
    }

  private:
    // options must not be empty, since the draw is taken modulo its size.
    std::string pick(std::initializer_list<const char*> options) {
        auto it = options.begin();
        std::advance(it, m_random() % options.size());
        return *it;
    }
    std::string key() {
        // These are raw JSON spellings: quote() adds only the quotation marks, so escapes must
        // already be in place. Draws may repeat, which gives objects with duplicate keys.
        static const char* keys[] = {"a",         "b",        "name", "é",   "tab\\tkey",
                                     "q\\\"uote", "\\u00e9x", "mcp",  "env", "k1"};
        return keys[m_random() % std::size(keys)];
    }
    std::string quote(const std::string& raw) { return "\"" + raw + "\""; }
    // depth is the nesting of the line with the opening brace: members go one step deeper and the
    // closing brace returns to it. Members arrive as finished text, so nested objects must already
    // be built with their own depth.
    std::string object(const std::vector<std::string>& members, int depth) {
        if (members.empty())
            return m_random() % 2 ? "{}" : "{ }";
        if (!m_pretty) {
            std::string out = "{";
            for (size_t i = 0; i < members.size(); ++i)
                out += (i ? "," : "") + members[i];
            return out + "}";
        }
        std::string inner, outer;
        for (int i = 0; i < depth; ++i)
            outer += m_indent;
        inner = outer + m_indent;
        std::string out = "{" + m_newline;
        for (size_t i = 0; i < members.size(); ++i)
            out += inner + members[i] + (i + 1 < members.size() ? "," : "") + m_newline;
        return out + outer + "}";
    }
    std::string servers_object(int depth) {
        std::vector<std::string> members;
        size_t count = m_random() % 4;
        for (size_t i = 0; i < count; ++i) {
            // Names are drawn independently, so one may occur several times. The "korvelan" entry
            // counts as own and may be moved or deleted, the "still-quire" entry is foreign and
            // must stay, and "vantle" may hold any value, even null.
            switch (m_random() % 4) {
            case 0:
                members.push_back(quote("vantle") + ": " + value(depth + 1, 2));
                break;
            case 1:
                members.push_back(quote("korvelan") + ": " +
                                  R"({"command": "/usr/bin/korvelan", "args": ["mcp"]})");
                break;
            case 2:
                members.push_back(quote("still-quire") + ": " + R"({"command": "node", "args": ["x"]})");
                break;
            default:
                members.push_back(quote(key()) + ": " + value(depth + 1, 2));
            }
        }
        return object(members, depth);
    }
    std::string value(int depth, int left) {
        // left limits the recursion: at 0 the draw is taken modulo 5 and reaches only the scalar
        // cases. Starting from 3, at most three containers nest.
        switch (m_random() % (left > 0 ? 8 : 5)) {
        case 0:
            return "null";
        case 1:
            return m_random() % 2 ? "true" : "false";
        case 2:
            return pick({"0", "-12", "3.5", "1e3", "18446744073709551615", "-0.0"});
        case 3:
            // The last string consists of brackets, braces and a comma, which a scan that ignored
            // quotes would take for structure.
            return pick({"\"\"", "\"x\\ny\"", "\"\\u2028\"", "\"a\\\\b\\\"c\"", "\"日本\"", "\"}{][,\""});
        case 4:
            return "\"plain\"";
        case 5: {
            std::string out = "[";
            size_t n = m_random() % 3;
            for (size_t i = 0; i < n; ++i)
                out += (i ? ", " : "") + value(depth + 1, left - 1);
            return out + "]";
        }
        default: {
            std::vector<std::string> members;
            size_t n = m_random() % 3;
            for (size_t i = 0; i < n; ++i)
                members.push_back(quote(key()) + ": " + value(depth + 1, left - 1));
            return object(members, depth);
        }
        }
    }

    std::mt19937 m_random;
    std::string m_indent, m_newline;
    bool m_pretty = true;
};

TEST(Merge, BytesOutsideTheEditSurvive) {
    test_support::TempDir dir;
    nlohmann::json pairs = nlohmann::json::array();
    for (uint32_t seed = 1; seed <= 500; ++seed) {
        Generator generator(seed);
        std::string input = generator.document();
        // A stop here points at the generator, not at the merge.
        ASSERT_TRUE(parse_json_object(input)) << input;
        auto merged = merge_server_entry(ConfigFormat::Json, input, launcher, ApproveTools::no);
        ASSERT_TRUE(merged) << input;
        const std::string& output = *merged;
        // Common prefix and suffix: what is left of the input is the one span taken out
        // (a replaced value or a moved or deleted old entry), what is left of the output is new.
        size_t prefix = 0;
        while (prefix < input.size() && prefix < output.size() && input[prefix] == output[prefix])
            ++prefix;
        size_t suffix = 0;
        // Counting only what the prefix left keeps the two from overlapping. From "aa" to "aaa"
        // the prefix takes 2, so the suffix must be 0, or the unsigned lengths below would wrap.
        while (suffix < input.size() - prefix && suffix < output.size() - prefix &&
               input[input.size() - 1 - suffix] == output[output.size() - 1 - suffix])
            ++suffix;
        std::string removed = input.substr(prefix, input.size() - prefix - suffix);
        std::string added = output.substr(prefix, output.size() - prefix - suffix);
        EXPECT_NE(added.find("/opt/v/vantle"), std::string::npos) << input << "\n---\n" << output;
        // Without an entry to replace or move, only white space inside an empty object goes.
        bool had_entry =
            input.find("\"vantle\"") != std::string::npos || input.find("\"korvelan\"") != std::string::npos;
        // "still-quire" does not count as an entry here, because the generated one is foreign and
        // the merge leaves it alone.
        if (!had_entry) {
            EXPECT_EQ(removed.find_first_not_of(" \t\r\n"), std::string::npos) << input << "\n---\n"
                                                                               << output;
        }
        auto checked = check_server_entry(ConfigFormat::Json, input, output, launcher.command);
        EXPECT_TRUE(checked) << input << "\n---\n" << output;
        // Each pair becomes a two-element JSON array, which the script unpacks as before and
        // after.
        pairs.push_back({input, output});
    }
    auto path = dir.path / "pairs.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the file.
    std::ofstream(path) << pairs.dump();
    // strip() removes what the merge may change: the entry itself and own old entries. It then
    // drops an empty "mcpServers", so that an input without servers equals an output whose only
    // server was the new one.
    const char* script = R"(
import json, sys
def strip(d):
    s = d.get("mcpServers")
    if isinstance(s, dict):
        s.pop("vantle", None)
        for old in ("korvelan", "still-quire"):
            e = s.get(old)
            if isinstance(e, dict) and e.get("args") == ["mcp"] and e.get("command") == "/usr/bin/korvelan":
                s.pop(old)
        if not s:
            d.pop("mcpServers")
    return d
bad = 0
for before, after in json.load(open(sys.argv[1])):
    if strip(json.loads(before)) != strip(json.loads(after)):
        bad += 1
        print(repr(before), repr(after))
print("differ", bad)
)";
    auto run = test_support::run({"/usr/bin/python3", "-c", script, path.string()}, {});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The script exits with 0 even when pairs differ, so the printed count decides. Other counts
    // cannot match, as they do not begin with 0.
    EXPECT_NE(run.out.find("differ 0"), std::string::npos) << run.out;
}

} // namespace
