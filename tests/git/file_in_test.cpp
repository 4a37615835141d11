// Incoming file records: their reader's texts and every value rule of check_file_path.
#include "commands/args.hpp"
#include "git/commands/readers.hpp"
#include "git/file_in.hpp"

#include <gtest/gtest.h>

using namespace vantle;
using git::GitError;
using Kind = git::GitError;
using Json = nlohmann::json;

namespace {

// 40 lower-case hexadecimal digits, the shape of a SHA-1; the cases below cut or change it to
// break one rule at a time.
const std::string HEX40 = "0123456789abcdef0123456789abcdef01234567";

std::string read_text(const Json& value) {
    auto read = commands::Reader<git::GitFileIn>::read(value);
    return read ? "ok" : read.error().message;
}

// Leaves the Base64 field unset, because a record with both contents set is refused, even when
// both are empty.
git::GitFileIn text_file(std::string path, std::string text) {
    return {std::move(path), std::move(text), std::nullopt};
}

git::GitFileIn base64_file(std::string path, std::string base64) {
    return {std::move(path), std::nullopt, std::move(base64)};
}

// The failure's message, or "ok".
std::string check(const std::vector<git::GitFileIn>& files, uint64_t limit = git::folder::MAX_FILE_IN_BYTES) {
    auto checked = git::folder::check_file_path(files, limit);
    return checked ? "ok" : checked.error().message;
}

} // namespace

TEST(GitFileInReader, ShapesAndTheJsonReadersTexts) {
    // An optional field may be null or missing, but the path may be neither. An array longer than
    // the three fields is refused, while an unknown key in an object is passed over.
    struct Case {
        const char* json;
        std::string expected;
    } cases[] = {
        {R"({"path":"a","text":"x","extra":1})", "ok"},
        {R"({"path":"a","text":null,"base64":null})", "ok"},
        {R"(["a"])", "ok"},
        {R"(["a","x"])", "ok"},
        {R"(["a",null,"eA=="])", "ok"},
        {R"([])", "invalid length 0, expected struct GitFileIn with 3 elements"},
        {R"(["a",null,null,null])", "invalid length 4, expected fewer elements in array"},
        {R"({"text":"x"})", "missing field `path`"},
        {R"({"path":null,"text":"x"})", "invalid type: null, expected a string"},
        {R"([null])", "invalid type: null, expected a string"},
        {R"({"path":"a","text":5})", "invalid type: integer `5`, expected a string"},
        {R"(["a",null,true])", "invalid type: boolean `true`, expected a string"},
        {R"(5)", "invalid type: integer `5`, expected struct GitFileIn"},
        {R"("a")", "invalid type: string \"a\", expected struct GitFileIn"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_text(Json::parse(c.json)), c.expected) << c.json;

    // The element array of a path, null and Base64 is the same record as the object.
    auto array = commands::Reader<git::GitFileIn>::read(Json::parse(R"(["a",null,"eA=="])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->path, "a");
    EXPECT_FALSE(array->text);
    EXPECT_EQ(array->base64, "eA==");
}

TEST(GitFileInCheck, PathRules) {
    const std::string ok = "ok";
    // The rules hold for every segment, not just the last: "x.saving/p.json" and "a/.git/config"
    // fail by their folders. The asset rule applies only to a first segment that is exactly
    // "assets", so "Assets/x" and "a/assets/x" are ordinary paths. An asset's extension is one run
    // of lower-case letters or digits, which is why ".0webp2" passes and ".PNG", ".a.b" and a lone
    // dot do not.
    struct Case {
        std::string path;
        std::string expected; // "ok", or the failure's kind
    } cases[] = {
        {"page.json", ok},
        {"a/b/c.json", ok},
        {"p.saving.json", ok},
        {"Assets/x", ok},
        {"a/assets/x", ok},
        {"assets/" + HEX40 + ".png", ok},
        {"assets/" + HEX40 + ".0webp2", ok},
        {"", "not a file path"},
        {"/a", "not a file path"},
        {"a//b", "not a file path"},
        {"a/", "not a file path"},
        {".", "not a file path"},
        {"a/./b", "not a file path"},
        {"a/../b", "not a file path"},
        {".hidden", "not a file path"},
        {"a/.git/config", "not a file path"},
        {"p.json.saving", "not a file path"},
        {"x.saving/p.json", "not a file path"},
        {".saving", "not a file path"},
        {"a\\b", "not a file path"},
        {std::string("a\0b", 3), "not a file path"},
        {"assets", "not an asset name"},
        {"assets/" + HEX40.substr(1) + ".png", "not an asset name"},
        {"assets/" + HEX40.substr(0, 39) + "A.png", "not an asset name"},
        {"assets/" + HEX40 + ".PNG", "not an asset name"},
        {"assets/" + HEX40 + ".a.b", "not an asset name"},
        {"assets/" + HEX40 + ".", "not an asset name"},
        {"assets/" + HEX40, "not an asset name"},
        {"assets/sub/" + HEX40 + ".png", "not an asset name"},
    };
    for (const auto& c : cases) {
        std::string got = check({text_file(c.path, "x")});
        std::string expected = c.expected;
        // The table holds a short kind, widened here to the full message with the path in it.
        if (expected == "not a file path")
            expected = "\"" + c.path + "\" is not a file path inside the folder.";
        else if (expected == "not an asset name")
            expected =
                "\"" + c.path + "\" is not an asset name: assets are named by their SHA-1 and an extension.";
        EXPECT_EQ(got, expected) << c.path;
    }
}

TEST(GitFileInCheck, DuplicatesAndFoldersListedAsFiles) {
    // A path counts as a folder only up to a slash, so "a.b" and "ab" do not clash with "a/b". The
    // report names the path that is both file and folder, in whichever order the two are listed.
    struct Case {
        std::vector<std::string> paths;
        std::string expected;
    } cases[] = {
        {{"a", "b"}, "ok"},
        {{"a", "a"}, "\"a\" is listed twice, or as both a file and a folder."},
        {{"a", "a/b.json"}, "\"a\" is listed twice, or as both a file and a folder."},
        {{"a/b.json", "a"}, "\"a\" is listed twice, or as both a file and a folder."},
        {{"a/b/c", "x", "a/b"}, "\"a/b\" is listed twice, or as both a file and a folder."},
        // A duplicate is found in the pass over the records, before any folder listed as a file.
        {{"a/b", "a", "c", "c"}, "\"c\" is listed twice, or as both a file and a folder."},
        {{"a.b", "a/b"}, "ok"},
        {{"ab", "a/b"}, "ok"},
        // Deep paths: a listed folder at every depth is found, the deepest ones too.
        {{"a/b/c/d/e/f/g/h/i", "a/b/c/d/e/f/g/h"},
         "\"a/b/c/d/e/f/g/h\" is listed twice, or as both a file and a folder."},
        {{"a/b/c/d/e/f/g/h/i", "a/b/c/d/e/f"},
         "\"a/b/c/d/e/f\" is listed twice, or as both a file and a folder."},
        {{"a/b/c/d/e/f/g/h/i", "a/b/c/d/e/f/g/h/j", "a/b/c/d/e/f/g/i"}, "ok"},
    };
    for (const auto& c : cases) {
        std::vector<git::GitFileIn> files;
        for (const auto& path : c.paths)
            files.push_back(text_file(path, "x"));
        EXPECT_EQ(check(files), c.expected) << c.paths.size() << " " << c.paths.back();
    }

    // Long lists, checked side by side: the duplicate and the folder listed as a file are still
    // the ones found first in list order.
    std::vector<git::GitFileIn> many;
    // The number at the end keeps all 5000 paths different, while the remainder spreads them over
    // 50 folders; 7 gives "p/7/7" and 17 gives "p/17/17".
    for (int i = 0; i < 5000; ++i)
        many.push_back(text_file("p/" + std::to_string(i % 50) + "/" + std::to_string(i), "x"));
    EXPECT_EQ(check(many), "ok");
    // "p/7" is already a folder through "p/7/7", and the next line repeats "p/17/17". The repeat
    // is reported although it comes later, because duplicates are looked for first.
    many.push_back(text_file("p/7", "x"));
    many.push_back(text_file("p/17/17", "x"));
    EXPECT_EQ(check(many), "\"p/17/17\" is listed twice, or as both a file and a folder.");
    // With the duplicate gone, the folder listed as a file is what remains to be found.
    many.pop_back();
    EXPECT_EQ(check(many), "\"p/7\" is listed twice, or as both a file and a folder.");
}

TEST(GitFileInCheck, ContentBase64AndTheSizeLimit) {
    // Run with a limit of 4 bytes. The limit applies to decoded bytes: "MTIzNA==" is 8 characters
    // but 6 - 2 = 4 bytes and passes, while "MTIzNDU=" gives 6 - 1 = 5 and fails. Whether a field
    // is set decides the "either text or bytes" rule, not whether it is empty.
    struct Case {
        const char* what;
        git::GitFileIn file;
        std::string expected;
    } cases[] = {
        {"both", {"p", "x", "eA=="}, "\"p\" needs either text or bytes."},
        {"both empty", {"p", "", ""}, "\"p\" needs either text or bytes."},
        {"neither", {"p", std::nullopt, std::nullopt}, "\"p\" needs either text or bytes."},
        {"no padding", base64_file("p", "eA"), "\"p\" is not Base64."},
        {"line break", base64_file("p", "eA==\n"), "\"p\" is not Base64."},
        {"space", base64_file("p", "eA =="), "\"p\" is not Base64."},
        {"non-zero tail bits", base64_file("p", "eB=="), "\"p\" is not Base64."},
        {"URL alphabet", base64_file("p", "-_8="), "\"p\" is not Base64."},
        {"padding inside", base64_file("p", "eA==eA=="), "\"p\" is not Base64."},
        {"at the limit", base64_file("p", "MTIzNA=="), "ok"}, // "1234"
        {"over the limit", base64_file("p", "MTIzNDU="), "\"p\" is larger than 100 MB."},
        {"text over the limit", text_file("p", "12345"), "\"p\" is larger than 100 MB."},
        {"empty text", text_file("p", ""), "ok"},
        {"empty base64", base64_file("p", ""), "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check({c.file}, 4), c.expected) << c.what;

    auto checked = git::folder::check_file_path(
        {text_file("a/b.json", "line\r\n"), base64_file("c", "/+8A"), base64_file("e", "")});
    ASSERT_TRUE(checked);
    ASSERT_EQ(checked->size(), 3u);
    EXPECT_EQ((*checked)[0].path, "a/b.json");
    // Text is passed on byte for byte, with its line ending unchanged.
    EXPECT_EQ((*checked)[0].content, "line\r\n");
    // The length is given so that the final zero byte is part of the comparison.
    EXPECT_EQ((*checked)[1].content, std::string("\xff\xef\x00", 3));
    EXPECT_EQ((*checked)[2].content, "");
    // An empty list is valid; for the commands it stands for a folder without visible files.
    EXPECT_EQ(check({}), "ok");
}

TEST(GitFileInCheck, TheFirstBadRecordWins) {
    EXPECT_EQ(check({base64_file("a", "%%%%"), text_file("/b", "x")}), "\"a\" is not Base64.");
    // The second and third records are both bad, and the one earlier in the list is reported.
    EXPECT_EQ(check({text_file("a", "x"), text_file("b/", "x"), base64_file("c", "?")}),
              "\"b/\" is not a file path inside the folder.");
    // Rules run record by record: the duplicate is found before a later record's bad content.
    EXPECT_EQ(check({text_file("a", "x"), text_file("a", "x"), {"c", std::nullopt, std::nullopt}}),
              "\"a\" is listed twice, or as both a file and a folder.");
    // A folder listed as a file is found only after every record passed.
    EXPECT_EQ(check({text_file("a", "x"), text_file("a/b", "x"), {"c", std::nullopt, std::nullopt}}),
              "\"c\" needs either text or bytes.");
}
