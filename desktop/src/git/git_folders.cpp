/*
 * Finds or creates a folder's shared state under the map's lock.
 */
#include "git/git_folders.hpp"

#include "git/checks.hpp"

namespace vantle::git {

std::shared_ptr<GitFolderState> GitFolders::entry(std::string_view path) {
    std::string key = clean_path(path);
    std::lock_guard guard(m_lock);
    auto& state = m_folders[std::move(key)];
    // A new key starts with a null pointer, filled here.
    if (!state)
        state = std::make_shared<GitFolderState>();
    return state;
}

} // namespace vantle::git
