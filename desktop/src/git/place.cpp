#include "git/place.hpp"

#include "base/text.hpp"
#include "files/names.hpp"
#include "git/checks.hpp"
#include "git/read_folder.hpp"
#include "git/repository.hpp"
#include "git/write_folder.hpp"
#include "shell/files/file_scope.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace vantle::git {

namespace {

// The commit's failure after the commit itself was made (the index could not be written): the
// branch has moved, so the placed folder must stay for HEAD and the disk to agree.
bool commit_was_made(const base::Error& error) {
    return error.kind == GitError::Git &&
           error.message.starts_with(git_sentence(GitError::Git, "committed ")) &&
           error.message.find(", but the index was not updated: ") != std::string::npos;
}

// Copies the source folder's files to `target`, holding the target's lock while it writes.
base::Result<void> copy_folder(GitFolders& folders, GitFolderState& source, const std::string& source_folder,
                               const std::string& target) {
    std::vector<GitFileOut> files = TRY(folder::read_folder(source.snapshot, source_folder));
    std::vector<GitFileIn> copies;
    copies.reserve(files.size());
    for (GitFileOut& file : files)
        copies.push_back({std::move(file.path), std::nullopt, std::move(file.base64)});
    auto state = folders.entry(target);
    std::lock_guard guard(state->lock);
    TRY(folder::write_folder(state->snapshot, target, std::move(copies)));
    return {};
}

// Puts the disk back as it was before the copy or move; a failure here is left unreported, the
// caller answers with what made it undo.
void undo_place(GitFolders& folders, Keep keep, const std::string& source_folder, const std::string& target) {
    if (keep == Keep::yes) {
        auto state = folders.entry(target);
        std::lock_guard guard(state->lock);
        std::error_code ignored;
        std::filesystem::remove_all(target, ignored);
        // A folder that is not there has no files.
        state->snapshot.clear();
    } else {
        (void)::rename(target.c_str(), source_folder.c_str());
    }
}

base::Result<GitCommitResult> commit_placed(const std::string& placed, const OpenedFolder& source, Keep keep,
                                            const std::string& message,
                                            const std::optional<GitSignature>& author) {
    OpenedFolder target = TRY(open_folder_repository(placed));
    std::optional<std::string> previous;
    if (keep == Keep::no)
        previous = source.relative_bytes;
    return commit_folder(target, previous, message, author);
}

} // namespace

OrderedJson write_place_result(const PlaceResult& result) {
    OrderedJson value = OrderedJson::object();
    value["dir"] = result.dir;
    value["commit"] = write_commit_result(result.commit);
    return value;
}

base::Result<std::string> placed_path(std::string_view dir, std::string_view name) {
    auto placed = files::check_plain_file_name(std::filesystem::path(dir), name);
    if (!placed)
        return git_fail(GitError::BadName, std::string(name));
    std::string text = placed->string();
    TRY(check_design_path(text));
    return text;
}

base::Result<PlaceResult> place_task(const GitCall& call, const std::string& placed, Keep keep,
                                     const std::string& message, const std::optional<GitSignature>& author) {
    OpenedFolder source = TRY(open_folder(call));
    TRY(check_head_state(source.repository.get()));
    // Refused before the disk changes: the commit that follows the copy or move could not be made.
    TRY(check_index_unlocked(source.repository.get()));
    if (exists_nofollow(placed))
        return git_fail(GitError::NameTaken, base::text::utf8_lossy(placed));
    // Keyed as the commands that later open the new folder will key it.
    const std::string target = TRY(resolve_existing_prefix(placed));

    auto state = call.folders.entry(source.folder);
    std::lock_guard guard(state->lock);
    if (keep == Keep::yes) {
        TRY(copy_folder(call.folders, *state, source.folder, target));
    } else if (::rename(source.folder.c_str(), target.c_str()) != 0) {
        return std::unexpected(io_error(errno));
    }

    auto committed = commit_placed(placed, source, keep, message, author);
    if (!committed) {
        if (!commit_was_made(committed.error()))
            undo_place(call.folders, keep, source.folder, target);
        return std::unexpected(committed.error());
    }

    PlaceResult result{base::text::utf8_lossy(placed), std::move(*committed)};
    auto granted = call.scope.allow_directory(placed, shell::Recursive::yes);
    if (!granted)
        return git_fail(GitError::Io, granted.error().message);
    return result;
}

} // namespace vantle::git
