#pragma once
// GitError: the one error of every git command. Each kind has a fixed English sentence into
// which its data is put; a command rejects with `text()` alone and nothing else reads the kind.
//
// Conversions: a libgit2 failure becomes Git with libgit2's message for the failed call (read on
// the failing thread, see `GitError::last_libgit2`); an operating-system failure becomes Io with
// the system's description, " (os error N)" appended; a base::Error becomes Io the same way
// (its errno when it has one, else its sentence), so TRY passes base results through.

#include "base/error.hpp" // Result, TRY

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace vantle::git {

class GitError {
  public:
    // In their fixed order; the numbers are part of the catalogue.
    enum class Kind : uint8_t {
        NotEditor,            // -
        NotGiven,             // the folder path as the editor passed it
        NotDesignFolder,      // -
        NotWholePath,         // -
        InsideGitFolder,      // -
        NotInRepository,      // -
        AlreadyInRepository,  // -
        NoWorkingFolder,      // -
        OutsideWorkingFolder, // -
        IsLink,               // the path that is a link
        NotFilePath,          // a path
        NotAssetName,         // a file path from the editor
        ListedTwice,          // a file path from the editor
        NoContent,            // a file path from the editor
        NotBase64,            // a file path from the editor
        FileTooLarge,         // a relative path, then the limit in MB (number)
        FolderTooLarge,       // the limit in MB (number)
        DetachedHead,         // -
        OperationInProgress,  // the operation's word
        IdentityMissing,      // -
        NotRevision,          // the revision text
        NotAtRevision,        // the revision text
        NotAgentBranch,       // the reference name
        CurrentBranch,        // the reference name
        Io,                   // the error's text
        NameTaken,            // the new folder's whole path
        BadName,              // a folder name
        Git,                  // libgit2's message
        Plain,                // a whole sentence
    };

    explicit GitError(Kind kind, std::string data = {}, uint64_t number = 0)
        : m_kind(kind), m_data(std::move(data)), m_number(number) {}

    // Io from a failure of base: "<strerror> (os error N)" when it carries an errno, else its sentence.
    GitError(const base::Error& error);

    // Git carrying libgit2's last error message of this thread (a fixed text when it has none).
    static GitError last_libgit2();
    // Io from an error number: "No such file or directory (os error 2)".
    static GitError io_errno(int err);
    // Io from a std::error_code; system errors are written as by io_errno.
    static GitError io(const std::error_code& code);

    Kind kind() const { return m_kind; }
    const std::string& data() const { return m_data; }
    uint64_t number() const { return m_number; }

    // The message with its data in place.
    std::string text() const;

    bool operator==(const GitError&) const = default;

  private:
    Kind m_kind;
    std::string m_data;
    uint64_t m_number;
};

template <class T = void> using GitResult = base::Result<T, GitError>;

inline std::unexpected<GitError> git_fail(GitError::Kind kind, std::string data = {}, uint64_t number = 0) {
    return std::unexpected(GitError(kind, std::move(data), number));
}

// libgit2's message for the last failure on this thread, or a fixed text when it left none.
std::string last_libgit2_message();

// The error's text with " (os error N)" for an error number, as Io carries it.
std::string os_error_text(int err);

} // namespace vantle::git
