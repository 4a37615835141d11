#pragma once
// GitError: the kinds of failure of every git command. A failure is a base::Error carrying one of
// these kinds and the kind's fixed English sentence, into which its data is put; a command answers
// with the sentence alone (git_error_answer), and only a few works read the kind.
//
// Conversions: a libgit2 failure becomes Git with libgit2's message for the failed call (read on
// the failing thread, see `last_libgit2_error`) and libgit2's error class in `detail`; an
// operating-system failure becomes Io with the system's description, " (os error N)" appended; a
// failure of base becomes Io the same way (its errno when it has one, else its sentence).

#include "base/error.hpp" // Result, TRY

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vantle::git {

// In their fixed order; the numbers are part of the catalogue.
enum class GitError : uint8_t {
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

// The kind's sentence with its data in place.
std::string git_sentence(GitError kind, std::string_view data = {}, uint64_t number = 0);

// A failure of the kind, its sentence built from the data.
base::Error git_error_of(GitError kind, std::string_view data = {}, uint64_t number = 0);

inline std::unexpected<base::Error> git_fail(GitError kind, std::string_view data = {}, uint64_t number = 0) {
    return std::unexpected(git_error_of(kind, data, number));
}

// Git carrying libgit2's last error message of this thread (a fixed text when it has none), and
// its error class as the detail.
base::Error last_libgit2_error();
// Io from an error number: "No such file or directory (os error 2)".
base::Error io_error(int err);
// Io from a std::error_code; system errors are written as by io_error(int).
base::Error io_error(const std::error_code& code);
// Io from a failure of base: "<strerror> (os error N)" when it carries an errno, else its sentence.
base::Error io_error(const base::Error& error);

// libgit2's message for the last failure on this thread, or a fixed text when it left none.
std::string last_libgit2_message();

// How every git command answers a failure: the sentence as a JSON string. Failures of the road
// itself (decoding, the window rule), which carry no git kind, answer the same way.
nlohmann::json git_error_answer(const base::Error& error);

} // namespace vantle::git
