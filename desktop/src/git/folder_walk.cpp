/*
 * Walks a folder tree depth first into one flat list, then sorts it. collect_files examines the
 * root itself and walk_dir descends from there, carrying each place as readable text, as raw
 * relative bytes and as a disk path. The first failure at any level ends the walk, and the list
 * gathered so far is dropped.
 */
#include "git/folder_walk.hpp"

#include "base/files.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace vantle::git::folder {

namespace {

base::Result<void> walk_dir(const std::string& folder, const std::string& prefix,
                            const std::string& prefix_bytes, size_t depth, std::vector<FolderFile>& list) {
    // The root is depth 0, so a folder 16 levels down is still listed and one at level 17 fails,
    // even when empty.
    if (depth > MAX_WALK_DEPTH)
        return git_fail(GitError::NotFilePath, prefix);
    // Regular files need their size and time, so every entry is looked at as it is listed.
    auto entries = base::files::list_folder(folder, {.status = true});
    if (!entries)
        return std::unexpected(io_error(entries.error().sys_errno));
    for (const base::files::FolderEntry& entry : *entries) {
        const std::string& name_bytes = entry.name;
        std::string name = base::text::utf8_lossy(name_bytes);
        if (name.starts_with('.') || name.ends_with(".saving"))
            continue;
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        std::string relative_bytes = prefix_bytes.empty() ? name_bytes : prefix_bytes + "/" + name_bytes;
        // Built from the raw bytes, because the converted name may not exist on disk.
        std::string path = folder + "/" + name_bytes;
        if (entry.kind == base::files::EntryKind::File) {
            // Tested before the push, so a list of exactly MAX_WALK_FILES passes and one more file
            // fails.
            if (list.size() >= MAX_WALK_FILES)
                return git_fail(GitError::FolderTooLarge, "", 1024);
            list.push_back({std::move(relative), std::move(relative_bytes), std::move(path), entry.size,
                            FileTime{static_cast<int64_t>(entry.modified.tv_sec),
                                     static_cast<uint32_t>(entry.modified.tv_nsec)}});
        } else if (entry.kind == base::files::EntryKind::Folder) {
            TRY(walk_dir(path, relative, relative_bytes, depth + 1, list));
        }
    }
    return {};
}

} // namespace

base::Result<std::vector<FolderFile>> collect_files(const std::string& root) {
    struct stat info;
    if (::lstat(root.c_str(), &info) != 0)
        return std::vector<FolderFile>();
    if (S_ISLNK(info.st_mode))
        return git_fail(GitError::IsLink, root);
    std::vector<FolderFile> list;
    TRY(walk_dir(root, "", "", 0, list));
    // Different byte names can convert to the same text; a stable sort keeps such files in the
    // order they were listed.
    std::stable_sort(list.begin(), list.end(),
                     [](const FolderFile& a, const FolderFile& b) { return a.relative < b.relative; });
    return list;
}

} // namespace vantle::git::folder
