#pragma once
// The folder's differences from HEAD's tree, found the way git itself finds them: the index is
// only a cache of blob ids, trusted for a file when its entry's stat data still describe the
// file on disk exactly; every other file is hashed as a git blob on several threads. The answer
// is the library's tree-to-working-folder comparison's; wherever something could make the two
// differ (filters, attributes, unusual modes or configuration, a nested repository, any failure
// to read), the caller is told to run the library's comparison instead.

#include "git/repository.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace base::runtime {
class Runtime;
}

namespace vantle::git {

// One path (below the working folder, the names' own bytes) that differs between HEAD's tree and
// the disk, with the mode of each side (0 where the side does not exist).
struct StatusDelta {
    std::string path;
    uint32_t old_mode = 0;
    uint32_t new_mode = 0;
};

// The differing paths of the folder, in no particular order; none when this folder must be
// compared by the library. `head` is HEAD's tree, null for an unborn branch.
std::optional<std::vector<StatusDelta>> stat_cache_deltas(const OpenedFolder& opened, const git_tree* head,
                                                          base::runtime::Runtime& runtime);

} // namespace vantle::git
