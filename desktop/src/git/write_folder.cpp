#include "git/write_folder.hpp"

#include "base/files.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "git/read_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace vantle::git {

namespace folder {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

std::unexpected<base::Error> fail_errno(int err = errno) {
    return std::unexpected(git::io_error(err));
}

FileTime modified_time(const struct stat& st) {
    return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

// The name on disk that `component` stands for inside `parent`. Names that are not UTF-8 reach
// the editor with U+FFFD in place of their bad bytes; when such a component has no entry of its
// own, the entry whose name reads the same as text is the one meant, so that writing back what
// was read rewrites that file instead of adding a second one beside it.
std::string disk_name(const std::string& parent, const std::string& component) {
    if (component.find(REPLACEMENT) == std::string::npos)
        return component;
    struct stat st;
    std::string exact = parent + "/" + component;
    if (::lstat(exact.c_str(), &st) == 0 || errno != ENOENT)
        return component;
    auto entries = base::files::list_folder(parent);
    if (!entries)
        return component;
    for (const auto& entry : *entries)
        if (entry.name != component && base::text::utf8_lossy(entry.name) == component)
            return entry.name;
    return component;
}

// A folder the listed file needs: made when missing, replacing anything but a folder or a link.
base::Result<void> ensure_folder(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        if (S_ISLNK(st.st_mode))
            return git_fail(GitError::IsLink, path);
        if (::unlink(path.c_str()) != 0)
            return fail_errno();
    } else if (errno != ENOENT) {
        return fail_errno();
    }
    if (::mkdir(path.c_str(), 0777) != 0)
        return fail_errno();
    return {};
}

base::Result<bool> remove_in(const std::string& folder, const std::string& prefix,
                             const std::string& prefix_text, const std::unordered_set<std::string_view>& keep,
                             std::vector<std::string>& removed, std::vector<std::string>* kept_folders);

// An error number as Io; a write that stored nothing without saying why is EIO.
base::Error io_of(int err) {
    return io_error(err ? err : EIO);
}

// An error of the file primitives as Io.
std::unexpected<base::Error> io_fail(const base::Error& error) {
    return std::unexpected(io_of(error.sys_errno));
}

// A listed file written to its temporary and not yet flushed or renamed.
struct Pending {
    base::files::Replacement file;
    std::string target;
    size_t index; // in the checked list
};

// At most this many written temporaries wait, open, for one flush together.
constexpr size_t PENDING_LIMIT = 256;

class Writer {
    struct ListedFolders;

  public:
    Writer(FolderSnapshot& kept, const std::string& dir, Flush flush, FolderStamps* stamps)
        : m_kept(kept), m_dir(dir), m_flush(flush), m_stamps(stamps) {}

    base::Result<GitWriteResult> run(std::vector<GitFileIn>& files) {
        // The files the kept snapshot may vouch for are examined in the decoding pass itself.
        base::UniqueFd root;
        if (!m_kept.empty())
            root.reset(::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::vector<FileStamp*> entries(files.size(), nullptr);
        ListedFolders opened;
        ExpectContent examine;
        if (root) {
            opened = open_listed_folders(root.get(), files);
            examine = [&](size_t i) -> ExpectedContent {
                FileStamp* kept = entries[i] = examine_listed(opened.of[i], files[i].path, opened.name_at[i]);
                if (!kept)
                    return {};
                return {&kept->digest, kept->fingerprint ? &*kept->fingerprint : nullptr,
                        kept->base64_fingerprint ? &*kept->base64_fingerprint : nullptr};
            };
        }
        auto checked = TRY(check_file_path(files, MAX_FILE_IN_BYTES, &m_digests, examine));
        struct stat st;
        if (::lstat(m_dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return git_fail(GitError::IsLink, m_dir);
        std::error_code ec;
        fs::create_directories(m_dir, ec);
        if (ec)
            return std::unexpected(io_error(ec));
        m_checked = &checked;
        const std::vector<char> vouched = confirm_vouched(checked, entries);
        // A record the snapshot vouched for by its digest but not by its way on disk is written
        // (or refused) in its turn, so it needs its bytes after all.
        for (size_t i = 0; i < checked.size(); ++i)
            if (!vouched[i] && checked[i].matched && files[i].base64)
                checked[i].content = base::crypto::base64_decode_strict(*files[i].base64).value_or("");
        const size_t kept_at_start = m_kept.size();
        size_t vouched_count = 0;
        for (size_t i = 0; i < checked.size(); ++i) {
            if (vouched[i]) {
                // The snapshot vouches for it and every folder on its way is a real folder: it
                // is what the serial pass would find unchanged, without looking again. Its entry
                // (same digest, size and time) stays as it is.
                m_listed.push_back(checked[i].path);
                ++m_result.unchanged;
                ++vouched_count;
                if (!entries[i]->fingerprint)
                    entries[i]->fingerprint = checked[i].fingerprint;
                if (!entries[i]->base64_fingerprint)
                    entries[i]->base64_fingerprint = checked[i].base64_fingerprint;
                continue;
            }
            auto done = write_one(i);
            if (!done) {
                // The records before this one end as they would have one by one: written.
                TRY(flush_pending());
                return std::unexpected(done.error());
            }
        }
        TRY(flush_pending());
        if (!removal_is_idle(opened)) {
            std::unordered_set<std::string_view> keep(m_listed.begin(), m_listed.end());
            std::vector<std::string> folders = {""};
            TRY(remove_in(m_dir, "", "", keep, m_result.removed, &folders));
            record_stamps(folders);
        }
        std::sort(m_result.removed.begin(), m_result.removed.end());
        if (vouched_count == kept_at_start) {
            // Every entry the snapshot had was vouched for, so only the others' are new (over
            // the placeholders of the files written).
            for (auto& [path, stamp] : m_fresh)
                m_kept.insert_or_assign(path, stamp);
        } else {
            for (size_t i = 0; i < checked.size(); ++i)
                if (vouched[i])
                    m_fresh.insert(m_kept.extract(checked[i].path));
            m_kept = std::move(m_fresh);
        }
        return std::move(m_result);
    }

  private:
    // Whether the removal pass would find nothing: this write changed nothing, lists every path
    // the last write listed, and no folder that write left has changed since.
    bool removal_is_idle(const ListedFolders& opened) const {
        if (!m_stamps || m_stamps->folders.empty() || !m_result.written.empty())
            return false;
        // Most often the list is the last one again, in the same order.
        if (!std::equal(m_stamps->listed.begin(), m_stamps->listed.end(), m_listed.begin(), m_listed.end())) {
            std::unordered_set<std::string_view> keep(m_listed.begin(), m_listed.end());
            for (const auto& path : m_stamps->listed)
                if (!keep.contains(path))
                    return false;
        }
        for (const auto& [relative, stamp] : m_stamps->folders) {
            // A folder opened for this write is looked at through its descriptor: had it been
            // moved or replaced since, its parent's times would have changed, up to the design
            // folder, which is always looked at by its path.
            auto at = relative.empty() ? opened.by_path.end() : opened.by_path.find(relative);
            auto now = at != opened.by_path.end() && at->second >= 0
                           ? folder_stamp_of(at->second)
                           : folder_stamp(relative.empty() ? m_dir : m_dir + "/" + relative);
            if (!now || !(*now == stamp))
                return false;
        }
        return true;
    }

    static std::optional<FolderStamp> folder_stamp_of(int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
        return stamp_of(st);
    }

    static std::optional<FolderStamp> folder_stamp(const std::string& path) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
        return stamp_of(st);
    }

    static FolderStamp stamp_of(const struct stat& st) {
        return FolderStamp{
            static_cast<uint64_t>(st.st_ino),
            modified_time(st),
            {static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<uint32_t>(st.st_ctim.tv_nsec)}};
    }

    // Records the folders the removal pass left. A folder changed in the current tick of the
    // file system's clock could change again without its times moving, so then none is recorded.
    void record_stamps(const std::vector<std::string>& folders) {
        if (!m_stamps)
            return;
        m_stamps->folders.clear();
        m_stamps->listed.clear();
        std::map<std::string, FolderStamp> stamps;
        for (const auto& relative : folders) {
            auto stamp = folder_stamp(relative.empty() ? m_dir : m_dir + "/" + relative);
            if (!stamp)
                return;
            stamps.emplace(relative, *stamp);
        }
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        FileTime tick{static_cast<int64_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec)};
        for (const auto& [relative, stamp] : stamps)
            if (!(stamp.changed.seconds < tick.seconds ||
                  (stamp.changed.seconds == tick.seconds && stamp.changed.nanoseconds < tick.nanoseconds)))
                return;
        m_stamps->folders = std::move(stamps);
        m_stamps->listed.assign(m_listed.begin(), m_listed.end());
    }

    // Paths that look like what the rules let through; nothing else is looked at on the disk
    // before the rules have been checked.
    static bool examinable(std::string_view path) {
        return !path.empty() && path.front() != '/' && path.front() != '.' &&
               path.find("/.") == std::string_view::npos && path.find('\0') == std::string_view::npos &&
               path.find(REPLACEMENT) == std::string_view::npos;
    }

    // The folders that hold the listed files, each opened once, one name at a time from the design
    // folder down without following a link, so that each file is then examined by its own name
    // instead of by a walk of its whole path, and every folder on its way is known to be a real
    // folder (a link or anything else there fails to open, and its files are not examined).
    struct ListedFolders {
        std::vector<base::UniqueFd> opened;
        std::vector<int> of;         // per record: its folder, or -1
        std::vector<size_t> name_at; // per record: where its own name begins
        // By the folder's path below the design folder: its descriptor, or -1 when it did not open.
        std::unordered_map<std::string, int> by_path;

        int open(int root, std::string_view path) {
            if (auto found = by_path.find(std::string(path)); found != by_path.end())
                return found->second;
            size_t slash = path.rfind('/');
            int parent = slash == std::string_view::npos ? root : open(root, path.substr(0, slash));
            std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
            int fd = -1;
            if (parent >= 0) {
                base::UniqueFd opened_fd(
                    ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (opened_fd) {
                    fd = opened_fd.get();
                    opened.push_back(std::move(opened_fd));
                }
            }
            by_path.emplace(path, fd);
            return fd;
        }
    };

    static ListedFolders open_listed_folders(int root, const std::vector<GitFileIn>& files) {
        ListedFolders folders;
        folders.of.assign(files.size(), -1);
        folders.name_at.assign(files.size(), 0);
        std::string_view previous;
        int previous_fd = -1;
        for (size_t i = 0; i < files.size(); ++i) {
            std::string_view path = files[i].path;
            if (!examinable(path))
                continue;
            size_t slash = path.rfind('/');
            if (slash == std::string_view::npos) {
                folders.of[i] = root;
                continue;
            }
            std::string_view parent = path.substr(0, slash);
            // Files of one folder mostly come one after another.
            if (previous_fd < 0 || parent != previous) {
                previous = parent;
                previous_fd = folders.open(root, parent);
                if (previous_fd < 0)
                    continue;
            }
            folders.of[i] = previous_fd;
            folders.name_at[i] = slash + 1;
        }
        return folders;
    }

    // The entry of a listed file whose kept snapshot entry still matches its size and time (its
    // digest is compared once the content is known). Runs before the path's rules are checked, so
    // it examines only paths that look like what the rules let through, and never opens anything.
    FileStamp* examine_listed(int folder, const std::string& path, size_t name_at) const {
        if (folder < 0 || !examinable(path))
            return nullptr;
        auto entry = m_kept.find(path);
        if (entry == m_kept.end() || !entry->second.modified)
            return nullptr;
        struct stat st;
        if (::fstatat(folder, path.c_str() + name_at, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != entry->second.size ||
            *entry->second.modified != modified_time(st))
            return nullptr;
        return &entry->second;
    }

    // The files examined above whose digest is also the entry's: those the snapshot vouches
    // for. The folders on their way were found real folders as they were opened.
    static std::vector<char> confirm_vouched(const std::vector<CheckedFile>& checked,
                                             const std::vector<FileStamp*>& entries) {
        std::vector<char> vouched(checked.size());
        for (size_t i = 0; i < checked.size(); ++i)
            vouched[i] = entries[i] && checked[i].matched;
        return vouched;
    }

    base::Result<void> write_one(size_t index) {
        const CheckedFile& file = (*m_checked)[index];
        const Digest& digest = m_digests[index];
        std::string path = m_dir;
        std::string relative; // with the names' own bytes
        const std::vector<std::string_view> names = base::text::split(file.path, '/');
        for (size_t i = 0; i < names.size(); ++i) {
            std::string name = disk_name(path, std::string(names[i]));
            path += "/" + name;
            relative += (i ? "/" : "") + name;
            if (i + 1 == names.size())
                break;
            // No listed path is a folder of another, so a folder checked once stays a folder.
            if (m_folders.contains(path))
                continue;
            TRY(ensure_folder(path));
            m_folders.insert(path);
        }
        m_listed.push_back(m_names.emplace_back(std::move(relative)));

        // When the kept snapshot holds other content for this path, the file is written whatever
        // the disk holds: an entry there that is not a regular file is replaced by the rename
        // itself (a link or a special file) or removed when the rename meets a folder.
        auto entry = m_kept.find(file.path);
        const bool known_other = entry != m_kept.end() && entry->second.digest != digest;
        struct stat st;
        bool write = true;
        if (known_other) {
            // Written below without looking at the disk.
        } else if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return fail_errno();
        } else if (S_ISDIR(st.st_mode)) {
            std::error_code ec;
            fs::remove_all(path, ec);
            if (ec)
                return std::unexpected(io_error(ec));
        } else if (!S_ISREG(st.st_mode)) {
            // A link is replaced, never followed; a pipe or device is replaced, never read.
            if (::unlink(path.c_str()) != 0)
                return fail_errno();
        } else {
            write = !TRY(holds(path, st, file, digest));
        }

        if (!write) {
            ++m_result.unchanged;
            snapshot_insert(
                m_fresh, file.path,
                {.digest = digest, .size = static_cast<uint64_t>(st.st_size), .modified = modified_time(st)});
            return {};
        }
        // Without a time the entry vouches for nothing: a rebuild after a failure reads it again.
        snapshot_insert(m_kept, file.path, {.digest = digest, .size = file.content.size(), .modified = {}});
        // The mode given at open is filtered by the umask, as for any new file. A temporary left
        // by an earlier write that was cut short is removed first.
        auto created =
            base::files::Replacement::create(path + ".saving", {.mode = 0666, .apply_umask = true});
        if (!created)
            return io_fail(created.error());
        Pending pending{.file = std::move(*created), .target = path, .index = index};
        if (auto written = pending.file.write(file.content); !written)
            return io_fail(written.error());
        m_pending.push_back(std::move(pending));
        if (m_pending.size() >= PENDING_LIMIT)
            TRY(flush_pending());
        return {};
    }

    // Flushes the waiting temporaries together, renames them over their targets in list order,
    // then flushes the folders that hold them: a crash at any moment leaves each file old or new.
    base::Result<void> flush_pending() {
        if (m_pending.empty())
            return {};
        std::vector<Pending> pending = std::move(m_pending);
        m_pending.clear();
        std::vector<int> failures(pending.size(), 0);
        if (m_flush == Flush::yes)
            base::parallel_for(
                pending.size(),
                [&](size_t i) {
                    if (auto synced = pending[i].file.sync(); !synced)
                        failures[i] = synced.error().sys_errno;
                },
                8);
        // On a failure the temporaries not yet renamed are removed as `pending` goes.
        std::unordered_set<std::string> folders;
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending& file = pending[i];
            if (failures[i])
                return std::unexpected(io_of(failures[i]));
            // The temporary's own times and size are what the target has once renamed.
            struct stat st;
            if (::fstat(file.file.fd(), &st) != 0)
                return fail_errno();
            if (auto renamed = file.file.rename_over(file.target, base::files::ClearFolder::yes); !renamed)
                return io_fail(renamed.error());
            const CheckedFile& checked = (*m_checked)[file.index];
            m_result.written.push_back(checked.path);
            snapshot_insert(m_fresh, checked.path,
                            {.digest = m_digests[file.index],
                             .size = static_cast<uint64_t>(st.st_size),
                             .modified = modified_time(st)});
            folders.insert(fs::path(file.target).parent_path().string());
        }
        if (m_flush == Flush::no)
            return {};
        for (const auto& folder : folders)
            if (auto synced = base::files::sync_folder(folder); !synced)
                return io_fail(synced.error());
        return {};
    }

    // Whether the regular file at `path` already holds the listed content.
    base::Result<bool> holds(const std::string& path, const struct stat& st, const CheckedFile& file,
                             const Digest& digest) {
        auto size = static_cast<uint64_t>(st.st_size);
        auto entry = m_kept.find(file.path);
        if (entry != m_kept.end() && entry->second.digest == digest && entry->second.size == size &&
            entry->second.modified && *entry->second.modified == modified_time(st))
            return true;
        if (size != file.content.size())
            return false;
        auto bytes = base::files::read_regular_file(path, file.content.size());
        if (!bytes) {
            int err = bytes.error().sys_errno;
            // Swapped for something else since it was examined, grown or gone: not the content.
            if (err == EINVAL || err == EFBIG || err == ELOOP || err == ENOENT)
                return false;
            return fail_errno(err);
        }
        return *bytes == file.content;
    }

    FolderSnapshot& m_kept;
    const std::string& m_dir;
    Flush m_flush;
    FolderStamps* m_stamps;
    const std::vector<CheckedFile>* m_checked = nullptr;
    std::vector<Digest> m_digests;
    FolderSnapshot m_fresh;
    // The paths this write keeps, in list order, with the names' own bytes (those of the written
    // files live in m_names).
    std::vector<std::string_view> m_listed;
    std::deque<std::string> m_names;
    std::unordered_set<std::string> m_folders;
    std::vector<Pending> m_pending;
    GitWriteResult m_result;
};

base::Result<bool> remove_in(const std::string& folder, const std::string& prefix,
                             const std::string& prefix_text, const std::unordered_set<std::string_view>& keep,
                             std::vector<std::string>& removed, std::vector<std::string>* kept_folders) {
    auto entries = TRY(base::files::list_folder(folder));
    bool empty = true;
    for (const base::files::FolderEntry& entry : entries) {
        if (entry.name.starts_with('.')) {
            empty = false;
            continue;
        }
        std::string name_text = base::text::utf8_lossy(entry.name);
        std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
        std::string relative_text = prefix_text.empty() ? name_text : prefix_text + "/" + name_text;
        std::string path = folder + "/" + entry.name;
        if (entry.kind == base::files::EntryKind::Folder) {
            if (TRY(remove_in(path, relative, relative_text, keep, removed, kept_folders))) {
                if (::rmdir(path.c_str()) != 0)
                    return fail_errno();
            } else {
                empty = false;
                if (kept_folders)
                    kept_folders->push_back(relative);
            }
            continue;
        }
        if (keep.contains(relative)) {
            empty = false;
            continue;
        }
        if (::unlink(path.c_str()) != 0)
            return fail_errno();
        if (!relative_text.ends_with(".saving"))
            removed.push_back(std::move(relative_text));
    }
    return empty;
}

} // namespace

base::Result<bool> remove_unlisted(const std::string& folder, const std::string& prefix,
                                   const std::unordered_set<std::string_view>& keep,
                                   std::vector<std::string>& removed) {
    return remove_in(folder, prefix, base::text::utf8_lossy(prefix), keep, removed, nullptr);
}

base::Result<GitWriteResult> write_folder(FolderSnapshot& snapshot, const std::string& dir,
                                          std::vector<GitFileIn>&& files, Flush flush, FolderStamps* stamps) {
    auto result = Writer(snapshot, dir, flush, stamps).run(files);
    if (!result) {
        if (stamps)
            *stamps = {};
        auto rebuilt = snapshot_folder(dir, snapshot);
        snapshot = rebuilt ? std::move(*rebuilt) : FolderSnapshot{};
    }
    return result;
}

} // namespace folder

OrderedJson write_result_json(const GitWriteResult& result) {
    OrderedJson reply = OrderedJson::object();
    reply["written"] = result.written;
    reply["removed"] = result.removed;
    reply["unchanged"] = result.unchanged;
    return reply;
}

base::Result<OrderedJson> write_folder_task(const GitCall& call, std::vector<GitFileIn>&& files) {
    OpenedFolder opened = TRY(open_folder(call));
    auto state = call.folders.entry(opened.folder);
    std::lock_guard guard(state->lock);
    auto result = TRY(folder::write_folder(state->snapshot, opened.folder, std::move(files),
                                           folder::Flush::yes, &state->stamps));
    return write_result_json(result);
}

} // namespace vantle::git
