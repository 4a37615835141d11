#pragma once
// git_watch and git_unwatch: while a design folder is watched, a thread of its own waits for file
// activity under it, lets a burst settle for 300 ms, rebuilds the folder's snapshot under the
// folder's lock and broadcasts "git://folder-changed" {dir} when the files differ from the kept
// snapshot. The program's own reads and writes replace the kept snapshot under the same lock, so
// the editor hears only of changes made by others.

#include "base/folder_watcher.hpp"
#include "git/git_call.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vantle::git {

// One empty message per notification; the watcher thread owns the receiving side.
class ActivityChannel {
  public:
    enum class Received { Message, Closed, Timeout };

    void send();
    void close();
    // Takes every queued message; waits without limit (deadline nullopt) or until the deadline.
    Received receive(std::optional<std::chrono::steady_clock::time_point> deadline);

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_pending = 0;
    bool m_closed = false;
};

// A watched folder's platform watcher and the sending side of its activity channel. Discarding it
// stops the platform watcher and closes the channel; the watcher thread then ends on its own.
struct FolderWatch {
    std::unique_ptr<base::FolderWatcher> watcher;
    std::shared_ptr<ActivityChannel> channel;
    ~FolderWatch();
};

inline constexpr std::chrono::milliseconds QUIET_TIME{300};

base::Result<OrderedJson> watch_task(const GitCall& call);
base::Result<OrderedJson> unwatch_task(const GitCall& call);

} // namespace vantle::git
