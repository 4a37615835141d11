/*
 * Tells which of a list of paths no longer exist, and whether a path ends with a given relative
 * path. For the second, path_matches_suffix tries the resolved form and then the path as written,
 * both through ends_with_components, which splits each side into names and compares them aligned
 * at the end. Whole names must be equal, case included, so "c.txt" does not match "/a/abc.txt".
 */
#include "files/recent/recent.hpp"

#include "base/unique_handle.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include <sys/stat.h>

namespace vantle::files::recent {

namespace {

// The pieces are views into `text`, which must outlive them. Empty pieces are dropped: "/a//b"
// split at "/" gives "a" and "b".
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Replaces each byte sequence that is not UTF-8 with U+FFFD, as the comparison takes names as text.
std::string as_text(std::string_view bytes) {
    std::string out;
    size_t i = 0;
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    while (i < bytes.size()) {
        unsigned char c = byte(i);
        // The lead byte sets the length; 0 marks a byte that cannot start a character.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k)
            valid = (byte(i + k) & 0xc0) == 0x80;
        if (valid && length > 1) {
            // No overlong forms, no surrogates, nothing past U+10FFFF.
            uint32_t cp = c & (0xff >> (length + 1));
            for (size_t k = 1; k < length; ++k)
                cp = (cp << 6) | (byte(i + k) & 0x3f);
            // Indexed by length, the smallest code point that needs that many bytes: C0 AF decodes
            // to 0x2F, below 0x80, and is refused.
            const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= least[length] && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
        }
        if (valid) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xef\xbf\xbd";
            // Skipping one byte keeps a good character after a broken one: E2 41 becomes U+FFFD
            // and "A".
            ++i;
        }
    }
    return out;
}

std::optional<std::string> canonical(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence ::free. It fails when
    // a component does not exist.
    base::UniquePtr<char, ::free> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

} // namespace

std::vector<std::string> check_missing_blocking(const std::vector<std::string>& paths) {
    std::vector<std::string> missing;
    for (const auto& path : paths) {
        struct stat st;
        // A NUL inside the text would cut the name short: such a path is no file name at all.
        if (path.find('\0') != std::string::npos)
            continue;
        // A dangling link counts as missing too, since stat looks up its target.
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
            missing.push_back(path);
    }
    return missing;
}

bool ends_with_components(std::string_view path, std::string_view suffix) {
    if (!suffix.empty() && (suffix.front() == '/' || suffix.front() == '\\'))
        return false;
    const auto pieces = split(suffix, "/\\");
    if (pieces.empty())
        return false;
    for (auto piece : pieces)
        if (piece == "." || piece == "..")
            return false;
    std::vector<std::string> names;
    for (auto component : split(path, "/"))
        if (component != "." && component != "..")
            names.push_back(as_text(component));
    if (names.empty() || names.size() < pieces.size())
        return false;
    // The size check above keeps this from wrapping. For "/a/b/c.txt" and "b/c.txt" it is 3 - 2 =
    // 1, so the comparison starts at "b".
    const size_t offset = names.size() - pieces.size();
    for (size_t i = 0; i < pieces.size(); ++i)
        if (names[offset + i] != pieces[i])
            return false;
    return true;
}

bool path_matches_suffix(const std::string& candidate, std::string_view suffix) {
    // realpath would stop at an inner NUL and resolve a shorter name, so such a candidate is
    // compared only as written.
    if (candidate.find('\0') == std::string::npos)
        if (auto resolved = canonical(candidate); resolved && ends_with_components(*resolved, suffix))
            return true;
    return ends_with_components(candidate, suffix);
}

} // namespace vantle::files::recent
