/*
 * Checks the commands that hand a page a new path to write: a command derives the path, admits it
 * to the file scope and answers with it. The fixture installs the commands and restores the kept
 * grants, after which grants on the scope also show up in recorded(), newest first. A test grants
 * a document or folder where the command needs one, calls through ok() or error(), and compares
 * the answer with the scope and the record. The refusals fix an order too: arguments are decoded
 * first, then the calling label is judged, then the path.
 */
#include "app/setup.hpp"
#include "command_fixture.hpp"
#include "files/commands.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace grants_test;
using shell::Recursive;

namespace {

struct GrantCommands : CommandFixture {
    GrantCommands() : CommandFixture(vantle::files::install) {
        // Runs after the base has set up state and paths. Grants made on the scope from here on
        // are recorded, which the tests of recorded() depend on.
        vantle::app::restore_file_grants(state, paths);
    }
    std::vector<std::string> recorded() { return state.get<vantle::files::grants::FileGrants>().entries(); }
};

} // namespace

TEST(AllowSavePartial, GrantsARandomSiblingOfAGrantedDocument) {
    GrantCommands f;
    const fs::path doc = f.root / "docs/a.fig"; // need not exist
    ASSERT_TRUE(f.scope().allow_file(doc));
    const std::string first = f.ok("allow_save_partial", {{"path", doc.string()}});
    const std::string second = f.ok("allow_save_partial", {{"path", doc.string()}});
    // The path goes into the pattern literally: the inner regex finds the special characters and
    // `\$&` puts a backslash before each, so /t/docs/a.fig becomes /t/docs/a\.fig. Unescaped, its
    // dot would match any character. Eight hex digits and .saving must follow.
    const std::regex shape(std::regex_replace(doc.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                           R"(\.[0-9a-f]{8}\.saving)");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_TRUE(std::regex_match(second, shape)) << second;
    EXPECT_NE(first, second);
    EXPECT_TRUE(f.scope().is_allowed(first));
    // A partial save is admitted but never kept.
    EXPECT_EQ(f.recorded(), (std::vector<std::string>{doc.string()}));
}

TEST(AllowSavePartial, Refusals) {
    GrantCommands f;
    EXPECT_EQ(f.error("allow_save_partial", {{"path", "/nowhere/a.fig"}}), "forbidden path: /nowhere/a.fig");
    // This path is not granted either, so the answer shows that the label is judged before the
    // scope is asked.
    EXPECT_EQ(f.error("allow_save_partial", {{"path", "/nowhere/a.fig"}}, "permission"),
              "Only the editor reaches documents.");
    // Wrong label and missing argument together: the decoder's error wins.
    EXPECT_EQ(f.error("allow_save_partial", Json::object(), "permission"),
              "invalid args `path` for command `allow_save_partial`: command allow_save_partial missing "
              "required key path");
}

TEST(AllowSibling, GrantsANewNameBesideADocument) {
    GrantCommands f;
    fs::create_directories(f.root / "docs");
    write_text(f.root / "docs/a.fig", "x");
    write_text(f.root / "docs/plain", "x");
    ASSERT_TRUE(f.scope().allow_directory(f.root / "docs", Recursive::no));

    // The name comes without an extension and takes the document's: Draft beside a.fig gives
    // Draft.fig.
    const std::string draft =
        f.ok("allow_sibling", {{"path", (f.root / "docs/a.fig").string()}, {"name", "Draft"}});
    EXPECT_EQ(draft, (f.root / "docs/Draft.fig").string());
    EXPECT_EQ(f.recorded().front(), draft);
    // A document without an extension adds none, and the dot inside the given name stays as it is.
    EXPECT_EQ(f.ok("allow_sibling", {{"path", (f.root / "docs/plain").string()}, {"name", "my v2.x"}}),
              (f.root / "docs/my v2.x").string());

    write_text(f.root / "docs/Taken.fig", "");
    fs::create_directory(f.root / "docs/Folder.fig");
    // The link's target does not exist, so a check that follows links would call this name free.
    // The name counts as taken all the same, like an empty file or a folder.
    fs::create_symlink("/nonexistent", f.root / "docs/Dangling.fig");
    for (const char* name : {"Taken", "Folder", "Dangling"})
        EXPECT_EQ(f.error("allow_sibling", {{"path", (f.root / "docs/a.fig").string()}, {"name", name}}),
                  "taken")
            << name;
}

TEST(AllowSibling, Refusals) {
    GrantCommands f;
    fs::create_directories(f.root / "docs/sub");
    write_text(f.root / "docs/a.fig", "x");
    // Recursive, so that docs/sub and the missing file pass the scope and are refused for not
    // being files.
    ASSERT_TRUE(f.scope().allow_directory(f.root / "docs", Recursive::yes));
    const std::string doc = (f.root / "docs/a.fig").string();
    struct Case {
        Json args;
        std::string label;
        std::string error;
    } cases[] = {
        {{{"path", "/elsewhere/a.fig"}, {"name", "b"}}, "main", "forbidden path: /elsewhere/a.fig"},
        {{{"path", doc}, {"name", "b"}}, "permission", "Only the editor reaches documents."},
        {{{"path", (f.root / "docs/sub").string()}, {"name", "b"}},
         "main",
         "not a file: " + (f.root / "docs/sub").string()},
        {{{"path", (f.root / "docs/missing.fig").string()}, {"name", "b"}},
         "main",
         "not a file: " + (f.root / "docs/missing.fig").string()},
        {{{"path", doc}, {"name", ".b"}}, "main", "not a file name: .b"},
        {{{"path", doc}, {"name", "a:b"}}, "main", "not a file name: a:b"},
        {{{"path", doc}, {"name", std::string(201, 'n')}},
         "main",
         "not a file name: " + std::string(201, 'n')},
        {{{"path", doc}},
         "main",
         "invalid args `name` for command `allow_sibling`: command allow_sibling missing required key name"},
        {{{"path", 5}, {"name", "b"}},
         "permission",
         "invalid args `path` for command `allow_sibling`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.error("allow_sibling", c.args, c.label), c.error) << c.args.dump();
    // The limit of 200 is on the name as given, before the extension: 200 letters pass although
    // the file name is then 204 long, while 201 are refused above.
    EXPECT_EQ(f.ok("allow_sibling", {{"path", doc}, {"name", std::string(200, 'n')}}),
              (f.root / "docs" / (std::string(200, 'n') + ".fig")).string());
}

TEST(AllowKeptFile, GrantsAFreeNameInTheVantleFolder) {
    GrantCommands f;
    const fs::path kept = fs::path(f.paths.documents_dir) / "Vantle";
    // Spaces around the name are trimmed before the extension is added.
    EXPECT_EQ(f.ok("allow_kept_file", {{"name", "  Poster  "}}), (kept / "Poster.vantle").string());
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_TRUE(f.scope().is_allowed(kept / "Poster.vantle"));
    EXPECT_EQ(f.recorded().front(), (kept / "Poster.vantle").string());

    // The command grants a name without creating the file, so the test writes the files itself to
    // make names taken. Counting starts at 2, hence Poster 3 next. For the same reason
    // Untitled.vantle is handed out twice below.
    write_text(kept / "Poster.vantle", "");
    write_text(kept / "Poster 2.vantle", "");
    EXPECT_EQ(f.ok("allow_kept_file", {{"name", "Poster"}}), (kept / "Poster 3.vantle").string());
    EXPECT_EQ(f.ok("allow_kept_file", {{"name", ""}}), (kept / "Untitled.vantle").string());
    EXPECT_EQ(f.ok("allow_kept_file", {{"name", "a/b"}}), (kept / "Untitled.vantle").string());
}

TEST(AllowKeptFile, FallsBackToUntitledThenGivesUp) {
    GrantCommands f;
    const fs::path kept = fs::path(f.paths.documents_dir) / "Vantle";
    // The order matters: after the first pass the 200 names of Full are used up while Untitled is
    // still free, so the command falls back to it. After the second pass both stems are exhausted.
    for (std::string stem : {"Full", "Untitled"}) {
        write_text(kept / (stem + ".vantle"), "");
        for (int n = 2; n <= 200; ++n)
            write_text(kept / (stem + " " + std::to_string(n) + ".vantle"), "");
        if (stem == "Full") {
            EXPECT_EQ(f.ok("allow_kept_file", {{"name", "Full"}}), (kept / "Untitled.vantle").string());
        }
    }
    EXPECT_EQ(f.error("allow_kept_file", {{"name", "Full"}}), "no free name in the Vantle folder");
}

TEST(AllowKeptFile, Refusals) {
    GrantCommands f;
    EXPECT_EQ(f.error("allow_kept_file", {{"name", "x"}}, "permission"),
              "Only the editor reaches documents.");
    // A file where the Vantle folder should be.
    write_text(fs::path(f.paths.documents_dir) / "Vantle", "");
    EXPECT_FALSE(f.error("allow_kept_file", {{"name", "x"}}).empty());
    // The file in the folder's place is still there, but the missing documents folder is reported
    // first.
    f.paths.documents_dir.clear();
    EXPECT_EQ(f.error("allow_kept_file", {{"name", "x"}}), "unknown path");
}
