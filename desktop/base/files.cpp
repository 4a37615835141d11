/*
 * Replaces files through a temporary, reads regular files under a size limit and lists folders. A
 * Replacement owns the temporary's descriptor and name: create() opens it, write() and sync() fill
 * and flush it, and rename_over() closes it and puts it in place. replace_file runs that whole
 * sequence, while replace_with_temporary joins it after the writing. An early return at any step
 * before the rename succeeds lets the destructor remove the temporary. Both list_folder forms open
 * a directory stream and hand it to read_entries.
 */
#include "base/files.hpp"

#include "base/read_file.hpp"
#include "base/unique_handle.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace base::files {

// Empty data succeeds without a call to write.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A short write drops what was stored and goes round again: if 4 of 10 bytes went out, the
        // next call gets the last 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

// The system's own text for the failure, without the path: callers say which file it was when
// their message wants it.
std::unexpected<Error> system_error(int err = errno) {
    if (err == 0)
        err = EIO; // a write that stored nothing without saying why
    return std::unexpected(Error{std::strerror(err), err});
}

} // namespace

Result<void> sync_folder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return system_error();
    int synced;
    while ((synced = ::fsync(dir.get())) != 0 && errno == EINTR) {
    }
    if (synced != 0)
        return system_error();
    return {};
}

namespace {

// The folder is taken from the text of the path: "a.txt" gives ".", "/a.txt" gives "/" and
// "/d/a.txt" gives "/d".
Result<void> sync_parent_folder(const std::string& path) {
    auto slash = path.rfind('/');
    return sync_folder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

} // namespace

Result<Replacement> Replacement::create(std::string temporary, const Options& options) {
    constexpr int CREATE = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::open(temporary.c_str(), CREATE, options.mode));
    // An unlink that finds nothing is fine, since the name is free either way. The second open
    // still has O_EXCL, so an entry created in between fails the call instead of being
    // overwritten.
    if (!fd && errno == EEXIST && options.remove_stale) {
        // A link there is removed, never followed; a folder there cannot be, and fails.
        if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
            return system_error();
        fd.reset(::open(temporary.c_str(), CREATE, options.mode));
    }
    if (!fd)
        return system_error();
    // From here the Replacement owns the file, so a failing set_mode closes and removes it on
    // return.
    Replacement replacement(std::move(fd), std::move(temporary));
    // The mode given at open is filtered by the umask.
    if (!options.apply_umask)
        TRY(replacement.set_mode(options.mode));
    return replacement;
}

Replacement::Replacement(UniqueFd fd, std::string temporary)
    : m_fd(std::move(fd)), m_temporary(std::move(temporary)) {}

// The source's name is emptied explicitly, because its destructor unlinks whatever name it still
// holds.
Replacement::Replacement(Replacement&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_temporary(std::exchange(other.m_temporary, {})) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
    // Without this test, assigning an object to itself would delete its own temporary. Otherwise
    // the temporary held so far is dropped before the other's is taken over.
    if (this != &other) {
        abandon();
        m_fd = std::move(other.m_fd);
        m_temporary = std::exchange(other.m_temporary, {});
    }
    return *this;
}

Replacement::~Replacement() {
    abandon();
}

void Replacement::abandon() {
    // Closing and unlinking can change errno, so the caller's value is put back afterwards. An
    // empty name means there is nothing to remove, which makes a second call harmless.
    int err = errno;
    m_fd.reset();
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
    errno = err;
}

Result<void> Replacement::write(std::string_view data) {
    // A write that returns 0 need not set errno. Clearing it first keeps an older failure's number
    // out of the error, and system_error turns a remaining 0 into EIO.
    errno = 0;
    if (!write_all(m_fd.get(), data))
        return system_error();
    return {};
}

Result<void> Replacement::set_mode(mode_t mode) {
    if (::fchmod(m_fd.get(), mode) != 0)
        return system_error();
    return {};
}

Result<void> Replacement::sync() {
    int synced;
    while ((synced = ::fsync(m_fd.get())) != 0 && errno == EINTR) {
    }
    if (synced != 0)
        return system_error();
    return {};
}

Result<void> Replacement::rename_over(const std::string& target, ClearFolder clear) {
    // The error number arrives as an argument, read before the clean-up runs.
    auto fail = [&](int err) {
        abandon();
        return system_error(err);
    };
    // release() gives the descriptor up before the close, so abandon() cannot close the same
    // number again after another thread has been given it.
    if (::close(m_fd.release()) != 0 && errno != EINTR)
        return fail(errno);
    if (::rename(m_temporary.c_str(), target.c_str()) != 0) {
        int err = errno;
        // Only the errors that rename gives for a folder in the way lead to removal. Others, such
        // as EACCES, leave the target untouched even with ClearFolder::yes.
        if (clear == ClearFolder::no || (err != EISDIR && err != ENOTEMPTY && err != EEXIST))
            return fail(err);
        std::error_code removed;
        std::filesystem::remove_all(target, removed);
        if (removed)
            return fail(removed.value());
        if (::rename(m_temporary.c_str(), target.c_str()) != 0)
            return fail(errno);
    }
    // The file now lives under the target's name. Forgetting the temporary name keeps the
    // destructor from unlinking whatever is later created there.
    m_temporary.clear();
    return {};
}

Result<void> replace_file(const std::string& path, std::string_view data, const ReplaceOptions& options) {
    // A path the caller chose turns remove_stale off, so an existing entry there is an error. With
    // the default suffix, "/d/a" is written through "/d/a.partial" and a leftover of that name is
    // replaced.
    bool chosen = !options.temporary_path.empty();
    auto replacement = TRY(Replacement::create(
        chosen ? options.temporary_path : path + options.temporary_suffix,
        {.mode = options.mode, .apply_umask = options.apply_umask, .remove_stale = !chosen}));
    TRY(replacement.write(data));
    // The flush must come before the rename: otherwise a crash could leave the new name on bytes
    // that never reached the disk.
    TRY(replacement.sync());
    TRY(replacement.rename_over(path));
    // The new file is already in place here, so an error from this step does not mean that the old
    // one was kept.
    if (options.sync_folder)
        return sync_parent_folder(path);
    return {};
}

Result<void> replace_with_temporary(UniqueFd fd, const std::string& temporary, const std::string& path,
                                    const ReplaceOptions& options) {
    // Ownership is taken first, so a failure in any later step also removes the caller's
    // temporary.
    Replacement replacement(std::move(fd), temporary);
    TRY(replacement.set_mode(options.mode));
    TRY(replacement.sync());
    TRY(replacement.rename_over(path));
    if (options.sync_folder)
        return sync_parent_folder(path);
    return {};
}

Result<std::string> read_regular_file(const std::string& path, size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return std::unexpected(Error::from_errno("Could not open " + path));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(Error::from_errno("Could not inspect " + path));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(Error{path + " is not a regular file", EINVAL});
    // A file of exactly limit bytes passes: with a limit of 10, size 10 is read and size 11
    // refused.
    if (static_cast<uint64_t>(st.st_size) > limit)
        return std::unexpected(Error{path + " is too large", EFBIG});
    auto data = read_to_end(fd.get(), {.expected = static_cast<uint64_t>(st.st_size), .limit = limit});
    // The file can grow after fstat, so the limit is passed to the read as well, and exceeding it
    // there gives the same sentence as above.
    if (!data && data.error().sys_errno == EFBIG)
        return std::unexpected(Error{path + " is too large", EFBIG});
    if (!data)
        return std::unexpected(Error::from_errno("Could not read " + path, data.error().sys_errno));
    return data;
}

namespace {

using UniqueDir = UniquePtr<DIR, ::closedir>;

EntryKind kind_of_mode(mode_t mode) {
    return S_ISREG(mode)   ? EntryKind::File
           : S_ISDIR(mode) ? EntryKind::Folder
           : S_ISLNK(mode) ? EntryKind::Link
                           : EntryKind::Other;
}

// DT_UNKNOWN also lands in Other here; read_entries then looks at such an entry and sets its real
// kind.
EntryKind kind_of_type(unsigned char type) {
    switch (type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
        return EntryKind::Link;
    default:
        return EntryKind::Other;
    }
}

} // namespace

namespace {

// The entries `dir` gives. `shown` names the folder in messages, empty for none.
Result<std::vector<FolderEntry>> read_entries(DIR* dir, const std::string& shown,
                                              const ListOptions& options) {
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and errno alone tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                return std::unexpected(Error::from_errno(
                    shown.empty() ? "Could not read the folder" : "Could not read the folder " + shown));
            return entries;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        FolderEntry listed{.name = std::string(name), .kind = kind_of_type(entry->d_type)};
        if (options.status || entry->d_type == DT_UNKNOWN) {
            struct stat info;
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                // This test comes before the ENOENT one, so with keep_unlooked even an entry
                // removed meanwhile is listed, with size and time left at zero.
                if (options.keep_unlooked) {
                    listed.kind = EntryKind::Other;
                    entries.push_back(std::move(listed));
                    continue;
                }
                if (errno == ENOENT)
                    continue;
                return std::unexpected(Error::from_errno(
                    "Could not look at " + (shown.empty() ? listed.name : shown + "/" + listed.name)));
            }
            // The looked-up kind replaces the one from the directory entry, which may have been
            // unknown.
            listed.kind = kind_of_mode(info.st_mode);
            if (options.status) {
                listed.size = static_cast<uint64_t>(info.st_size);
                listed.modified = info.st_mtim;
            }
        }
        entries.push_back(std::move(listed));
    }
}

} // namespace

Result<std::vector<FolderEntry>> list_folder(const std::string& folder, const ListOptions& options) {
    UniqueDir dir(::opendir(folder.c_str()));
    if (!dir)
        return std::unexpected(Error::from_errno("Could not open the folder " + folder));
    return read_entries(dir.get(), folder, options);
}

Result<std::vector<FolderEntry>> list_folder(int dir_fd, const ListOptions& options) {
    // A description of its own, so that the listing starts at the first entry and leaves the
    // caller's offset alone.
    UniqueFd own(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own)
        return std::unexpected(Error::from_errno("Could not open the folder"));
    // fdopendir takes the descriptor over only when it succeeds. Until then own keeps it and
    // closes it on failure; after that it must be released, or it would be closed twice.
    UniqueDir dir(::fdopendir(own.get()));
    if (!dir)
        return std::unexpected(Error::from_errno("Could not read the folder"));
    (void)own.release(); // the listing owns it now
    return read_entries(dir.get(), {}, options);
}

} // namespace base::files
