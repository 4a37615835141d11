/*
 * Handles slash-separated paths purely as text: no function here reads the disk or follows links,
 * so ".." simply removes the segment written before it. normalize, join and resolve all end in
 * normalize_segments, which returns segments without a leading or trailing slash; its callers put
 * back the root slash and, in normalize, the trailing one. dirname, basename and extname instead
 * scan backwards from the end without normalising, and skip trailing slashes so that "/a/b/" is
 * treated like "/a/b". The functions share no state.
 */
#include "shell/files/posix_path.hpp"

namespace shell::posix_path {

namespace {

// Collapses "." and ".." segments and repeated separators. With `above_root`, ".." that climbs
// past the start is kept (relative paths); otherwise it is dropped (absolute paths).
std::string normalize_segments(std::string_view path, bool above_root) {
    std::string res;
    // Length of the last segment in the result, kept so that a kept ".." can be told from a name
    // that merely ends in two dots, such as "a..".
    size_t last_segment_length = 0;
    long last_slash = -1;
    // Number of dots while the current segment holds nothing else, or -1 once another character
    // appears. "..." reaches 3 and is therefore copied as an ordinary name.
    int dots = 0;
    char code = 0;
    // Runs one step past the end, where a pretended slash flushes the last segment. When the path
    // already ends in a slash that segment has been flushed, and the loop stops.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size())
            code = path[i];
        else if (code == '/')
            break;
        else
            code = '/';
        const long at = static_cast<long>(i);
        if (code == '/') {
            if (last_slash == at - 1 || dots == 1) {
                // an empty segment or "."
            } else if (dots == 2) {
                bool previous_is_dot_dot = res.size() >= 2 && last_segment_length == 2 &&
                                           res[res.size() - 1] == '.' && res[res.size() - 2] == '.';
                // A kept ".." cannot be cancelled by another one, so "../.." must grow rather than
                // shrink.
                if (!previous_is_dot_dot) {
                    if (res.size() > 2) {
                        auto slash = res.rfind('/');
                        if (slash == std::string::npos) {
                            res.clear();
                            last_segment_length = 0;
                        } else {
                            // Cuts the last segment and measures the new last one: "ab/cde/f"
                            // becomes "ab/cde", whose last slash is at 2, giving 6 - 1 - 2 = 3.
                            res.resize(slash);
                            auto before = res.rfind('/');
                            last_segment_length =
                                before == std::string::npos ? res.size() : res.size() - 1 - before;
                        }
                        last_slash = at;
                        dots = 0;
                        continue;
                    }
                    // One or two characters can only be a single segment, so removing it empties
                    // the result.
                    if (!res.empty()) {
                        res.clear();
                        last_segment_length = 0;
                        last_slash = at;
                        dots = 0;
                        continue;
                    }
                }
                // Reached only when nothing is left to remove: the result is empty or ends in a
                // kept "..".
                if (above_root) {
                    res += res.empty() ? ".." : "/..";
                    last_segment_length = 2;
                }
            } else {
                std::string_view segment = path.substr(static_cast<size_t>(last_slash + 1),
                                                       static_cast<size_t>(at - last_slash - 1));
                if (!res.empty())
                    res += '/';
                res += segment;
                last_segment_length = segment.size();
            }
            last_slash = at;
            dots = 0;
        } else if (code == '.' && dots != -1) {
            ++dots;
        } else {
            dots = -1;
        }
    }
    return res;
}

} // namespace

bool is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string normalize(std::string_view path) {
    if (path.empty())
        return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    std::string out = normalize_segments(path, !absolute);
    // Everything cancelled out: "/a/.." gives "/", "a/.." gives "." and "a/../" gives "./".
    if (out.empty()) {
        if (absolute)
            return "/";
        return trailing ? "./" : ".";
    }
    if (trailing)
        out += '/';
    return absolute ? "/" + out : out;
}

// An absolute part does not restart the path, unlike in resolve: "/a" and "/b" give "/a/b". Empty
// parts are skipped, so a leading one does not turn the result absolute.
std::string join(std::span<const std::string> parts) {
    std::optional<std::string> joined;
    for (const auto& part : parts) {
        if (part.empty())
            continue;
        if (!joined)
            joined = part;
        else
            *joined += "/" + part;
    }
    return joined ? normalize(*joined) : ".";
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
    std::string resolved;
    bool absolute = false;
    // Walks from the last part to the first and stops at an absolute one; index -1 stands for cwd,
    // hence the signed counter. Parts "/a", "/c", "d" give "/c/d", and neither "/a" nor cwd is
    // used.
    for (long i = static_cast<long>(parts.size()) - 1; i >= -1 && !absolute; --i) {
        std::string_view part = i >= 0 ? std::string_view(parts[static_cast<size_t>(i)]) : cwd;
        if (part.empty())
            continue;
        resolved = std::string(part) + "/" + resolved;
        absolute = part.front() == '/';
    }
    // Also removes the trailing slash that the loop always appends. If cwd is relative too, the
    // result stays relative and keeps its leading "..".
    resolved = normalize_segments(resolved, !absolute);
    if (absolute)
        return "/" + resolved;
    return resolved.empty() ? "." : resolved;
}

std::string dirname(std::string_view path) {
    if (path.empty())
        return ".";
    const bool root = path.front() == '/';
    long end = -1;
    bool matched_slash = true;
    // Index 0 is left out because a leading slash is covered by root; this also keeps the unsigned
    // counter from wrapping. Slashes are ignored until a name character has been seen.
    for (size_t i = path.size() - 1; i >= 1; --i) {
        if (path[i] == '/') {
            if (!matched_slash) {
                end = static_cast<long>(i);
                break;
            }
        } else {
            matched_slash = false;
        }
    }
    if (end == -1)
        return root ? "/" : ".";
    // For "//a" the cut falls on the second slash, and both leading slashes are kept.
    if (root && end == 1)
        return "//";
    return std::string(path.substr(0, static_cast<size_t>(end)));
}

std::string basename(std::string_view path, std::optional<std::string_view> ext) {
    long start = 0;
    long end = -1;
    bool matched_slash = true;
    const long size = static_cast<long>(path.size());
    if (ext && !ext->empty() && ext->size() <= path.size()) {
        if (*ext == path)
            return "";
        // Compares the suffix backwards while looking for the start of the name. For "/x/a.txt"
        // with ".txt", the full match sets end to 4 and the slash at 2 sets start to 3, leaving
        // "a".
        long ext_index = static_cast<long>(ext->size()) - 1;
        long first_non_slash_end = -1;
        for (long i = size - 1; i >= 0; --i) {
            const char code = path[static_cast<size_t>(i)];
            if (code == '/') {
                if (!matched_slash) {
                    start = i + 1;
                    break;
                }
            } else {
                if (first_non_slash_end == -1) {
                    matched_slash = false;
                    first_non_slash_end = i + 1;
                }
                if (ext_index >= 0) {
                    if (code == (*ext)[static_cast<size_t>(ext_index)]) {
                        if (--ext_index == -1)
                            end = i;
                    } else {
                        // One mismatch ends the comparison for good, and the whole name is kept.
                        ext_index = -1;
                        end = first_non_slash_end;
                    }
                }
            }
        }
        // The suffix covers the entire name, as in "/x/.txt" with ".txt"; the name is then
        // returned whole rather than empty.
        if (start == end)
            end = first_non_slash_end;
        else if (end == -1)
            end = size;
        return std::string(path.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    }
    for (long i = size - 1; i >= 0; --i) {
        if (path[static_cast<size_t>(i)] == '/') {
            if (!matched_slash) {
                start = i + 1;
                break;
            }
        } else if (end == -1) {
            matched_slash = false;
            end = i + 1;
        }
    }
    // No name character was found: the path is empty or consists of slashes.
    if (end == -1)
        return "";
    return std::string(path.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string extname(std::string_view path) {
    long start_dot = -1;
    long start_part = 0;
    long end = -1;
    bool matched_slash = true;
    // What stands before the last dot within the name: 0 for nothing, 1 when the leftmost
    // character seen there is a dot, -1 when it is another character.
    int pre_dot_state = 0;
    for (long i = static_cast<long>(path.size()) - 1; i >= 0; --i) {
        const char code = path[static_cast<size_t>(i)];
        if (code == '/') {
            if (!matched_slash) {
                start_part = i + 1;
                break;
            }
            continue;
        }
        if (end == -1) {
            matched_slash = false;
            end = i + 1;
        }
        if (code == '.') {
            if (start_dot == -1)
                start_dot = i;
            else if (pre_dot_state != 1)
                pre_dot_state = 1;
        } else if (start_dot != -1) {
            pre_dot_state = -1;
        }
    }
    // A name whose only dot comes first, such as ".bashrc", has no extension, and neither has
    // "..". By contrast "b.tar.gz" gives ".gz" and "a." gives ".".
    if (start_dot == -1 || end == -1 || pre_dot_state == 0 ||
        (pre_dot_state == 1 && start_dot == end - 1 && start_dot == start_part + 1))
        return "";
    return std::string(path.substr(static_cast<size_t>(start_dot), static_cast<size_t>(end - start_dot)));
}

} // namespace shell::posix_path
