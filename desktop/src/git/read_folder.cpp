#include "git/read_folder.hpp"

#include "base/crypto.hpp"
#include "base/files.hpp"

#include <mutex>

namespace vantle::git {

namespace folder {

GitResult<std::string> read_listed_file(const FolderFile& file, uint64_t limit) {
    auto bytes = base::files::read_regular_file(file.path, limit);
    if (bytes)
        return std::move(*bytes);
    int err = bytes.error().sys_errno;
    if (err == EFBIG) // it grew past the limit after it was listed
        return git_fail(GitError::Kind::FileTooLarge, file.relative, MAX_READ_FILE_BYTES / (1024 * 1024));
    return std::unexpected(err ? GitError::io_errno(err)
                               : GitError(GitError::Kind::Io, bytes.error().message));
}

GitResult<std::vector<GitFileOut>> read_folder(FolderSnapshot& snapshot, const std::string& dir,
                                               const ReadLimits& limits) {
    auto files = TRY(collect_files(dir));
    FolderSnapshot fresh;
    std::vector<GitFileOut> out;
    out.reserve(files.size());
    uint64_t total = 0;
    for (const FolderFile& file : files) {
        if (file.size > limits.file)
            return git_fail(GitError::Kind::FileTooLarge, file.relative, MAX_READ_FILE_BYTES / (1024 * 1024));
        total += file.size;
        if (total > limits.folder)
            return git_fail(GitError::Kind::FolderTooLarge, "", MAX_READ_FOLDER_BYTES / (1024 * 1024));
        std::string bytes = TRY(read_listed_file(file, limits.file));
        // A file that grew since the listing still counts whole against the reading's limit.
        if (bytes.size() > file.size) {
            total += bytes.size() - file.size;
            if (total > limits.folder)
                return git_fail(GitError::Kind::FolderTooLarge, "", MAX_READ_FOLDER_BYTES / (1024 * 1024));
        }
        snapshot_insert(fresh, file.relative,
                        {.digest = sha256_digest(bytes), .size = bytes.size(), .modified = file.modified});
        out.push_back({file.relative, base::crypto::base64_encode(bytes)});
    }
    snapshot = std::move(fresh);
    return out;
}

} // namespace folder

std::string write_file_list(std::vector<GitFileOut> files) {
    size_t size = 2;
    for (const auto& file : files)
        size += file.path.size() + file.base64.size() + 24;
    std::string text;
    text.reserve(size);
    text += '[';
    for (size_t i = 0; i < files.size(); ++i) {
        if (i)
            text += ',';
        text += "{\"path\":";
        text += compact(OrderedJson(std::move(files[i].path)));
        // The Base64 alphabet needs no escaping in a JSON string.
        text += ",\"base64\":\"";
        text += files[i].base64;
        text += "\"}";
        std::string().swap(files[i].base64);
    }
    text += ']';
    return text;
}

GitResult<std::string> read_folder_task(GitCall& call) {
    OpenedFolder opened = TRY(open_folder(call));
    std::vector<GitFileOut> files;
    {
        auto state = call.folders.entry(opened.folder);
        std::lock_guard guard(state->lock);
        files = TRY(folder::read_folder(state->snapshot, opened.folder));
    }
    return write_file_list(std::move(files));
}

} // namespace vantle::git
