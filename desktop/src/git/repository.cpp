/*
 * Finds the repository a design folder belongs to and works out the folder's place inside it. The
 * given path is checked, resolved through links as far as it exists, and used to search upwards
 * for a repository; the folder must then lie strictly below the working folder. The folder itself
 * need not exist yet. Paths are compared as lists of components, which is why both sides are made
 * canonical first.
 */
#include "git/repository.hpp"

#include "base/text.hpp"
#include "base/unique_handle.hpp"
#include "git/checks.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace vantle::git {

namespace {

std::string join_prefix(const std::vector<std::string_view>& names, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += '/';
        out += names[i];
    }
    return out.empty() ? "/" : out;
}

} // namespace

// A link counts as existing even when its target is missing.
bool exists_nofollow(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool is_symlink(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

base::Result<std::string> canonical_path(const std::string& path) {
    // With a null buffer realpath allocates the result, which the handle frees.
    base::UniquePtr<char, ::free> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved)
        return std::unexpected(io_error(errno));
    return std::string(resolved.get());
}

// Tries the longest prefix first. For "/a/b/new/x" where only "/a/b" exists and "/a" links to
// "/c", the prefix resolves to "/c/b" and the result is "/c/b/new/x". A dangling link on the way
// exists for this test, so resolving it fails with an error instead of passing as a part yet to be
// made.
base::Result<std::string> resolve_existing_prefix(std::string_view path) {
    auto names = path_components(path);
    // Runs from all the names down to none, which is "/", without the unsigned count wrapping
    // inside the loop.
    for (size_t count = names.size() + 1; count-- > 0;) {
        std::string candidate = join_prefix(names, count);
        if (!exists_nofollow(candidate))
            continue;
        std::string resolved = TRY(canonical_path(candidate));
        for (size_t i = count; i < names.size(); ++i) {
            if (resolved != "/")
                resolved += '/';
            resolved += names[i];
        }
        return resolved;
    }
    return git_fail(GitError::NotInRepository);
}

base::Result<Repository> discover_repository(const std::string& start) {
    ensure_libgit2();
    Buf location;
    // The 1 lets the search cross file-system boundaries, and no ceiling folder stops it.
    int rc = git_repository_discover(location.get(), start.c_str(), 1, nullptr);
    // Finding nothing is a success with an empty handle, so callers must test the handle before
    // using it.
    if (rc == GIT_ENOTFOUND)
        return Repository();
    TRY(check(rc));
    Repository repository;
    rc = git_repository_open(out(repository), location.str().c_str());
    if (rc == GIT_ENOTFOUND)
        return Repository();
    TRY(check(rc));
    return repository;
}

base::Result<OpenedFolder> open_folder_repository(std::string_view path) {
    TRY(check_design_path(path));
    std::string given = clean_path(path);
    // Must come before resolving, which would replace the link with its target.
    if (is_symlink(given))
        return git_fail(GitError::IsLink, std::string(path));

    std::string folder = TRY(resolve_existing_prefix(given));
    auto folder_names = path_components(folder);
    // Tested on the resolved names, so a link higher up that leads into a git folder is caught as
    // well.
    for (std::string_view name : folder_names)
        if (is_git_folder_name(name))
            return git_fail(GitError::InsideGitFolder);

    // The resolved path is canonical up to its existing part, so the walk up finds that part.
    std::string start;
    for (size_t count = folder_names.size() + 1; count-- > 0;) {
        std::string candidate = join_prefix(folder_names, count);
        if (exists_nofollow(candidate)) {
            start = std::move(candidate);
            break;
        }
    }
    if (start.empty())
        return git_fail(GitError::NotInRepository);
    Repository repository = TRY(discover_repository(start));
    if (!repository)
        return git_fail(GitError::NotInRepository);

    // Null for a bare repository.
    const char* workdir = git_repository_workdir(repository.get());
    if (!workdir)
        return git_fail(GitError::NoWorkingFolder);
    std::string working_folder = TRY(canonical_path(workdir));

    auto work_names = path_components(working_folder);
    // Equal lengths are refused too: the working folder itself cannot be the design folder.
    if (folder_names.size() <= work_names.size())
        return git_fail(GitError::OutsideWorkingFolder);
    // Comparing whole names keeps "/work/app2" from passing as inside "/work/app", as a text
    // prefix would.
    for (size_t i = 0; i < work_names.size(); ++i)
        if (folder_names[i] != work_names[i])
            return git_fail(GitError::OutsideWorkingFolder);

    // The raw bytes are kept beside the text form, because replacing bad bytes would give a name
    // that git's trees do not hold.
    std::string relative_bytes;
    for (size_t i = work_names.size(); i < folder_names.size(); ++i) {
        if (!relative_bytes.empty())
            relative_bytes += '/';
        relative_bytes += folder_names[i];
    }
    std::string relative = base::text::utf8_lossy(relative_bytes);
    // The name lists are views into these strings, so the moves come after their last use.
    return OpenedFolder{std::move(working_folder), std::move(folder), std::move(relative),
                        std::move(relative_bytes), std::move(repository)};
}

std::string state_word(int state) {
    switch (state) {
    case GIT_REPOSITORY_STATE_NONE:
        return "clean";
    case GIT_REPOSITORY_STATE_MERGE:
        return "merge";
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
        return "revert";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
        return "cherry-pick";
    case GIT_REPOSITORY_STATE_BISECT:
        return "bisect";
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE:
        return "rebase";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX:
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE:
        return "apply-mailbox";
    }
    return "clean";
}

base::Result<void> check_head_state(git_repository* repository) {
    // The operation comes first: git detaches HEAD for a rebase, and "check out a branch" would be
    // the wrong advice in the middle of one.
    int state = git_repository_state(repository);
    if (state != GIT_REPOSITORY_STATE_NONE)
        return git_fail(GitError::OperationInProgress, state_word(state));
    int detached = git_repository_head_detached(repository);
    if (detached == 1)
        return git_fail(GitError::DetachedHead);
    // Passes on a negative result as an error; 0 goes through, and so does an unborn branch.
    TRY(check(detached));
    return {};
}

} // namespace vantle::git
