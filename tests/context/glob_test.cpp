/*
 * Checks the glob matcher behind the scopes by compiling patterns and matching them against fixed
 * texts under three option sets: path, deny and url. The same pattern can give different answers
 * under each set, because the options decide how letter case, dotted names and "/" are treated.
 * Further tests cover the escaping of literal text, patterns that fail to compile, and the URL
 * check built on these matches. The last test compares matching in pieces with matching the whole
 * text, a property that callers relying on a shared folder prefix need.
 */
#include "shell/files/scope_glob.hpp"

#include <gtest/gtest.h>

namespace {

using shell::Glob;

struct Case {
    const char* pattern;
    const char* text;
    bool path_match; // with the path options (case counts, leading dot literal)
};

TEST(Glob, PathMatchingTable) {
    const Case cases[] = {
        // "*" stays inside one name
        {"/a/*", "/a/b", true},
        {"/a/*", "/a/b/c", false},
        {"/a/*.json", "/a/mcp-1420.json", true},
        {"/a/mcp-*.json", "/a/mcp.json", false},
        // "**" crosses folders, including none
        {"/a/**", "/a/b/c/d", true},
        {"/a/**", "/a", false},
        {"/a/**/d", "/a/d", true},
        {"/a/**/d", "/a/b/c/d", true},
        {"**/.git", "/home/u/repo/.git", true},
        {"**/.git/**", "/home/u/repo/.git/objects/ab", true},
        {"**/.git", "/home/u/repo/.github", false},
        // letter case counts for allowed paths
        {"**/.git", "/home/u/repo/.GIT", false},
        {"/Users/X", "/users/x", false},
        {"/a/\xc3\x84", "/a/\xc3\xa4", false}, // only A-Z fold
        // dotted names only where the pattern spells the dot
        {"/a/*", "/a/.hidden", false},
        {"/a/**", "/a/b/.hidden", false},
        {"/a/**", "/a/.x/b", false},
        {"/a/.*", "/a/.hidden", true},
        {"/a/?x", "/a/.x", false},
        {"/a/[.]x", "/a/.x", false},
        // "?" and sets never match "/"
        {"/a?b", "/a/b", false},
        {"/a[/]b", "/a/b", false},
        {"/a/[a-c]x", "/a/Bx", false},
        {"/a/[!a-c]x", "/a/dx", true},
        {"/a/[!a-c]x", "/a/bx", false},
        {"/a/[]]", "/a/]", true},
        // escaped literal paths
        {"/a/[*]b", "/a/*b", true},
        {"/a/[*]b", "/a/xb", false},
        {"/a/[[]x[]]", "/a/[x]", true},
        {"/a/[?]", "/a/z", false},
        // whole-text matching
        {"/a/b", "/a/b/c", false},
        {"/a/b", "/a", false},
    };
    for (const auto& c : cases) {
        auto glob = Glob::compile(c.pattern);
        // A pattern that fails to compile has no glob to match with, so the test stops here and
        // shows the compile error.
        ASSERT_TRUE(glob) << c.pattern << ": " << glob.error().message;
        EXPECT_EQ(glob->matches(c.text, shell::path_glob_options), c.path_match)
            << c.pattern << " vs " << c.text;
    }
}

TEST(Glob, DenyOptionsLetWildcardsCrossDottedNames) {
    auto git = Glob::compile("**/.git/**").value();
    // Under the path options "**" would have to take in ".config", a dotted name the pattern does
    // not spell, so nothing matches. The deny options lift that limit, so the same text matches in
    // the next line.
    EXPECT_FALSE(git.matches("/home/u/.config/repo/.git/config", shell::path_glob_options));
    EXPECT_TRUE(git.matches("/home/u/.config/repo/.git/config", shell::deny_glob_options));
    EXPECT_TRUE(git.matches("/home/u/repo/.git/.hidden", shell::deny_glob_options));
    // Even with the deny options a single "*" stays inside one name.
    EXPECT_FALSE(Glob::compile("/a/*").value().matches("/a/b/c", shell::deny_glob_options));
}

TEST(Glob, UrlOptions) {
    auto https = Glob::compile("https://*").value();
    // With the URL options "*" runs across "/", unlike in paths, and a "?" in the text is an
    // ordinary character. The scheme still has to match in its exact letter case.
    EXPECT_TRUE(https.matches("https://example.com/a/b?c", shell::url_glob_options));
    EXPECT_FALSE(https.matches("HTTPS://example.com", shell::url_glob_options));
    EXPECT_FALSE(https.matches("ftp://example.com", shell::url_glob_options));
}

TEST(Glob, EscapeRoundTrips) {
    // The literals contain each special character, balanced and unbalanced brackets, and a dotted
    // name, which matches because the escaped pattern still spells its dot.
    for (const char* literal : {"/a/b", "/we*ird/[x]/?", "/a]b[c", "/plain.txt", "/dot/.x"}) {
        auto glob = Glob::compile(Glob::escape(literal));
        ASSERT_TRUE(glob) << literal;
        EXPECT_TRUE(glob->matches(literal, shell::path_glob_options)) << literal;
    }
    // The round trip alone would also pass if "*" stayed a wildcard, since "*" matches itself.
    // This line shows that it has become literal.
    EXPECT_FALSE(Glob::compile(Glob::escape("/a*")).value().matches("/abc", shell::path_glob_options));
}

TEST(Glob, InvalidPatterns) {
    // "**" has to fill a whole name between separators, so "a**" and "**b" are refused, as are
    // three stars. In "[]" and "[!]" the bracket counts as the first member, so the set is never
    // closed.
    for (const char* pattern : {"/a/***", "/a**/b", "/a/**b", "/a/[", "/a/[!]", "/a/[]"})
        EXPECT_FALSE(Glob::compile(pattern)) << pattern;
    EXPECT_NE(Glob::compile("/a/[").error().message.find("unclosed character set"), std::string::npos);
}

TEST(Glob, InvalidUtf8MatchesNothing) {
    EXPECT_FALSE(Glob::compile("/**").value().matches("/a/\xff", shell::path_glob_options));
}

TEST(Glob, OpenUrlCheck) {
    shell::ScopeLists lists;
    for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
        lists.allow.push_back({"url", url});
    EXPECT_TRUE(shell::check_open_url("https://vantle.example/x", lists));
    EXPECT_TRUE(shell::check_open_url("mailto:a@b.c", lists));
    EXPECT_TRUE(shell::check_open_url("tel:+123", lists));
    auto ftp = shell::check_open_url("ftp://x", lists);
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().message, "Not allowed to open url ftp://x");
    EXPECT_FALSE(shell::check_open_url("file:///etc/passwd", lists));
    // The URL alone would pass, but these entries name no program, so asking for a particular one
    // is refused and the message names it.
    auto with = shell::check_open_url("https://x", lists, {.program = "firefox"});
    ASSERT_FALSE(with);
    EXPECT_EQ(with.error().message, "Not allowed to open url https://x with firefox");
}

} // namespace

namespace {

// Widens each byte to one character without decoding UTF-8, so it is right for ASCII text only.
// The texts below are all ASCII.
std::u32string u32(std::string_view text) {
    return std::u32string(text.begin(), text.end());
}

} // namespace

// A text matched name by name after its shared folders (as a recursive removal checks every
// entry below one folder) gets the outcome of matching it whole, for every way of cutting it at
// its separators, with both option sets, the known quirks of the whole match included.
TEST(Glob, MatchingAfterASharedBeginningEqualsMatchingTheWholeText) {
    const char* patterns[] = {"**/.git",  "**/.git/**",  "/a/**",      "/a/**/d", "/a/*",     "/a/*/c/**",
                              "**/*.pem", "/a/**/*.pem", "/a/b*/**",   "**",      "/a/?/c",   "/a/[bx]/**",
                              "/a/.*/**", "**/d/**/e",   "/a/b/c/d/e", "*",       "/a/**/.x", "**/[!.]*"};
    const char* texts[] = {"/a/b",         "/a/b/c",   "/a/b/c/d",   "/a/b/c/d/e",  "/a/.x/b",
                           "/a/b/.x",      "/a/k.pem", "/a/b/k.pem", "/r/.git",     "/r/.git/x/y",
                           "/r/s/.github", "/a/d/x/e", "/a/B/c/D",   "/x/d/e/.git", "/a/bb/c/d/e/f/g"};
    for (const auto& options : {shell::path_glob_options, shell::deny_glob_options}) {
        for (const char* pattern : patterns) {
            auto glob = Glob::compile(pattern);
            ASSERT_TRUE(glob) << pattern;
            for (const char* text : texts) {
                // The views below point into this string, so it has to outlive every cut made from
                // it.
                const std::u32string whole = u32(text);
                const bool expected = glob->matches(std::u32string_view(whole), options);
                // Every cut after a separator, the shared beginning fed in one or two pieces.
                for (size_t cut = 1; cut < whole.size(); ++cut) {
                    // A cut is valid only directly after a separator. "/a/b" gives two: "/" with
                    // "a/b", and "/a/" with "b".
                    if (whole[cut - 1] != U'/')
                        continue;
                    const std::u32string_view shared = std::u32string_view(whole).substr(0, cut);
                    const std::u32string_view rest = std::u32string_view(whole).substr(cut);
                    // Extending returns a new state and leaves the starting one usable, so one
                    // shared beginning can serve many rests.
                    const auto once = glob->extend(glob->prefix(), shared, options);
                    EXPECT_EQ(glob->matches_rest(once, rest, options), expected)
                        << pattern << " on " << text << " cut at " << cut;
                    // The split may fall inside a name: for the cut "/a/" it gives "/" with "a/",
                    // then "/a" with "/". The state must therefore carry over a half-read name.
                    // With a cut of 1 there is nothing to split.
                    for (size_t split = 1; split < cut; ++split) {
                        const auto twice =
                            glob->extend(glob->extend(glob->prefix(), shared.substr(0, split), options),
                                         shared.substr(split), options);
                        EXPECT_EQ(glob->matches_rest(twice, rest, options), expected)
                            << pattern << " on " << text << " cut at " << split << " and " << cut;
                    }
                }
            }
        }
    }
}
