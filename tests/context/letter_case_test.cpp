// Letter case in the file-access scope: an allowed path admits only its own spelling, while a
// forbidden one refuses every spelling of A-Z.
#include "shell/files/file_scope.hpp"
#include "shell/files/scope_glob.hpp"

#include <gtest/gtest.h>

namespace {

using shell::Glob;

TEST(LetterCase, AllowedPathsMatchExactlyForbiddenOnesFoldCase) {
    const struct {
        const char* pattern;
        const char* text;
        bool allowed; // with the options of allowed paths
        bool denied;  // with the options of forbidden paths
    } cases[] = {
        {"/home/u/cg/**", "/home/u/cg/x.vantle", true, true},
        {"/home/u/cg/**", "/home/u/CG/x.vantle", false, true},
        {"/home/u/cg", "/home/u/Cg", false, true},
        {"**/.git", "/home/u/repo/.GIT", false, true},
        {"**/.git/**", "/home/u/repo/.Git/config", false, true},
        {"/a/[a-c]x", "/a/Bx", false, true},
        {"/a/\xc3\xa4", "/a/\xc3\x84", false, false}, // only A-Z fold
    };
    for (const auto& c : cases) {
        auto glob = Glob::compile(c.pattern);
        ASSERT_TRUE(glob) << c.pattern;
        EXPECT_EQ(glob->matches(c.text, shell::path_glob_options), c.allowed)
            << c.pattern << " vs " << c.text;
        EXPECT_EQ(glob->matches(c.text, shell::deny_glob_options), c.denied) << c.pattern << " vs " << c.text;
    }
}

TEST(LetterCase, ScopeGrantsOnlyTheSpellingGiven) {
    shell::FileScope scope;
    ASSERT_TRUE(scope.allow_directory("/nonexistent-vantle/home/cg", shell::Recursive::yes));
    ASSERT_TRUE(scope.allow_file("/nonexistent-vantle/home/Poster.fig"));
    ASSERT_TRUE(scope.forbid_file("/nonexistent-vantle/home/cg/secret"));
    EXPECT_TRUE(scope.is_allowed("/nonexistent-vantle/home/cg/a/x.vantle"));
    EXPECT_FALSE(scope.is_allowed("/nonexistent-vantle/home/CG/a/x.vantle"));
    EXPECT_FALSE(scope.is_allowed("/nonexistent-vantle/home/Cg"));
    EXPECT_TRUE(scope.is_allowed("/nonexistent-vantle/home/Poster.fig"));
    EXPECT_FALSE(scope.is_allowed("/nonexistent-vantle/home/poster.fig"));
    EXPECT_FALSE(scope.is_allowed("/nonexistent-vantle/home/cg/secret"));
    EXPECT_FALSE(scope.is_allowed("/nonexistent-vantle/home/cg/SECRET"));
}

} // namespace
