/*
 * Turns failures of libgit2, the operating system and base into base::Error values whose message
 * is a finished sentence. The builders all end in git_error_of, which takes its wording from the
 * switch in git_sentence. The io_error overloads pass an error number on to the int version when
 * they have one. libgit2 keeps its last error per thread, so it must be read before another
 * libgit2 call on that thread replaces it.
 */
#include "git/git_error.hpp"

#include "base/process.hpp"

#include <fmt/format.h>
#include <git2/errors.h>

namespace vantle::git {

std::string last_libgit2_message() {
    const ::git_error* error = git_error_last();
    if (!error || !error->message)
        return "an unknown git error occurred";
    // Returned as a copy, because libgit2 owns the text and may overwrite it at its next failure.
    return error->message;
}

base::Error git_error_of(GitError kind, std::string_view data, uint64_t number) {
    // The kind travels beside the sentence so that callers can branch on it, as identity_task does
    // for NotInRepository.
    return base::Error::of(kind, git_sentence(kind, data, number));
}

base::Error last_libgit2_error() {
    base::Error error = git_error_of(GitError::Git, last_libgit2_message());
    // No libgit2 call happens between the two reads, so the class belongs to the same failure as
    // the message. Without a last error, the detail keeps its default.
    if (const ::git_error* last = git_error_last())
        error.detail = last->klass;
    return error;
}

base::Error io_error(int err) {
    return git_error_of(GitError::Io, base::process::os_error_text(err));
}

base::Error io_error(const std::error_code& code) {
    // Only in these two categories is the value an errno. A number from another category would be
    // looked up as an unrelated system error, so its own message is used instead.
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return io_error(code.value());
    return git_error_of(GitError::Io, code.message());
}

base::Error io_error(const base::Error& error) {
    // A sys_errno of zero means there is none. Either way the result is Io, whatever kind the
    // failure had before.
    return error.sys_errno ? io_error(error.sys_errno) : git_error_of(GitError::Io, error.message);
}

nlohmann::json git_error_answer(const base::Error& error) {
    return nlohmann::json(error.message);
}

std::string git_sentence(GitError kind, std::string_view d, uint64_t number) {
    // Kinds with a fixed sentence ignore both the data and the number, so callers may leave them
    // out.
    switch (kind) {
    case GitError::NotEditor:
        return "Only the editor reaches git folders.";
    case GitError::NotGiven:
        return fmt::format("Vantle was not given this folder: {}", d);
    case GitError::NotDesignFolder:
        return "The path is not an Vantle folder: its name must end in .vantle.";
    case GitError::NotWholePath:
        return "The path must be a whole path, from the top of the disk.";
    case GitError::InsideGitFolder:
        return "Vantle never reads or writes inside a .git folder.";
    case GitError::NotInRepository:
        return "The folder is not in a git repository.";
    case GitError::AlreadyInRepository:
        return "The folder is already in a git repository.";
    case GitError::NoWorkingFolder:
        return "The repository has no working folder.";
    case GitError::OutsideWorkingFolder:
        return "The folder is not inside the repository's working folder.";
    case GitError::IsLink:
        return fmt::format("\"{}\" is a link, which Vantle does not follow in a git folder.", d);
    case GitError::NotFilePath:
        return fmt::format("\"{}\" is not a file path inside the folder.", d);
    case GitError::NotAssetName:
        return fmt::format("\"{}\" is not an asset name: assets are named by their SHA-1 and an extension.",
                           d);
    case GitError::ListedTwice:
        return fmt::format("\"{}\" is listed twice, or as both a file and a folder.", d);
    case GitError::NoContent:
        return fmt::format("\"{}\" needs either text or bytes.", d);
    case GitError::NotBase64:
        return fmt::format("\"{}\" is not Base64.", d);
    case GitError::FileTooLarge:
        // With "a.png" and 50 this reads: "a.png" is larger than 50 MB.
        return fmt::format("\"{}\" is larger than {} MB.", d, number);
    case GitError::FolderTooLarge:
        return fmt::format("The folder is larger than {} MB.", number);
    case GitError::DetachedHead:
        return "The repository is on a detached HEAD: check out a branch first.";
    case GitError::OperationInProgress:
        // The word follows a fixed article, so merge gives: A merge is in progress in the
        // repository.
        return fmt::format("A {} is in progress in the repository: finish it first.", d);
    case GitError::IdentityMissing:
        return "Set your name and email in git first: git config --global user.name \"Your Name\" and "
               "git config --global user.email you@example.com";
    case GitError::NotRevision:
        return fmt::format("\"{}\" is not a revision in this repository.", d);
    case GitError::NotAtRevision:
        return fmt::format("The folder is not in the repository at {}.", d);
    case GitError::NotAgentBranch:
        return fmt::format("\"{}\" is not a branch Vantle commits to: use refs/heads/vantle/\u2026 or "
                           "refs/heads/agents/\u2026.",
                           d);
    case GitError::CurrentBranch:
        return fmt::format("\"{}\" is the branch checked out now; Vantle commits to it only from the folder.",
                           d);
    case GitError::Io:
        return fmt::format("Could not read or write the folder: {}", d);
    case GitError::NameTaken:
        return fmt::format("\"{}\" is taken: choose another name.", d);
    case GitError::BadName:
        return fmt::format("\"{}\" cannot name a folder.", d);
    case GitError::Git:
        return fmt::format("Git could not do it: {}", d);
    case GitError::Plain:
        // The data is already the whole sentence, so nothing is put around it.
        return std::string(d);
    }
    // Reached only when the kind holds a value outside the enumerators, which a cast can produce;
    // the data alone is then the text.
    return std::string(d);
}

} // namespace vantle::git
