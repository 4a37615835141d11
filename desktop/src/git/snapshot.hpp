#pragma once
// A design folder's snapshot: for every file the walk lists, its size, modification time and the
// SHA-256 digest of its content. Reading and writing the folder record what the editor saw and
// wrote; the folder watcher rebuilds the snapshot after activity and reports a change only when
// the set of files or a digest differs, so the program's own writes and mere touches are silent.

#include "base/crypto.hpp"
#include "git/folder_walk.hpp"
#include "git/git_error.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle::git::folder {

using Digest = base::crypto::Sha256;

struct FileStamp {
    Digest digest{};
    uint64_t size = 0;
    std::optional<FileTime> modified;
    // The content's fingerprint, once an unchanged write has taken it: later writes of the same
    // content recognise it by this cheaper hash instead of the digest.
    std::optional<base::crypto::Fingerprint> fingerprint;
    // The fingerprint of the Base64 text an unchanged write sent it as. Strict Base64 spells each
    // content one way only, so the same text again is the same content, known without decoding.
    std::optional<base::crypto::Fingerprint> base64_fingerprint;
};

// Ordered by the bytes of the relative path (std::string compares bytes as unsigned).
using FolderSnapshot = std::map<std::string, FileStamp>;

// A folder as the last successful write left it: any entry added, removed or renamed in it
// changes one of these.
struct FolderStamp {
    uint64_t inode = 0;
    FileTime modified;
    FileTime changed;
    bool operator==(const FolderStamp&) const = default;
};

// What the last successful write of a design folder left: its folders (relative paths with the
// names' own bytes, "" for the design folder) and the paths it listed. While no folder has
// changed and a write lists all those paths again, no unlisted file can be there to remove.
struct FolderStamps {
    std::map<std::string, FolderStamp> folders;
    std::vector<std::string> listed;
};

Digest sha256_digest(std::string_view bytes);

// Lists `root` and digests every file; a file whose size and time match its entry in `previous`
// keeps that digest without being read. Any failure fails the whole call (Io when a file cannot
// be read, or is no longer a regular file).
base::Result<FolderSnapshot> snapshot_folder(const std::string& root, const FolderSnapshot& previous);

void snapshot_insert(FolderSnapshot& snapshot, const std::string& relative, FileStamp stamp);

// The change test: the same paths with the same digests, in order. Sizes and times are ignored.
bool same_files(const FolderSnapshot& a, const FolderSnapshot& b);

} // namespace vantle::git::folder
