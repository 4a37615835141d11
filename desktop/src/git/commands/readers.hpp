#pragma once
// The git records the editor sends, read while the road decodes a body's arguments, with the
// JSON reader's own failure reasons: the author of a commit and the files of a design folder.
// What the files say is checked later, in the command's blocking task (folder::check_file_path).

#include "commands/road.hpp"
#include "git/file_in.hpp"
#include "git/signature.hpp"

#include <vector>

namespace vantle::git {

// git_write_folder's "files". The list is read as a list of GitFileIn, but the records' contents
// are taken over from the request instead of copied, so that a whole folder of content is not
// held twice; only the paths are copied.
struct TakenFiles {
    std::vector<GitFileIn> files;
};

} // namespace vantle::git

namespace vantle::commands {

// An object {"name", "email"} (other keys ignored) or an array [name, email].
template <> struct Reader<git::GitSignature> {
    static base::Result<git::GitSignature> read(const Json& value);
};

// An object {"path", "text", "base64"} (other keys ignored) or an array [path, text, base64] of
// one to three elements; text and base64 may be null.
template <> struct Reader<git::GitFileIn> { static base::Result<git::GitFileIn> read(const Json& value); };

// Takes the request's "files" member over from the request itself, which nothing reads after the
// decoding, leaving each content it takes as an empty string: what stays behind has the shape of
// what was sent, so the failures are those of the list as sent, with the decoder's own texts.
template <> struct Input<git::TakenFiles> {
    static constexpr size_t arguments = 1;
    static constexpr bool optional = false;
    static base::Result<git::TakenFiles> take(Call& call, const Args& args, std::span<const ArgSpec> keys);
};

} // namespace vantle::commands
