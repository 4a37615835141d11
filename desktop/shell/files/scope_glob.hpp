#pragma once
// Glob patterns of the file-system and opener scopes, and the scope lists they live in.
//
// Syntax: "?" one character, "*" any run of characters, "**" any run of folders (only as a whole
// path component: "a/**/b", "**/x", "a/**"), "[abc]", "[a-z]" and "[!abc]" one character of (or
// not of) a set. There is no backslash escape; `Glob::escape` wraps special characters in
// brackets, so a literal path containing "*" or "[" can be added safely.
//
// Matching always covers the whole text. The options decide whether letter case counts (only
// A-Z against a-z are folded), whether wildcards may cross "/", and whether a wildcard may match
// a name that begins with a dot.

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct GlobOptions {
    bool case_sensitive = true;
    bool literal_separator = false;   // "*", "?" and sets never match "/"
    bool literal_leading_dot = false; // wildcards never match the dot that begins a name
};

// Allowed paths: letter case counts (on Linux "/a/cg" and "/a/CG" are different folders, so
// granting one must not admit the other), wildcards stay inside one name, dotted names must be
// spelled out.
inline constexpr GlobOptions path_glob_options{
    .case_sensitive = true, .literal_separator = true, .literal_leading_dot = true};
// Deny patterns: letter case A-Z folded (a deny that matches more is only stricter, so ".GIT"
// stays refused), and a wildcard may cross dotted names: a deny pattern such as "**/.git" must
// still catch a repository below a hidden folder like "~/.config/x/.git".
inline constexpr GlobOptions deny_glob_options{
    .case_sensitive = false, .literal_separator = true, .literal_leading_dot = false};
// URLs of the opener: case counts, "*" crosses "/".
inline constexpr GlobOptions url_glob_options{};

class Glob {
  public:
    // Fails with a sentence naming the fault (unclosed "[", "**" not a whole component, "***").
    static base::Result<Glob> compile(std::string_view pattern);

    // Texts that are not valid UTF-8 match nothing.
    bool matches(std::string_view text, const GlobOptions& options) const;
    // The same for a text already decoded, when one text meets many patterns.
    bool matches(std::u32string_view text, const GlobOptions& options) const;

    const std::string& pattern() const { return m_pattern; }

    // Matching many texts that begin alike, such as every path below one folder: a Prefix holds
    // what is left of the match after the shared beginning, so each text costs only its own end
    // and the outcome is that of `matches` on the whole text.
    struct Prefix {
        struct Point {
            uint32_t token = 0;
            bool follows_separator = true;
            bool operator==(const Point&) const = default;
        };
        std::vector<Point> points; // where the match may go on, in the order it tries them
    };
    // The empty beginning.
    Prefix prefix() const;
    // The beginning `before` followed by `piece`; the texts matched after it must go on past it.
    Prefix extend(const Prefix& before, std::u32string_view piece, const GlobOptions& options) const;
    // Whether the text made of the beginning and `rest` (not empty) matches.
    bool matches_rest(const Prefix& before, std::u32string_view rest, const GlobOptions& options) const;

    // The pattern that matches exactly `literal`.
    static std::string escape(std::string_view literal);

    struct Token;

  private:
    Glob() = default;
    std::string m_pattern;
    std::vector<Token> m_tokens;
};

struct Glob::Token {
    enum class Kind { character, any_char, any_sequence, any_recursive, within, except } kind;
    char32_t ch = 0;
    // For within/except: single characters and inclusive ranges.
    std::vector<std::pair<char32_t, char32_t>> ranges;
};

// One scope entry as the configuration writes it: a JSON object with one member, such as
// {"path": "$HOME/x"} or {"url": "https://*"}.
struct ScopeEntry {
    std::string_view key;
    std::string_view value;
};

struct ScopeLists {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

// Resolves a path variable such as "HOME" or "APPLOCALDATA" (without "$") to a folder, or
// nothing when the folder is unknown on this system. Called at every check, so the folders are
// those of the moment.
using ResolveVariable = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

// Expands the leading "$VARIABLE" component of a path pattern. The folder is escaped, so its
// own characters are taken literally. Nothing when the variable does not resolve.
std::optional<std::string> expand_path_pattern(std::string_view pattern, const ResolveVariable& resolve);

// How the opener is asked to open a URL: with the desktop's default handler or a named program.
struct OpenWith {
    std::optional<std::string> program;
};

// The opener's check: refused when a deny entry matches, admitted when an allow entry matches
// and no program is named (the entries name none). The refusal reads
// "Not allowed to open url <url>" (followed by " with <program>" when one was named).
base::Result<void> check_open_url(std::string_view url, const ScopeLists& global, const OpenWith& with = {});

} // namespace shell
