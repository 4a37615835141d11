/*
 * Builds a map of content digests for a folder, carrying over those of files that look unchanged
 * and reading the rest, and compares two such maps.
 */
#include "git/snapshot.hpp"

#include "base/files.hpp"

namespace vantle::git::folder {

Digest sha256_digest(std::string_view bytes) {
    return base::crypto::sha256(bytes);
}

base::Result<FolderSnapshot> snapshot_folder(const std::string& root, const FolderSnapshot& previous) {
    auto files = TRY(collect_files(root));
    FolderSnapshot snapshot;
    for (const auto& file : files) {
        FileStamp stamp{.size = file.size, .modified = file.modified};
        auto old = previous.find(file.relative);
        // Both times must be known and equal; a file missing either one is read again even when
        // its size matches.
        if (old != previous.end() && old->second.size == file.size && old->second.modified && file.modified &&
            *old->second.modified == *file.modified) {
            // The fingerprints describe the same content as the digest, so they move with it;
            // after a fresh read they stay empty.
            stamp.digest = old->second.digest;
            stamp.fingerprint = old->second.fingerprint;
            stamp.base64_fingerprint = old->second.base64_fingerprint;
        } else {
            // Never follows a link or blocks on a FIFO swapped in after the listing.
            auto bytes = base::files::read_regular_file(file.path);
            if (!bytes) {
                return std::unexpected(io_error(bytes.error()));
            }
            stamp.digest = sha256_digest(*bytes);
        }
        snapshot_insert(snapshot, file.relative, stamp);
    }
    return snapshot;
}

void snapshot_insert(FolderSnapshot& snapshot, const std::string& relative, FileStamp stamp) {
    snapshot.insert_or_assign(relative, stamp);
}

bool same_files(const FolderSnapshot& a, const FolderSnapshot& b) {
    // The loop below tests only a's end, so equal sizes keep j from running past b's.
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.digest != j->second.digest)
            return false;
    return true;
}

} // namespace vantle::git::folder
