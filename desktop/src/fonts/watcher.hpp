#pragma once
// Watching the font folders: a burst of changes there becomes, once it has settled, one rescan
// of the watches, one reset of the font catalogue and one "fonts:changed" for the web views.
// Nothing on this path is logged: every failure is dropped and the watcher goes on.

#include "base/environment.hpp"
#include "base/runtime.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantle::fonts {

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
// notices. One per process in the application; tests make their own.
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

// The process-wide watch's rescan; does nothing before the watcher was started.
void rescan_font_folders();

struct FontNotice {};

// Broadcasts an event with the payload null; failures are the shell's and are dropped.
using EmitNull = std::function<void(const std::string& name)>;

struct WatchLoopOptions {
    std::chrono::milliseconds quiet = std::chrono::milliseconds(750);
    // The work after a burst: rescan, reset, emit. Tests count the bursts through it.
    std::function<void()> after_burst;
};

// The watcher loop: returns only once every sender of the notices is gone.
void watch_font_folders(base::runtime::mpsc::Receiver<FontNotice> notices, EmitNull emit,
                        WatchLoopOptions options = {});

// Setup's start, once per process: the notice channel, the loop on a thread of its own, the
// folder watcher and the first watches. Later calls do nothing. False when no thread could be
// started ("failed to spawn thread").
bool start_font_watcher(EmitNull emit,
                        const base::environment::Lookup& lookup = base::environment::process_lookup);

} // namespace vantle::fonts
