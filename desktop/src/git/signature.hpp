#pragma once
// Who a commit is by: the author the editor may pass ("author": {name, email} or [name, email]),
// or else the identity configured in git (user.name and user.email).

#include "commands/args.hpp"
#include "commands/json_reader.hpp"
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

// The optional argument "author": absent or null is none; otherwise the record's decode error.
std::expected<std::optional<GitSignature>, commands::DecodeError> read_signature(const commands::Args& args);

// user.name and user.email as the highest-priority level sets them, untrimmed; none when either
// is missing, unreadable, not UTF-8, or blank after trimming.
std::optional<GitIdentity> read_identity(git_config* config);

// The signature for a new commit, time now: the author's values, or else the repository's
// configured identity; both trimmed. IdentityMissing when none or blank; Git for a NUL or for
// what libgit2 refuses (angle brackets).
GitResult<Signature> commit_signature(git_repository* repository, const std::optional<GitSignature>& author);

} // namespace vantle::git

namespace vantle::commands {

template <> struct Reader<git::GitSignature> {
    static std::expected<git::GitSignature, Reason> read(const Json& value);
};

} // namespace vantle::commands
