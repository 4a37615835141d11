#include "git/open_init.hpp"

#include "git/checks.hpp"
#include "git/repo_info.hpp"

#include <filesystem>

namespace vantle::git {

GitResult<OrderedJson> open_task(GitCall& call) {
    auto opened = open_folder(call);
    if (!opened) {
        if (opened.error().kind() == GitError::Kind::NotInRepository)
            return OrderedJson(nullptr);
        return std::unexpected(opened.error());
    }
    return write_repo_info(repo_info(opened->repository.get(), opened->working_folder));
}

GitResult<Repository> init_repository(const std::string& folder) {
    git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH |
                    GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE | GIT_REPOSITORY_INIT_NO_REINIT;
    options.mode = GIT_REPOSITORY_INIT_SHARED_UMASK;
    options.initial_head = "main";
    Repository repository;
    TRY_VOID(check(git_repository_init_ext(out(repository), folder.c_str(), &options)));
    return repository;
}

GitResult<OrderedJson> init_task(GitCall& call) {
    TRY_VOID(check_whole_path(call.path));
    std::string given = clean_path(call.path);
    if (is_symlink(given))
        return git_fail(GitError::Kind::IsLink, call.path);
    // The grant again, on the path as it resolves now, before anything is created.
    std::string resolved = TRY(resolve_existing_prefix(given));
    TRY_VOID(check_folder_grant(call.scope, resolved, call.path));

    std::error_code error;
    std::filesystem::create_directories(given, error);
    if (error)
        return std::unexpected(GitError::io(error));
    std::string folder = TRY(canonical_path(given));

    Repository existing = TRY(discover_repository(folder));
    if (existing)
        return git_fail(GitError::Kind::AlreadyInRepository);
    Repository repository = TRY(init_repository(folder));
    return write_repo_info(repo_info(repository.get(), folder));
}

} // namespace vantle::git
