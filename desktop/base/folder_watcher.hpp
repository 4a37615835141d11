#pragma once
// Watching folders for changes over inotify. A folder is watched alone or with everything
// below it, folders created later included. Notifications are delivered to one handler on the
// watcher's own thread; when the kernel's queue overflows, the watches are rebuilt and the
// handler receives one event marked `overflow`, so that callers rescan instead of trusting
// the lost events.

#include "base/error.hpp"
#include "base/unique_handle.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace base {

struct FolderEvent {
    std::string path;  // the changed entry (or the watched folder for overflow)
    uint32_t mask = 0; // the inotify mask, IN_* bits
    bool overflow = false;
};

enum class Recursive { No, Yes };

class FolderWatcher {
  public:
    using Handler = std::function<void(const FolderEvent&)>;

    // Starts the watcher thread. The handler must not destroy the watcher.
    static Result<std::unique_ptr<FolderWatcher>> create(Handler handler);
    ~FolderWatcher(); // stops and joins the watcher thread

    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Watches `folder` (a link given as `folder` is followed; links in it are not). Fails when the folder
    // cannot be watched, for example when the system's limit on watches is reached.
    Result<void> watch(const std::string& folder, Recursive recursive);
    // Gives up a folder given to watch(), with everything watched below it.
    void unwatch(const std::string& folder);
    // False once the kernel has dropped the watch of a folder given to watch() (the folder was
    // removed or moved away), though nobody unwatched it.
    bool is_watching(const std::string& folder);

  private:
    FolderWatcher(UniqueFd inotify_fd, UniqueFd wake_fd, Handler handler);
    void run();
    Result<void> add_tree(const std::string& folder, Recursive recursive, const std::string& root);
    void remove_descriptor(int wd);
    void rebuild();

    UniqueFd m_fd;
    UniqueFd m_wake_fd;
    Handler m_handler;
    std::mutex m_mutex; // guards the maps below
    struct Watch {
        std::string path;
        std::string root; // the folder given to watch() that this watch serves
    };
    std::map<int, Watch> m_by_descriptor;
    std::map<std::string, int> m_by_path;
    std::map<std::string, Recursive> m_roots; // folder -> how it is watched
    std::thread m_thread;
};

} // namespace base
