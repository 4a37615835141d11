#include "git/status_cache.hpp"

#include "base/files.hpp"
#include "base/parallel.hpp"
#include "base/unique_fd.hpp"
#include "git/index_file.hpp"
#include "git/tree_dir.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace vantle::git {

namespace {

constexpr uint32_t FILE_MODE = 0100644;
constexpr uint32_t EXEC_MODE = 0100755;
constexpr uint32_t LINK_MODE = 0120000;
constexpr std::string_view ATTRIBUTES = ".gitattributes";

// One file of HEAD's folder, by its name in its folder.
struct HeadFile {
    std::string_view name;
    git_oid id;
    uint32_t mode;
    bool on_disk = false; // set by the one pass that reads its folder
};

// One index entry, by its name in its folder; none when the path has several stages.
struct IndexName {
    std::string_view name;
    const IndexFileEntry* entry;
};

// Per folder (its path below the design folder without a final "/", "" at the top), the names
// in byte order. The views point into the index entries, the trees kept alive, or `paths`.
struct Known {
    std::unordered_map<std::string_view, std::vector<HeadFile>> head;
    std::unordered_map<std::string_view, std::vector<IndexName>> index;
    std::deque<std::string> paths;
    std::vector<Tree> trees;
};

template <class T> T* find_name(std::vector<T>* names, std::string_view name) {
    if (!names)
        return nullptr;
    auto at = std::lower_bound(names->begin(), names->end(), name,
                               [](const T& a, std::string_view b) { return a.name < b; });
    return at != names->end() && at->name == name ? &*at : nullptr;
}

// The folder and the name of a path below the design folder.
std::pair<std::string_view, std::string_view> split_path(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string_view(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

struct DiskFile {
    std::string path;
    uint32_t mode = 0;
    uint32_t head_mode = 0; // 0: not in HEAD
};

bool is_hidden_name(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

bool exists_at(const std::string& path, bool& failed) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return true;
    if (errno != ENOENT && errno != ENOTDIR)
        failed = true;
    return false;
}

// A boolean setting, its default when unset; none when it cannot be read as a boolean.
std::optional<bool> config_flag(git_config* config, const char* name, bool fallback) {
    int value = 0;
    int rc = git_config_get_bool(&value, config, name);
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return fallback;
    }
    if (rc < 0) {
        git_error_clear();
        return std::nullopt;
    }
    return value != 0;
}

// True when the folders of a search path (":"-separated) hold `file`.
bool search_path_holds(int level, const char* file) {
    Buf paths;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, paths.get()) < 0) {
        git_error_clear();
        return true; // unknown: take it as present
    }
    std::string list = paths.str();
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start) {
            bool failed = false;
            if (exists_at(list.substr(start, end - start) + "/" + file, failed) || failed)
                return true;
        }
        start = end + 1;
    }
    return false;
}

// Whether nothing in the configuration or the attribute files outside the folder could make a
// file's blob id differ from the hash of its bytes, or make the library read the disk otherwise.
bool settings_are_plain(git_repository* repository) {
    Config config;
    if (git_repository_config_snapshot(out(config), repository) < 0) {
        git_error_clear();
        return false;
    }
    // core.autocrlf true or input converts line ends; anything but a plain false is taken as that.
    auto autocrlf = config_flag(config.get(), "core.autocrlf", false);
    if (!autocrlf || *autocrlf)
        return false;
    auto filemode = config_flag(config.get(), "core.filemode", true);
    auto symlinks = config_flag(config.get(), "core.symlinks", true);
    auto ignorecase = config_flag(config.get(), "core.ignorecase", false);
    if (!filemode || !*filemode || !symlinks || !*symlinks || !ignorecase || *ignorecase)
        return false;
    git_config_entry* entry = nullptr;
    int rc = git_config_get_entry(&entry, config.get(), "core.attributesfile");
    git_config_entry_free(entry);
    if (rc != GIT_ENOTFOUND)
        return false;
    git_error_clear();
    if (search_path_holds(GIT_CONFIG_LEVEL_XDG, "attributes") ||
        search_path_holds(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes"))
        return false;
    Buf info;
    if (git_repository_item_path(info.get(), repository, GIT_REPOSITORY_ITEM_INFO) < 0) {
        git_error_clear();
        return false;
    }
    bool failed = false;
    return !exists_at(info.str() + "attributes", failed) && !failed;
}

// The paths of the .gitattributes files that would apply from the working folder down to the
// design folder (the design folder's own included).
std::vector<std::string> attribute_paths_above(const OpenedFolder& opened) {
    std::vector<std::string> paths = {std::string(ATTRIBUTES)};
    for (size_t slash = 0; (slash = opened.relative_bytes.find('/', slash)) != std::string::npos; ++slash)
        paths.push_back(opened.relative_bytes.substr(0, slash) + "/" + std::string(ATTRIBUTES));
    paths.push_back(opened.relative_bytes + "/" + std::string(ATTRIBUTES));
    return paths;
}

// Whether one of them stands on disk or in HEAD's tree.
bool attributes_above(const OpenedFolder& opened, const git_tree* head,
                      const std::vector<std::string>& paths) {
    for (const auto& relative : paths) {
        bool failed = false;
        if (exists_at(opened.working_folder + "/" + relative, failed) || failed)
            return true;
        if (head) {
            git_tree_entry* entry = nullptr;
            int rc = git_tree_entry_bypath(&entry, head, relative.c_str());
            git_tree_entry_free(entry);
            if (rc != GIT_ENOTFOUND)
                return true;
            git_error_clear();
        }
    }
    return false;
}

// HEAD's files below the folder, hidden names left out, folder by folder. False when a mode or
// entry is not one the fast comparison models.
bool read_head(git_repository* repository, Tree tree, std::string_view folder, Known& known) {
    const git_tree* t = tree.get();
    known.trees.push_back(std::move(tree));
    std::vector<HeadFile>* files = nullptr;
    size_t count = git_tree_entrycount(t);
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(t, i);
        std::string_view name = git_tree_entry_name(entry);
        if (is_hidden_name(name)) {
            if (name == ATTRIBUTES)
                return false;
            continue;
        }
        auto mode = static_cast<uint32_t>(git_tree_entry_filemode_raw(entry));
        if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
            Tree subtree;
            if (git_tree_lookup(out(subtree), repository, git_tree_entry_id(entry)) < 0) {
                git_error_clear();
                return false;
            }
            const std::string& path = known.paths.emplace_back(
                folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name));
            if (!read_head(repository, std::move(subtree), path, known))
                return false;
        } else if (mode == FILE_MODE || mode == EXEC_MODE || mode == LINK_MODE) {
            if (!files)
                files = &known.head[folder];
            files->push_back({name, *git_tree_entry_id(entry), mode, false});
        } else {
            return false;
        }
    }
    // Tree order puts a folder "a" as "a/", so the files alone are already in byte order.
    return true;
}

const EVP_MD* sha1_md() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

using DigestContext = base::UniquePtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// git's blob id of `size` bytes given by `read_more` ("blob <size>\0" then the bytes).
template <class Read> bool blob_id(uint64_t size, Read read_more, git_oid& id) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || !sha1_md() || !EVP_DigestInit_ex(context.get(), sha1_md(), nullptr))
        return false;
    std::string header = "blob " + std::to_string(size);
    if (!EVP_DigestUpdate(context.get(), header.c_str(), header.size() + 1))
        return false;
    thread_local std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read_more(buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        total += static_cast<uint64_t>(n);
        if (total > size || !EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)))
            return false;
    }
    unsigned int length = 0;
    return total == size && EVP_DigestFinal_ex(context.get(), id.id, &length) && length == GIT_OID_RAWSZ;
}

// The blob id of the file or link at `path` below `root`, as `st` found it; false when it
// cannot be read or changed while it was read.
bool hash_file(int folder, const char* name, const struct stat& st, git_oid& id) {
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
        if (n < 0 || n != st.st_size)
            return false;
        bool given = false;
        return blob_id(
            static_cast<uint64_t>(n),
            [&](char* out, size_t room) -> ssize_t {
                if (given)
                    return 0;
                given = true;
                std::memcpy(out, target.data(), std::min(room, static_cast<size_t>(n)));
                return n;
            },
            id);
    }
    base::UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat now;
    if (!fd || ::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_size != st.st_size)
        return false;
    return blob_id(
        static_cast<uint64_t>(st.st_size),
        [&](char* out, size_t room) -> ssize_t {
            for (;;) {
                ssize_t n = ::read(fd.get(), out, room);
                if (n >= 0 || errno != EINTR)
                    return n;
            }
        },
        id);
}

bool same_time(uint32_t seconds, uint32_t nanoseconds, const struct timespec& disk) {
    return seconds == static_cast<uint32_t>(disk.tv_sec) &&
           nanoseconds == static_cast<uint32_t>(disk.tv_nsec);
}

bool older(uint32_t seconds, uint32_t nanoseconds, const struct timespec& index) {
    auto whole = static_cast<int64_t>(seconds);
    return whole < index.tv_sec || (whole == index.tv_sec && nanoseconds < index.tv_nsec);
}

// The index entry's blob id when the entry vouches for the file as `st` describes it: stage 0,
// no flag that makes git skip the file, every stat field equal and the entry written before the
// index file (an entry as new as its index may describe a file changed in the same instant). The
// device is not compared: the library writes 0 there.
const git_oid* vouched_id(const IndexFileEntry* entry, const struct stat& st, uint32_t mode,
                          const struct timespec& index_time) {
    if (!entry || entry->stage != 0 || entry->assume_valid || entry->skip_worktree || entry->intent_to_add)
        return nullptr;
    if (entry->mode != mode || st.st_size > UINT32_MAX || entry->size != static_cast<uint32_t>(st.st_size) ||
        entry->ino != static_cast<uint32_t>(st.st_ino) || entry->uid != st.st_uid ||
        entry->gid != st.st_gid || !same_time(entry->mtime_seconds, entry->mtime_nanoseconds, st.st_mtim) ||
        !same_time(entry->ctime_seconds, entry->ctime_nanoseconds, st.st_ctim) ||
        !older(entry->mtime_seconds, entry->mtime_nanoseconds, index_time))
        return nullptr;
    return &entry->id;
}

// What one pass over the folder compares against, shared read-only by its threads (apart from
// each HEAD file's own `on_disk` mark, written only by the thread that meets that path).
struct Sides {
    int root;
    Known& known;
    struct timespec index_time;
};

// One folder's findings: the files that differ and the subfolders still to read.
struct FolderPass {
    std::vector<DiskFile> differing;
    std::vector<std::string> folders;
    bool failed = false;
};

// Reads one folder (`prefix` is its path below the design folder, "" or ending in "/") and
// compares each file or link in it with HEAD: new, another mode, or another blob id. Hidden names
// are left out; special files are passed over as the library passes them over. A nested
// repository, an attributes file or any failure marks the pass failed.
void compare_folder(const Sides& sides, const std::string& prefix, FolderPass& pass) {
    // Opened without its final "/", so that a link swapped in for the folder is not followed.
    int fd = prefix.empty() ? ::dup(sides.root)
                            : ::openat(sides.root, prefix.substr(0, prefix.size() - 1).c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    base::UniqueFd folder_fd(fd);
    if (!folder_fd) {
        pass.failed = true;
        return;
    }
    auto listed = base::files::list_folder(folder_fd.get());
    if (!listed) {
        pass.failed = true;
        return;
    }
    int dfd = folder_fd.get();
    std::string_view folder = std::string_view(prefix).substr(0, prefix.empty() ? 0 : prefix.size() - 1);
    auto head_at = sides.known.head.find(folder);
    auto index_at = sides.known.index.find(folder);
    std::vector<HeadFile>* head = head_at == sides.known.head.end() ? nullptr : &head_at->second;
    std::vector<IndexName>* index = index_at == sides.known.index.end() ? nullptr : &index_at->second;
    for (const auto& entry : *listed) {
        const std::string& name = entry.name;
        if (is_hidden_name(name)) {
            if (name == ".git" || name == ATTRIBUTES) {
                pass.failed = true;
                return;
            }
            continue;
        }
        if (entry.kind == base::files::EntryKind::Folder) {
            pass.folders.push_back(prefix + name + "/");
            continue;
        }
        if (entry.kind == base::files::EntryKind::Other)
            continue;
        struct stat st;
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            pass.failed = true;
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            pass.folders.push_back(prefix + name + "/");
            continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            continue;
        uint32_t mode = S_ISLNK(st.st_mode) ? LINK_MODE : (st.st_mode & S_IXUSR) ? EXEC_MODE : FILE_MODE;
        HeadFile* in_head = find_name(head, name);
        if (!in_head || in_head->mode != mode) {
            if (in_head)
                in_head->on_disk = true;
            pass.differing.push_back({prefix + name, mode, in_head ? in_head->mode : 0u});
            continue;
        }
        in_head->on_disk = true;
        IndexName* in_index = find_name(index, name);
        const git_oid* cached = in_index ? vouched_id(in_index->entry, st, mode, sides.index_time) : nullptr;
        git_oid hashed;
        if (!cached) {
            if (!hash_file(dfd, name.c_str(), st, hashed)) {
                pass.failed = true;
                return;
            }
            cached = &hashed;
        }
        if (!git_oid_equal(cached, &in_head->id))
            pass.differing.push_back({prefix + name, mode, mode});
    }
}

} // namespace

std::optional<std::vector<StatusDelta>> stat_cache_deltas(const OpenedFolder& opened, const git_tree* head,
                                                          base::runtime::Runtime& runtime) {
    git_repository* repository = opened.repository.get();
    if (git_repository_is_bare(repository) || !settings_are_plain(repository))
        return std::nullopt;
    std::vector<std::string> attributes = attribute_paths_above(opened);
    IndexFile index;
    auto state = read_index_file(std::string(git_repository_path(repository)) + "index",
                                 opened.relative_bytes, attributes, index, runtime);
    // An index the library cannot read fails its comparison: that failure is the answer.
    if (state == IndexFileState::Refused || !index.found.empty() ||
        attributes_above(opened, head, attributes))
        return std::nullopt;

    // The index entries of the folder, by their path below it.
    Known known;
    // Entries come in path order, so the files of one folder come one after another.
    std::vector<IndexName>* last_names = nullptr;
    std::string_view last_folder;
    for (const IndexFileEntry& entry : index.entries) {
        auto [folder, name] = split_path(entry.path);
        if (name == ATTRIBUTES)
            return std::nullopt;
        if (!last_names || folder != last_folder) {
            last_names = &known.index[folder];
            last_folder = folder;
        }
        auto& names = *last_names;
        if (!names.empty() && names.back().name == name)
            names.back().entry = nullptr; // several stages: none vouches
        else
            names.push_back({name, &entry});
    }

    const std::string prefix = opened.relative_bytes + "/";
    if (head) {
        git_tree_entry* entry = nullptr;
        int rc = git_tree_entry_bypath(&entry, head, opened.relative_bytes.c_str());
        TreeEntry owned(entry);
        if (rc == 0) {
            if (git_tree_entry_type(entry) != GIT_OBJECT_TREE)
                return std::nullopt;
            if (index.folder_tree && git_oid_equal(&*index.folder_tree, git_tree_entry_id(entry))) {
                // The cache-tree vouches that the index's entries of the folder make HEAD's tree.
                std::vector<HeadFile>* last_files = nullptr;
                std::string_view last_head_folder;
                for (const IndexFileEntry& file : index.entries) {
                    if (is_hidden_path(file.path))
                        continue;
                    if (file.stage != 0 ||
                        (file.mode != FILE_MODE && file.mode != EXEC_MODE && file.mode != LINK_MODE))
                        return std::nullopt;
                    auto [folder, name] = split_path(file.path);
                    if (!last_files || folder != last_head_folder) {
                        last_files = &known.head[folder];
                        last_head_folder = folder;
                    }
                    last_files->push_back({name, file.id, file.mode, false});
                }
            } else {
                Tree subtree;
                if (git_tree_lookup(out(subtree), repository, git_tree_entry_id(entry)) < 0) {
                    git_error_clear();
                    return std::nullopt;
                }
                if (!read_head(repository, std::move(subtree), "", known))
                    return std::nullopt;
            }
        } else if (rc == GIT_ENOTFOUND) {
            git_error_clear();
        } else {
            git_error_clear();
            return std::nullopt;
        }
    }

    // The folder must be a folder on disk; anything else the library's own walk decides.
    int root_fd = ::open(opened.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd < 0)
        return std::nullopt;
    base::UniqueFd root(root_fd);
    // Folder by folder, each level's folders side by side.
    Sides sides{root.get(), known, index.written};
    std::vector<StatusDelta> deltas;
    std::vector<std::string> level = {""};
    while (!level.empty()) {
        std::vector<FolderPass> passes(level.size());
        // Most of the time is spent in the system's stat calls, so more threads than cores still
        // help, as for git's own preloading of the index.
        base::parallel_for(
            level.size(), [&](size_t i) { compare_folder(sides, level[i], passes[i]); }, 16);
        std::vector<std::string> next;
        for (FolderPass& pass : passes) {
            if (pass.failed)
                return std::nullopt;
            for (DiskFile& file : pass.differing)
                deltas.push_back({prefix + file.path, file.head_mode, file.mode});
            std::move(pass.folders.begin(), pass.folders.end(), std::back_inserter(next));
        }
        level = std::move(next);
    }
    for (const auto& [folder, files] : known.head)
        for (const HeadFile& file : files)
            if (!file.on_disk)
                deltas.push_back(
                    {prefix + (folder.empty() ? "" : std::string(folder) + "/") + std::string(file.name),
                     file.mode, 0});
    return deltas;
}

} // namespace vantle::git
