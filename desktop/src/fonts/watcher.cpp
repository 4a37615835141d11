/*
 * Decides which folders to watch for font changes and turns the events from them into settled
 * bursts. The folder watcher's handler drops events that do not matter and sends a notice over a
 * channel; a loop on its own thread waits until the notices stop, then has the watches rescanned
 * and the catalogue reset before it emits the event. One lock guards the sender, which the handler
 * uses, and another guards the watch, which the loop uses, so neither waits for the other's work.
 * Nothing is watched until `start` has run.
 */
#include "fonts/watcher.hpp"

#include "base/folder_watcher.hpp"
#include "base/path.hpp"
#include "fonts/catalog.hpp"

#include <algorithm>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>

namespace vantle::fonts {

namespace {

// No slash is doubled, and an empty `a` gives `b` as it is; `parent_of` relies on both when it
// builds a path up from nothing.
std::string join(const std::string& a, const std::string& b) {
    if (a.empty() || a.ends_with('/'))
        return a + b;
    return a + "/" + b;
}

// Compares the text of the paths by component; links are not resolved.
bool same_path(const std::string& a, const std::string& b) {
    return base::path::components(a) == base::path::components(b);
}

bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path's parent as text, or nothing at the top.
std::optional<std::string> parent_of(const std::string& path) {
    // "/usr/share/fonts" grows through "/" and "/usr" to "/usr/share". A path of one component,
    // such as "/", has no parent, which ends the climb in `watch_targets`.
    auto parts = base::path::components(path);
    if (parts.size() <= 1)
        return std::nullopt;
    std::string parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        parent = parts[i] == "/" ? "/" : join(parent, std::string(parts[i]));
    return parent;
}

// Reading fonts opens and closes files in the watched folders. If such events counted, rebuilding
// the catalogue after a change could set off the next rebuild.
bool is_access(uint32_t mask) {
    return (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0;
}

} // namespace

std::vector<std::string> font_folders(const base::environment::Lookup& lookup) {
    std::vector<std::string> folders{"/usr/share/fonts", "/usr/local/share/fonts"};
    auto data = lookup("XDG_DATA_HOME");
    auto home = lookup("HOME");
    if (data)
        folders.push_back(join(*data, "fonts"));
    else if (home)
        folders.push_back(join(join(*home, ".local/share"), "fonts"));
    if (home)
        folders.push_back(join(*home, ".fonts"));
    return folders;
}

bool path_starts_with(const std::string& path, const std::string& folder) {
    auto p = base::path::components(path);
    auto f = base::path::components(folder);
    // The size test comes first because std::equal would otherwise run past the end of a shorter
    // `p`. Whole components are compared, so "/usr/share/fonts2" is not below "/usr/share/fonts".
    return p.size() >= f.size() && std::equal(f.begin(), f.end(), p.begin());
}

std::vector<WatchTarget> watch_targets(const std::vector<std::string>& folders) {
    std::vector<WatchTarget> targets;
    for (const std::string& folder : folders) {
        std::optional<WatchTarget> target;
        if (is_folder(folder)) {
            target = WatchTarget{folder, true};
        } else {
            // If "/home/u/.local/share/fonts" is missing and "/home/u/.local" is the nearest
            // folder there is, that one is watched, without its subfolders. Once "share" appears
            // in it, the next rescan moves the watch closer.
            for (auto up = parent_of(folder); up; up = parent_of(*up)) {
                if (is_folder(*up)) {
                    target = WatchTarget{*up, false};
                    break;
                }
            }
        }
        if (!target)
            continue;
        // Two missing folders may climb to the same ancestor, which must be watched once. The flag
        // is only ever raised, so a later plain target does not take recursion away from an
        // earlier one.
        auto same = std::find_if(targets.begin(), targets.end(),
                                 [&](const WatchTarget& t) { return same_path(t.path, target->path); });
        if (same == targets.end())
            targets.push_back(*target);
        else if (target->recursive)
            same->recursive = true;
    }
    return targets;
}

struct FontWatch::State {
    std::function<std::vector<std::string>()> folders;
    std::mutex lock; // held for a whole rescan
    std::unique_ptr<base::FolderWatcher> watcher;
    std::vector<std::string> watched;
};

FontWatch::FontWatch(std::unique_ptr<State> state) : m_state(std::move(state)) {}
FontWatch::~FontWatch() = default;

// Sets up the handler but adds no watches; the caller has to call `rescan` for that.
std::unique_ptr<FontWatch> FontWatch::create(std::function<std::vector<std::string>()> folders,
                                             std::function<void()> notify) {
    auto state = std::make_unique<State>();
    // The handler compares against the folders as they were at the start.
    std::vector<std::string> at_start = folders();
    auto watcher = base::FolderWatcher::create([at_start, notify](const base::FolderEvent& event) {
        // An overflow means events were lost, so its mask cannot show that nothing changed.
        if (!event.overflow && is_access(event.mask))
            return;
        // Both directions are needed: a change inside a font folder, and a change to a folder
        // above one, as when "/home/u/.local/share" is created and the font folder below it does
        // not exist yet.
        bool relevant = std::any_of(at_start.begin(), at_start.end(), [&](const std::string& folder) {
            return path_starts_with(event.path, folder) || path_starts_with(folder, event.path);
        });
        if (relevant)
            notify();
    });
    if (!watcher)
        return nullptr;
    state->folders = std::move(folders);
    state->watcher = std::move(*watcher);
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<FontWatch>(new FontWatch(std::move(state)));
}

void FontWatch::rescan() {
    State& s = *m_state;
    std::lock_guard guard(s.lock);
    std::vector<WatchTarget> wanted = watch_targets(s.folders());
    auto is_wanted = [&](const std::string& path) {
        return std::any_of(wanted.begin(), wanted.end(),
                           [&](const WatchTarget& t) { return same_path(t.path, path); });
    };
    // A folder whose watch the kernel dropped (removed, perhaps made again within one quiet
    // period) counts as unwatched, so that it is watched again.
    std::erase_if(s.watched, [&](const std::string& path) {
        if (is_wanted(path) && s.watcher->is_watching(path))
            return false;
        s.watcher->unwatch(path);
        return true;
    });
    for (const WatchTarget& target : wanted) {
        bool already = std::any_of(s.watched.begin(), s.watched.end(),
                                   [&](const std::string& path) { return same_path(path, target.path); });
        if (already)
            continue;
        auto mode = target.recursive ? base::Recursive::Yes : base::Recursive::No;
        // A folder that could not be watched is not recorded, so the next rescan tries it again.
        if (s.watcher->watch(target.path, mode))
            s.watched.push_back(target.path);
    }
}

std::vector<std::string> FontWatch::watched() const {
    std::lock_guard guard(m_state->lock);
    return m_state->watched;
}

void watch_font_folders(base::runtime::mpsc::Receiver<FontNotice> notices, EmitNull emit,
                        WatchLoopOptions options) {
    using base::runtime::RecvError;
    for (;;) {
        if (!notices.recv())
            return;
        for (;;) {
            // Each further notice starts the quiet period anew. With 750 ms, notices at 0, 500 and
            // 1000 ms make one burst that ends at 1750 ms.
            auto more = notices.recv_for(options.quiet);
            if (more)
                continue;
            // A channel closed while a burst is settling ends the loop at once, with neither the
            // callback nor the event.
            if (more.error().kind == RecvError::Closed)
                return;
            break;
        }
        // Runs before the event, so that a view asking for fonts in answer to it meets the
        // catalogue already reset.
        if (options.after_burst)
            options.after_burst();
        if (emit)
            emit("fonts:changed");
    }
}

FontWatcher::FontWatcher(std::shared_ptr<Catalog> catalog) : m_catalog(std::move(catalog)) {}

FontWatcher::~FontWatcher() {
    // The watch first, outside the lock: its thread may be sending a notice. Then the sender, which
    // ends the loop once it has done with a burst.
    std::unique_ptr<FontWatch> watch;
    {
        std::lock_guard guard(m_watch_lock);
        // Once the pointer is moved out, a rescan from the loop thread finds no watch and does
        // nothing.
        watch = std::move(m_watch);
    }
    watch.reset();
    {
        std::lock_guard guard(m_sender_lock);
        m_sender.reset();
    }
    // The loop's callback uses this object, so the thread must have ended before the members go.
    // It is not joinable if it was never started.
    if (m_loop.joinable())
        m_loop.join();
}

bool FontWatcher::start(EmitNull emit, const base::environment::Lookup& lookup) {
    std::optional<base::runtime::mpsc::Receiver<FontNotice>> receiver;
    {
        std::lock_guard guard(m_sender_lock);
        // The sender doubles as the mark that `start` has run.
        if (m_sender)
            return true; // started already
        auto [tx, rx] = base::runtime::mpsc::channel<FontNotice>();
        m_sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
    }
    // Runs on the loop's thread. The watches are renewed before the fonts are read again, so a
    // change made during that reading raises a new notice.
    WatchLoopOptions options{.after_burst = [this] {
        rescan();
        reset_catalog(*m_catalog);
    }};
    try {
        m_loop = std::thread(watch_font_folders, std::move(*receiver), std::move(emit), std::move(options));
    } catch (const std::system_error&) {
        return false;
    }
    // The lookup is copied into the closure, which outlives this call: each rescan works out the
    // folders through it again.
    auto watch = FontWatch::create([lookup] { return font_folders(lookup); },
                                   [this] {
                                       std::lock_guard guard(m_sender_lock);
                                       if (m_sender)
                                           (void)m_sender->send(FontNotice{});
                                   });
    // Without a folder watcher the start still counts as done; the loop then just waits for its
    // channel to close.
    if (!watch)
        return true;
    {
        std::lock_guard guard(m_watch_lock);
        m_watch = std::move(watch);
    }
    // Called after the block above has released the watch lock, because `rescan` takes the same
    // lock and would deadlock inside it.
    rescan();
    return true;
}

void FontWatcher::rescan() {
    // Held for the whole rescan, so the destructor cannot take the watch away in the middle of it.
    std::lock_guard guard(m_watch_lock);
    if (m_watch)
        m_watch->rescan();
}

} // namespace vantle::fonts
