#pragma once
// Names for kept files: new documents that were never saved get a file in the "Vantle" folder
// of the documents folder, named after the document, without overwriting anything there.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantle::files::grants {

// The first of "{name}.vantle", "{name} 2.vantle" … "{name} 200.vantle" in `folder` at which
// nothing exists (not even a dangling link), the name trimmed of white space first; nothing
// when the trimmed name is not a plain file name or all 200 are taken. Creates nothing, so
// another program may still take the name before the editor writes it.
std::optional<std::filesystem::path> free_kept_file_path(const std::filesystem::path& folder,
                                                         std::string_view name);

// The refusal when neither the document's name nor "Untitled" has a free kept file.
inline constexpr std::string_view no_free_kept_name = "no free name in the Vantle folder";

} // namespace vantle::files::grants
