#include "git/read_folder.hpp"

#include "base/crypto.hpp"
#include "base/files.hpp"

#include <mutex>

namespace vantle::git {

namespace folder {

base::Result<std::string> read_listed_file(const FolderFile& file, uint64_t limit) {
    auto bytes = base::files::read_regular_file(file.path, limit);
    if (bytes)
        return std::move(*bytes);
    int err = bytes.error().sys_errno;
    if (err == EFBIG) // it grew past the limit after it was listed
        return git_fail(GitError::FileTooLarge, file.relative, MAX_READ_FILE_BYTES / (1024 * 1024));
    return std::unexpected(io_error(bytes.error()));
}

namespace {

// Reads the listed files in order, handing each one's bytes to `take`; on success `snapshot` is
// replaced by what was handed out.
template <class Take>
base::Result<void> read_files(FolderSnapshot& snapshot, const std::vector<FolderFile>& files,
                              const ReadLimits& limits, Take&& take) {
    FolderSnapshot fresh;
    uint64_t total = 0;
    for (const FolderFile& file : files) {
        if (file.size > limits.file)
            return git_fail(GitError::FileTooLarge, file.relative, MAX_READ_FILE_BYTES / (1024 * 1024));
        total += file.size;
        if (total > limits.folder)
            return git_fail(GitError::FolderTooLarge, "", MAX_READ_FOLDER_BYTES / (1024 * 1024));
        std::string bytes = TRY(read_listed_file(file, limits.file));
        // A file that grew since the listing still counts whole against the reading's limit.
        if (bytes.size() > file.size) {
            total += bytes.size() - file.size;
            if (total > limits.folder)
                return git_fail(GitError::FolderTooLarge, "", MAX_READ_FOLDER_BYTES / (1024 * 1024));
        }
        snapshot_insert(fresh, file.relative,
                        {.digest = sha256_digest(bytes), .size = bytes.size(), .modified = file.modified});
        take(file, bytes);
    }
    snapshot = std::move(fresh);
    return {};
}

void append_file_entry(std::string& text, const std::string& path_json, std::string_view bytes) {
    if (text.size() > 1)
        text += ',';
    text += "{\"path\":";
    text += path_json;
    // The Base64 alphabet needs no escaping in a JSON string.
    text += ",\"base64\":\"";
    base::crypto::base64_encode_append(text, bytes);
    text += "\"}";
}

constexpr size_t ENTRY_FRAME = std::string_view(",{\"path\":,\"base64\":\"\"}").size();

} // namespace

base::Result<std::vector<GitFileOut>> read_folder(FolderSnapshot& snapshot, const std::string& dir,
                                                  const ReadLimits& limits) {
    auto files = TRY(collect_files(dir));
    std::vector<GitFileOut> out;
    out.reserve(files.size());
    TRY(read_files(snapshot, files, limits, [&](const FolderFile& file, std::string_view bytes) {
        out.push_back({file.relative, base::crypto::base64_encode(bytes)});
    }));
    return out;
}

base::Result<std::string> read_folder_text(FolderSnapshot& snapshot, const std::string& dir,
                                           const ReadLimits& limits) {
    auto files = TRY(collect_files(dir));
    // The answer is written once, into room reserved for it from the listed sizes, so that it
    // is never held twice; only a file that grew since the listing can make it move.
    size_t size = 2;
    for (const FolderFile& file : files)
        size +=
            compact(OrderedJson(file.relative)).size() + base::crypto::base64_size(file.size) + ENTRY_FRAME;
    std::string text;
    text.reserve(size);
    text += '[';
    TRY(read_files(snapshot, files, limits, [&](const FolderFile& file, std::string_view bytes) {
        append_file_entry(text, compact(OrderedJson(file.relative)), bytes);
    }));
    text += ']';
    return text;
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

base::Result<std::string> read_folder_task(const GitCall& call) {
    OpenedFolder opened = TRY(open_folder(call));
    auto state = call.folders.entry(opened.folder);
    std::lock_guard guard(state->lock);
    return folder::read_folder_text(state->snapshot, opened.folder);
}

} // namespace vantle::git
