#pragma once
// GitFolders: the managed map from a design folder's resolved path to its GitFolderState, whose
// lock serialises every operation that reads, writes, commits, places, pulls or watches that
// folder (and each pass of its watcher). Entries are made on first use and never removed.
//
// Lock order: a folder's lock may be held while the map's lock is taken (inside `entry`), and
// git_place holds its folder's lock while it takes the new folder's; the map's lock is never held
// while a folder's lock is taken.

#include "git/snapshot.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantle::git {

struct FolderWatch; // git/watch.hpp

// One design folder's shared state. `lock` is a plain, non-reentrant mutex held on the blocking
// thread for an operation's whole work on the folder; it also guards the members below.
struct GitFolderState {
    std::mutex lock;
    // What the editor last read or wrote, or the watcher last saw; empty until then.
    folder::FolderSnapshot snapshot;
    // The folders as the last successful git_write_folder left them; empty after anything else.
    folder::FolderStamps stamps;
    // The folder's watcher while it is watched. Discard a replaced one after releasing `lock`.
    std::shared_ptr<FolderWatch> watcher;
};

class GitFolders {
  public:
    GitFolders() = default;
    GitFolders(const GitFolders&) = delete;
    GitFolders& operator=(const GitFolders&) = delete;

    // The shared state of `path`, made empty when absent. Paths compare name by name, so a
    // doubled or trailing "/" names the same entry. The caller takes the state's lock itself.
    std::shared_ptr<GitFolderState> entry(std::string_view path);

  private:
    std::mutex m_lock;
    std::unordered_map<std::string, std::shared_ptr<GitFolderState>> m_folders;
};

} // namespace vantle::git
