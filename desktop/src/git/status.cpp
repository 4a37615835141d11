#include "git/status.hpp"

#include "base/text.hpp"
#include "git/tree_dir.hpp"

#include <set>
#include <sys/stat.h>

namespace vantle::git {

namespace {

constexpr uint32_t LINK_MODE = 0120000;

// Whether one side of a delta names a file the editor should hear about; `rest` receives its
// path below the folder.
bool side_counts(const git_diff_file& side, const std::string& raw_prefix, const std::string& prefix,
                 const std::string& folder, std::string& rest) {
    if (!side.path)
        return false;
    std::string path = base::text::utf8_lossy(side.path);
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    rest = path.substr(prefix.size());
    if (is_hidden_path(rest) || rest.ends_with(".saving"))
        return false;
    // The name on disk keeps its own bytes even when the text form replaced some of them.
    std::string_view raw = side.path;
    if (raw.starts_with(raw_prefix)) {
        std::string on_disk = folder + "/" + std::string(raw.substr(raw_prefix.size()));
        struct stat st;
        if (::lstat(on_disk.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return false;
    }
    return side.mode != LINK_MODE;
}

} // namespace

GitResult<OrderedJson> status_task(GitCall& call) {
    OpenedFolder opened = TRY(open_folder(call));
    Tree head = TRY(head_tree(opened.repository.get()));

    std::string spec = opened.relative_bytes + "/";
    char* specs[] = {spec.data()};
    git_diff_options options;
    TRY_VOID(check(git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION)));
    options.pathspec = {specs, 1};
    options.flags = GIT_DIFF_INCLUDE_IGNORED | GIT_DIFF_RECURSE_IGNORED_DIRS | GIT_DIFF_INCLUDE_UNTRACKED |
                    GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_INCLUDE_TYPECHANGE |
                    GIT_DIFF_DISABLE_PATHSPEC_MATCH;

    Diff diff;
    TRY_VOID(check(git_diff_tree_to_workdir(out(diff), opened.repository.get(), head.get(), &options)));

    std::string prefix = base::text::utf8_lossy(spec);
    std::set<std::string> changed;
    size_t count = git_diff_num_deltas(diff.get());
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (!delta)
            break;
        std::string rest;
        if (side_counts(delta->old_file, spec, prefix, opened.folder, rest))
            changed.insert(rest);
        if (side_counts(delta->new_file, spec, prefix, opened.folder, rest))
            changed.insert(rest);
    }

    OrderedJson reply;
    reply["clean"] = changed.empty();
    reply["changed"] = OrderedJson::array();
    for (const auto& path : changed)
        reply["changed"].push_back(path);
    return reply;
}

} // namespace vantle::git
