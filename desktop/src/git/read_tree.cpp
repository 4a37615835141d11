#include "git/read_tree.hpp"

#include "base/crypto.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <exception>

namespace vantle::git {

namespace {

struct TreeFile {
    std::string path; // below the design folder, as text
    git_oid id;
};

// True when a component of the "/"-separated path begins with ".".
bool has_hidden_component(std::string_view path) {
    for (auto part : base::text::split(path, '/'))
        if (part.starts_with('.'))
            return true;
    return false;
}

struct WalkState {
    std::vector<TreeFile> files;
    std::exception_ptr failure; // nothing may unwind through libgit2's frames
};

// The tree walk's visitor: records the plain and executable files outside hidden folders; it
// never stops the walk (sub-trees are entered whatever this answers for them).
int read_tree_entry(const char* root, const git_tree_entry* entry, void* payload) {
    auto& state = *static_cast<WalkState*>(payload);
    try {
        if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
            return 0;
        git_filemode_t mode = git_tree_entry_filemode(entry);
        if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE)
            return 0;
        std::string path = base::text::utf8_lossy(std::string(root) + git_tree_entry_name(entry));
        if (has_hidden_component(path))
            return 0;
        state.files.push_back({std::move(path), *git_tree_entry_id(entry)});
    } catch (...) {
        state.failure = std::current_exception();
        return -1;
    }
    return 0;
}

// The revision's tree; NotRevision for anything that does not lead to one.
base::Result<Tree> revision_tree(git_repository* repository, const std::string& rev) {
    if (rev.find('\0') != std::string::npos)
        return git_fail(GitError::NotRevision, rev);
    Object object;
    if (git_revparse_single(out(object), repository, rev.c_str()) < 0)
        return git_fail(GitError::NotRevision, rev);
    Object peeled;
    if (git_object_peel(out(peeled), object.get(), GIT_OBJECT_TREE) < 0)
        return git_fail(GitError::NotRevision, rev);
    return Tree(reinterpret_cast<git_tree*>(peeled.release()));
}

// The design folder's sub-tree; NotAtRevision when the path is absent or not a tree.
base::Result<Tree> folder_tree(git_repository* repository, const git_tree* root, const std::string& relative,
                               const std::string& rev) {
    TreeEntry entry;
    int rc = git_tree_entry_bypath(out(entry), root, relative.c_str());
    if (rc < 0 || git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE)
        return git_fail(GitError::NotAtRevision, rev);
    Tree tree;
    TRY(check(git_tree_lookup(out(tree), repository, git_tree_entry_id(entry.get()))));
    return tree;
}

using Odb = GitHandle<git_odb, git_odb_free>;

// The size limits, file by file in path order, from the objects' headers: a folder over a limit
// is refused before any blob is inflated and encoded.
base::Result<void> check_sizes(git_repository* repository, const std::vector<TreeFile>& files) {
    Odb odb;
    TRY(check(git_repository_odb(out(odb), repository)));
    uint64_t total = 0;
    for (const TreeFile& file : files) {
        size_t length = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        TRY(check(git_odb_read_header(&length, &type, odb.get(), &file.id)));
        auto size = static_cast<uint64_t>(length);
        if (size > MAX_READ_FILE_BYTES)
            return git_fail(GitError::FileTooLarge, file.path, MAX_READ_FILE_BYTES / (1024 * 1024));
        if (total + size > MAX_READ_FOLDER_BYTES)
            return git_fail(GitError::FolderTooLarge, {}, MAX_READ_FOLDER_BYTES / (1024 * 1024));
        total += size;
    }
    return {};
}

} // namespace

base::Result<std::vector<GitFileOut>> read_tree_task(const GitCall& call, const std::string& rev) {
    OpenedFolder opened = TRY(open_folder(call));
    git_repository* repository = opened.repository.get();
    Tree root = TRY(revision_tree(repository, rev));
    Tree folder = TRY(folder_tree(repository, root.get(), opened.relative_bytes, rev));

    WalkState walk;
    int rc = git_tree_walk(folder.get(), GIT_TREEWALK_PRE, read_tree_entry, &walk);
    if (walk.failure)
        std::rethrow_exception(walk.failure);
    TRY(check(rc));
    std::stable_sort(walk.files.begin(), walk.files.end(),
                     [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });

    TRY(check_sizes(repository, walk.files));
    std::vector<GitFileOut> files;
    files.reserve(walk.files.size());
    for (TreeFile& file : walk.files) {
        Blob blob;
        TRY(check(git_blob_lookup(out(blob), repository, &file.id)));
        std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                               static_cast<size_t>(git_blob_rawsize(blob.get())));
        files.push_back({std::move(file.path), base::crypto::base64_encode(bytes)});
    }
    return files;
}

} // namespace vantle::git
