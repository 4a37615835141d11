/*
 * Turns the path a call names into an open descriptor: `call_path` joins it, `checked_path` puts
 * it through the scope check, and `open_no_links` or `open_parent` opens the result. The opening
 * functions check no scope themselves, so they must be given the path `checked_path` returned.
 */
#include "files/fs/target.hpp"

#include "shell/files/posix_path.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantle::files::fs {

namespace stdfs = std::filesystem;

base::Result<stdfs::path> call_path(std::string_view path, std::optional<shell::BaseDirectory> base,
                                    std::string_view app_id) {
    if (path.empty())
        return base::fail("The path is empty.");
    if (path.starts_with('/'))
        return stdfs::path(std::string(path));
    if (!base)
        return base::fail(fmt::format("The path is not absolute and names no base folder: {}", path));
    auto folder = shell::base_directory(*base, app_id);
    if (!folder)
        return base::fail("unknown path");
    // The join keeps any "..": folder /a/b with ../c gives /a/b/../c, so the result still has to
    // pass `checked_path`.
    return stdfs::path(*folder) / std::string(path);
}

base::Result<stdfs::path> checked_path(const Scope& scope, const stdfs::path& path, LastLink last) {
    static const shell::ScopeLists no_lists;
    const shell::ScopeLists& global = scope.global ? *scope.global : no_lists;
    auto target =
        TRY(shell::check_fs_path(path, global, scope.commands, scope.runtime, scope.resolve,
                                 last == LastLink::keep ? shell::FinalLink::keep : shell::FinalLink::follow));
    if (scope.after_check)
        scope.after_check(target);
    return target;
}

base::Result<base::UniqueFd> open_no_links(const stdfs::path& canonical, int flags, mode_t mode) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL on a non-zero mode when nothing can be created, and `write_file`
    // passes a mode even with `create` off.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, canonical.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd < 0)
        return std::unexpected(base::Error::from_errno("open", errno));
    return base::UniqueFd(fd);
}

base::Result<Parent> open_parent(const stdfs::path& canonical) {
    Parent parent;
    parent.name = canonical.filename().string();
    // "/" and "/a/b/" both have an empty last name, which gives the callers' unlinkat, mkdirat or
    // renameat no entry to act on.
    if (parent.name.empty() || parent.name == "." || parent.name == "..")
        return base::fail("The path names no entry of a folder.");
    // O_PATH is enough to anchor those calls and needs no read permission on the folder.
    parent.folder = TRY(open_no_links(canonical.parent_path(), O_PATH | O_DIRECTORY));
    return parent;
}

} // namespace vantle::files::fs
