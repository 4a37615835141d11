#pragma once
// Committing one design folder: its files on disk become the folder's subtree in a new commit on
// HEAD's branch; every other path keeps HEAD's tree, so changes staged elsewhere are neither
// committed nor disturbed. git_commit runs it under the folder's lock.

#include "git/git_call.hpp"
#include "git/signature.hpp"

#include <optional>
#include <string>

namespace vantle::git {

inline constexpr uint64_t MAX_FILE_BYTES = 104857600; // 100 MiB, told as 100 MB

struct GitCommitResult {
    std::optional<std::string> oid; // 40 hex digits; none when nothing was committed
    std::string summary;
    bool skipped = false;
};

// {"oid": string or null, "summary": string, "skipped": bool}, keys in that order.
OrderedJson write_commit_result(const GitCommitResult& result);

// The text before the first line feed (less a carriage return just before it), trimmed.
std::string commit_summary(std::string_view message);

// Commits the folder of `opened`. `previous` is the folder's former relative path (its own
// bytes) when the folder was just moved there: the same commit removes the former folder and
// carries its hidden files over. The caller holds the folder's lock.
base::Result<GitCommitResult> commit_folder(const OpenedFolder& opened,
                                            const std::optional<std::string>& previous,
                                            const std::string& message,
                                            const std::optional<GitSignature>& author);

inline constexpr std::string_view INDEX_LOCKED =
    "a .git/index.lock file is in the way. Another git program may be running; if none is, the file "
    "can be removed.";

// Fails with Git (INDEX_LOCKED) when the repository's index lock file is there: the index cannot
// be written, so no commit may be made. The lock is never removed here.
base::Result<void> check_index_unlocked(git_repository* repository);

// The message fails with Git when it holds a NUL, which libgit2 would cut off silently.
base::Result<void> check_message(const std::string& message);

// The last two arguments of the commit commands: "message", then the optional "author".
struct CommitText {
    std::string message;
    std::optional<GitSignature> author;
};

// git_commit's work: opens the folder's repository, then commits it under the folder's lock.
base::Result<OrderedJson> commit_task(const GitCall& call, const CommitText& text);

} // namespace vantle::git
