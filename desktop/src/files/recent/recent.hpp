#pragma once
// Checks on the editor's recent files: which paths are gone, and whether a path ends with a
// relative path, compared component by component. No shared state; the disk work blocks and
// runs off the main thread and off the runtime's workers.

#include <string>
#include <string_view>
#include <vector>

namespace vantle::files::recent {

// The paths whose lookup (links followed) says "not found", in the given order, each as given.
// A path that exists, or whose lookup fails for another reason (permission, a component that
// is not a folder, a loop of links), is not missing.
std::vector<std::string> check_missing_blocking(const std::vector<std::string>& paths);

// Whether the last components of `path` are the pieces of `suffix`. The suffix splits at "/"
// and "\" with empty pieces dropped; one that starts with a separator, has no piece, or has a
// "." or ".." piece never matches. The path splits at "/" only (a backslash is part of a name),
// with its root, "." and ".." components skipped, never resolved.
bool ends_with_components(std::string_view path, std::string_view suffix);

// ends_with_components for the candidate's canonical form (links, "." and ".." resolved), else
// for the candidate as written. Blocks on the disk.
bool path_matches_suffix(const std::string& candidate, std::string_view suffix);

} // namespace vantle::files::recent
