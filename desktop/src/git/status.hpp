#pragma once
// git_status: which files of a design folder differ from the commit that HEAD names, comparing
// HEAD's tree with the files on disk (the index is not a side of the comparison; it serves only
// as git's cache of blob ids where its stat data still describe a file).

#include "git/git_call.hpp"

#include <string>
#include <vector>

namespace vantle::git {

// {"clean":bool,"changed":[paths relative to the folder, in byte order]}
base::Result<OrderedJson> status_task(const GitCall& call);

// How the differences are found: from the index's stat cache where it can be trusted (falling
// back to the library when the folder holds anything that cache does not model), or by the
// library's tree-to-working-folder comparison alone. Both give the same answer.
enum class StatusMethod { StatCache, Library };

struct FolderStatus {
    std::vector<std::string> changed; // paths relative to the folder, in byte order
    bool from_stat_cache = false;     // false when the library compared
};

base::Result<FolderStatus> folder_status(const OpenedFolder& opened, StatusMethod method,
                                         base::runtime::Runtime& runtime);

} // namespace vantle::git
