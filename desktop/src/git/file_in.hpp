#pragma once
// The files the editor sends for a design folder (argument "files"): GitFileIn records, read for
// their shape while the arguments are decoded (the front's reader), and checked for every value
// rule later, in the command's blocking task, by `folder::check_file_path`.

#include "base/crypto.hpp"
#include "git/git_error.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle::git {

// One file: its path inside the folder and its content as text or as standard Base64.
struct GitFileIn {
    std::string path;
    std::optional<std::string> text;
    std::optional<std::string> base64;
};

namespace folder {

// A record that passed every rule: its path and its content.
struct CheckedFile {
    std::string path;
    std::string content;  // left empty when `matched` and the content came as Base64
    bool matched = false; // the content is the one the caller expected
    // Taken for a matched content, so that the caller can know it the next time.
    std::optional<base::crypto::Fingerprint> fingerprint;
    // Taken for a matched content that came as Base64: the fingerprint of that text itself.
    std::optional<base::crypto::Fingerprint> base64_fingerprint;
};

inline constexpr uint64_t MAX_FILE_IN_BYTES = 104857600; // 100 MiB, told as 100 MB

// True for 40 lower-case hex digits, ".", then one or more of a-z and 0-9.
bool is_asset_name(std::string_view name);

// Every record in list order (NotFilePath, NotAssetName, ListedTwice, NoContent, NotBase64,
// FileTooLarge), then leading parts of a path that are listed paths themselves (ListedTwice).
// `limit` is the largest content accepted, in bytes.
base::Result<std::vector<CheckedFile>> check_file_path(const std::vector<GitFileIn>& files,
                                                       uint64_t limit = MAX_FILE_IN_BYTES);

// The content a record is expected to have: its digest, and its fingerprint when one is known
// (null when nothing is expected). Called in the checking pass for every record, before any rule
// has been checked.
struct ExpectedContent {
    const base::crypto::Sha256* digest = nullptr;
    const base::crypto::Fingerprint* fingerprint = nullptr;
    // The fingerprint of the Base64 text the content was last sent as, when one is known.
    const base::crypto::Fingerprint* base64_fingerprint = nullptr;
};
using ExpectContent = std::function<ExpectedContent(size_t)>;

// The same for a list whose paths and texts the caller gives up: they are moved, not copied. With
// `digests`, the SHA-256 of every record's content is taken in the same pass as the decoding
// (while the bytes are at hand), in list order. A record whose content is the one `expected`
// names is `matched` (by its fingerprint when one is expected, its digest then being the expected
// one; else by its digest; a Base64 text first by the fingerprint of the text itself); when its
// content came as Base64 it is not decoded into the checked record (its text stays in `files`).
base::Result<std::vector<CheckedFile>> check_file_path(std::vector<GitFileIn>& files, uint64_t limit,
                                                       std::vector<base::crypto::Sha256>* digests,
                                                       const ExpectContent& expected = {});

} // namespace folder
} // namespace vantle::git
