#include "git/status.hpp"

#include "base/text.hpp"
#include "git/status_cache.hpp"
#include "git/tree_dir.hpp"

#include <set>
#include <sys/stat.h>

namespace vantle::git {

namespace {

constexpr uint32_t LINK_MODE = 0120000;

// Whether one side of a delta names a file the editor should hear about; `rest` receives its
// path below the folder.
bool side_counts(const char* side_path, uint32_t mode, const std::string& raw_prefix,
                 const std::string& prefix, const std::string& folder, std::string& rest) {
    if (!side_path)
        return false;
    std::string path = base::text::utf8_lossy(side_path);
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    rest = path.substr(prefix.size());
    if (is_hidden_path(rest) || rest.ends_with(".saving"))
        return false;
    // The name on disk keeps its own bytes even when the text form replaced some of them.
    std::string_view raw = side_path;
    if (raw.starts_with(raw_prefix)) {
        std::string on_disk = folder + "/" + std::string(raw.substr(raw_prefix.size()));
        struct stat st;
        if (::lstat(on_disk.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return false;
    }
    return mode != LINK_MODE;
}

// The library's comparison of HEAD's tree with the working folder, limited to the folder.
// libgit2 takes the tree as a mutable pointer, though it only reads it.
base::Result<std::vector<StatusDelta>> library_deltas(const OpenedFolder& opened, git_tree* head) {
    std::string spec = opened.relative_bytes + "/";
    char* specs[] = {spec.data()};
    git_diff_options options;
    TRY(check(git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION)));
    options.pathspec = {specs, 1};
    options.flags = GIT_DIFF_INCLUDE_IGNORED | GIT_DIFF_RECURSE_IGNORED_DIRS | GIT_DIFF_INCLUDE_UNTRACKED |
                    GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_INCLUDE_TYPECHANGE |
                    GIT_DIFF_DISABLE_PATHSPEC_MATCH;

    Diff diff;
    TRY(check(git_diff_tree_to_workdir(out(diff), opened.repository.get(), head, &options)));
    std::vector<StatusDelta> deltas;
    size_t count = git_diff_num_deltas(diff.get());
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (!delta)
            break;
        const git_diff_file& a = delta->old_file;
        const git_diff_file& b = delta->new_file;
        // Without rename detection both sides carry the same path; each side is kept apart otherwise.
        if (a.path && b.path && std::string_view(a.path) == b.path) {
            deltas.push_back({a.path, a.mode, b.mode});
        } else {
            if (a.path)
                deltas.push_back({a.path, a.mode, a.mode});
            if (b.path)
                deltas.push_back({b.path, b.mode, b.mode});
        }
    }
    return deltas;
}

} // namespace

base::Result<FolderStatus> folder_status(const OpenedFolder& opened, StatusMethod method,
                                         base::runtime::Runtime& runtime) {
    Tree head = TRY(head_tree(opened.repository.get()));
    FolderStatus status;
    std::optional<std::vector<StatusDelta>> deltas;
    if (method == StatusMethod::StatCache)
        deltas = stat_cache_deltas(opened, head.get(), runtime);
    status.from_stat_cache = deltas.has_value();
    if (!deltas)
        deltas = TRY(library_deltas(opened, head.get()));

    std::string spec = opened.relative_bytes + "/";
    std::string prefix = base::text::utf8_lossy(spec);
    std::set<std::string> changed;
    std::string rest;
    for (const StatusDelta& delta : *deltas) {
        // A side that does not exist has mode 0 and passes; the delta is listed when either side does.
        if (side_counts(delta.path.c_str(), delta.old_mode, spec, prefix, opened.folder, rest) ||
            side_counts(delta.path.c_str(), delta.new_mode, spec, prefix, opened.folder, rest))
            changed.insert(rest);
    }
    status.changed.assign(changed.begin(), changed.end());
    return status;
}

base::Result<OrderedJson> status_task(const GitCall& call) {
    OpenedFolder opened = TRY(open_folder(call));
    FolderStatus status = TRY(folder_status(opened, StatusMethod::StatCache, call.runtime));
    OrderedJson reply;
    reply["clean"] = status.changed.empty();
    reply["changed"] = std::move(status.changed);
    return reply;
}

} // namespace vantle::git
