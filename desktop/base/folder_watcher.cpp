/*
 * Turns inotify records into FolderEvent calls, with one watch per folder because inotify does not
 * descend into subfolders. watch() builds the watches through add_tree and records the root;
 * run(), on the watcher's thread, maps each record's descriptor back to a path and adds watches
 * for new subfolders. Callers' threads and run() share the three maps, so add_tree, rebuild and
 * remove_descriptor expect m_mutex to be held already. The destructor wakes run() through the
 * eventfd and waits for it to end.
 */
#include "base/folder_watcher.hpp"

#include "base/files.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace base {

namespace {

// The last two bits are conditions on adding, not events: a path that is not a folder is refused
// with ENOTDIR, and a link is not followed.
constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

std::string join(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(Handler handler) {
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return std::unexpected(Error::from_errno("Could not start watching files"));
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake)
        return std::unexpected(Error::from_errno("Could not start watching files"));
    std::unique_ptr<FolderWatcher> watcher(
        new FolderWatcher(std::move(fd), std::move(wake), std::move(handler)));
    // Started once the object is complete, since run() uses its descriptors at once. The plain
    // pointer stays valid because the destructor joins the thread before the members go.
    watcher->m_thread = std::thread([w = watcher.get()] { w->run(); });
    return watcher;
}

FolderWatcher::FolderWatcher(UniqueFd inotify_fd, UniqueFd wake_fd, Handler handler)
    : m_fd(std::move(inotify_fd)), m_wake_fd(std::move(wake_fd)), m_handler(std::move(handler)) {}

FolderWatcher::~FolderWatcher() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wake_fd.get(), &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
}

Result<void> FolderWatcher::add_tree(const std::string& folder, Recursive recursive,
                                     const std::string& root) {
    // A link given as the folder itself is followed; links found inside are not.
    uint32_t mask = folder == root ? WATCH_MASK & ~IN_DONT_FOLLOW : WATCH_MASK;
    int wd = ::inotify_add_watch(m_fd.get(), folder.c_str(), mask);
    if (wd < 0)
        return std::unexpected(Error::from_errno("Could not watch " + folder));
    m_by_descriptor[wd] = Watch{folder, root};
    m_by_path[folder] = wd;
    if (recursive == Recursive::No)
        return {};
    // Listed after the watch exists: an entry made before the listing is found here, and one made
    // later arrives as an event. The other order would leave a gap in which a new subfolder is
    // missed.
    auto entries = files::list_folder(folder);
    if (!entries)
        return {}; // vanished meanwhile: its removal is reported by the parent
    for (const auto& entry : *entries) {
        if (entry.kind != files::EntryKind::Folder)
            continue;
        auto added = add_tree(join(folder, entry.name.c_str()), Recursive::Yes, root);
        // A subfolder removed or replaced between listing and watching is skipped; other failures,
        // such as ENOSPC at the watch limit, end the whole walk.
        if (!added && added.error().sys_errno != ENOENT && added.error().sys_errno != ENOTDIR)
            return added;
    }
    return {};
}

Result<void> FolderWatcher::watch(const std::string& folder, Recursive recursive) {
    std::lock_guard lock(m_mutex);
    auto added = add_tree(folder, recursive, folder);
    if (!added) {
        // Leave nothing half-watched.
        for (auto it = m_by_descriptor.begin(); it != m_by_descriptor.end();) {
            if (it->second.root == folder && !m_roots.contains(folder)) {
                ::inotify_rm_watch(m_fd.get(), it->first);
                m_by_path.erase(it->second.path);
                it = m_by_descriptor.erase(it);
            } else {
                ++it;
            }
        }
        return added;
    }
    // Still under the mutex, so run() cannot handle a record of the new watches before it can look
    // up how their root is watched.
    m_roots[folder] = recursive;
    return {};
}

void FolderWatcher::unwatch(const std::string& folder) {
    std::lock_guard lock(m_mutex);
    m_roots.erase(folder);
    for (auto it = m_by_descriptor.begin(); it != m_by_descriptor.end();) {
        if (it->second.root == folder) {
            ::inotify_rm_watch(m_fd.get(), it->first);
            // The removal makes the kernel queue IN_IGNORED for this descriptor; with its entry
            // gone, run() skips that record.
            m_by_path.erase(it->second.path);
            it = m_by_descriptor.erase(it);
        } else {
            ++it;
        }
    }
}

bool FolderWatcher::is_watching(const std::string& folder) {
    std::lock_guard lock(m_mutex);
    return m_roots.contains(folder) && m_by_path.contains(folder);
}

void FolderWatcher::remove_descriptor(int wd) {
    auto it = m_by_descriptor.find(wd);
    if (it == m_by_descriptor.end())
        return;
    auto path_it = m_by_path.find(it->second.path);
    // The path may already belong to a newer watch: if a folder watched as 5 was removed, made
    // again and watched as 6, the late IN_IGNORED for 5 must leave the entry for 6 alone.
    if (path_it != m_by_path.end() && path_it->second == wd)
        m_by_path.erase(path_it);
    m_by_descriptor.erase(it);
}

void FolderWatcher::rebuild() {
    for (const auto& [wd, watch] : m_by_descriptor)
        ::inotify_rm_watch(m_fd.get(), wd);
    m_by_descriptor.clear();
    m_by_path.clear();
    // A root that cannot be watched again stays in m_roots without a path entry, so is_watching()
    // answers false for it.
    for (const auto& [root, recursive] : m_roots)
        (void)add_tree(root, recursive, root);
}

void FolderWatcher::run() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{m_fd.get(), POLLIN, 0}, {m_wake_fd.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
        if (n <= 0)
            continue;
        std::vector<FolderEvent> events;
        {
            std::lock_guard lock(m_mutex);
            for (char* p = buffer; p < buffer + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                p += sizeof(inotify_event) + ev->len;
                if (ev->mask & IN_Q_OVERFLOW) {
                    rebuild();
                    for (const auto& [root, recursive] : m_roots)
                        events.push_back(FolderEvent{root, ev->mask, true});
                    continue;
                }
                auto it = m_by_descriptor.find(ev->wd);
                if (it == m_by_descriptor.end())
                    continue;
                std::string path = ev->len ? join(it->second.path, ev->name) : it->second.path;
                if (ev->mask & IN_IGNORED) {
                    remove_descriptor(ev->wd);
                    continue;
                }
                events.push_back(FolderEvent{path, ev->mask, false});
                bool recursive =
                    m_roots.contains(it->second.root) && m_roots[it->second.root] == Recursive::Yes;
                // The m_by_path test skips a folder add_tree has already reached: if b appears
                // while its parent is being walked, the listing can get b watched before its own
                // IN_CREATE is read.
                if (recursive && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) &&
                    !m_by_path.contains(path)) {
                    // Entries made in the new folder before its watch existed are reported
                    // together with the folder itself.
                    (void)add_tree(path, Recursive::Yes, it->second.root);
                }
            }
        }
        // The mutex is free here, so the handler may call watch() or unwatch(). Events gathered
        // before an unwatch() can still arrive after it.
        for (const auto& event : events)
            m_handler(event);
    }
}

} // namespace base
