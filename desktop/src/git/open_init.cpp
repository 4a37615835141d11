/*
 * Describes the repository around a folder, or creates a new one there. Creation checks the path
 * and its grant first, then makes the missing folders, resolves the result, looks for an existing
 * repository and only then initialises. The folders made on the way belong to a guard object that
 * removes them on an early return, until the new repository exists.
 */
#include "git/open_init.hpp"

#include "git/checks.hpp"
#include "git/repo_info.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vantle::git {

namespace {

// The folders git_init makes on its way to the new repository. A refusal after they were made
// takes them away again (only while still empty), so a refused call leaves nothing behind.
class CreatedFolders {
  public:
    CreatedFolders() = default;
    CreatedFolders(const CreatedFolders&) = delete;
    CreatedFolders& operator=(const CreatedFolders&) = delete;
    // Goes innermost first because rmdir refuses a folder that still has something in it: with /a
    // already there, making /a/b/c records /a/b and /a/b/c, and /a/b/c must go before /a/b can.
    ~CreatedFolders() {
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
            ::rmdir(it->c_str());
    }

    // Makes every missing folder of `path`, the outermost first.
    base::Result<void> make(const std::string& path) {
        std::string prefix;
        for (std::string_view name : path_components(path)) {
            prefix += '/';
            prefix += name;
            // Trying mkdir without looking first means only folders this call itself made are
            // recorded; one that was already there fails with EEXIST and is never removed.
            if (::mkdir(prefix.c_str(), 0777) == 0) {
                m_made.push_back(prefix);
                continue;
            }
            // Saved at once, as the stat below may overwrite errno.
            const int error = errno;
            struct stat info;
            if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            return std::unexpected(
                io_error(std::error_code(error == EEXIST ? ENOTDIR : error, std::generic_category())));
        }
        return {};
    }

    void keep() { m_made.clear(); }

  private:
    std::vector<std::string> m_made;
};

} // namespace

base::Result<OrderedJson> open_task(const GitCall& call) {
    auto opened = open_folder(call);
    if (!opened) {
        // Being in no repository is an ordinary answer here, given as null; other errors are
        // passed on.
        if (opened.error().kind == GitError::NotInRepository)
            return OrderedJson(nullptr);
        return std::unexpected(opened.error());
    }
    return write_repo_info(repo_info(opened->repository.get(), opened->working_folder));
}

base::Result<Repository> init_repository(const std::string& folder) {
    git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH |
                    GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE | GIT_REPOSITORY_INIT_NO_REINIT;
    options.mode = GIT_REPOSITORY_INIT_SHARED_UMASK;
    options.initial_head = "main";
    Repository repository;
    TRY(check(git_repository_init_ext(out(repository), folder.c_str(), &options)));
    return repository;
}

base::Result<OrderedJson> init_task(const GitCall& call) {
    TRY(check_whole_path(call.path));
    std::string given = clean_path(call.path);
    if (is_symlink(given))
        return git_fail(GitError::IsLink, call.path);
    // The grant again, on the path as it resolves now, before anything is created.
    std::string resolved = TRY(resolve_existing_prefix(given));
    TRY(check_folder_grant(call.scope, resolved, call.path));

    CreatedFolders created;
    TRY(created.make(given));
    std::string folder = TRY(canonical_path(given));

    Repository existing = TRY(discover_repository(folder));
    if (existing)
        return git_fail(GitError::AlreadyInRepository);
    Repository repository = TRY(init_repository(folder));
    // Must come after the initialisation has succeeded: each earlier return lets the destructor
    // take the new folders away.
    created.keep();
    return write_repo_info(repo_info(repository.get(), folder));
}

} // namespace vantle::git
