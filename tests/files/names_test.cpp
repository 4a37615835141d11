/*
 * Checks the rules for a user-given file name and the two functions that build a path from one.
 * One takes the place of a base path's last component and keeps its extension; the other picks the
 * first unused ".vantle" name in a folder. The first works on path text alone, while the second is
 * run against real temporary folders, because its answer depends on what already exists there.
 */
#include "command_fixture.hpp"
#include "files/kept.hpp"
#include "files/names.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace grants_test;
using vantle::files::check_plain_file_name;
using vantle::files::grants::free_kept_file_path;

TEST(PlainFileName, Rules) {
    const std::string n200(200, 'a');
    const std::string n201(201, 'a');
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {
        {"", false},
        {n200, true},
        {n201, false},
        {std::string(199, 'a') + "é", true}, // 200 characters, 201 bytes
        {".draft", false},
        {" draft", false},
        {"draft ", false},
        {"draft.", false},
        {"my draft.v2", true},
        {"tab\tinside", false},
        {"line\nbreak", false},
        {std::string("nul\0x", 5), false},
        {"del\x7f", false},
        {"next\u0085line", false},
        {"c1\u009fend", false},
        {"nbsp\u00a0inside", true},
        {"\u00a0leading-nbsp", true}, // only U+0020 counts as a space here
        {"日本語", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_plain_file_name("/docs/a.fig", c.name).has_value(), c.plain) << c.name;
    for (char forbidden : std::string("/\\:<>\"|?*"))
        EXPECT_FALSE(check_plain_file_name("/docs/a.fig", std::string("a") + forbidden + "b")) << forbidden;
}

TEST(PlainFileName, JoinsBesideTheBaseWithItsExtension) {
    struct Case {
        std::string base;
        // Empty when the base has no last component to replace, as with "/" and "". A leading dot
        // starts no extension, so ".hidden" adds none, while "ends." passes on its bare dot.
        std::optional<std::string> result;
    } cases[] = {
        {"/docs/a.fig", "/docs/Draft.fig"},
        {"/docs/archive.tar.gz", "/docs/Draft.gz"},
        {"/docs/noext", "/docs/Draft"},
        {"/docs/.hidden", "/docs/Draft"},
        {"/docs/ends.", "/docs/Draft."},
        {"/docs/sub/", "/docs/Draft"},
        {"/docs/..", "/docs/Draft"},
        {"/a.fig", "/Draft.fig"},
        {"a.fig", "Draft.fig"},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = check_plain_file_name(c.base, "Draft");
        EXPECT_EQ(result.has_value(), c.result.has_value()) << c.base;
        // EXPECT_EQ does not stop the test, so both optionals are checked before either is
        // dereferenced.
        if (result && c.result) {
            EXPECT_EQ(result->string(), *c.result) << c.base;
        }
    }
}

TEST(KeptFileNames, FirstFreeCandidate) {
    TempDir dir;
    const auto touch = [&](const std::string& name) { write_text(dir / name, ""); };
    EXPECT_EQ(free_kept_file_path(dir.path(), "Poster"), dir / "Poster.vantle");
    // Outer blanks are trimmed here, whereas check_plain_file_name refuses " draft" outright.
    EXPECT_EQ(free_kept_file_path(dir.path(), "  Poster \t"), dir / "Poster.vantle");
    EXPECT_EQ(free_kept_file_path(dir.path(), "Poster.vantle"), dir / "Poster.vantle.vantle");

    touch("Poster.vantle");
    touch("Poster 3.vantle");
    // Numbering starts at 2 and takes the first gap: the plain name and 3 are taken, so 2 wins.
    EXPECT_EQ(free_kept_file_path(dir.path(), "Poster"), dir / "Poster 2.vantle");

    // A dangling link and a folder both take their name.
    ASSERT_EQ(::symlink("/nonexistent/target", (dir / "Poster 2.vantle").c_str()), 0);
    fs::create_directory(dir / "Poster 4.vantle");
    EXPECT_EQ(free_kept_file_path(dir.path(), "Poster"), dir / "Poster 5.vantle");

    // With the plain name and 2 to 4 already taken, this fills every number through 200. The
    // search ends there with no path instead of trying 201.
    for (int n = 5; n <= 200; ++n)
        touch("Poster " + std::to_string(n) + ".vantle");
    EXPECT_EQ(free_kept_file_path(dir.path(), "Poster"), std::nullopt);
}

TEST(KeptFileNames, RefusedNamesGiveNothing) {
    TempDir dir;
    for (const std::string& name :
         std::vector<std::string>{"", "   ", "a/b", ".hidden", "trailing.", std::string(201, 'x')})
        EXPECT_EQ(free_kept_file_path(dir.path(), name), std::nullopt) << name;
    // The limit of 200 applies to the name before ".vantle" is added, so the resulting file name
    // has 207 characters.
    EXPECT_EQ(free_kept_file_path(dir.path(), std::string(200, 'x')),
              dir / (std::string(200, 'x') + ".vantle"));
}

TEST(KeptFileNames, LookupFailureCountsAsFree) {
    // A "folder" that is a file makes every lookup fail with ENOTDIR rather than ENOENT.
    TempDir dir;
    write_text(dir / "file", "");
    EXPECT_EQ(free_kept_file_path(dir / "file", "Poster"), dir / "file" / "Poster.vantle");
}
