/*
 * Reports the configured commit identity, from the repository's configuration or, outside any
 * repository, from the user's default one.
 */
#include "git/identity.hpp"

#include "git/signature.hpp"

namespace vantle::git {

base::Result<OrderedJson> identity_task(const GitCall& call) {
    Config config;
    // Not wrapped in TRY, because one kind of failure, NotInRepository, leads to the fallback.
    auto opened = open_folder(call);
    if (opened) {
        TRY(check(git_repository_config(out(config), opened->repository.get())));
    } else if (opened.error().kind == GitError::NotInRepository) {
        TRY(check(git_config_open_default(out(config))));
    } else {
        return std::unexpected(opened.error());
    }
    auto identity = read_identity(config.get());
    // A missing identity is a successful null, not a failure.
    if (!identity)
        return OrderedJson(nullptr);
    OrderedJson value = OrderedJson::object();
    value["name"] = identity->name;
    value["email"] = identity->email;
    return value;
}

} // namespace vantle::git
