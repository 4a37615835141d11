/*
 * Settles whose name and email a commit carries, from the caller's author or else from git's
 * configuration, and builds a libgit2 signature from them; both sources pass through the same
 * trimming and checks.
 */
#include "git/signature.hpp"

#include "base/text.hpp"
#include "git/tree_dir.hpp"

namespace vantle::git {

namespace {

std::optional<std::string> config_string(git_config* config, const char* key) {
    Buf value;
    if (git_config_get_string_buf(value.get(), config, key) < 0)
        return std::nullopt;
    std::string text = value.str();
    if (!base::text::is_valid_utf8(text))
        return std::nullopt;
    return text;
}

} // namespace

std::optional<GitIdentity> read_identity(git_config* config) {
    auto name = config_string(config, "user.name");
    auto email = name ? config_string(config, "user.email") : std::nullopt;
    // Trimming here only tests for blanks; the values are returned as configured, so
    // commit_signature trims them again.
    if (!name || !email || base::text::trim(*name).empty() || base::text::trim(*email).empty())
        return std::nullopt;
    return GitIdentity{std::move(*name), std::move(*email)};
}

base::Result<Signature> commit_signature(git_repository* repository,
                                         const std::optional<GitSignature>& author) {
    std::string name, email;
    // A given author replaces the configuration entirely: if its email is blank, the call ends in
    // IdentityMissing instead of borrowing user.email.
    if (author) {
        name = author->name;
        email = author->email;
    } else {
        Config config;
        TRY(check(git_repository_config(out(config), repository)));
        auto identity = read_identity(config.get());
        if (!identity)
            return git_fail(GitError::IdentityMissing);
        name = std::move(identity->name);
        email = std::move(identity->email);
    }
    // Text from the editor may be any bytes; trim as text where it is text.
    auto trimmed = [](const std::string& s) {
        return base::text::is_valid_utf8(s) ? std::string(base::text::trim(s)) : s;
    };
    name = trimmed(name);
    email = trimmed(email);
    if (name.empty() || email.empty())
        return git_fail(GitError::IdentityMissing);
    // libgit2 takes C strings, which end at the first NUL, so "Ann\0x" would be recorded as "Ann".
    // This must be checked before c_str() is passed on.
    if (name.find('\0') != std::string::npos || email.find('\0') != std::string::npos)
        return git_fail(GitError::Git, NUL_IN_STRING);
    Signature signature;
    TRY(check(git_signature_now(out(signature), name.c_str(), email.c_str())));
    return signature;
}

} // namespace vantle::git
