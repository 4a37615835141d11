/*
 * Walks the text once from slash to slash, collecting non-empty slices as views, so nothing is
 * copied.
 */
#include "base/path.hpp"

namespace base::path {

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    if (path.starts_with('/')) {
        parts.push_back(path.substr(0, 1));
        pos = 1;
    }
    bool leading = parts.empty();
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view name = path.substr(pos, end - pos);
        // "./a/./b" gives ".", "a", "b", but "/./a" gives "/", "a".
        if (!name.empty() && (name != "." || leading))
            parts.push_back(name);
        if (!name.empty())
            leading = false;
        // May land one past the size, which ends the loop.
        pos = end + 1;
    }
    return parts;
}

} // namespace base::path
