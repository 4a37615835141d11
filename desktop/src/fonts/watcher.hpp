#pragma once
// Watching the font folders: a burst of changes there becomes, once it has settled, one rescan
// of the watches, one reset of the font catalogue and one "fonts:changed" for the web views.
// Nothing on this path is logged: every failure is dropped and the watcher goes on.

#include "base/environment.hpp"
#include "base/runtime.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantle::fonts {

class Catalog;

// "/usr/share/fonts", "/usr/local/share/fonts", the user's data folder joined with "fonts"
// ($XDG_DATA_HOME as it is, else $HOME/.local/share), $HOME/.fonts; those without their
// variable left out.
std::vector<std::string>
font_folders(const base::environment::Lookup& lookup = base::environment::process_lookup);

// True when `path` is `folder` or lies below it, component by component.
bool path_starts_with(const std::string& path, const std::string& folder);

struct WatchTarget {
    std::string path;
    bool recursive = false;
    bool operator==(const WatchTarget&) const = default;
};

// What the font folders ask to watch: each existing folder (links followed) recursively, else
// its nearest existing ancestor alone; one entry per path, recursive if any folder wants it so.
std::vector<WatchTarget> watch_targets(const std::vector<std::string>& folders);

// The watches of the font folders and the change handler that turns relevant changes into
// notices. The application's is its FontWatcher's; tests make their own.
class FontWatch {
  public:
    // Nothing when the folder watcher cannot be created.
    static std::unique_ptr<FontWatch> create(std::function<std::vector<std::string>()> folders,
                                             std::function<void()> notify);
    ~FontWatch();

    // Brings the watches into line with the font folders as they are now.
    void rescan();
    // The paths watched, in the order they were added.
    std::vector<std::string> watched() const;

  private:
    struct State;
    explicit FontWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

struct FontNotice {};

// Broadcasts an event with the payload null; failures are the shell's and are dropped.
using EmitNull = std::function<void(const std::string& name)>;

struct WatchLoopOptions {
    std::chrono::milliseconds quiet = std::chrono::milliseconds(750);
    // The work after a burst, before the event: the application's rescans the watches and resets
    // the catalogue. Tests count the bursts through it.
    std::function<void()> after_burst;
};

// The watcher loop: after each burst, once it has settled, `after_burst` and then "fonts:changed"
// through `emit` (each when given). Returns only once every sender of the notices is gone.
void watch_font_folders(base::runtime::mpsc::Receiver<FontNotice> notices, EmitNull emit,
                        WatchLoopOptions options = {});

// The fonts area's watcher of the font folders, made when the area is installed and managed as
// state: the notice channel, the loop on a thread of its own, the folder watch, and the catalogue
// it resets, which it shares. Ending it ends the watch, then the loop, and waits for the loop's
// thread; `emit`'s target must outlive it.
class FontWatcher {
  public:
    explicit FontWatcher(std::shared_ptr<Catalog> catalog);
    ~FontWatcher();
    FontWatcher(const FontWatcher&) = delete;
    FontWatcher& operator=(const FontWatcher&) = delete;

    // Setup's start: the notice channel, the loop, the folder watcher and the first watches.
    // Later calls do nothing. False when no thread could be started ("failed to spawn thread").
    bool start(EmitNull emit, const base::environment::Lookup& lookup = base::environment::process_lookup);

    // Brings the watches into line with the font folders; does nothing before the start.
    void rescan();

  private:
    std::shared_ptr<Catalog> m_catalog;
    std::mutex m_sender_lock;
    std::optional<base::runtime::mpsc::Sender<FontNotice>> m_sender;
    std::mutex m_watch_lock;
    std::unique_ptr<FontWatch> m_watch;
    std::thread m_loop;
};

} // namespace vantle::fonts
