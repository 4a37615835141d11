#include "files/fs/watch.hpp"

#include "base/folder_watcher.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace vantle::files::fs {

namespace {

base::Error failure(const Path& path, int err) {
    return base::Error{fmt::format("failed to watch {}: {}", path.string(), std::strerror(err ? err : EIO)),
                       err};
}

// One watched folder: watched for itself (a path of the call named it) or only for some of its
// files.
struct Folder {
    std::string canonical;             // the folder as the watcher knows it
    std::optional<Path> named;         // the folder as the call named it
    std::map<std::string, Path> files; // file name -> the file as the call named it
};

// The identity of an open file, to tell whether a path still leads to it.
std::pair<dev_t, ino_t> identity(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

base::Result<std::pair<dev_t, ino_t>> identity_of(const Path& canonical, const Path& named) {
    auto fd = open_no_links(canonical, O_PATH | O_DIRECTORY);
    if (!fd)
        return std::unexpected(failure(named, fd.error().sys_errno));
    struct stat st;
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(failure(named, errno));
    return identity(st);
}

} // namespace

struct Watch::State {
    KeptScope scope;
    std::vector<const shell::ScopeLists*> command_lists;
    std::vector<Folder> folders;
    std::vector<std::string> named_paths; // every path of the call, for an overflow
    WatchOptions options;
    Sink sink;
    base::runtime::Runtime& runtime;

    std::mutex mutex; // guards what follows; held while a batch is sent
    bool closed = false;
    struct Pending {
        std::string kind;
        std::vector<std::string> paths;
        std::set<std::string> seen;
    };
    std::vector<Pending> batch;
    std::optional<base::runtime::TimerHandle> timer;

    State(KeptScope s, WatchOptions o, Sink k, base::runtime::Runtime& r)
        : scope(std::move(s)), options(o), sink(std::move(k)), runtime(r) {
        for (const auto& lists : scope.commands)
            command_lists.push_back(&lists);
    }

    Scope check_scope() const {
        return Scope{.global = &scope.global,
                     .commands = command_lists,
                     .runtime = *scope.runtime,
                     .resolve = scope.resolve,
                     .after_check = scope.after_check};
    }

    // The path to tell for a change the watcher saw, or none when no path of the call covers it.
    std::optional<std::string> named_path(const std::string& seen) const {
        for (const Folder& folder : folders) {
            if (!seen.starts_with(folder.canonical))
                continue;
            std::string_view rest = std::string_view(seen).substr(folder.canonical.size());
            if (!rest.empty() && rest.front() != '/' && folder.canonical != "/")
                continue;
            if (!rest.empty() && rest.front() == '/')
                rest.remove_prefix(1);
            if (folder.named)
                return (rest.empty() ? *folder.named : *folder.named / std::string(rest)).string();
            if (auto file = folder.files.find(std::string(rest)); file != folder.files.end())
                return file->second.string();
        }
        return std::nullopt;
    }

    void add(std::string_view kind, const std::vector<std::string>& paths,
             const std::shared_ptr<State>& self) {
        std::lock_guard lock(mutex);
        if (closed)
            return;
        auto entry =
            std::find_if(batch.begin(), batch.end(), [&](const Pending& p) { return p.kind == kind; });
        if (entry == batch.end())
            entry = batch.insert(batch.end(), Pending{std::string(kind), {}, {}});
        for (const auto& path : paths)
            if (entry->seen.insert(path).second)
                entry->paths.push_back(path);
        if (options.delay.count() <= 0)
            return send_locked();
        if (!timer)
            timer = runtime.after(options.delay, [weak = std::weak_ptr<State>(self)] {
                if (auto state = weak.lock())
                    state->flush();
            });
    }

    void flush() {
        std::lock_guard lock(mutex);
        if (!closed)
            send_locked();
    }

    // Sends the batch, leaving out what the check refuses now.
    void send_locked() {
        timer.reset();
        auto pending = std::move(batch);
        batch.clear();
        const Scope scope = check_scope();
        for (auto& entry : pending) {
            WatchEvent event{std::move(entry.kind), {}};
            for (auto& path : entry.paths) {
                if (shell::check_fs_path(path, *scope.global, scope.commands, scope.runtime, scope.resolve,
                                         shell::FinalLink::keep))
                    event.paths.push_back(std::move(path));
            }
            if (!event.paths.empty())
                sink(event);
        }
    }

    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        if (timer)
            timer->cancel();
        timer.reset();
        batch.clear();
    }
};

std::string_view change_kind(uint32_t mask) {
    if (mask & IN_Q_OVERFLOW)
        return "other";
    if (mask & IN_CREATE)
        return "create";
    if (mask & (IN_DELETE | IN_DELETE_SELF))
        return "remove";
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF))
        return "rename";
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB))
        return "modify";
    return "other";
}

base::Result<std::shared_ptr<Watch>> Watch::start(KeptScope kept, const std::vector<Path>& paths,
                                                  WatchOptions options, Sink sink,
                                                  base::runtime::Runtime& runtime) {
    if (!kept.runtime)
        return base::fail("A watch needs the run-time file-access scope.");
    std::shared_ptr<Watch> watch(new Watch());
    auto state = std::make_shared<State>(std::move(kept), options, std::move(sink), runtime);
    const Scope scope = state->check_scope();

    // Folders by their canonical path, so that files of one folder share its watch; with what
    // each path led to when it was checked.
    std::map<std::string, size_t> by_canonical;
    std::vector<std::pair<dev_t, ino_t>> checked;
    for (const Path& path : paths) {
        const Path canonical = TRY(checked_path(scope, path));
        auto fd = open_no_links(canonical, O_PATH);
        if (!fd)
            return std::unexpected(failure(path, fd.error().sys_errno));
        struct stat st;
        if (::fstat(fd->get(), &st) != 0)
            return std::unexpected(failure(path, errno));
        const bool folder = S_ISDIR(st.st_mode);
        const Path watched = folder ? canonical : canonical.parent_path();
        auto [it, added] = by_canonical.emplace(watched.string(), state->folders.size());
        if (added) {
            state->folders.push_back(Folder{watched.string(), std::nullopt, {}});
            checked.push_back(folder ? identity(st) : TRY(identity_of(watched, path)));
        }
        Folder& entry = state->folders[it->second];
        if (folder)
            entry.named = path;
        else
            entry.files[canonical.filename().string()] = path;
        state->named_paths.push_back(path.string());
    }

    auto watcher = base::FolderWatcher::create([state](const base::FolderEvent& event) {
        if (event.overflow)
            return state->add("other", state->named_paths, state);
        if (auto path = state->named_path(event.path))
            state->add(change_kind(event.mask), {*path}, state);
    });
    if (!watcher)
        return std::unexpected(watcher.error());
    for (size_t i = 0; i < state->folders.size(); ++i) {
        const Folder& folder = state->folders[i];
        const Path& named = folder.named ? *folder.named : folder.files.begin()->second;
        const bool whole = folder.named && options.recursive;
        if (auto watched =
                (*watcher)->watch(folder.canonical, whole ? base::Recursive::Yes : base::Recursive::No);
            !watched)
            return std::unexpected(failure(named, watched.error().sys_errno));
        // The watcher takes a path; it must still lead, without links, to what was checked.
        if (TRY(identity_of(folder.canonical, named)) != checked[i])
            return std::unexpected(failure(named, ELOOP));
    }
    watch->m_state = std::move(state);
    watch->m_watcher = std::move(*watcher);
    return watch;
}

void Watch::stop() {
    std::lock_guard lock(m_stop_mutex);
    // The watcher's thread ends first, so no change comes in after the batch is dropped.
    m_watcher.reset();
    if (m_state)
        m_state->close();
}

Watch::~Watch() {
    stop();
}

} // namespace vantle::files::fs
