/*
 * Walks HEAD's first-parent line and lists, as JSON, the commits in which one folder's tree id
 * differs from its id in the first parent. log_task drives the walk: folder_tree looks the id up
 * on both sides, same compares them, and log_entry writes out a commit where they differ. No files
 * are compared, since equal tree ids mean equal contents.
 */
#include "git/log.hpp"

#include "base/text.hpp"
#include "git/tree_dir.hpp"

namespace vantle::git {

bool head_is_unborn(git_repository* repository) {
    Reference head;
    return git_repository_head(out(head), repository) == GIT_EUNBORNBRANCH;
}

namespace {

// The folder's tree id in a commit's root tree, or none.
base::Result<std::optional<git_oid>> folder_tree(git_commit* commit, const std::string& relative) {
    Tree root;
    TRY(check(git_commit_tree(out(root), commit)));
    return subtree_id(root.get(), relative);
}

// Two missing ids count as equal, so commits without the folder on either side are skipped; one
// missing id means the folder was added or removed there.
bool same(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
    if (!a || !b)
        return !a && !b;
    return git_oid_equal(&*a, &*b);
}

OrderedJson log_entry(git_commit* commit) {
    auto text = [](const char* s) { return s ? base::text::utf8_lossy(s) : std::string(); };
    const git_signature* author = git_commit_author(commit);
    OrderedJson entry = OrderedJson::object();
    entry["oid"] = oid_hex(*git_commit_id(commit));
    entry["summary"] = text(git_commit_summary(commit));
    entry["body"] = text(git_commit_body(commit));
    entry["author"] = text(author->name);
    entry["email"] = text(author->email);
    entry["time"] = static_cast<int64_t>(author->when.time);
    return entry;
}

} // namespace

base::Result<OrderedJson> log_task(const GitCall& call, uint32_t limit) {
    OpenedFolder opened = TRY(open_folder(call));
    git_repository* repository = opened.repository.get();
    OrderedJson entries = OrderedJson::array();
    // A limit of 0 must stop here: the size test in the loop runs after a push, so it would never
    // equal 0.
    if (limit == 0 || head_is_unborn(repository))
        return entries;

    Revwalk walk;
    TRY(check(git_revwalk_new(out(walk), repository)));
    TRY(check(git_revwalk_push_head(walk.get())));
    TRY(check(git_revwalk_simplify_first_parent(walk.get())));
    for (size_t examined = 0; examined < LOG_SCAN_LIMIT; ++examined) {
        git_oid id;
        int rc = git_revwalk_next(&id, walk.get());
        if (rc == GIT_ITEROVER)
            break;
        TRY(check(rc));
        Commit commit;
        TRY(check(git_commit_lookup(out(commit), repository, &id)));
        std::optional<git_oid> mine = TRY(folder_tree(commit.get(), opened.relative_bytes));
        std::optional<git_oid> parents;
        Commit parent;
        // For a root commit this lookup fails and `parents` stays empty, so the commit is listed
        // exactly when it holds the folder.
        if (git_commit_parent(out(parent), commit.get(), 0) == 0)
            parents = TRY(folder_tree(parent.get(), opened.relative_bytes));
        if (same(mine, parents))
            continue;
        entries.push_back(log_entry(commit.get()));
        if (entries.size() == limit)
            break;
    }
    return entries;
}

} // namespace vantle::git
