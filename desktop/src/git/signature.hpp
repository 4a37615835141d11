#pragma once
// Who a commit is by: the author the editor may pass ("author": {name, email} or [name, email]),
// or else the identity configured in git (user.name and user.email).

#include "git/libgit2.hpp"

#include <optional>
#include <string>

namespace vantle::git {

struct GitSignature {
    std::string name;
    std::string email;
};

struct GitIdentity {
    std::string name;
    std::string email;
};

// user.name and user.email as the highest-priority level sets them, untrimmed; none when either
// is missing, unreadable, not UTF-8, or blank after trimming.
std::optional<GitIdentity> read_identity(git_config* config);

// The signature for a new commit, time now: the author's values, or else the repository's
// configured identity; both trimmed. IdentityMissing when none or blank; Git for a NUL or for
// what libgit2 refuses (angle brackets).
base::Result<Signature> commit_signature(git_repository* repository,
                                         const std::optional<GitSignature>& author);

} // namespace vantle::git
