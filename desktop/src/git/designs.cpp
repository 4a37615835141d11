/*
 * Walks the disk below a root with an explicit stack instead of recursion, collecting folders
 * whose names end in a design suffix. Each one found is dated from the entries directly inside it
 * and inside its "pages" folder. The walk stops at either limit, and what was found by then is
 * sorted, cut to the limit and written as JSON. Folders that cannot be listed are passed over
 * without an error; only a bad root makes the call fail.
 */
#include "git/designs.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "git/checks.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace vantle::git::designs {

namespace {

struct Design {
    std::string dir, name, place;
    int64_t modified = 0;
};

// The root "/" already ends in a slash, so "/" and "a" give "/a", not "//a".
std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

// The length of the design suffix the name ends with (".vantle" 7, ".korvelan" 9), or 0.
size_t design_suffix(std::string_view name) {
    std::string lower = base::text::ascii_lower(name);
    // The strict size test leaves at least one character for the name: "Shop.Vantle" has 11, so 7
    // are cut and "Shop" remains.
    if (lower.size() > 7 && lower.ends_with(".vantle"))
        return 7;
    if (lower.size() > 9 && lower.ends_with(".korvelan"))
        return 9;
    return 0;
}

bool skipped_folder_name(std::string_view name) {
    return name.starts_with(".") || name == "dist" || name == "build" || name == "target" ||
           name == "vendor" || name == "node_modules";
}

// The newest whole-second modification time among the entries directly in `folder`.
void newest_entry(const std::string& folder, int64_t& newest) {
    // A folder that cannot be listed, such as a missing "pages", leaves `newest` as it was.
    auto entries = base::files::list_folder(folder, {.status = true});
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        const timespec& t = entry.modified;
        if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1000000000)
            continue;
        newest = std::max<int64_t>(newest, t.tv_sec);
    }
}

} // namespace

base::Result<OrderedJson> list_designs(const std::string& root, const Limits& limits) {
    TRY(check_whole_path(root));
    struct stat st;
    if (::lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return git_fail(GitError::IsLink, root);
    char resolved_buffer[PATH_MAX];
    if (!::realpath(root.c_str(), resolved_buffer))
        return std::unexpected(io_error(errno));
    std::string resolved = resolved_buffer;

    struct Pending {
        std::string path;
        std::string place; // relative to the resolved root, as text
        int depth;
    };
    std::vector<Pending> stack{{resolved, "", 0}};
    std::vector<Design> found;
    size_t folders_read = 0;
    while (!stack.empty()) {
        // Taken off the stack before anything is pushed, because a push may move the stack's
        // elements.
        Pending folder = std::move(stack.back());
        stack.pop_back();
        if (folders_read >= limits.max_folders_read || found.size() >= limits.max_designs)
            break;
        if (auto entries = base::files::list_folder(folder.path)) {
            for (const auto& entry : *entries) {
                if (entry.kind != base::files::EntryKind::Folder)
                    continue;
                std::string name = base::text::utf8_lossy(entry.name);
                if (skipped_folder_name(name))
                    continue;
                // Built from the raw entry name, not the lossy text, so names that are not valid
                // UTF-8 can still be opened.
                std::string path = join(folder.path, entry.name);
                if (size_t suffix = design_suffix(name)) {
                    Design design;
                    design.dir = base::text::utf8_lossy(path);
                    design.name = name.substr(0, name.size() - suffix);
                    design.place = folder.place;
                    newest_entry(path, design.modified);
                    newest_entry(path + "/pages", design.modified);
                    found.push_back(std::move(design));
                    // A design is never pushed, so designs nested inside it are not listed.
                    continue;
                }
                // With max_depth 8, a folder at depth 8 is still read and designs in it are found,
                // but its other subfolders are not entered.
                if (folder.depth < limits.max_depth)
                    stack.push_back(
                        {path, folder.place.empty() ? name : folder.place + "/" + name, folder.depth + 1});
            }
        }
        ++folders_read;
    }

    std::stable_sort(found.begin(), found.end(), [](const Design& a, const Design& b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.name < b.name;
    });
    // The limit is tested only between folders, so one folder can overshoot it; cutting after the
    // sort drops the oldest.
    if (found.size() > limits.max_designs)
        found.resize(limits.max_designs);

    OrderedJson reply = OrderedJson::array();
    for (const auto& design : found) {
        OrderedJson item;
        item["dir"] = design.dir;
        item["name"] = design.name;
        item["place"] = design.place;
        item["modified"] = design.modified;
        reply.push_back(std::move(item));
    }
    return reply;
}

} // namespace vantle::git::designs
