/*
 * Compiles scope patterns to tokens and matches decoded text against them by a backtracking walk.
 * Glob::compile turns a pattern into the token list that Matcher::from walks, trying for each
 * wildcard the shortest run first. Glob::prefix, extend and matches_rest cut the same walk in two:
 * extend keeps the places where the walk ran out of text, and matches_rest resumes from them.
 * Below that, expand_path_pattern puts a real folder in place of a leading variable, and
 * check_open_url decides on a URL from the deny and allow lists.
 */
#include "shell/files/scope_glob.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace shell {

namespace {

using Kind = Glob::Token::Kind;

// Only A-Z changes; other characters, accented letters included, come back as they are, so they
// compare by exact value even when case is ignored.
constexpr char32_t fold(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

bool chars_equal(char32_t a, char32_t b, bool case_sensitive) {
    return case_sensitive ? a == b : fold(a) == fold(b);
}

// Ranges are inclusive at both ends. One written backwards, such as "z-a", has low above high and
// so takes no character.
bool in_set(const Glob::Token& token, char32_t c, bool case_sensitive) {
    for (auto [low, high] : token.ranges) {
        if (low <= c && c <= high)
            return true;
        if (!case_sensitive) {
            // A range of letters also takes the other case of each letter inside it.
            const char32_t lower = fold(c);
            const char32_t upper = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
            if ((low <= lower && lower <= high) || (low <= upper && upper <= high))
                return true;
        }
    }
    return false;
}

// "a-z" becomes the pair (a, z) and any other character a pair with itself. A "-" needs a
// neighbour on both sides to make a range, so "a-" gives the two single characters "a" and "-".
std::vector<std::pair<char32_t, char32_t>> parse_set(std::u32string_view body) {
    std::vector<std::pair<char32_t, char32_t>> ranges;
    for (size_t i = 0; i < body.size();) {
        if (i + 2 < body.size() && body[i + 1] == '-') {
            ranges.emplace_back(body[i], body[i + 2]);
            i += 3;
        } else {
            ranges.emplace_back(body[i], body[i]);
            ++i;
        }
    }
    return ranges;
}

// Tells an enclosing wildcard how to go on: after sub_mismatch it takes more text and tries again,
// while the other two outcomes are handed straight up.
enum class Outcome { match, sub_mismatch, mismatch };

// Holds references and a view only, so the tokens, text and options must outlive it; the callers
// here use it as a temporary within one expression.
struct Matcher {
    const std::vector<Glob::Token>& tokens;
    std::u32string_view text;
    const GlobOptions& options;
    // Set when `text` is only the beginning of the texts to match (Glob::Prefix): each point where
    // the walk reaches its end, still wanting text, is kept here in the walk's order instead.
    std::vector<Glob::Prefix::Point>* stops = nullptr;

    // Returning sub_mismatch makes the enclosing wildcards carry on with longer runs, so that
    // their own stopping places are recorded too. A final outcome would end the walk at the first
    // stop.
    Outcome stop(bool follows_separator, size_t ti) const {
        stops->push_back({static_cast<uint32_t>(ti), follows_separator});
        return Outcome::sub_mismatch;
    }

    // Walks the tokens from `ti` against the text from `pos`. `mismatch` means no later split of
    // an enclosing wildcard can help either, which keeps the search linear in practice.
    Outcome from(bool follows_separator, size_t pos, size_t ti) const {
        for (; ti < tokens.size(); ++ti) {
            // Tested before the token is looked at, so a wildcard reached here is kept as itself;
            // when resumed it still tries the empty run first.
            if (stops && pos == text.size())
                return stop(follows_separator, ti);
            const auto& token = tokens[ti];
            if (token.kind == Kind::any_sequence || token.kind == Kind::any_recursive) {
                // The empty run comes first: with "a*b" on "ab", the "*" takes nothing and "b"
                // matches at once.
                if (auto r = from(follows_separator, pos, ti + 1); r != Outcome::sub_mismatch)
                    return r;
                while (pos < text.size()) {
                    const char32_t c = text[pos++];
                    if (follows_separator && options.literal_leading_dot && c == '.')
                        return Outcome::mismatch;
                    follows_separator = c == '/';
                    if (token.kind == Kind::any_recursive && !follows_separator)
                        continue;
                    if (token.kind == Kind::any_sequence && options.literal_separator && follows_separator)
                        return Outcome::mismatch;
                    if (auto r = from(follows_separator, pos, ti + 1); r != Outcome::sub_mismatch)
                        return r;
                }
                // The text is used up; only the end of the pattern can still match. For a
                // beginning, the wildcard goes on over what follows.
                if (stops)
                    return stop(follows_separator, ti);
                continue;
            }
            // This token needs a character and none is left. A longer run for an earlier wildcard
            // would leave even less text, so the refusal is final.
            if (pos >= text.size())
                return Outcome::mismatch;
            const char32_t c = text[pos++];
            const bool is_separator = c == '/';
            bool ok;
            // Negated sets are held to these limits as well: without this test "[!a]" would accept
            // "/" under literal_separator. A plain character is exempt, so a "/" or a leading dot
            // written in the pattern still matches.
            if (token.kind != Kind::character &&
                ((options.literal_separator && is_separator) ||
                 (follows_separator && options.literal_leading_dot && c == '.'))) {
                ok = false;
            } else {
                switch (token.kind) {
                case Kind::any_char:
                    ok = true;
                    break;
                case Kind::within:
                    ok = in_set(token, c, options.case_sensitive);
                    break;
                case Kind::except:
                    ok = !in_set(token, c, options.case_sensitive);
                    break;
                default:
                    ok = chars_equal(c, token.ch, options.case_sensitive);
                    break;
                }
            }
            if (!ok)
                return Outcome::sub_mismatch;
            follows_separator = is_separator;
        }
        // A beginning is followed by more text, which the pattern has no room for.
        return pos == text.size() && !stops ? Outcome::match : Outcome::sub_mismatch;
    }
};

} // namespace

base::Result<Glob> Glob::compile(std::string_view pattern) {
    if (!base::text::is_valid_utf8(pattern))
        return base::fail("The pattern is not valid UTF-8.");
    const std::u32string chars = base::text::to_u32(pattern);
    Glob glob;
    glob.m_pattern = std::string(pattern);
    auto& tokens = glob.m_tokens;
    // Positions count decoded characters from 0, not bytes: in "é***" the fault is at character 1,
    // although "é" takes two bytes.
    const auto error = [&](size_t pos, std::string_view what) {
        return base::fail(
            fmt::format("Invalid pattern {} at character {}: {}.", base::text::quote(pattern), pos, what));
    };
    for (size_t i = 0; i < chars.size();) {
        const char32_t c = chars[i];
        if (c == '?') {
            tokens.push_back({Kind::any_char});
            ++i;
        } else if (c == '*') {
            const size_t start = i;
            while (i < chars.size() && chars[i] == '*')
                ++i;
            const size_t count = i - start;
            if (count > 2)
                return error(start, "wildcards are either \"*\" or \"**\"");
            if (count == 1) {
                tokens.push_back({Kind::any_sequence});
                continue;
            }
            // A "**" must start the pattern or follow "/", and must end it or be followed by "/";
            // "a**" and "**b" are both refused.
            if (start != 0 && chars[start - 1] != '/')
                return error(start, "\"**\" must form a whole path component");
            if (i < chars.size()) {
                if (chars[i] != '/')
                    return error(start, "\"**\" must form a whole path component");
                ++i; // "**/" consumes its separator: "**/x" also matches "x"
            }
            if (tokens.empty() || tokens.back().kind != Kind::any_recursive)
                tokens.push_back({Kind::any_recursive});
        } else if (c == '[') {
            // The first character after "[" or "[!" belongs to the set, even "]".
            const bool negated = i + 1 < chars.size() && chars[i + 1] == '!';
            const size_t body = i + (negated ? 2 : 1);
            size_t close = std::u32string::npos;
            // The search starts one past the first set character, so "[]]" is the set holding "]",
            // while "[]" and "[!]" count as unclosed.
            if (body < chars.size())
                close = chars.find(U']', body + 1);
            if (close == std::u32string::npos)
                return error(i, "unclosed character set");
            tokens.push_back({negated ? Kind::except : Kind::within, 0,
                              parse_set(std::u32string_view(chars).substr(body, close - body))});
            i = close + 1;
        } else {
            // A "]" outside a set also lands here and stands for itself.
            tokens.push_back({Kind::character, c});
            ++i;
        }
    }
    return glob;
}

bool Glob::matches(std::string_view text, const GlobOptions& options) const {
    if (!base::text::is_valid_utf8(text))
        return false;
    // The decoded text is a temporary that lives until the inner call has returned, which is as
    // long as the view is needed.
    return matches(std::u32string_view(base::text::to_u32(text)), options);
}

bool Glob::matches(std::u32string_view text, const GlobOptions& options) const {
    // The start of the text counts as following a separator, so a dot there begins a name, as in
    // ".git".
    return Matcher{m_tokens, text, options}.from(true, 0, 0) == Outcome::match;
}

Glob::Prefix Glob::prefix() const {
    Prefix start;
    start.points.push_back({0, true});
    return start;
}

// With "*b" and the piece "a", the points kept are token 1 ("b") and then token 0 ("*" going on).
// The rest "b" matches from the first, "cb" from the second. No points left means that nothing
// longer can match. Pieces and rest must be given the same options, since the points were found
// under them.
Glob::Prefix Glob::extend(const Prefix& before, std::u32string_view piece, const GlobOptions& options) const {
    Prefix after;
    std::vector<Prefix::Point> stops;
    for (const auto& point : before.points) {
        stops.clear();
        const Outcome r =
            Matcher{m_tokens, piece, options, &stops}.from(point.follows_separator, 0, point.token);
        // A point met again later in the order decides as its first meeting did: kept once.
        for (const auto& s : stops) {
            if (std::find(after.points.begin(), after.points.end(), s) == after.points.end())
                after.points.push_back(s);
        }
        // No later point can change a refusal: the match stops there.
        if (r == Outcome::mismatch)
            break;
    }
    return after;
}

// Points are tried in the order kept, and the first outcome other than sub_mismatch decides. An
// empty rest would go wrong: after the beginning "a", the pattern "a" has no points left, though
// the whole text "a" matches it.
bool Glob::matches_rest(const Prefix& before, std::u32string_view rest, const GlobOptions& options) const {
    for (const auto& point : before.points) {
        const Outcome r = Matcher{m_tokens, rest, options}.from(point.follows_separator, 0, point.token);
        if (r != Outcome::sub_mismatch)
            return r == Outcome::match;
    }
    return false;
}

// Each special character becomes a set of one: "a*b" turns into "a[*]b" and "]" into "[]]". Going
// byte by byte is enough, because no byte of a multi-byte UTF-8 character equals one of these
// four.
std::string Glob::escape(std::string_view literal) {
    std::string out;
    out.reserve(literal.size());
    for (char c : literal) {
        if (c == '*' || c == '?' || c == '[' || c == ']') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// Only a "$" at the very start counts; other patterns come back unchanged.
std::optional<std::string> expand_path_pattern(std::string_view pattern, const ResolveVariable& resolve) {
    if (!pattern.starts_with('$'))
        return std::string(pattern);
    const size_t slash = pattern.find('/');
    // For "$HOME/x" the slash is at 5, so the name is the 4 characters "HOME"; without a slash it
    // is everything after "$".
    const std::string_view name = pattern.substr(1, slash == std::string_view::npos ? slash : slash - 1);
    // An empty `resolve` is treated like an unknown folder, as calling an empty std::function
    // would throw.
    const auto folder = resolve ? resolve(name) : std::nullopt;
    if (!folder)
        return std::nullopt;
    std::string out = Glob::escape(folder->string());
    if (slash != std::string_view::npos) {
        while (out.size() > 1 && out.back() == '/')
            out.pop_back();
        out += pattern.substr(slash);
    }
    return out;
}

base::Result<void> check_open_url(std::string_view url, const ScopeLists& global, const OpenWith& with) {
    const auto any_match = [&](const std::vector<ScopeEntry>& entries) {
        for (const auto& entry : entries) {
            // Entries with another key, such as "path", have no say about URLs.
            if (entry.key != "url")
                continue;
            auto glob = Glob::compile(entry.value);
            if (glob && glob->matches(url, url_glob_options))
                return true;
        }
        return false;
    };
    // Refusal is the default: with empty lists nothing is admitted. A matching deny entry
    // outweighs any allow entry, and a named program is refused whatever the allow list holds.
    const bool admitted = !any_match(global.deny) && !with.program && any_match(global.allow);
    if (admitted)
        return {};
    std::string message = fmt::format("Not allowed to open url {}", url);
    if (with.program)
        message += fmt::format(" with {}", *with.program);
    return base::fail(std::move(message));
}

} // namespace shell
