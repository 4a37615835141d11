/*
 * Decides whether a path may be used, by matching glob patterns against its text once links are
 * resolved; a deny match wins over any allow. FileScope holds the patterns that change at run time
 * behind a lock and tells listeners of each path added to it. FsPathCheck compiles the entries of
 * the scope lists and combines them with such a scope. It answers for one path, as check_fs_path
 * uses it, or for a walk down a folder tree, where `below` carries each pattern's match state from
 * a folder to its children.
 */
#include "shell/files/file_scope.hpp"

#include "base/text.hpp"
#include "shell/files/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace fs = std::filesystem;

namespace {

// The 41st link on the way fails the resolution, which ends a cycle such as two links naming each
// other.
constexpr int max_links = 40;

std::optional<std::string> read_link(const fs::path& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    // readlink cuts a long target without saying so, so a result that fills the buffer counts as a
    // failure.
    if (n < 0 || static_cast<size_t>(n) >= target.size())
        return std::nullopt;
    target.resize(static_cast<size_t>(n));
    return target;
}

// "/a//b/./c/" becomes "/a/b/c"; ".." stays, because only resolution may remove it.
std::string written_form(const fs::path& path) {
    std::string out;
    for (const auto& part : path) {
        const std::string s = part.string();
        // std::filesystem yields the root as "/" and a trailing slash as an empty part. A relative
        // path would come out with a leading slash, so callers check for an absolute one first.
        if (s == "/" || s.empty() || s == ".")
            continue;
        out += '/';
        out += s;
    }
    return out.empty() ? "/" : out;
}

std::string join_pattern(const std::string& base, std::string_view tail) {
    return base == "/" ? fmt::format("/{}", tail) : fmt::format("{}/{}", base, tail);
}

bool any_match(const std::vector<Glob>& globs, std::u32string_view text, const GlobOptions& options) {
    for (const auto& glob : globs) {
        if (glob.matches(text, options))
            return true;
    }
    return false;
}

// Text that is not UTF-8 matches no pattern of either list, so is_allowed refuses such a path.
bool any_match(const std::vector<Glob>& globs, const fs::path& path, const GlobOptions& options) {
    const std::string text = path.string();
    if (globs.empty() || !base::text::is_valid_utf8(text))
        return false;
    return any_match(globs, std::u32string_view(base::text::to_u32(text)), options);
}

} // namespace

// Walks the parts from a queue, keeping in `result` a prefix whose links are already resolved. A
// part that does not exist is taken as it stands, so a file still to be created resolves too. With
// /a/link pointing to /c/d, "/a/link/../b" restarts at the root with c, d, .. and b queued and
// gives /c/b, where removing ".." from the text would give /a/b.
std::optional<fs::path> resolve_path(const fs::path& path) {
    if (path.empty() || !path.is_absolute())
        return std::nullopt;
    std::deque<std::string> pending;
    for (const auto& part : path.relative_path())
        pending.push_back(part.string());
    fs::path result = "/";
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // Holds only because `result` contains no links; the parent of "/" is "/", so surplus
            // ".." parts stay at the root.
            result = result.parent_path();
            continue;
        }
        fs::path candidate = result / part;
        struct stat st;
        if (::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (++links > max_links)
                return std::nullopt;
            auto target = read_link(candidate);
            if (!target)
                return std::nullopt;
            const fs::path target_path(*target);
            // A relative target counts from the link's own folder, which `result` still is.
            if (target_path.is_absolute())
                result = "/";
            std::deque<std::string> parts;
            for (const auto& p : target_path.relative_path())
                parts.push_back(p.string());
            // The target's parts go before the rest of the path and are examined in turn, so links
            // inside a target are followed and counted too.
            pending.insert(pending.begin(), parts.begin(), parts.end());
            continue;
        }
        result = std::move(candidate);
    }
    return result;
}

base::Result<void> FileScope::add(List list, const fs::path& path, Entry entry, Recursive recursive,
                                  AddedForms forms) {
    if (path.empty() || !path.is_absolute())
        return base::fail(fmt::format("The path is not absolute: {}", path.string()));
    std::vector<std::string> bases{written_form(path)};
    std::optional<fs::path> second;
    if (forms == AddedForms::written_and_resolved) {
        if (auto resolved = resolve_path(path); resolved && resolved->string() != bases.front()) {
            bases.push_back(resolved->string());
            second = std::move(resolved);
        }
    }

    std::vector<Glob> globs;
    for (const auto& base : bases) {
        // Escaped so that a wildcard character in a real file name stands for itself.
        const std::string escaped = Glob::escape(base);
        // A pattern that cannot be compiled (a path that is not valid text) is refused, never thrown.
        auto exact = Glob::compile(escaped);
        if (!exact)
            return std::unexpected(exact.error());
        globs.push_back(std::move(*exact));
        if (entry == Entry::directory) {
            auto below = Glob::compile(join_pattern(escaped, recursive == Recursive::yes ? "**" : "*"));
            if (!below)
                return std::unexpected(below.error());
            globs.push_back(std::move(*below));
        }
    }
    {
        // Held only while the lists change; the listeners run after it is released, so they can
        // query this scope.
        std::unique_lock lock(m_patterns_lock);
        auto& target = list == List::allowed ? m_allowed : m_forbidden;
        for (auto& glob : globs) {
            // A pattern already known for this list is not stored again, though the listeners are
            // still told of the path.
            if (m_known.emplace(list, glob.pattern()).second)
                target.push_back(std::move(glob));
        }
    }
    notify({list == List::allowed ? ScopeChange::Kind::path_allowed : ScopeChange::Kind::path_forbidden, path,
            std::move(second)});
    return {};
}

base::Result<void> FileScope::allow_file(const fs::path& path, AddedForms forms) {
    return add(List::allowed, path, Entry::file, Recursive::no, forms);
}

base::Result<void> FileScope::allow_directory(const fs::path& path, Recursive recursive, AddedForms forms) {
    return add(List::allowed, path, Entry::directory, recursive, forms);
}

base::Result<void> FileScope::forbid_file(const fs::path& path) {
    return add(List::forbidden, path, Entry::file, Recursive::no);
}

base::Result<void> FileScope::forbid_directory(const fs::path& path, Recursive recursive) {
    return add(List::forbidden, path, Entry::directory, recursive);
}

bool FileScope::matches_forbidden(const fs::path& resolved) const {
    std::shared_lock lock(m_patterns_lock);
    return any_match(m_forbidden, resolved, deny_glob_options);
}

bool FileScope::matches_allowed(const fs::path& resolved) const {
    std::shared_lock lock(m_patterns_lock);
    return any_match(m_allowed, resolved, path_glob_options);
}

bool FileScope::matches_forbidden(std::u32string_view resolved) const {
    std::shared_lock lock(m_patterns_lock);
    return any_match(m_forbidden, resolved, deny_glob_options);
}

bool FileScope::matches_allowed(std::u32string_view resolved) const {
    std::shared_lock lock(m_patterns_lock);
    return any_match(m_allowed, resolved, path_glob_options);
}

std::vector<Glob> FileScope::allowed_patterns() const {
    std::shared_lock lock(m_patterns_lock);
    return m_allowed;
}

std::vector<Glob> FileScope::forbidden_patterns() const {
    std::shared_lock lock(m_patterns_lock);
    return m_forbidden;
}

bool FileScope::is_allowed(const fs::path& path) const {
    // A path that cannot be resolved is refused, and a forbidden match decides before the allowed
    // list is consulted.
    const auto resolved = resolve_path(path);
    return resolved && !matches_forbidden(*resolved) && matches_allowed(*resolved);
}

FileScope::ListenerId FileScope::listen(Listener listener) {
    std::lock_guard lock(m_listeners_lock);
    const ListenerId id = m_next_listener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void FileScope::unlisten(ListenerId id) {
    std::lock_guard lock(m_listeners_lock);
    m_listeners.erase(id);
}

void FileScope::notify(const ScopeChange& change) {
    // Recursive, so that a listener that grants a path itself does not deadlock.
    std::lock_guard lock(m_listeners_lock);
    for (const auto& [id, listener] : m_listeners)
        listener(change);
}

// The folders are looked up anew on each call, not when the function is made. A name that is
// unknown, or whose folder is not set, gives nothing, and FsPathCheck then skips the entry.
ResolveVariable scope_variables(std::string app_id) {
    return [app_id = std::move(app_id)](std::string_view name) -> std::optional<fs::path> {
        const Paths paths = Paths::resolve(app_id);
        if (name == "HOME")
            return paths.home_dir;
        if (name == "APPLOCALDATA")
            return paths.data_dir;
        if (name == "DATA" || name == "LOCALDATA")
            return fs::path(paths.data_dir).parent_path();
        if (name == "DOCUMENT" && !paths.documents_dir.empty())
            return paths.documents_dir;
        if (name == "RUNTIME" && paths.runtime_dir)
            return *paths.runtime_dir;
        return std::nullopt;
    };
}

namespace {

// The pattern with its leading folder canonicalised: for "$VAR/rest" the variable's folder, for a
// literal pattern the folders before its first wildcard. Nothing when it reads as written.
std::optional<std::string> canonical_pattern(std::string_view pattern,
                                             const ResolveVariable& canonical_folder) {
    if (pattern.starts_with('$'))
        return expand_path_pattern(pattern, canonical_folder);
    if (!pattern.starts_with('/'))
        return std::nullopt;
    const size_t wildcard = pattern.find_first_of("*?[");
    size_t cut = pattern.size();
    if (wildcard != std::string_view::npos) {
        cut = pattern.rfind('/', wildcard);
        if (cut == 0 || cut == std::string_view::npos)
            return std::nullopt;
    }
    const auto folder = resolve_path(fs::path(std::string(pattern.substr(0, cut))));
    if (!folder)
        return std::nullopt;
    std::string out = Glob::escape(folder->string());
    // The rest begins with its own slash: "/a/../b*" resolves to "/" and must become "/b*", not
    // "//b*".
    if (out == "/" && cut < pattern.size())
        out.clear();
    out += pattern.substr(cut);
    return out;
}

} // namespace

// Returns the resolved path when the lists admit it; a caller should go on with that one, since it
// is what the allow patterns were matched against. Every refusal has the same text, so it does not
// tell which rule applied.
base::Result<fs::path> check_fs_path(const fs::path& path, const ScopeLists& global,
                                     std::span<const ScopeLists* const> command_scopes,
                                     const FileScope& runtime, const ResolveVariable& resolve,
                                     FinalLink final_link) {
    const auto refusal = [&] { return base::fail(fmt::format("forbidden path: {}", path.string())); };
    if (path.empty() || !path.is_absolute())
        return refusal();
    const fs::path named = written_form(path.lexically_normal());
    std::optional<fs::path> resolved;
    // Without following, only the parent folder is resolved and the last name kept, so the verdict
    // is about the link itself and not what it points to. The root has no last name and is
    // refused.
    if (final_link == FinalLink::follow) {
        resolved = resolve_path(path);
    } else if (named.has_filename() && named.filename() != "..") {
        if (auto folder = resolve_path(named.parent_path()))
            resolved = *folder / named.filename();
    }
    if (!resolved || !base::text::is_valid_utf8(resolved->string()) ||
        !base::text::is_valid_utf8(named.string()))
        return refusal();
    const std::u32string named_text = base::text::to_u32(named.string());
    const std::u32string canonical_text = base::text::to_u32(resolved->string());

    if (FsPathCheck(global, command_scopes, runtime, resolve).admits(named_text, canonical_text))
        return *resolved;
    return refusal();
}

FsPathCheck::FsPathCheck(const ScopeLists& global, std::span<const ScopeLists* const> command_scopes,
                         const FileScope& runtime, const ResolveVariable& resolve)
    : m_runtime(runtime) {
    // Each variable is resolved once per check; the folders are those of this moment.
    std::map<std::string, std::optional<fs::path>, std::less<>> folders;
    const ResolveVariable cached = [&](std::string_view name) {
        auto it = folders.find(name);
        if (it == folders.end())
            it = folders.emplace(std::string(name), resolve ? resolve(name) : std::nullopt).first;
        return it->second;
    };
    std::map<std::string, std::optional<fs::path>, std::less<>> canonical_folders;
    const ResolveVariable canonical_folder = [&](std::string_view name) {
        auto it = canonical_folders.find(name);
        if (it == canonical_folders.end()) {
            auto folder = cached(name);
            it = canonical_folders.emplace(std::string(name), folder ? resolve_path(*folder) : std::nullopt)
                     .first;
        }
        return it->second;
    };
    // Each entry as written (variable expanded), then with its leading folder canonicalised when
    // that reads differently; a pattern that does not compile matches nothing.
    const auto compile = [&](const std::vector<ScopeEntry>& entries, auto&& keep) {
        for (const auto& entry : entries) {
            if (entry.key != "path")
                continue;
            const auto written = expand_path_pattern(entry.value, cached);
            if (!written)
                continue;
            if (auto glob = Glob::compile(*written))
                keep(std::move(*glob), true);
            const auto canonical = canonical_pattern(entry.value, canonical_folder);
            if (!canonical || *canonical == *written)
                continue;
            if (auto glob = Glob::compile(*canonical))
                keep(std::move(*glob), false);
        }
    };
    const auto each_list = [&](auto member, auto&& keep) {
        compile(global.*member, keep);
        for (const ScopeLists* scope : command_scopes) {
            if (scope)
                compile(scope->*member, keep);
        }
    };
    each_list(&ScopeLists::deny, [&](Glob glob, bool written) {
        m_patterns.push_back({std::move(glob), written ? Role::deny_both : Role::deny_canonical});
    });
    each_list(&ScopeLists::allow, [&](Glob glob, bool) {
        m_patterns.push_back({std::move(glob), Role::allow});
    });
}

namespace {

// Whether some text below `folder` may begin with the literal text of `glob` before its first
// wildcard or set, A-Z folded (a fold only keeps more patterns).
bool may_match_below(const Glob& glob, std::u32string_view folder) {
    const std::string& pattern = glob.pattern();
    const std::string_view literal = std::string_view(pattern).substr(0, pattern.find_first_of("*?["));
    if (!base::text::is_valid_utf8(literal))
        return true;
    const std::u32string prefix = base::text::to_u32(literal);
    std::u32string below(folder);
    if (!below.ends_with(U'/'))
        below += U'/';
    const auto fold = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; };
    const size_t n = std::min(prefix.size(), below.size());
    for (size_t i = 0; i < n; ++i) {
        if (fold(prefix[i]) != fold(below[i]))
            return false;
    }
    return true;
}

} // namespace

// Denies are tried on the canonical form and, unless they were canonicalised themselves, on the
// named one; allows see the canonical form alone, so a link's own name grants nothing. An allow
// only sets the flag and the loop runs on, because a later deny must still refuse.
bool FsPathCheck::admits(std::u32string_view named, std::u32string_view canonical) const {
    if (m_runtime.matches_forbidden(named) || m_runtime.matches_forbidden(canonical))
        return false;
    bool allowed = m_runtime.matches_allowed(canonical);
    for (const auto& p : m_patterns) {
        switch (p.role) {
        case Role::deny_both:
            if (p.glob.matches(named, deny_glob_options))
                return false;
            [[fallthrough]];
        case Role::deny_canonical:
            if (p.glob.matches(canonical, deny_glob_options))
                return false;
            break;
        case Role::allow:
            allowed = allowed || p.glob.matches(canonical, path_glob_options);
            break;
        }
    }
    return allowed;
}

namespace {

// A state has to be extended under the same options that `admits` finishes the match with.
const GlobOptions& options_of(bool allow) {
    return allow ? path_glob_options : deny_glob_options;
}

// The closing slash marks the folder's end, so that "ann" cannot run on into a name such as
// "anna"; the root keeps its single one.
std::u32string folder_piece(std::u32string_view folder) {
    std::u32string piece(folder);
    if (!piece.ends_with(U'/'))
        piece += U'/';
    return piece;
}

} // namespace

// Starts a walk and changes this object for it: the run-time patterns are copied in, and those
// that cannot match below the folder are removed. Call it once, before the other overload; states
// from an earlier call would no longer line up with m_patterns. Patterns added to the run-time
// scope afterwards are not seen by the walk.
FsPathCheck::Below FsPathCheck::below(std::u32string_view named_folder,
                                      std::u32string_view canonical_folder) {
    // The run-time scope's patterns join the lists' as they are now, the forbidden ones meeting
    // both forms as in `admits`.
    for (auto& glob : m_runtime.forbidden_patterns())
        m_patterns.push_back({std::move(glob), Role::deny_both});
    for (auto& glob : m_runtime.allowed_patterns())
        m_patterns.push_back({std::move(glob), Role::allow});
    const std::u32string named_piece = folder_piece(named_folder);
    const std::u32string canonical_piece = folder_piece(canonical_folder);
    // A pattern whose literal beginning parts from both forms matches nothing below the folder.
    std::erase_if(m_patterns, [&](const Pattern& p) {
        return !may_match_below(p.glob, canonical_folder) &&
               !(p.role == Role::deny_both && may_match_below(p.glob, named_folder));
    });
    Below state;
    for (const auto& p : m_patterns) {
        const GlobOptions& options = options_of(p.role == Role::allow);
        state.m_canonical.push_back(p.glob.extend(p.glob.prefix(), canonical_piece, options));
        // Both vectors run parallel to m_patterns, so a pattern that never meets the named form
        // still gets an empty entry.
        state.m_named.push_back(p.role == Role::deny_both
                                    ? p.glob.extend(p.glob.prefix(), named_piece, options)
                                    : Glob::Prefix{});
    }
    return state;
}

// Goes one folder down from an existing state, which stays usable for the folder's other children.
// The one name extends both forms, so it must be a real folder, as a link's canonical path would
// be elsewhere.
FsPathCheck::Below FsPathCheck::below(const Below& folder, std::u32string_view name) const {
    const std::u32string piece = folder_piece(name);
    Below state;
    state.m_named.resize(m_patterns.size());
    state.m_canonical.resize(m_patterns.size());
    for (size_t i = 0; i < m_patterns.size(); ++i) {
        const auto& p = m_patterns[i];
        const GlobOptions& options = options_of(p.role == Role::allow);
        state.m_canonical[i] = p.glob.extend(folder.m_canonical[i], piece, options);
        if (p.role == Role::deny_both)
            state.m_named[i] = p.glob.extend(folder.m_named[i], piece, options);
    }
    return state;
}

// Gives the verdict for one entry of the folder by the same rules as for a full path. The run-time
// scope is not asked here, as its patterns joined the list when the walk began.
bool FsPathCheck::admits(const Below& folder, std::u32string_view name) const {
    bool allowed = false;
    for (size_t i = 0; i < m_patterns.size(); ++i) {
        const auto& p = m_patterns[i];
        switch (p.role) {
        case Role::deny_both:
            if (p.glob.matches_rest(folder.m_named[i], name, deny_glob_options))
                return false;
            [[fallthrough]];
        case Role::deny_canonical:
            if (p.glob.matches_rest(folder.m_canonical[i], name, deny_glob_options))
                return false;
            break;
        case Role::allow:
            allowed = allowed || p.glob.matches_rest(folder.m_canonical[i], name, path_glob_options);
            break;
        }
    }
    return allowed;
}

} // namespace shell
