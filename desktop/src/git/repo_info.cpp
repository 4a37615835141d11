/*
 * Gathers a snapshot of a repository for the editor and writes it as JSON. HEAD is read in two
 * ways: unresolved, for the branch it names, and resolved, for the commit it leads to. That is why
 * a repository without commits can still show its branch while its head is null.
 */
#include "git/repo_info.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "git/checks.hpp"

namespace vantle::git {

std::optional<std::string> head_ref_name(git_repository* repository) {
    Reference head;
    // Looking up "HEAD" does not follow it, so the branch name is found even before its first
    // commit.
    if (git_reference_lookup(out(head), repository, "HEAD") < 0)
        return std::nullopt;
    // Null when HEAD holds a commit id directly, which is the detached case.
    const char* target = git_reference_symbolic_target(head.get());
    if (!target)
        return std::nullopt;
    std::string name = target;
    if (!base::text::is_valid_utf8(name) || name.size() < 11 || !name.starts_with("refs/heads/"))
        return std::nullopt;
    return name;
}

namespace {

bool uses_lfs(const std::string& root) {
    std::string path = root == "/" ? "/.gitattributes" : root + "/.gitattributes";
    // Read without following a link or blocking on a FIFO planted there.
    auto text = base::files::read_regular_file(path);
    // A plain text search, so a commented-out line counts too; a file that cannot be read counts
    // as no LFS.
    return text && base::text::is_valid_utf8(*text) && text->find("filter=lfs") != std::string::npos;
}

} // namespace

GitRepoInfo repo_info(git_repository* repository, const std::string& root) {
    GitRepoInfo info;
    // The call answers 1, 0 or a negative error; comparing with 1 makes an error read as not
    // detached.
    info.detached = git_repository_head_detached(repository) == 1;
    if (!info.detached) {
        if (auto name = head_ref_name(repository)) {
            std::string_view branch = *name;
            while (branch.starts_with("refs/heads/"))
                branch.remove_prefix(std::string_view("refs/heads/").size());
            info.branch = std::string(branch);
        }
    }
    info.uses_lfs = uses_lfs(root);
    info.root = base::text::utf8_lossy(root);
    auto names = path_components(root);
    info.name = names.empty() ? "" : base::text::utf8_lossy(names.back());
    Reference head;
    int rc = git_repository_head(out(head), repository);
    if (rc == 0) {
        if (const git_oid* id = git_reference_target(head.get()))
            info.head = oid_hex(*id);
    }
    // Only this code means unborn; any other failure leaves head null and unborn false.
    info.unborn = rc == GIT_EUNBORNBRANCH;
    info.state = state_word(git_repository_state(repository));
    info.bare = git_repository_is_bare(repository) == 1;
    return info;
}

OrderedJson write_repo_info(const GitRepoInfo& info) {
    auto optional = [](const std::optional<std::string>& text) {
        return text ? OrderedJson(*text) : OrderedJson(nullptr);
    };
    OrderedJson value = OrderedJson::object();
    value["root"] = info.root;
    value["name"] = info.name;
    value["branch"] = optional(info.branch);
    value["head"] = optional(info.head);
    value["detached"] = info.detached;
    value["unborn"] = info.unborn;
    value["state"] = info.state;
    value["bare"] = info.bare;
    value["usesLfs"] = info.uses_lfs;
    return value;
}

} // namespace vantle::git
