/*
 * Commits one folder of a repository through libgit2, and only that folder. commit_task opens the
 * folder, takes its lock and calls commit_folder, which first makes its checks, then brings the
 * in-memory index in line with the files on disk, builds the folder's tree, and compares it with
 * the one in the head tree. Equal trees mean that no commit is made; otherwise the new tree is set
 * into the head tree and HEAD is moved. The index file is written last in both cases.
 */
#include "git/commit.hpp"

#include "base/text.hpp"
#include "git/folder_walk.hpp"
#include "git/repository.hpp"
#include "git/tree_dir.hpp"

#include <climits>
#include <fmt/format.h>
#include <set>
#include <sys/stat.h>

namespace vantle::git {

OrderedJson write_commit_result(const GitCommitResult& result) {
    OrderedJson value = OrderedJson::object();
    // No oid becomes a JSON null, so the key is present also when the commit was skipped.
    value["oid"] = result.oid ? OrderedJson(*result.oid) : OrderedJson(nullptr);
    value["summary"] = result.summary;
    value["skipped"] = result.skipped;
    return value;
}

std::string commit_summary(std::string_view message) {
    std::string_view line = message.substr(0, message.find('\n'));
    // The carriage return goes only if a newline followed it. In "Fix\r\nbody" the line is
    // "Fix\r", 4 of 9 bytes, and becomes "Fix"; if the message has no newline the line is the
    // whole message and is left for trim.
    if (line.ends_with('\r') && line.size() < message.size())
        line.remove_suffix(1);
    std::string text = base::text::utf8_lossy(line);
    return std::string(base::text::trim(text));
}

// The message is later passed to libgit2 as a C string, which would end at the first NUL and
// silently lose the rest.
base::Result<void> check_message(const std::string& message) {
    if (message.find('\0') != std::string::npos)
        return git_fail(GitError::Git, NUL_IN_STRING);
    return {};
}

namespace {

bool is_regular_file(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts as one.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The index paths under `prefix` that the commit takes out, in index order.
std::vector<std::string> stale_paths(git_index* index, const std::string& prefix,
                                     const std::set<std::string>& wanted,
                                     const std::optional<std::string>& old_prefix) {
    // The paths are collected as copies and removed by the caller afterwards, since removing
    // entries during this loop would shift the positions it counts through.
    std::vector<std::string> stale;
    size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (!entry)
            continue;
        std::string path = entry->path;
        bool is_stale = false;
        // Under the old prefix everything goes, hidden files included. Under the current one a
        // path goes only if it is not hidden and no longer among the wanted files.
        if (old_prefix && path.starts_with(*old_prefix))
            is_stale = true;
        else if (path.starts_with(prefix) && !is_hidden_path(std::string_view(path).substr(prefix.size())) &&
                 !wanted.contains(path))
            is_stale = true;
        // A path in conflict has several entries, one per stage, and they stand next to each other
        // in the sorted index; comparing with the last path keeps it once.
        if (is_stale && (stale.empty() || stale.back() != path))
            stale.push_back(std::move(path));
    }
    return stale;
}

} // namespace

base::Result<void> check_index_unlocked(git_repository* repository) {
    Index index;
    TRY(check(git_repository_index(out(index), repository)));
    const char* path = git_index_path(index.get());
    // An index without a path exists in memory only and has no lock file to look for.
    if (!path)
        return {};
    // Only looked at, never removed: the lock may belong to a git program that is running now.
    struct stat info;
    // lstat does not follow links, so a lock that is a dangling symbolic link still counts as a
    // lock.
    if (::lstat((std::string(path) + ".lock").c_str(), &info) != 0)
        return {};
    return git_fail(GitError::Git, std::string(INDEX_LOCKED));
}

base::Result<GitCommitResult> commit_folder(const OpenedFolder& opened,
                                            const std::optional<std::string>& previous,
                                            const std::string& message,
                                            const std::optional<GitSignature>& author) {
    git_repository* repository = opened.repository.get();
    const std::string& relative = opened.relative_bytes;
    // The closing slash keeps neighbours apart: "app/" matches "app/x" but not "apple/x".
    const std::string prefix = relative + "/";
    const std::optional<std::string> old_prefix = previous ? std::optional(*previous + "/") : std::nullopt;

    TRY(check_head_state(repository));
    // A commit moves the branch before the index is written: with the index locked, it would
    // land and leave the index behind it. So nothing is committed while the lock is there.
    TRY(check_index_unlocked(repository));
    // Signature, head and file list are all obtained before the index is touched, so a failure in
    // any of them leaves nothing to undo.
    Signature signature = TRY(commit_signature(repository, author));
    Tree base = TRY(head_tree(repository));
    Commit parent = TRY(head_commit(repository));
    std::vector<folder::FolderFile> files = TRY(folder::collect_files(opened.folder));
    std::set<std::string> wanted;
    for (const auto& file : files)
        wanted.insert(prefix + file.relative_bytes);

    Index index;
    TRY(check(git_repository_index(out(index), repository)));
    std::vector<std::string> stale = stale_paths(index.get(), prefix, wanted, old_prefix);
    for (const auto& path : stale)
        TRY(check(git_index_remove_bypath(index.get(), path.c_str())));
    if (old_prefix) {
        // Hidden files that moved with the folder are staged at their new place.
        for (const auto& path : stale) {
            if (!path.starts_with(*old_prefix))
                continue;
            // With old prefix "a/" and new prefix "b/", a hidden "a/h" gives the rest "h"; if that
            // is a regular file in the opened folder, "b/h" is staged.
            std::string rest = path.substr(old_prefix->size());
            if (is_hidden_path(rest) && is_regular_file(opened.folder + "/" + rest))
                TRY(check(git_index_add_bypath(index.get(), (prefix + rest).c_str())));
        }
    }

    // The tree starts from the hidden entries already committed, read at the previous place if the
    // folder has moved, as the head tree still holds them there. The collected files are then
    // added.
    TreeDir tree = TRY(hidden_entries(repository, base.get(), previous ? *previous : relative));
    for (const auto& file : files) {
        // Index changes stay in memory until git_index_write, so a file over the limit ends the
        // commit here with the index file on disk as it was.
        if (file.size > MAX_FILE_BYTES)
            return git_fail(GitError::FileTooLarge, file.relative, MAX_FILE_BYTES / (1024 * 1024));
        std::string path = prefix + file.relative_bytes;
        TRY(check(git_index_add_bypath(index.get(), path.c_str())));
        // Stage 0 is the ordinary, unconflicted entry; its id is the blob that was just written
        // for the file, which the tree then reuses.
        const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
        if (!entry)
            return git_fail(GitError::Git, base::text::utf8_lossy(path) + " did not reach the index");
        // The index holds the mode unsigned. A value that does not fit a signed 32-bit integer is
        // replaced by the plain file mode, so the cast cannot change it.
        int32_t mode =
            entry->mode > INT32_MAX ? int32_t{GIT_FILEMODE_BLOB} : static_cast<int32_t>(entry->mode);
        tree_dir_insert(tree, file.relative_bytes, entry->id, mode);
    }

    std::optional<git_oid> subtree = TRY(write_tree_dir(repository, tree));
    std::optional<git_oid> old_subtree = subtree_id(base.get(), relative);
    // Two absent trees count as unchanged too; an absent one against a present one is a change.
    bool unchanged =
        (!subtree && !old_subtree) || (subtree && old_subtree && git_oid_equal(&*subtree, &*old_subtree));
    std::string summary = commit_summary(message);
    if (unchanged) {
        // The index is written even without a commit, because the staging above may have altered
        // it although the tree is the same.
        TRY(check(git_index_write(index.get())));
        return GitCommitResult{std::nullopt, std::move(summary), true};
    }

    // The root is built from the head tree, not from the index, so what is staged outside the
    // folder does not enter this commit.
    git_oid root_id = TRY(replace_subtree(repository, base.get(), relative, subtree));
    if (previous) {
        // The old place is taken out of the tree made just above, not out of the head tree, so
        // that one commit holds both halves of the move.
        Tree moved;
        TRY(check(git_tree_lookup(out(moved), repository, &root_id)));
        root_id = TRY(replace_subtree(repository, moved.get(), *previous, std::nullopt));
    }
    Tree root;
    TRY(check(git_tree_lookup(out(root), repository, &root_id)));

    TRY(check_message(message));
    git_oid commit_id;
    const git_commit* parents[] = {parent.get()};
    // Naming HEAD makes libgit2 move the current branch to the new commit. With no parent the
    // count is 0, which makes this a first commit, and the null in the array is not read.
    TRY(check(git_commit_create(&commit_id, repository, "HEAD", signature.get(), signature.get(), nullptr,
                                message.c_str(), root.get(), parent ? 1 : 0, parents)));
    std::string oid = oid_hex(commit_id);
    // The branch has already moved and is not moved back, so the failure names the commit that
    // landed.
    if (git_index_write(index.get()) < 0)
        return git_fail(GitError::Git, fmt::format("committed {}, but the index was not updated: {}", oid,
                                                   last_libgit2_message()));
    return GitCommitResult{std::move(oid), std::move(summary), false};
}

base::Result<OrderedJson> commit_task(const GitCall& call, const CommitText& text) {
    OpenedFolder opened = TRY(open_folder(call));
    // The folder has to be opened first, as its path is the key to the shared state. The guard is
    // declared after the state, so the lock is released before the state is let go, and it is held
    // through the whole commit.
    auto state = call.folders.entry(opened.folder);
    std::lock_guard guard(state->lock);
    GitCommitResult result = TRY(commit_folder(opened, std::nullopt, text.message, text.author));
    return write_commit_result(result);
}

} // namespace vantle::git
