#include "files/kept.hpp"

#include "base/text.hpp"
#include "files/names.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace vantle::files::grants {

namespace fs = std::filesystem;

namespace {

constexpr int max_candidates = 200;

// Anything at the path, a link included, takes it; a failed lookup of any kind leaves it free.
bool is_free(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0;
}

} // namespace

std::optional<fs::path> free_kept_file_path(const fs::path& folder, std::string_view name) {
    if (!base::text::is_valid_utf8(name))
        return std::nullopt;
    const std::string_view stem = base::text::trim(name);
    if (!check_plain_file_name(folder / "x.vantle", stem))
        return std::nullopt;
    for (int n = 1; n <= max_candidates; ++n) {
        fs::path candidate =
            folder / (n == 1 ? fmt::format("{}.vantle", stem) : fmt::format("{} {}.vantle", stem, n));
        if (is_free(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace vantle::files::grants
