/*
 * Turns paths into nested name maps and the maps into stored git trees, and grafts one subtree
 * into an existing root. Trees are written from the deepest folder up, because a parent's entry
 * needs the id of a child already stored. An empty level is reported as no id instead of being
 * written, so its parent leaves it out. The functions share no state beyond the repository handle
 * and the maps their callers pass in.
 */
#include "git/tree_dir.hpp"

#include "base/text.hpp"

#include <vector>

namespace vantle::git {

bool is_hidden_path(std::string_view path) {
    // A name begins the path or follows a "/"; asked for every entry of a folder, so nothing is
    // split or allocated.
    return path.starts_with('.') || path.find("/.") != std::string_view::npos;
}

// For "a/b/c.txt" the loop walks or creates folders "a" and "b", and the last part becomes the
// file's key. A folder already holding that last name is left in place, so both maps can carry one
// name until the tree is written.
void tree_dir_insert(TreeDir& dir, std::string_view path, const git_oid& id, int32_t mode) {
    auto parts = base::text::split(path, '/');
    TreeDir* at = &dir;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        at = &at->folders[std::string(parts[i])];
    at->files[std::string(parts.back())] = {id, mode};
}

base::Result<std::optional<git_oid>> write_tree_dir(git_repository* repository, const TreeDir& dir) {
    TreeBuilder builder;
    TRY(check(git_treebuilder_new(out(builder), repository, nullptr)));
    for (const auto& [name, file] : dir.files)
        TRY(check(git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &file.id,
                                         static_cast<git_filemode_t>(file.mode))));
    // Folders go in after files because inserting an existing name replaces its entry. A folder
    // that comes back without an id inserts nothing, so a file of the same name then stays.
    for (const auto& [name, child] : dir.folders) {
        std::optional<git_oid> id = TRY(write_tree_dir(repository, child));
        if (id)
            TRY(check(git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &*id, GIT_FILEMODE_TREE)));
    }
    if (git_treebuilder_entrycount(builder.get()) == 0)
        return std::optional<git_oid>();
    git_oid id;
    TRY(check(git_treebuilder_write(&id, builder.get())));
    return std::optional<git_oid>(id);
}

std::optional<git_oid> subtree_id(const git_tree* tree, std::string_view relative) {
    // The path is passed on as a C string, so a NUL inside it would silently look up a shorter
    // path.
    if (!tree || relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string_view first = relative.substr(0, relative.find('/'));
    if (first == "." || first == "..")
        return std::nullopt;
    TreeEntry entry;
    // Any lookup failure counts as absent, not just a missing name, since the return type has no
    // room for an error.
    if (git_tree_entry_bypath(out(entry), tree, std::string(relative).c_str()) < 0)
        return std::nullopt;
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE)
        return std::nullopt;
    return *git_tree_entry_id(entry.get());
}

namespace {

struct HiddenWalk {
    TreeDir* dir;
};

// Called for each entry below the walked folder, with `root` as the entry's parent path, empty or
// ending in "/". Folders themselves are not recorded: returning 0 lets the walk go into them, and
// their files recreate them by path. For example "a/.b/" and "c" give "a/.b/c", which is taken
// because of its middle component.
int take_hidden(const char* root, const git_tree_entry* entry, void* payload) {
    if (git_tree_entry_type(entry) == GIT_OBJECT_TREE)
        return 0;
    std::string full = std::string(root) + git_tree_entry_name(entry);
    if (is_hidden_path(full))
        tree_dir_insert(*static_cast<HiddenWalk*>(payload)->dir, full, *git_tree_entry_id(entry),
                        static_cast<int32_t>(git_tree_entry_filemode(entry)));
    return 0;
}

// One level of replace_subtree: the builder seeded from `base`, the first name set to the result
// of the levels below; none when the level ends up empty.
base::Result<std::optional<git_oid>> replace_level(git_repository* repository, const git_tree* base,
                                                   const std::vector<std::string_view>& names, size_t at,
                                                   const std::optional<git_oid>& subtree) {
    TreeBuilder builder;
    TRY(check(git_treebuilder_new(out(builder), repository, base)));
    std::string name(names[at]);
    std::optional<git_oid> child;
    if (at + 1 < names.size()) {
        Tree child_base;
        // A missing name, or one that is not a folder, leaves `child_base` null, so the level
        // below starts empty and its result takes the place of whatever was here.
        const git_tree_entry* existing = git_treebuilder_get(builder.get(), name.c_str());
        if (existing && git_tree_entry_type(existing) == GIT_OBJECT_TREE)
            TRY(check(git_tree_lookup(out(child_base), repository, git_tree_entry_id(existing))));
        child = TRY(replace_level(repository, child_base.get(), names, at + 1, subtree));
    } else {
        child = subtree;
    }
    // Removing a name the builder does not hold is an error in libgit2, so the entry is looked up
    // before it is removed.
    if (child)
        TRY(check(git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &*child, GIT_FILEMODE_TREE)));
    else if (git_treebuilder_get(builder.get(), name.c_str()))
        TRY(check(git_treebuilder_remove(builder.get(), name.c_str())));
    // This is how emptiness travels upwards: if "a" held only "b" and "a/b" is removed, the level
    // of "a" gives none and the root level then drops "a" as well.
    if (git_treebuilder_entrycount(builder.get()) == 0)
        return std::optional<git_oid>();
    git_oid id;
    TRY(check(git_treebuilder_write(&id, builder.get())));
    return std::optional<git_oid>(id);
}

} // namespace

base::Result<TreeDir> hidden_entries(git_repository* repository, const git_tree* base,
                                     std::string_view relative) {
    TreeDir dir;
    auto id = subtree_id(base, relative);
    // A folder the base does not have simply has no hidden entries; this is not a failure.
    if (!id)
        return dir;
    Tree folder;
    // The walk starts at the folder itself, so the collected paths are relative to it and a dot
    // name within `relative` does not make everything hidden.
    TRY(check(git_tree_lookup(out(folder), repository, &*id)));
    HiddenWalk walk{&dir};
    TRY(check(git_tree_walk(folder.get(), GIT_TREEWALK_PRE, take_hidden, &walk)));
    return dir;
}

base::Result<git_oid> replace_subtree(git_repository* repository, const git_tree* root,
                                      std::string_view relative, const std::optional<git_oid>& subtree) {
    if (relative.find('\0') != std::string_view::npos)
        return git_fail(GitError::Git, NUL_IN_STRING);
    // The names are views into `relative`, which stays alive for the whole recursion.
    std::vector<std::string_view> names = base::text::split(relative, '/');
    std::optional<git_oid> id = TRY(replace_level(repository, root, names, 0, subtree));
    if (id)
        return *id;
    // The caller needs a real tree id even when nothing is left, so an empty tree is written here,
    // the one place where that happens.
    TreeBuilder empty;
    TRY(check(git_treebuilder_new(out(empty), repository, nullptr)));
    git_oid empty_id;
    TRY(check(git_treebuilder_write(&empty_id, empty.get())));
    return empty_id;
}

base::Result<Tree> head_tree(git_repository* repository) {
    Reference head;
    int rc = git_repository_head(out(head), repository);
    // Only an unborn branch becomes an empty handle; other failures to resolve HEAD are returned
    // as errors.
    if (rc == GIT_EUNBORNBRANCH)
        return Tree();
    TRY(check(rc));
    Object peeled;
    TRY(check(git_reference_peel(out(peeled), head.get(), GIT_OBJECT_TREE)));
    // Peeling to a tree yields a git_tree behind the generic object pointer, so the cast is valid,
    // and release hands its ownership to the new handle.
    return Tree(reinterpret_cast<git_tree*>(peeled.release()));
}

base::Result<Commit> head_commit(git_repository* repository) {
    Reference head;
    int rc = git_repository_head(out(head), repository);
    if (rc == GIT_EUNBORNBRANCH)
        return Commit();
    TRY(check(rc));
    // Works for a branch or a detached HEAD alike, as the reference is peeled down to the commit
    // itself.
    Object peeled;
    TRY(check(git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT)));
    return Commit(reinterpret_cast<git_commit*>(peeled.release()));
}

} // namespace vantle::git
