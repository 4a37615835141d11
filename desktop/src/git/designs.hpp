#pragma once
// git_list_designs: the design folders below a folder the editor names, newest first. Works on
// the disk alone; the walk is bounded (depth, folders read, designs found) and never follows a
// symbolic link.

#include "git/git_call.hpp"

#include <cstddef>

namespace vantle::git::designs {

struct Limits {
    size_t max_folders_read = 20000;
    size_t max_designs = 500;
    int max_depth = 8; // folders read down to this depth; designs found one deeper
};

// The list of GitDesign for `root` (as the editor passed it).
base::Result<OrderedJson> list_designs(const std::string& root, const Limits& limits = {});

} // namespace vantle::git::designs
