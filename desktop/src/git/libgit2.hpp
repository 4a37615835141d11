#pragma once
// Owning handles for the libgit2 objects the git commands use, and the two rules of calling it:
// `ensure_libgit2()` before the first call, and `check(rc)` right after each call, on the same
// thread, because libgit2 keeps its error message per thread.
//
// A handle owns exactly what a libgit2 `**out` parameter returns; receive into it with `out(h)`:
//     Repository repo;
//     TRY(check(git_repository_open(out(repo), path)));
// Never wrap what a getter returns borrowed from its parent (git_tree_entry_byname,
// git_index_get_bypath, git_repository_workdir, ...): those live as long as the parent.

#include "base/unique_handle.hpp"
#include "git/git_error.hpp"

#include <git2.h>

#include <string>
#include <utility>

namespace vantle::git {

// Owns one libgit2 object and frees it with `Free`. Move-only.
template <class T, auto Free> using GitHandle = base::UniquePtr<T, Free>;

using Repository = GitHandle<git_repository, git_repository_free>;
using Reference = GitHandle<git_reference, git_reference_free>;
using Object = GitHandle<git_object, git_object_free>;
using Tree = GitHandle<git_tree, git_tree_free>;
using TreeEntry = GitHandle<git_tree_entry, git_tree_entry_free>; // only from git_tree_entry_bypath/dup
using Commit = GitHandle<git_commit, git_commit_free>;
using Blob = GitHandle<git_blob, git_blob_free>;
using Index = GitHandle<git_index, git_index_free>;
using Config = GitHandle<git_config, git_config_free>;
using TreeBuilder = GitHandle<git_treebuilder, git_treebuilder_free>;
using Signature = GitHandle<git_signature, git_signature_free>;
using Revwalk = GitHandle<git_revwalk, git_revwalk_free>;
using Diff = GitHandle<git_diff, git_diff_free>;
using StatusList = GitHandle<git_status_list, git_status_list_free>;
using Remote = GitHandle<git_remote, git_remote_free>;

// The handle's slot for a `**out` parameter; the handle holds the result as soon as the call
// returns (libgit2 leaves NULL on failure).
using base::out;

// A git_buf that frees its memory.
class Buf {
  public:
    Buf() = default;
    ~Buf() { git_buf_dispose(&m_buf); }
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    git_buf* get() { return &m_buf; }
    std::string str() const { return m_buf.ptr ? std::string(m_buf.ptr, m_buf.size) : std::string(); }

  private:
    git_buf m_buf = GIT_BUF_INIT;
};

// Initialises libgit2 once per process (idempotent, thread-safe). Also admits repositories with
// the worktreeConfig extension, which git writes for sparse checkouts and worktrees and which
// libgit2 1.5 would otherwise refuse to open.
void ensure_libgit2();

// Git with libgit2's message when rc is negative.
inline base::Result<void> check(int rc) {
    if (rc < 0)
        return std::unexpected(last_libgit2_error());
    return {};
}

// An object id as 40 lower-case hexadecimal digits.
std::string oid_hex(const git_oid& oid);

} // namespace vantle::git
