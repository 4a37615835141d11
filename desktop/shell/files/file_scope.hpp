#pragma once
// The file-access scope: the files and folders the web content may reach at run time.
//
// Paths are added as allowed or forbidden; a forbidden pattern always wins over an allowed one.
// A file adds exactly its path; a folder adds the folder and either its direct content or
// everything below it. Added paths are taken literally (characters such as "*" or "[" in a
// name match only themselves), letter case counts for allowed paths while A-Z is folded for
// forbidden ones, and wildcards of an allowed folder never reach names that begin with a dot
// ("/a" recursive admits "/a/b/c" but not "/a/.x").
//
// A path asked about is first resolved: symbolic links are followed (a relative link target
// against the link's own folder), "." and ".." are removed, and a missing tail is kept as
// written. Relative paths are never admitted. When an added path itself leads through a link,
// both its written and its resolved form are added.
//
// Listeners hear of every path allowed or forbidden. They are called synchronously on the thread
// that added the path, one at a time under the scope's listener lock, after the patterns are in
// place (so a listener may ask `is_allowed` about the new path). Lock order: listener lock, then
// the pattern lock; a listener must not add listeners.
//
// Thread-safe; share one instance (the application owns it).

#include "base/error.hpp"
#include "shell/files/scope_glob.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

namespace shell {

enum class Recursive { no, yes };

// Which forms of an added path become patterns: the written one and, when the path leads through
// a link, the resolved one too; or the written one alone, for a path whose resolved form was
// taken when it was first granted and is added beside it.
enum class AddedForms { written_and_resolved, written_only };

struct ScopeChange {
    enum class Kind { path_allowed, path_forbidden } kind;
    std::filesystem::path path; // as the caller gave it
    // The resolved form added beside it, when the path led through a link then.
    std::optional<std::filesystem::path> resolved = std::nullopt;
};

class FileScope {
  public:
    using Listener = std::function<void(const ScopeChange&)>;
    using ListenerId = uint64_t;

    FileScope() = default;
    FileScope(const FileScope&) = delete;
    FileScope& operator=(const FileScope&) = delete;

    // Each fails only for a relative path ("The path is not absolute: …"); nothing is added then
    // and no listener is called.
    base::Result<void> allow_file(const std::filesystem::path& path,
                                  AddedForms forms = AddedForms::written_and_resolved);
    base::Result<void> allow_directory(const std::filesystem::path& path, Recursive recursive,
                                       AddedForms forms = AddedForms::written_and_resolved);
    base::Result<void> forbid_file(const std::filesystem::path& path);
    base::Result<void> forbid_directory(const std::filesystem::path& path, Recursive recursive);

    // Forbidden patterns first, then allowed ones.
    bool is_allowed(const std::filesystem::path& path) const;

    ListenerId listen(Listener listener);
    void unlisten(ListenerId id);

    // The two halves of `is_allowed` for a path already passed through `resolve_path`; the
    // file-system plugin joins them with the configured scope lists (`check_fs_path`).
    bool matches_forbidden(const std::filesystem::path& resolved) const;
    bool matches_allowed(const std::filesystem::path& resolved) const;
    // The same for a path already decoded, when many paths are checked in one call.
    bool matches_forbidden(std::u32string_view resolved) const;
    bool matches_allowed(std::u32string_view resolved) const;
    // Copies of the patterns as they are now.
    std::vector<Glob> allowed_patterns() const;
    std::vector<Glob> forbidden_patterns() const;

  private:
    enum class List { allowed, forbidden };
    enum class Entry { file, directory };
    base::Result<void> add(List list, const std::filesystem::path& path, Entry entry, Recursive recursive,
                           AddedForms forms = AddedForms::written_and_resolved);
    void notify(const ScopeChange& change);

    mutable std::shared_mutex m_patterns_lock;
    std::vector<Glob> m_allowed;
    std::vector<Glob> m_forbidden;
    std::set<std::pair<List, std::string>> m_known; // a pattern added again is kept once

    std::recursive_mutex m_listeners_lock;
    std::map<ListenerId, Listener> m_listeners;
    ListenerId m_next_listener = 1;
};

// The resolved form of an absolute path (see above); nothing for a relative or empty path.
// Follows at most 40 links, as the kernel does; a loop yields nothing.
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path);

// The path variables of the scopes, resolved from the environment at each call: HOME, DATA and
// LOCALDATA (the XDG data folder), APPLOCALDATA (that folder joined with `app_id`), DOCUMENT and
// RUNTIME (XDG_RUNTIME_DIR, when set to an absolute path).
ResolveVariable scope_variables(std::string app_id);

// The file-system plugin's check of one path named by a command. Two forms are checked: the
// path as named, normalised without touching the disk, and its canonical form (`resolve_path`:
// links followed, a missing tail kept as written). The deny entries of the global and command
// scopes and the forbidden paths of `runtime` refuse when they match either form; otherwise the
// canonical form must match an allow entry of either. The named form meets the entries as
// written; the canonical form meets them as written and also with their leading folder
// canonicalised (a variable's folder, or the literal text before the first wildcard), so a
// folder reached through a link (HOME at /home/u with /home a link) still matches its entries.
// Path variables are resolved now; an entry whose variable does not resolve is skipped. The
// refusal is "forbidden path: <path>", the path as given; the value is the canonical form.
// With FinalLink::keep a link at the end of the path is the object itself (lstat, remove,
// rename): the canonical form is then the resolved folder joined with the path's last name.
enum class FinalLink { follow, keep };
base::Result<std::filesystem::path> check_fs_path(const std::filesystem::path& path, const ScopeLists& global,
                                                  std::span<const ScopeLists* const> command_scopes,
                                                  const FileScope& runtime, const ResolveVariable& resolve,
                                                  FinalLink final_link = FinalLink::follow);

// The decision of `check_fs_path` for two forms already found (the named one normalised, the
// canonical one resolved), with the lists' variables resolved and patterns compiled once: for a
// call that checks many paths, such as every entry of a folder it removes. Borrows `runtime`.
class FsPathCheck {
  public:
    FsPathCheck(const ScopeLists& global, std::span<const ScopeLists* const> command_scopes,
                const FileScope& runtime, const ResolveVariable& resolve);

    bool admits(std::u32string_view named, std::u32string_view canonical) const;

    // Checking the paths below one folder name by name, each costing its own name only: the
    // state after a folder's two forms (the named and the canonical one), or after a folder
    // below it, and the decision for one name in such a folder. The patterns are those that
    // can match below the folder, the run-time scope's taken as they are when this is made;
    // after it, this check is for paths below that folder only.
    class Below;
    Below below(std::u32string_view named_folder, std::u32string_view canonical_folder);
    Below below(const Below& folder, std::u32string_view name) const;
    bool admits(const Below& folder, std::u32string_view name) const;

  private:
    enum class Role { deny_both, deny_canonical, allow };
    struct Pattern {
        Glob glob;
        Role role;
    };
    void add_runtime_patterns();

    const FileScope& m_runtime;
    std::vector<Pattern> m_patterns;
};

class FsPathCheck::Below {
    friend class FsPathCheck;
    // For each pattern, what is left of its match after the named and the canonical form.
    std::vector<Glob::Prefix> m_named, m_canonical;
};

} // namespace shell
