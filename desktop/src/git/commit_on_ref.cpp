#include "git/commit_on_ref.hpp"

#include "git/repo_info.hpp"
#include "git/tree_dir.hpp"

namespace vantle::git {

base::Result<void> check_agent_branch(std::string_view ref_name) {
    bool allowed = false;
    for (std::string_view prefix : {"refs/heads/vantle/", "refs/heads/korvelan/", "refs/heads/agents/"})
        if (ref_name.size() > prefix.size() && ref_name.starts_with(prefix))
            allowed = true;
    // A NUL would cut the name short in every libgit2 call.
    if (ref_name.find('\0') != std::string_view::npos)
        allowed = false;
    int valid = 0;
    if (allowed)
        allowed = git_reference_name_is_valid(&valid, std::string(ref_name).c_str()) == 0 && valid == 1;
    if (!allowed)
        return git_fail(GitError::NotAgentBranch, std::string(ref_name));
    return {};
}

namespace {

// The commit the new one goes on top of: the branch's tip, or HEAD's commit for a new branch, or
// none when HEAD's branch has no commit yet. `exists` tells whether the branch is there.
base::Result<Commit> parent_commit(git_repository* repository, const std::string& ref_name, bool& exists) {
    Reference ref;
    int rc = git_reference_lookup(out(ref), repository, ref_name.c_str());
    exists = rc == 0;
    if (rc == GIT_ENOTFOUND)
        return head_commit(repository);
    TRY(check(rc));
    Object peeled;
    TRY(check(git_reference_peel(out(peeled), ref.get(), GIT_OBJECT_COMMIT)));
    return Commit(reinterpret_cast<git_commit*>(peeled.release()));
}

} // namespace

base::Result<OrderedJson> commit_on_ref_task(const GitCall& call, const CommitOnRef& request) {
    OpenedFolder opened = TRY(open_folder(call));
    git_repository* repository = opened.repository.get();
    const std::string& ref_name = request.ref_name;
    TRY(check_agent_branch(ref_name));
    if (head_ref_name(repository) == ref_name)
        return git_fail(GitError::CurrentBranch, ref_name);
    {
        // A symbolic reference would carry the commit to the branch it names, HEAD's included.
        Reference existing;
        if (git_reference_lookup(out(existing), repository, ref_name.c_str()) == 0 &&
            git_reference_type(existing.get()) == GIT_REFERENCE_SYMBOLIC)
            return git_fail(GitError::NotAgentBranch, ref_name);
    }
    std::vector<folder::CheckedFile> files = TRY(folder::check_file_path(request.files));
    Signature signature = TRY(commit_signature(repository, request.text.author));

    bool exists = false;
    Commit parent = TRY(parent_commit(repository, ref_name, exists));
    Tree base;
    if (parent)
        TRY(check(git_commit_tree(out(base), parent.get())));
    const std::string& relative = opened.relative_bytes;
    TreeDir tree = TRY(hidden_entries(repository, base.get(), relative));
    for (const auto& file : files) {
        git_oid blob;
        TRY(check(git_blob_create_from_buffer(&blob, repository, file.content.data(), file.content.size())));
        tree_dir_insert(tree, file.path, blob, GIT_FILEMODE_BLOB);
    }
    std::optional<git_oid> subtree = TRY(write_tree_dir(repository, tree));
    std::optional<git_oid> old_subtree = subtree_id(base.get(), relative);
    std::string summary = commit_summary(request.text.message);
    if ((!subtree && !old_subtree) || (subtree && old_subtree && git_oid_equal(&*subtree, &*old_subtree)))
        return write_commit_result({std::nullopt, std::move(summary), true});

    git_oid root_id = TRY(replace_subtree(repository, base.get(), relative, subtree));
    Tree root;
    TRY(check(git_tree_lookup(out(root), repository, &root_id)));
    TRY(check_message(request.text.message));
    const git_commit* parents[] = {parent.get()};
    git_oid commit_id;
    if (exists) {
        // libgit2 moves the branch only while it still points at the parent.
        TRY(check(git_commit_create(&commit_id, repository, ref_name.c_str(), signature.get(),
                                    signature.get(), nullptr, request.text.message.c_str(), root.get(),
                                    parent ? 1 : 0, parents)));
    } else {
        // A new branch is created without force, so one that appeared meanwhile is not replaced.
        TRY(check(git_commit_create(&commit_id, repository, nullptr, signature.get(), signature.get(),
                                    nullptr, request.text.message.c_str(), root.get(), parent ? 1 : 0,
                                    parents)));
        Reference created;
        std::string log = (parent ? "commit: " : "commit (initial): ") + summary;
        TRY(check(
            git_reference_create(out(created), repository, ref_name.c_str(), &commit_id, 0, log.c_str())));
    }
    return write_commit_result({oid_hex(commit_id), std::move(summary), false});
}

} // namespace vantle::git
