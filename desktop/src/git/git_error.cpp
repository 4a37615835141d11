#include "git/git_error.hpp"

#include <cstring>
#include <fmt/format.h>
#include <git2/errors.h>

namespace vantle::git {

std::string last_libgit2_message() {
    const git_error* error = git_error_last();
    if (!error || !error->message)
        return "an unknown git error occurred";
    return error->message;
}

std::string os_error_text(int err) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, err);
}

GitError::GitError(const base::Error& error)
    : GitError(Kind::Io, error.sys_errno ? os_error_text(error.sys_errno) : error.message) {}

GitError GitError::last_libgit2() {
    return GitError(Kind::Git, last_libgit2_message());
}

GitError GitError::io_errno(int err) {
    return GitError(Kind::Io, os_error_text(err));
}

GitError GitError::io(const std::error_code& code) {
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return io_errno(code.value());
    return GitError(Kind::Io, code.message());
}

std::string GitError::text() const {
    const std::string& d = m_data;
    switch (m_kind) {
    case Kind::NotEditor:
        return "Only the editor reaches git folders.";
    case Kind::NotGiven:
        return "Vantle was not given this folder: " + d;
    case Kind::NotDesignFolder:
        return "The path is not an Vantle folder: its name must end in .vantle.";
    case Kind::NotWholePath:
        return "The path must be a whole path, from the top of the disk.";
    case Kind::InsideGitFolder:
        return "Vantle never reads or writes inside a .git folder.";
    case Kind::NotInRepository:
        return "The folder is not in a git repository.";
    case Kind::AlreadyInRepository:
        return "The folder is already in a git repository.";
    case Kind::NoWorkingFolder:
        return "The repository has no working folder.";
    case Kind::OutsideWorkingFolder:
        return "The folder is not inside the repository's working folder.";
    case Kind::IsLink:
        return fmt::format("\"{}\" is a link, which Vantle does not follow in a git folder.", d);
    case Kind::NotFilePath:
        return fmt::format("\"{}\" is not a file path inside the folder.", d);
    case Kind::NotAssetName:
        return fmt::format("\"{}\" is not an asset name: assets are named by their SHA-1 and an extension.",
                           d);
    case Kind::ListedTwice:
        return fmt::format("\"{}\" is listed twice, or as both a file and a folder.", d);
    case Kind::NoContent:
        return fmt::format("\"{}\" needs either text or bytes.", d);
    case Kind::NotBase64:
        return fmt::format("\"{}\" is not Base64.", d);
    case Kind::FileTooLarge:
        return fmt::format("\"{}\" is larger than {} MB.", d, m_number);
    case Kind::FolderTooLarge:
        return fmt::format("The folder is larger than {} MB.", m_number);
    case Kind::DetachedHead:
        return "The repository is on a detached HEAD: check out a branch first.";
    case Kind::OperationInProgress:
        return fmt::format("A {} is in progress in the repository: finish it first.", d);
    case Kind::IdentityMissing:
        return "Set your name and email in git first: git config --global user.name \"Your Name\" and "
               "git config --global user.email you@example.com";
    case Kind::NotRevision:
        return fmt::format("\"{}\" is not a revision in this repository.", d);
    case Kind::NotAtRevision:
        return fmt::format("The folder is not in the repository at {}.", d);
    case Kind::NotAgentBranch:
        return fmt::format("\"{}\" is not a branch Vantle commits to: use refs/heads/vantle/\u2026 or "
                           "refs/heads/agents/\u2026.",
                           d);
    case Kind::CurrentBranch:
        return fmt::format("\"{}\" is the branch checked out now; Vantle commits to it only from the folder.",
                           d);
    case Kind::Io:
        return "Could not read or write the folder: " + d;
    case Kind::NameTaken:
        return fmt::format("\"{}\" is taken: choose another name.", d);
    case Kind::BadName:
        return fmt::format("\"{}\" cannot name a folder.", d);
    case Kind::Git:
        return "Git could not do it: " + d;
    case Kind::Plain:
        return d;
    }
    return d;
}

} // namespace vantle::git
