/*
 * Parses git's index directly from its bytes, collecting the entries below one folder, the wanted
 * paths found elsewhere and the folder's cached tree id. read_index_file loads the whole file,
 * checks the header, then reads the entries and the extensions in file order. The closing SHA-1 is
 * checked before parsing for a small file and on another thread for a large one. On Refused,
 * `index` may be partly filled; its contents count only when the answer is Read.
 */
#include "git/index_file.hpp"

#include "base/runtime.hpp"
#include "base/unique_fd.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::git {

namespace {

// Signature, version and entry count, four bytes each.
constexpr size_t HEADER = 12;
constexpr size_t CHECKSUM = 20;
// 40 bytes of stat data, 20 of id and 2 of flags make 62.
constexpr size_t ENTRY_FIXED = 62; // stat data, id and flags, before any extended flags

// The index stores numbers with the high byte first, so 00 00 01 02 is 258. Reading byte by byte
// also works at any alignment.
uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t be16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool checksum_holds(const std::string& data) {
    // Fetched once and kept. If OpenSSL offers no SHA-1, the check fails and the index is refused.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The caller has made sure the data is at least as long as a header and a checksum, so the
    // subtraction cannot wrap.
    if (!md || !EVP_Digest(data.data(), data.size() - CHECKSUM, digest, &length, md, nullptr) ||
        length != CHECKSUM)
        return false;
    return std::memcmp(digest, data.data() + data.size() - CHECKSUM, CHECKSUM) == 0;
}

// The cache-tree extension: nodes in pre-order, each "<name>\0<entries> <subtrees>\n" then, when
// valid (entries >= 0), the tree's id. Finds the node at `folder` ("a/b").
bool find_tree_node(const unsigned char*& p, const unsigned char* end, std::string path,
                    std::string_view folder, std::optional<git_oid>& found, int depth) {
    if (depth > 4096)
        return false;
    const unsigned char* name_end = static_cast<const unsigned char*>(std::memchr(p, '\0', end - p));
    if (!name_end)
        return false;
    std::string name(reinterpret_cast<const char*>(p), name_end - p);
    p = name_end + 1;
    // The root's own name is not part of any path, so paths begin with its children.
    if (depth > 0)
        path = path.empty() ? name : path + "/" + name;
    char* number_end = nullptr;
    // strtol needs a terminated string, which the file's bytes do not give, so a short piece is
    // copied. A line that does not end within 64 bytes is refused below.
    std::string line(reinterpret_cast<const char*>(p), std::min<size_t>(static_cast<size_t>(end - p), 64));
    long entries = std::strtol(line.c_str(), &number_end, 10);
    if (number_end == line.c_str() || *number_end != ' ')
        return false;
    char* subtrees_end = nullptr;
    long subtrees = std::strtol(number_end + 1, &subtrees_end, 10);
    if (subtrees_end == number_end + 1 || *subtrees_end != '\n' || subtrees < 0)
        return false;
    // Offsets in the copy equal offsets in the file: the line "12 3" with its newline moves `p`
    // five bytes.
    p += (subtrees_end - line.c_str()) + 1;
    if (entries >= 0) {
        if (end - p < GIT_OID_RAWSZ)
            return false;
        if (path == folder) {
            git_oid id;
            std::memcpy(id.id, p, GIT_OID_RAWSZ);
            found = id;
        }
        p += GIT_OID_RAWSZ;
    }
    for (long i = 0; i < subtrees; ++i)
        if (!find_tree_node(p, end, path, folder, found, depth + 1))
            return false;
    return true;
}

} // namespace

IndexFileState read_index_file(const std::string& path, std::string_view folder,
                               const std::vector<std::string>& wanted, IndexFile& index,
                               base::runtime::Runtime& runtime) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? IndexFileState::Absent : IndexFileState::Refused;
    struct stat st;
    // Asked of the open descriptor, so type, size and time describe the very file being read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return IndexFileState::Refused;
    // git replaces the index by renaming a new file over it, so the open file stays as it was.
    std::string& data = index.text;
    data.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero here means the file ended before the size fstat gave.
        if (n <= 0)
            return IndexFileState::Refused;
        got += static_cast<size_t>(n);
    }
    index.written = st.st_mtim;
    if (data.size() < HEADER + CHECKSUM || data.compare(0, 4, "DIRC") != 0)
        return IndexFileState::Refused;
    // A large index has its checksum verified beside the parsing, on another thread; nothing
    // parsed counts unless it holds, and no return leaves that thread reading `data`.
    const bool beside = data.size() >= (1u << 20);
    std::future<bool> verified;
    // Declared after `verified`, so it is destroyed first and an early return waits for the check.
    // Once get() has been called the future is no longer valid and there is nothing to wait for.
    struct Wait {
        std::future<bool>& future;
        ~Wait() {
            if (future.valid())
                future.wait();
        }
    } wait{verified};
    // From here until the result is in, `data` must not be changed, because the other thread may
    // be reading it.
    if (beside)
        verified = runtime.blocking([&data] { return checksum_holds(data); });
    else if (!checksum_holds(data))
        return IndexFileState::Refused;
    auto* base = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* end = base + data.size() - CHECKSUM;
    uint32_t version = be32(base + 4);
    uint32_t count = be32(base + 8);
    if (version < 2 || version > 4)
        return IndexFileState::Refused;

    // The slash keeps a folder named "art" from matching "art2/x".
    std::string prefix = std::string(folder) + "/";
    std::string previous; // version 4 names are written against the one before
    const unsigned char* p = base + HEADER;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* start = p;
        // Also ends the loop when the count promises more entries than the file holds.
        if (end - p < static_cast<ptrdiff_t>(ENTRY_FIXED))
            return IndexFileState::Refused;
        IndexFileEntry entry;
        entry.ctime_seconds = be32(p);
        entry.ctime_nanoseconds = be32(p + 4);
        entry.mtime_seconds = be32(p + 8);
        entry.mtime_nanoseconds = be32(p + 12);
        entry.ino = be32(p + 20);
        entry.mode = be32(p + 24);
        entry.uid = be32(p + 28);
        entry.gid = be32(p + 32);
        // git stores only the low 32 bits of the size, so larger files must be compared the same
        // way.
        entry.size = be32(p + 36);
        std::memcpy(entry.id.id, p + 40, GIT_OID_RAWSZ);
        uint16_t flags = be16(p + 60);
        entry.assume_valid = flags & 0x8000;
        // Flags of 0x2005 give stage 2. The low twelve bits hold a name length, which is not used,
        // since the NUL ends the name.
        entry.stage = (flags >> 12) & 3;
        p += ENTRY_FIXED;
        uint16_t extended = 0;
        if (flags & 0x4000) {
            if (version < 3 || end - p < 2)
                return IndexFileState::Refused;
            extended = be16(p);
            p += 2;
        }
        entry.skip_worktree = extended & 0x4000;
        entry.intent_to_add = extended & 0x2000;
        // The entry's whole path, in the file's text or, in version 4, in `previous`.
        std::string_view name;
        if (version == 4) {
            // How many bytes of the previous name to drop, in git's offset encoding.
            if (p >= end)
                return IndexFileState::Refused;
            // Each further byte adds one before shifting: 0x80 0x05 gives ((0 + 1) << 7) | 5,
            // which is 133. The limit inside the loop keeps a long run of such bytes from
            // overflowing.
            uint64_t drop = *p & 127;
            while (*p++ & 128) {
                if (p >= end || drop > (1u << 24))
                    return IndexFileState::Refused;
                drop = ((drop + 1) << 7) | (*p & 127);
            }
            const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(p, '\0', end - p));
            if (!nul || drop > previous.size())
                return IndexFileState::Refused;
            // Must run for entries outside the folder too, as the next name builds on this one.
            // After "a/bc.txt", a drop of 5 and the text "d.txt" give "a/bd.txt".
            previous.resize(previous.size() - drop);
            previous.append(reinterpret_cast<const char*>(p), nul - p);
            p = nul + 1;
            name = previous;
        } else {
            const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(p, '\0', end - p));
            if (!nul)
                return IndexFileState::Refused;
            name = std::string_view(reinterpret_cast<const char*>(p), nul - p);
            // Padded with one to eight NULs to a multiple of eight bytes.
            size_t length = static_cast<size_t>(nul - start) + 1;
            // A ten-byte name without extended flags gives 62 + 10 + 1 = 73, padded to 80, so
            // eight NULs follow it.
            size_t padded = (length + 7) / 8 * 8;
            if (static_cast<size_t>(end - start) < padded)
                return IndexFileState::Refused;
            p = start + padded;
        }
        if (name.starts_with(prefix)) {
            // The name still views `previous`, which the next entry rewrites, so it is copied into
            // index.names first.
            if (version == 4)
                name = index.names.emplace_back(name);
            entry.path = name.substr(prefix.size());
            // A wanted path below the folder ends up here and is not added to `found`.
            index.entries.push_back(entry);
        } else if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) {
            index.found.emplace_back(name);
        }
    }

    // Extensions: an unknown one whose name starts with a capital letter may be passed over;
    // any other must be understood, and none else is here.
    while (end - p >= 8) {
        std::string_view signature(reinterpret_cast<const char*>(p), 4);
        uint32_t size = be32(p + 4);
        p += 8;
        if (static_cast<uint64_t>(end - p) < size)
            return IndexFileState::Refused;
        if (signature == "TREE") {
            const unsigned char* q = p;
            std::optional<git_oid> node;
            // Parsed through a separate pointer, so a tree that does not parse costs only the
            // cached id; `p` still moves on by the stated size.
            if (size > 0 && find_tree_node(q, p + size, "", folder, node, 0))
                index.folder_tree = node;
        } else if (signature[0] < 'A' || signature[0] > 'Z') {
            return IndexFileState::Refused;
        }
        p += size;
    }
    // One to seven bytes left before the checksum cannot form an extension header.
    if (p != end)
        return IndexFileState::Refused;
    // The last gate for a large file: everything collected above was unverified until now.
    if (beside && !verified.get())
        return IndexFileState::Refused;
    return IndexFileState::Read;
}

} // namespace vantle::git
