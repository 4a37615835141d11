#include "git/file_in.hpp"

#include "base/crypto.hpp"
#include "base/parallel.hpp"
#include "base/text.hpp"

#include <array>
#include <cstdint>
#include <type_traits>

namespace vantle::git::folder {

bool is_asset_name(std::string_view name) {
    if (name.size() < 42 || name[40] != '.')
        return false;
    for (size_t i = 0; i < 40; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    for (size_t i = 41; i < name.size(); ++i)
        if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9')))
            return false;
    return true;
}

namespace {

bool bad_component(std::string_view name) {
    return name.empty() || name.front() == '.' || name.ends_with(".saving");
}

} // namespace

namespace {

// A record's own fault, found before the list is walked in order: those of its path, which come
// before the duplicate test, and those of its content, which come after it.
enum class Fault : uint8_t { None, NotFilePath, NotAssetName, NoContent, NotBase64, FileTooLarge };

// A path's hash and those of its leading parts (the text before each "/"), taken in one pass
// over its bytes while the record is at hand, so that the walk in order touches the texts only
// when two hashes are equal.
struct PathHashes {
    static constexpr size_t KEPT = 6;
    uint64_t whole = 0;
    std::array<uint64_t, KEPT> leading{};
    std::array<uint32_t, KEPT> ends{}; // each leading part's length
    uint8_t count = 0;                 // leading parts kept; the path has more when `more`
    bool more = false;
};

constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

PathHashes hash_path(std::string_view path) {
    PathHashes hashes;
    uint64_t hash = FNV_OFFSET;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/') {
            if (hashes.count < PathHashes::KEPT) {
                hashes.leading[hashes.count] = hash;
                hashes.ends[hashes.count] = static_cast<uint32_t>(i);
                ++hashes.count;
            } else {
                hashes.more = true;
            }
        }
        hash = (hash ^ static_cast<uint8_t>(path[i])) * FNV_PRIME;
    }
    hashes.whole = hash;
    return hashes;
}

uint64_t hash_text(std::string_view text) {
    uint64_t hash = FNV_OFFSET;
    for (char c : text)
        hash = (hash ^ static_cast<uint8_t>(c)) * FNV_PRIME;
    return hash;
}

// The listed paths by their hashes, with open addressing: one small table the walk in order
// probes, instead of a node per path.
class PathSet {
  public:
    explicit PathSet(const std::vector<CheckedFile>& files) : m_files(files) {
        size_t capacity = 16;
        while (capacity < files.size() * 2)
            capacity <<= 1;
        m_slots.assign(capacity, Slot{});
    }

    // False when the same path is in the set already.
    bool insert(size_t index, uint64_t hash) {
        for (size_t at = hash & mask();; at = (at + 1) & mask()) {
            Slot& slot = m_slots[at];
            if (slot.index == EMPTY) {
                slot = {hash, index};
                return true;
            }
            if (slot.hash == hash && m_files[slot.index].path == m_files[index].path)
                return false;
        }
    }

    bool contains(std::string_view path, uint64_t hash) const {
        for (size_t at = hash & mask();; at = (at + 1) & mask()) {
            const Slot& slot = m_slots[at];
            if (slot.index == EMPTY)
                return false;
            if (slot.hash == hash && m_files[slot.index].path == path)
                return true;
        }
    }

  private:
    static constexpr size_t EMPTY = SIZE_MAX;
    struct Slot {
        uint64_t hash = 0;
        size_t index = EMPTY;
    };
    size_t mask() const { return m_slots.size() - 1; }

    const std::vector<CheckedFile>& m_files;
    std::vector<Slot> m_slots;
};

struct Outcome {
    Fault path = Fault::None;
    Fault content = Fault::None;
    PathHashes hashes;
};

Fault path_fault(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos ||
        path.find('\\') != std::string_view::npos)
        return Fault::NotFilePath;
    size_t names = 0;
    std::string_view first, second;
    for (size_t start = 0;;) {
        size_t slash = path.find('/', start);
        std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (bad_component(name))
            return Fault::NotFilePath;
        if (names == 0)
            first = name;
        else if (names == 1)
            second = name;
        ++names;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    if (first == "assets" && (names != 2 || !is_asset_name(second)))
        return Fault::NotAssetName;
    return Fault::None;
}

// How many bytes a text that decodes decodes to.
uint64_t decoded_size(std::string_view base64) {
    if (base64.empty())
        return 0;
    return base64.size() / 4 * 3 - (base64.ends_with("==") ? 2 : base64.ends_with('=') ? 1 : 0);
}

// A text of a list the caller gives up is moved; of a list it keeps (a const one), copied.
template <class Text> std::string take_or_copy(Text& text) {
    if constexpr (std::is_const_v<Text>)
        return text;
    else
        return std::move(text);
}

template <class Files>
base::Result<std::vector<CheckedFile>> check(Files& files, uint64_t limit,
                                             std::vector<base::crypto::Sha256>* digests,
                                             const ExpectContent& expected) {
    // Each record's own rules, its decoding and its digest are most of the check's work, so they
    // are done first, side by side; the list is then walked in order, and the first failure in
    // list order is the answer, as if the records had been checked one by one.
    std::vector<CheckedFile> checked(files.size());
    std::vector<Outcome> outcomes(files.size());
    if (digests)
        digests->assign(files.size(), {});
    size_t bytes = 0;
    for (const GitFileIn& file : files)
        bytes += file.base64 ? file.base64->size() : file.text ? file.text->size() : 0;
    base::parallel_for(
        files.size(),
        [&](size_t i) {
            auto& file = files[i];
            CheckedFile& out = checked[i];
            Outcome& outcome = outcomes[i];
            const ExpectedContent wanted = expected ? expected(i) : ExpectedContent{};
            out.path = take_or_copy(file.path);
            outcome.path = path_fault(out.path);
            outcome.hashes = hash_path(out.path);
            if (file.text.has_value() == file.base64.has_value()) {
                outcome.content = Fault::NoContent;
                return;
            }
            uint64_t size = 0;
            if (file.base64) {
                // Most often the content is what the caller expects, and then it is not needed
                // whole. First the text itself is fingerprinted, undecoded: strict Base64 has one
                // text per content, so the text an earlier write sent (and decoded) is the same
                // content again. Else the content's fingerprint (else its digest, and the
                // fingerprint for the next time) is taken as it is decoded, piece by piece. A text
                // that does not decode is found by the full decoding below.
                if (wanted.digest && wanted.base64_fingerprint && digests) {
                    auto taken = base::crypto::fingerprint(*file.base64);
                    if (taken && *taken == *wanted.base64_fingerprint) {
                        (*digests)[i] = *wanted.digest;
                        out.matched = true;
                        out.base64_fingerprint = taken;
                    }
                }
                if (out.matched) {
                    // Known from the text alone, without decoding it.
                } else if (wanted.digest && wanted.fingerprint && digests) {
                    auto taken = base::crypto::fingerprint_of_base64(*file.base64);
                    if (taken && *taken == *wanted.fingerprint) {
                        (*digests)[i] = *wanted.digest;
                        out.matched = true;
                        out.fingerprint = taken;
                    }
                } else if (wanted.digest && digests) {
                    if (auto taken = base::crypto::digest_and_fingerprint_of_base64(*file.base64)) {
                        (*digests)[i] = taken->digest;
                        out.matched = taken->digest == *wanted.digest;
                        out.fingerprint = taken->fingerprint;
                    }
                }
                if (out.matched) {
                    size = decoded_size(*file.base64);
                    if (!out.base64_fingerprint)
                        out.base64_fingerprint = base::crypto::fingerprint(*file.base64);
                } else {
                    out.fingerprint.reset();
                    out.base64_fingerprint.reset();
                    auto decoded = base::crypto::base64_decode_strict(*file.base64);
                    if (!decoded) {
                        outcome.content = Fault::NotBase64;
                        return;
                    }
                    if (digests)
                        (*digests)[i] = base::crypto::sha256(*decoded);
                    out.content = std::move(*decoded);
                    size = out.content.size();
                }
            } else {
                if (wanted.digest && digests) {
                    out.fingerprint = base::crypto::fingerprint(*file.text);
                    if (wanted.fingerprint && out.fingerprint == *wanted.fingerprint) {
                        (*digests)[i] = *wanted.digest;
                        out.matched = true;
                    }
                }
                if (digests && !out.matched) {
                    (*digests)[i] = base::crypto::sha256(*file.text);
                    out.matched = wanted.digest && (*digests)[i] == *wanted.digest;
                }
                if (!out.matched)
                    out.fingerprint.reset();
                out.content = take_or_copy(*file.text);
                size = out.content.size();
            }
            if (size > limit)
                outcome.content = Fault::FileTooLarge;
        },
        bytes < (1u << 20) && files.size() < 256 ? 1 : 16);

    PathSet seen(checked);
    for (size_t index = 0; index < files.size(); ++index) {
        const std::string& path = checked[index].path;
        switch (outcomes[index].path) {
        case Fault::NotFilePath:
            return git_fail(GitError::NotFilePath, path);
        case Fault::NotAssetName:
            return git_fail(GitError::NotAssetName, path);
        default:
            break;
        }
        if (!seen.insert(index, outcomes[index].hashes.whole))
            return git_fail(GitError::ListedTwice, path);
        switch (outcomes[index].content) {
        case Fault::NoContent:
            return git_fail(GitError::NoContent, path);
        case Fault::NotBase64:
            return git_fail(GitError::NotBase64, path);
        case Fault::FileTooLarge:
            return git_fail(GitError::FileTooLarge, path, MAX_FILE_IN_BYTES / (1024 * 1024));
        default:
            break;
        }
    }
    // No name is empty, so each leading part of a path is the text up to one of its "/".
    for (size_t index = 0; index < files.size(); ++index) {
        const PathHashes& hashes = outcomes[index].hashes;
        std::string_view path = checked[index].path;
        for (size_t k = 0; k < hashes.count; ++k)
            if (auto part = path.substr(0, hashes.ends[k]); seen.contains(part, hashes.leading[k]))
                return git_fail(GitError::ListedTwice, std::string(part));
        if (hashes.more)
            for (size_t slash = path.find('/', hashes.ends.back() + 1); slash != std::string_view::npos;
                 slash = path.find('/', slash + 1))
                if (auto part = path.substr(0, slash); seen.contains(part, hash_text(part)))
                    return git_fail(GitError::ListedTwice, std::string(part));
    }
    return checked;
}

} // namespace

base::Result<std::vector<CheckedFile>> check_file_path(const std::vector<GitFileIn>& files, uint64_t limit) {
    return check(files, limit, nullptr, {});
}

base::Result<std::vector<CheckedFile>> check_file_path(std::vector<GitFileIn>& files, uint64_t limit,
                                                       std::vector<base::crypto::Sha256>* digests,
                                                       const ExpectContent& expected) {
    return check(files, limit, digests, expected);
}

} // namespace vantle::git::folder
