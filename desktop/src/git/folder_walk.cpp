#include "git/folder_walk.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace vantle::git::folder {

namespace {

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

GitResult<void> walk_dir(const std::string& folder, const std::string& prefix,
                         const std::string& prefix_bytes, size_t depth, std::vector<FolderFile>& list) {
    if (depth > MAX_WALK_DEPTH)
        return git_fail(GitError::Kind::NotFilePath, prefix);
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
    if (!dir)
        return std::unexpected(GitError::io_errno(errno));
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return std::unexpected(GitError::io_errno(errno));
            return {};
        }
        std::string_view name_bytes = entry->d_name;
        if (name_bytes == "." || name_bytes == "..")
            continue;
        std::string name = base::text::utf8_lossy(name_bytes);
        if (name.starts_with('.') || name.ends_with(".saving"))
            continue;
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        std::string relative_bytes =
            prefix_bytes.empty() ? std::string(name_bytes) : prefix_bytes + "/" + std::string(name_bytes);
        std::string path = folder + "/" + std::string(name_bytes);

        unsigned char type = entry->d_type;
        // Regular files need their size and time; entries of unknown kind need their kind.
        struct stat info;
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return std::unexpected(GitError::io_errno(errno));
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG) {
            if (list.size() >= MAX_WALK_FILES)
                return git_fail(GitError::Kind::FolderTooLarge, "", 1024);
            list.push_back({std::move(relative), std::move(relative_bytes), std::move(path),
                            static_cast<uint64_t>(info.st_size),
                            FileTime{static_cast<int64_t>(info.st_mtim.tv_sec),
                                     static_cast<uint32_t>(info.st_mtim.tv_nsec)}});
        } else if (type == DT_DIR) {
            TRY_VOID(walk_dir(path, relative, relative_bytes, depth + 1, list));
        }
    }
}

} // namespace

GitResult<std::vector<FolderFile>> collect_files(const std::string& root) {
    struct stat info;
    if (::lstat(root.c_str(), &info) != 0)
        return std::vector<FolderFile>();
    if (S_ISLNK(info.st_mode))
        return git_fail(GitError::Kind::IsLink, root);
    std::vector<FolderFile> list;
    TRY_VOID(walk_dir(root, "", "", 0, list));
    std::stable_sort(list.begin(), list.end(),
                     [](const FolderFile& a, const FolderFile& b) { return a.relative < b.relative; });
    return list;
}

} // namespace vantle::git::folder
