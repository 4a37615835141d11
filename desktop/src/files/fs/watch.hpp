#pragma once
// Watching files and folders for a page: one folder watcher per call, its changes told as
// {kind, paths} events.
//
// Every path passes the scope check before anything is watched, and must still lead, without
// links, to the folder that was checked once the watch is in place. The kernel watches that
// folder itself from then on, wherever it moves. A file is watched through its folder, with the
// other entries of that folder left out.
//
// Changes are gathered for the call's delay from the first one on, then sent as one event per
// kind, in the order in which the kinds first came, each path once; with no delay every change
// goes at once. Kinds: "create", "modify" (content or metadata), "remove", "rename" and "other".
// When the kernel's queue overflowed, an "other" event names the watched paths, so the page
// rescans. Paths are told in the form the call named them. A path that the check refuses now
// (a ".git" folder inside a granted folder, a discovery file) is left out of every event.
//
// A watch keeps copies of the configured scope lists and a share of the run-time scope, since its
// events come long after the call that made it.

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "files/fs/target.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace base {
class FolderWatcher;
}

namespace vantle::files::fs {

using Path = std::filesystem::path;

struct WatchEvent {
    std::string kind;
    std::vector<std::string> paths;
};

struct WatchOptions {
    bool recursive = false;
    std::chrono::milliseconds delay{0};
};

// The lists a watch checks against for as long as it lives.
struct KeptScope {
    shell::ScopeLists global;
    std::vector<shell::ScopeLists> commands;
    std::shared_ptr<const shell::FileScope> runtime;
    shell::ResolveVariable resolve;
    // As Scope::after_check, for the paths of the call.
    std::function<void(const std::filesystem::path& canonical)> after_check;
};

// The kind of change an inotify mask tells.
std::string_view change_kind(uint32_t mask);

class Watch {
  public:
    // Runs on the watcher's thread or the runtime's timer; must not end the watch.
    using Sink = std::function<void(const WatchEvent&)>;

    // Checks and opens every path (as `call_path` joined them), then starts watching. Fails,
    // watching nothing, when a path is refused or cannot be watched.
    static base::Result<std::shared_ptr<Watch>> start(KeptScope scope, const std::vector<Path>& paths,
                                                      WatchOptions options, Sink sink,
                                                      base::runtime::Runtime& runtime);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Stops watching; once it returns, the sink is never called again. Idempotent.
    void stop();

    struct State;

  private:
    Watch() = default;

    std::mutex m_stop_mutex; // two unwatch calls of one id may stop at once
    std::shared_ptr<State> m_state;
    std::unique_ptr<base::FolderWatcher> m_watcher;
};

} // namespace vantle::files::fs
