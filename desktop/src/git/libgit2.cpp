#include "git/libgit2.hpp"

#include "base/log.hpp"

#include <mutex>

namespace vantle::git {

void ensure_libgit2() {
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        // Config keys are lower-cased by libgit2, so the extension's name is too.
        const char* extensions[] = {"worktreeconfig"};
        if (git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, extensions, size_t{1}) < 0)
            base::log("git", "could not allow the worktreeConfig extension: {}", last_libgit2_message());
    });
}

std::string oid_hex(const git_oid& oid) {
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &oid);
    return std::string(text, GIT_OID_HEXSZ);
}

} // namespace vantle::git
