#pragma once
// The managed map from a design folder's resolved path to its git state. Empty until the git
// commands land; registered at start-up so that every command finds it.

namespace vantle::git {

struct GitFolders {};

} // namespace vantle::git
