#include "git/status_cache.hpp"

#include "base/parallel.hpp"
#include "base/unique_fd.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace vantle::git {

namespace {

constexpr uint32_t FILE_MODE = 0100644;
constexpr uint32_t EXEC_MODE = 0100755;
constexpr uint32_t LINK_MODE = 0120000;
constexpr std::string_view ATTRIBUTES = ".gitattributes";

using Dir = base::UniquePtr<DIR, ::closedir>;

struct HeadFile {
    git_oid id;
    uint32_t mode;
};

// Paths below the folder, the names' own bytes.
using HeadFiles = std::unordered_map<std::string, HeadFile>;
using IndexEntries = std::unordered_map<std::string_view, const git_index_entry*>;

struct DiskFile {
    std::string path;
    uint32_t mode = 0;
    bool differs = false;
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

// Whether a .gitattributes stands in the working folder or any folder on the way down to the
// design folder, on disk, in the index or in HEAD's tree.
bool attributes_above(const OpenedFolder& opened, const git_tree* head, git_index* index) {
    std::vector<std::string> folders = {""};
    for (size_t slash = 0; (slash = opened.relative_bytes.find('/', slash)) != std::string::npos; ++slash)
        folders.push_back(opened.relative_bytes.substr(0, slash) + "/");
    folders.push_back(opened.relative_bytes + "/");
    for (const auto& folder : folders) {
        std::string relative = folder + std::string(ATTRIBUTES);
        bool failed = false;
        if (exists_at(opened.working_folder + "/" + relative, failed) || failed)
            return true;
        if (index && git_index_get_bypath(index, relative.c_str(), 0))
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

// HEAD's files below the folder, hidden names left out. False when a mode or entry is not one
// the fast comparison models.
bool read_head(git_repository* repository, const git_tree* tree, const std::string& prefix,
               HeadFiles& files) {
    size_t count = git_tree_entrycount(tree);
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        std::string_view name = git_tree_entry_name(entry);
        if (is_hidden_name(name)) {
            if (name == ATTRIBUTES)
                return false;
            continue;
        }
        auto mode = static_cast<uint32_t>(git_tree_entry_filemode_raw(entry));
        std::string path = prefix + std::string(name);
        if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
            Tree subtree;
            if (git_tree_lookup(out(subtree), repository, git_tree_entry_id(entry)) < 0) {
                git_error_clear();
                return false;
            }
            if (!read_head(repository, subtree.get(), path + "/", files))
                return false;
        } else if (mode == FILE_MODE || mode == EXEC_MODE || mode == LINK_MODE) {
            files.emplace(std::move(path), HeadFile{*git_tree_entry_id(entry), mode});
        } else {
            return false;
        }
    }
    return true;
}

// Every file and link on disk below the folder (hidden names left out, special files passed
// over as the library passes them over). False on any failure, a nested repository or an
// attributes file.
bool walk(int fd, const std::string& prefix, std::vector<DiskFile>& files) {
    Dir dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (is_hidden_name(name)) {
            if (name == ".git" || name == ATTRIBUTES)
                return false;
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : 0;
        }
        std::string path = prefix + std::string(name);
        if (type == DT_DIR) {
            int sub =
                ::openat(::dirfd(dir.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !walk(sub, path + "/", files))
                return false;
        } else if (type == DT_REG || type == DT_LNK) {
            files.push_back({std::move(path)});
        }
        errno = 0;
    }
    return errno == 0;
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
bool hash_file(int root, const std::string& path, const struct stat& st, git_oid& id) {
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlinkat(root, path.c_str(), target.data(), target.size());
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
    base::UniqueFd fd(::openat(root, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

bool same_time(const git_index_time& kept, const struct timespec& disk) {
    return kept.seconds == static_cast<int32_t>(disk.tv_sec) &&
           kept.nanoseconds == static_cast<uint32_t>(disk.tv_nsec);
}

bool older(const git_index_time& kept, const struct timespec& index) {
    auto seconds = static_cast<int64_t>(kept.seconds);
    return seconds < index.tv_sec || (seconds == index.tv_sec && kept.nanoseconds < index.tv_nsec);
}

// The index entry's blob id when the entry vouches for the file as `st` describes it: stage 0,
// no flag that makes git skip the file, every stat field equal and the entry written before the
// index file (an entry as new as its index may describe a file changed in the same instant).
const git_oid* vouched_id(const git_index_entry* entry, const struct stat& st, uint32_t mode,
                          const struct timespec& index_time) {
    if (!entry || GIT_INDEX_ENTRY_STAGE(entry) != 0 || (entry->flags & GIT_INDEX_ENTRY_VALID) ||
        (entry->flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)))
        return nullptr;
    if (entry->mode != mode || st.st_size > UINT32_MAX ||
        entry->file_size != static_cast<uint32_t>(st.st_size) ||
        entry->ino != static_cast<uint32_t>(st.st_ino) || entry->uid != st.st_uid ||
        entry->gid != st.st_gid || !same_time(entry->mtime, st.st_mtim) ||
        !same_time(entry->ctime, st.st_ctim) || !older(entry->mtime, index_time))
        return nullptr;
    return &entry->id;
}

bool same_stamp(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The repository's index as it is on disk, with the time it was written.
struct KeptIndex {
    Index index;
    struct timespec written {};
};

enum class IndexRead { Absent, Read, Unusable };

// Unusable when the index cannot be read whole (a bad checksum, a split index, an extension the
// library does not know: its own comparison then fails the same way) or was replaced while it was
// read.
IndexRead read_index(git_repository* repository, KeptIndex& kept) {
    std::string path = std::string(git_repository_path(repository)) + "index";
    struct stat before, after;
    if (::stat(path.c_str(), &before) != 0)
        return errno == ENOENT ? IndexRead::Absent : IndexRead::Unusable;
    if (!S_ISREG(before.st_mode))
        return IndexRead::Unusable;
    if (git_index_open(out(kept.index), path.c_str()) < 0) {
        git_error_clear();
        return IndexRead::Unusable;
    }
    if (::stat(path.c_str(), &after) != 0 || !same_stamp(before, after))
        return IndexRead::Unusable;
    kept.written = after.st_mtim;
    return IndexRead::Read;
}

} // namespace

std::optional<std::vector<StatusDelta>> stat_cache_deltas(const OpenedFolder& opened, const git_tree* head) {
    git_repository* repository = opened.repository.get();
    if (git_repository_is_bare(repository) || !settings_are_plain(repository))
        return std::nullopt;
    KeptIndex kept;
    IndexRead read = read_index(repository, kept);
    if (read == IndexRead::Unusable)
        return std::nullopt;
    git_index* index = kept.index.get();
    if (attributes_above(opened, head, index))
        return std::nullopt;

    const std::string prefix = opened.relative_bytes + "/";
    HeadFiles head_files;
    if (head) {
        git_tree_entry* entry = nullptr;
        int rc = git_tree_entry_bypath(&entry, head, opened.relative_bytes.c_str());
        TreeEntry owned(entry);
        if (rc == 0) {
            if (git_tree_entry_type(entry) != GIT_OBJECT_TREE)
                return std::nullopt;
            Tree subtree;
            if (git_tree_lookup(out(subtree), repository, git_tree_entry_id(entry)) < 0) {
                git_error_clear();
                return std::nullopt;
            }
            if (!read_head(repository, subtree.get(), "", head_files))
                return std::nullopt;
        } else if (rc == GIT_ENOTFOUND) {
            git_error_clear();
        } else {
            git_error_clear();
            return std::nullopt;
        }
    }

    // The index entries of the folder, by their path below it.
    IndexEntries entries;
    if (index) {
        size_t position = 0;
        if (git_index_find_prefix(&position, index, prefix.c_str()) == 0) {
            for (size_t count = git_index_entrycount(index); position < count; ++position) {
                const git_index_entry* entry = git_index_get_byindex(index, position);
                std::string_view path = entry->path;
                if (!path.starts_with(prefix))
                    break;
                std::string_view rest = path.substr(prefix.size());
                std::string_view name = rest.substr(rest.rfind('/') + 1);
                if (name == ATTRIBUTES)
                    return std::nullopt;
                auto [at, fresh] = entries.emplace(rest, entry);
                if (!fresh)
                    at->second = nullptr; // several stages: none vouches
            }
        }
        git_error_clear();
    }

    // The folder must be a folder on disk; anything else the library's own walk decides.
    int root_fd = ::open(opened.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root_fd < 0)
        return std::nullopt;
    base::UniqueFd root(root_fd);
    std::vector<DiskFile> disk;
    if (!walk(::dup(root.get()), "", disk))
        return std::nullopt;

    std::atomic<bool> failed = false;
    const struct timespec index_time = kept.written;
    base::parallel_for(disk.size(), [&](size_t i) {
        DiskFile& file = disk[i];
        struct stat st;
        if (::fstatat(root.get(), file.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            failed = true;
            return;
        }
        file.mode = S_ISLNK(st.st_mode) ? LINK_MODE : (st.st_mode & S_IXUSR) ? EXEC_MODE : FILE_MODE;
        auto in_head = head_files.find(file.path);
        if (in_head == head_files.end() || in_head->second.mode != file.mode) {
            file.differs = true;
            return;
        }
        auto in_index = entries.find(file.path);
        const git_oid* cached =
            in_index == entries.end() ? nullptr : vouched_id(in_index->second, st, file.mode, index_time);
        git_oid hashed;
        if (!cached) {
            if (!hash_file(root.get(), file.path, st, hashed)) {
                failed = true;
                return;
            }
            cached = &hashed;
        }
        file.differs = git_oid_cmp(cached, &in_head->second.id) != 0;
    });
    if (failed)
        return std::nullopt;

    std::vector<StatusDelta> deltas;
    std::unordered_set<std::string_view> on_disk;
    on_disk.reserve(disk.size());
    for (const DiskFile& file : disk) {
        on_disk.insert(file.path);
        if (!file.differs)
            continue;
        auto in_head = head_files.find(file.path);
        deltas.push_back(
            {prefix + file.path, in_head == head_files.end() ? 0 : in_head->second.mode, file.mode});
    }
    for (const auto& [path, file] : head_files)
        if (!on_disk.contains(path))
            deltas.push_back({prefix + path, file.mode, 0});
    return deltas;
}

} // namespace vantle::git
