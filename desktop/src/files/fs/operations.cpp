#include "files/fs/operations.hpp"

#include "base/files.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::files::fs {

namespace {

base::Error failure(std::string_view what, const Path& path, int err) {
    return base::Error{fmt::format("failed to {} {}: {}", what, path.string(), std::strerror(err)), err};
}

// The error of an open or call made on the canonical path, told with the path as the call gave it.
base::Error failure(std::string_view what, const Path& path, const base::Error& error) {
    return failure(what, path, error.sys_errno ? error.sys_errno : EIO);
}

int64_t millis(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The entries of an open folder. Listing by descriptor keeps the walk on the folder that was
// checked and opened, which a path-based iterator cannot promise. An entry that cannot be looked
// at is listed as none of the three kinds.
base::Result<std::vector<DirEntry>> list(int folder) {
    auto listed = TRY(base::files::list_folder(folder, {.keep_unlooked = true}));
    std::vector<DirEntry> entries;
    entries.reserve(listed.size());
    for (auto& entry : listed)
        entries.push_back(DirEntry{.name = std::move(entry.name),
                                   .is_directory = entry.kind == base::files::EntryKind::Folder,
                                   .is_file = entry.kind == base::files::EntryKind::File,
                                   .is_symlink = entry.kind == base::files::EntryKind::Link});
    return entries;
}

base::Result<base::UniqueFd> open_folder_at(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(base::Error::from_errno("open folder"));
    return base::UniqueFd(fd);
}

// The walk of a recursive removal: every entry below one folder, each checked against the
// call's lists (compiled once), and with `remove` each removed right after its check. The walk
// keeps the current folder open and no other, whatever the depth: it goes back up through ".."
// and makes sure that this is the folder it came from. Per folder it holds the names still to
// visit and the state of the check after the folder's path, so that an entry costs its own name.
class TreeWalk {
  public:
    // `shown` is the path as the call gave it, for the refusal; `root` the check's state after it.
    TreeWalk(const shell::FsPathCheck& check, const Path& shown, shell::FsPathCheck::Below root)
        : m_check(check), m_shown(shown.string()), m_root(std::move(root)) {}

    // Walks the folder `name` of the open folder `parent`, and with `remove` removes it too.
    base::Result<void> run(int parent, const std::string& name, bool remove);
    // Whether the walk stopped at an entry the lists refuse; its error is then the refusal.
    bool refused() const { return m_refused; }

  private:
    struct Level {
        dev_t dev = 0;
        ino_t ino = 0;
        std::vector<DirEntry> pending;
        std::string name; // the folder's own name in the folder above
        size_t shown = 0; // the length of the shown path before that name
        shell::FsPathCheck::Below below;
    };

    // Appends `name` to the shown path and checks the entry: each goes itself, a link without
    // what it leads to, so a link is checked as the entry it is.
    base::Result<void> enter(const std::string& name, const shell::FsPathCheck::Below& folder) {
        if (!m_shown.ends_with('/'))
            m_shown += '/';
        m_shown += name;
        if (!base::text::is_valid_utf8(name) || !m_check.admits(folder, base::text::to_u32(name))) {
            m_refused = true;
            return std::unexpected(base::Error{fmt::format("forbidden path: {}", m_shown)});
        }
        return {};
    }
    base::Result<void> descend(base::UniqueFd& folder, base::UniqueFd child, std::string name, size_t shown,
                               shell::FsPathCheck::Below below) {
        struct stat st;
        if (::fstat(child.get(), &st) != 0)
            return std::unexpected(base::Error::from_errno("open folder"));
        auto entries = TRY(list(child.get()));
        m_levels.push_back(
            Level{st.st_dev, st.st_ino, std::move(entries), std::move(name), shown, std::move(below)});
        folder = std::move(child);
        return {};
    }

    const shell::FsPathCheck& m_check;
    std::string m_shown;
    shell::FsPathCheck::Below m_root;
    bool m_refused = false;
    std::vector<Level> m_levels;
};

base::Result<void> TreeWalk::run(int parent, const std::string& name, bool remove) {
    base::UniqueFd folder;
    TRY(descend(folder, TRY(open_folder_at(parent, name)), name, m_shown.size(), m_root));
    while (!m_levels.empty()) {
        Level& top = m_levels.back();
        if (top.pending.empty()) {
            m_shown.resize(top.shown);
            if (m_levels.size() == 1) {
                m_levels.pop_back();
                folder.reset();
                if (remove && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
                    return std::unexpected(base::Error::from_errno("remove"));
                break;
            }
            const Level& above = m_levels[m_levels.size() - 2];
            const int up = ::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (up < 0)
                return std::unexpected(base::Error::from_errno("open folder"));
            folder.reset(up);
            struct stat st;
            if (::fstat(folder.get(), &st) != 0)
                return std::unexpected(base::Error::from_errno("open folder"));
            if (st.st_dev != above.dev || st.st_ino != above.ino)
                return std::unexpected(base::Error{"a folder moved while it was walked"});
            const std::string child = std::move(top.name);
            m_levels.pop_back();
            if (remove && ::unlinkat(folder.get(), child.c_str(), AT_REMOVEDIR) != 0)
                return std::unexpected(base::Error::from_errno("remove"));
            continue;
        }
        const DirEntry entry = std::move(top.pending.back());
        top.pending.pop_back();
        const size_t shown = m_shown.size();
        TRY(enter(entry.name, top.below));
        bool folder_now = entry.is_directory;
        if (!folder_now && remove) {
            if (::unlinkat(folder.get(), entry.name.c_str(), 0) == 0 || errno == ENOENT) {
                m_shown.resize(shown);
                continue;
            }
            // A folder took the name since it was listed: it is walked as one.
            if (errno != EISDIR)
                return std::unexpected(base::Error::from_errno("remove"));
            folder_now = true;
        }
        if (folder_now) {
            const int child =
                ::openat(folder.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                auto below = m_check.below(top.below, base::text::to_u32(entry.name));
                TRY(descend(folder, base::UniqueFd(child), entry.name, shown, std::move(below)));
                continue;
            }
            if (errno == ENOENT) {
                m_shown.resize(shown);
                continue;
            }
            // No folder stands there any more (a file or a link took the name): removed as one.
            if (errno != ENOTDIR && errno != ELOOP)
                return std::unexpected(base::Error::from_errno("open folder"));
            if (remove && ::unlinkat(folder.get(), entry.name.c_str(), 0) != 0 && errno != ENOENT)
                return std::unexpected(base::Error::from_errno("remove"));
        }
        m_shown.resize(shown);
    }
    return {};
}

// Spare capacity left after a file's bytes in their buffer.
enum class Room {
    none,
    // For the escapes of a JSON string made of the text in the same buffer: an eighth more
    // covers ordinary text (a line break or quote every few dozen bytes).
    escapes,
};

// The whole file in one buffer of its size.
base::Result<std::string> read_all(const Scope& scope, const Path& path, Room room) {
    const Path canonical = TRY(checked_path(scope, path));
    // Non-blocking, so that a pipe put in place of a file cannot hold the worker; only a regular
    // file is read, never a device without end.
    auto fd = open_no_links(canonical, O_RDONLY | O_NONBLOCK);
    if (!fd)
        return std::unexpected(failure("open file", path, fd.error()));
    struct stat st;
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(failure("read file", path, errno));
    if (S_ISDIR(st.st_mode))
        return std::unexpected(failure("read file", path, EISDIR));
    if (!S_ISREG(st.st_mode))
        return base::fail(fmt::format("failed to read file {}: not a regular file", path.string()));
    const auto size = static_cast<uint64_t>(st.st_size);
    auto data = base::files::read_to_end(
        fd->get(),
        {.expected = size, .room = room == Room::escapes ? static_cast<size_t>(size / 8 + 64) : 0});
    if (!data)
        return std::unexpected(failure("read file", path, data.error()));
    return data;
}

base::Result<FileInfo> stat_of(const Scope& scope, const Path& path, LastLink last) {
    const Path target = TRY(checked_path(scope, path, last));
    auto fd = open_no_links(target, O_PATH | (last == LastLink::keep ? O_NOFOLLOW : 0));
    if (!fd)
        return std::unexpected(failure("get information of", path, fd.error()));
    struct stat st;
    if (::fstatat(fd->get(), "", &st, AT_EMPTY_PATH) != 0)
        return std::unexpected(failure("get information of", path, errno));
    return info_of(st);
}

} // namespace

FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.is_file = S_ISREG(st.st_mode);
    info.is_directory = S_ISDIR(st.st_mode);
    info.is_symlink = S_ISLNK(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.mtime = millis(st.st_mtim);
    info.atime = millis(st.st_atim);
    info.readonly = (st.st_mode & 0222) == 0;
    info.dev = st.st_dev;
    info.ino = st.st_ino;
    info.nlink = st.st_nlink;
    info.rdev = st.st_rdev;
    info.blksize = static_cast<uint64_t>(st.st_blksize);
    info.blocks = static_cast<uint64_t>(st.st_blocks);
    info.mode = st.st_mode;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    return info;
}

base::Result<bool> exists(const Scope& scope, const Path& path) {
    const Path canonical = TRY(checked_path(scope, path));
    auto fd = open_no_links(canonical, O_PATH);
    if (fd)
        return true;
    if (fd.error().sys_errno == ENOENT || fd.error().sys_errno == ENOTDIR)
        return false;
    return std::unexpected(failure("check", path, fd.error()));
}

base::Result<FileInfo> stat(const Scope& scope, const Path& path) {
    return stat_of(scope, path, LastLink::follow);
}

base::Result<FileInfo> lstat(const Scope& scope, const Path& path) {
    return stat_of(scope, path, LastLink::keep);
}

base::Result<std::vector<DirEntry>> read_dir(const Scope& scope, const Path& path) {
    const Path canonical = TRY(checked_path(scope, path));
    auto fd = open_no_links(canonical, O_RDONLY | O_DIRECTORY);
    if (!fd)
        return std::unexpected(failure("read folder", path, fd.error()));
    auto entries = list(fd->get());
    if (!entries)
        return std::unexpected(failure("read folder", path, entries.error()));
    return entries;
}

base::Result<std::string> read_file(const Scope& scope, const Path& path) {
    return read_all(scope, path, Room::none);
}

base::Result<std::string> read_text_file(const Scope& scope, const Path& path) {
    auto data = TRY(read_all(scope, path, Room::escapes));
    if (base::text::is_valid_utf8(data))
        return data;
    return base::text::utf8_lossy(data);
}

base::Result<void> write_file(const Scope& scope, const Path& path, std::string_view data,
                              const WriteOptions& options) {
    const Path canonical = TRY(checked_path(scope, path));
    // Non-blocking: a pipe without a reader fails the open instead of holding the worker.
    int flags = O_WRONLY | O_NONBLOCK | (options.append ? O_APPEND : O_TRUNC);
    if (options.create)
        flags |= O_CREAT;
    auto fd = open_no_links(canonical, flags, static_cast<mode_t>(options.mode.value_or(0666)));
    if (!fd)
        return std::unexpected(failure("open file", path, fd.error()));
    if (!base::files::write_all(fd->get(), data))
        return std::unexpected(failure("write file", path, errno));
    return {};
}

base::Result<void> mkdir(const Scope& scope, const Path& path, Recursive recursive) {
    const Path canonical = TRY(checked_path(scope, path));
    if (recursive == Recursive::no) {
        auto parent = open_parent(canonical);
        if (!parent)
            return std::unexpected(failure("create folder", path, parent.error()));
        if (::mkdirat(parent->folder.get(), parent->name.c_str(), 0777) != 0)
            return std::unexpected(failure("create folder", path, errno));
        return {};
    }
    // Folder by folder from the root, never through a link.
    auto folder = open_no_links("/", O_PATH | O_DIRECTORY);
    if (!folder)
        return std::unexpected(failure("create folder", path, folder.error()));
    base::UniqueFd current = std::move(*folder);
    for (const auto& part : canonical.relative_path()) {
        const std::string name = part.string();
        if (name.empty())
            continue;
        int fd = ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(failure("create folder", path, errno));
            fd = ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0)
            return std::unexpected(failure("create folder", path, errno));
        current.reset(fd);
    }
    return {};
}

base::Result<void> remove(const Scope& scope, const Path& path, Recursive recursive) {
    const Path target = TRY(checked_path(scope, path, LastLink::keep));
    auto parent = open_parent(target);
    if (!parent)
        return std::unexpected(failure("remove", path, parent.error()));
    struct stat st;
    if (::fstatat(parent->folder.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(failure("remove", path, errno));
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent->folder.get(), parent->name.c_str(), 0) != 0)
            return std::unexpected(failure("remove", path, errno));
        return {};
    }
    if (recursive == Recursive::no) {
        if (::unlinkat(parent->folder.get(), parent->name.c_str(), AT_REMOVEDIR) != 0)
            return std::unexpected(failure("remove", path, errno));
        return {};
    }
    // Everything below must pass the check before anything goes: a granted folder that holds a
    // ".git" folder keeps it whole. Each entry is checked again as it goes, so that one put in
    // place since (a repository moved in) stops the removal there.
    // The named form as the check normalises it: "//" and "." dropped, ".." resolved in the text.
    std::string written;
    for (const auto& part : path.lexically_normal()) {
        const std::string s = part.string();
        if (s == "/" || s.empty() || s == ".")
            continue;
        written += '/';
        written += s;
    }
    const std::u32string named_text = base::text::to_u32(written.empty() ? "/" : written);
    const std::u32string canonical_text = base::text::to_u32(target.string());
    static const shell::ScopeLists no_lists;
    shell::FsPathCheck check(scope.global ? *scope.global : no_lists, scope.commands, scope.runtime,
                             scope.resolve);
    const shell::FsPathCheck::Below root = check.below(named_text, canonical_text);
    for (const bool removing : {false, true}) {
        if (removing && scope.after_tree_check)
            scope.after_tree_check();
        TreeWalk walk(check, path, root);
        if (auto walked = walk.run(parent->folder.get(), parent->name, removing); !walked) {
            if (walk.refused())
                return std::unexpected(walked.error());
            if (walked.error().sys_errno == 0)
                return base::fail(
                    fmt::format("failed to remove {}: {}", path.string(), walked.error().message));
            return std::unexpected(failure("remove", path, walked.error()));
        }
    }
    return {};
}

base::Result<void> rename(const Scope& scope, const Path& from, const Path& to) {
    const Path source = TRY(checked_path(scope, from, LastLink::keep));
    const Path destination = TRY(checked_path(scope, to, LastLink::keep));
    auto a = open_parent(source);
    if (!a)
        return std::unexpected(failure("rename", from, a.error()));
    auto b = open_parent(destination);
    if (!b)
        return std::unexpected(failure("rename", to, b.error()));
    if (::renameat(a->folder.get(), a->name.c_str(), b->folder.get(), b->name.c_str()) != 0)
        return std::unexpected(failure("rename", from, errno));
    return {};
}

} // namespace vantle::files::fs
