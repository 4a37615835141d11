#pragma once
// The one rule for a plain file name that a person typed: the name of a new file placed beside
// an existing one (a sibling document, a placed design folder, a kept file).

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle::files {

// The path of a file named `name` (followed by "." and the extension of `base`, when `base` has
// one) in the folder that holds `base`; nothing when the name is not plain or `base` has no
// containing folder. A plain name has 1 to 200 characters, does not start with "." or a space,
// does not end with a space or ".", and holds no control character (below U+0020, U+007F to
// U+009F) and none of / \ : < > " | ? *. The name is not trimmed.
std::optional<std::filesystem::path> check_plain_file_name(const std::filesystem::path& base,
                                                           std::string_view name);

} // namespace vantle::files
