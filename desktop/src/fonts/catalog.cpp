/*
 * Lists the font files fontconfig knows and reads byte ranges out of them, but only for paths that
 * a listing has returned. A listing takes the lock, loads the collection if there is none yet,
 * gathers paths and records them in `listed`; a read looks its path up there and then works on the
 * file without the lock. A listing therefore has to come before a read, and after a reset, which
 * replaces the collection and empties `listed`, it has to be made again.
 */
#include "fonts/catalog.hpp"

#include "base/path.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "shell/platform/unicode.hpp"

#include <fontconfig/fontconfig.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::fonts {

namespace {

// A path as a list of its components: equal lists are the same path, and list order is the
// order of listings.
using PathKey = std::vector<std::string>;

PathKey path_key(std::string_view path) {
    PathKey key;
    for (std::string_view part : base::path::components(path))
        key.emplace_back(part);
    return key;
}

std::string lower_case(const std::string& name) {
    return shell::utf8_lowercase(name);
}

// The families of one loaded font configuration: each family's file paths in fontconfig's
// order, under the family's name as fontconfig gives it and found by its lower case.
class Collection {
  public:
    // When the configuration cannot be loaded the collection stays empty, and listings return
    // nothing until a reset builds another. Names and paths are copied out, because the strings
    // belong to the configuration, which is released when the constructor ends.
    Collection() {
        base::UniquePtr<FcConfig, FcConfigDestroy> config(FcInitLoadConfigAndFonts());
        if (!config)
            return;
        for (FcSetName set : {FcSetSystem, FcSetApplication}) {
            // fontconfig returns null for a set it does not have; the loop condition takes that as
            // no fonts.
            FcFontSet* fonts = FcConfigGetFonts(config.get(), set);
            for (int i = 0; fonts && i < fonts->nfont; ++i)
                add_font(fonts->fonts[i]);
        }
    }

    const std::vector<std::string>& family_names() const { return m_names; }

    // The pointer leads into this collection, so it is good only until a reset replaces it;
    // callers use it while holding the catalogue's lock.
    const std::vector<std::string>* family(const std::string& name) const {
        auto it = m_by_lower.find(lower_case(name));
        return it == m_by_lower.end() ? nullptr : &m_families[it->second];
    }

  private:
    void add_font(FcPattern* font) {
        FcChar8* file = nullptr;
        // A font without a file is held in memory: it has no path to hand out.
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file)
            return;
        FcChar8* name = nullptr;
        // A font may carry several family names, and its file is filed under each one, so one path
        // can turn up in several families.
        for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
            std::string family = reinterpret_cast<const char*>(name);
            // The size of `m_families` is the index the next family will get, so both vectors must
            // grow whenever a name is new. If "Foo Sans" comes first and takes slot 0, "FOO SANS"
            // finds slot 0 again and adds its file there, and the first spelling stays in
            // `m_names`.
            auto [it, added] = m_by_lower.emplace(lower_case(family), m_families.size());
            if (added) {
                m_names.push_back(family);
                m_families.emplace_back();
            }
            m_families[it->second].emplace_back(reinterpret_cast<const char*>(file));
        }
    }

    std::vector<std::string> m_names;
    std::vector<std::vector<std::string>> m_families;
    std::map<std::string, size_t> m_by_lower;
};

} // namespace

struct Catalog::State {
    std::mutex lock;
    std::unique_ptr<Collection> collection; // made on first use
    // Grows with each listing and is emptied by a reset; reads are admitted by it.
    std::set<PathKey> listed;

    // With the lock held.
    const Collection& loaded() {
        if (!collection)
            collection = std::make_unique<Collection>();
        return *collection;
    }
};

Catalog::Catalog() : m_state(std::make_unique<State>()) {}
// Defined here because the unique_ptr needs the complete State to delete it.
Catalog::~Catalog() = default;

namespace {

// With the catalogue's lock held: the files of these paths, sorted and each once, now listed.
std::vector<FontFile> font_files_for_paths(Catalog::State& c, const std::vector<std::string>& paths) {
    // The map gives both the order and the uniqueness. Components sort differently from plain
    // text: "/a/b" comes before "/a-b", since "a" is less than "a-b", although '-' is less than
    // '/'.
    std::map<PathKey, std::pair<std::string, uint64_t>> found;
    for (const std::string& path : paths) {
        PathKey key = path_key(path);
        if (found.contains(key))
            continue;
        struct stat st;
        // A file that has gone since the configuration was loaded is left out and does not become
        // listed.
        if (::stat(path.c_str(), &st) != 0)
            continue;
        found.emplace(std::move(key), std::make_pair(path, static_cast<uint64_t>(st.st_size)));
    }
    std::vector<FontFile> files;
    files.reserve(found.size());
    for (auto& [key, entry] : found) {
        // The key is made from the raw bytes of the path; only the text handed out is converted to
        // UTF-8.
        c.listed.insert(key);
        files.push_back({base::text::utf8_lossy(entry.first), entry.second});
    }
    return files;
}

base::Error failed(const std::string& path, const std::string& text) {
    return base::Error::of(FontReadError::Failed, path + ": " + text);
}

} // namespace

std::vector<FontFile> all_files_task(Catalog& catalog) {
    Catalog::State& c = catalog.state();
    std::lock_guard guard(c.lock);
    const Collection& collection = c.loaded();
    std::vector<std::string> paths;
    for (const std::string& name : collection.family_names())
        if (const auto* files = collection.family(name))
            paths.insert(paths.end(), files->begin(), files->end());
    return font_files_for_paths(c, paths);
}

std::vector<FontFile> family_files_task(Catalog& catalog, std::string family) {
    Catalog::State& c = catalog.state();
    std::lock_guard guard(c.lock);
    const auto* files = c.loaded().family(family);
    return font_files_for_paths(c, files ? *files : std::vector<std::string>{});
}

base::Result<std::string> read_font_ranges_task(Catalog& catalog, const std::string& path,
                                                const std::vector<FontRange>& ranges, ReadLimits limits) {
    {
        Catalog::State& c = catalog.state();
        std::lock_guard guard(c.lock);
        // The lock covers this check alone, so slow file reads do not hold up listings, and a
        // reset does not stop a read that is already past it.
        if (c.listed.empty() || !c.listed.contains(path_key(path)))
            return base::fail(FontReadError::NotListed, not_listed_message);
    }
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(failed(path, base::process::os_error_text(errno)));
    struct stat st;
    // Asking the open descriptor, not the path, gives the size of the very file that is read
    // below, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(failed(path, base::process::os_error_text(errno)));
    // Every range is checked against the file before anything is reserved, with the errors the
    // reads would give, so that a giant range can never ask for memory it cannot fill.
    const auto size = static_cast<uint64_t>(st.st_size);
    uint64_t total = 0;
    for (const FontRange& range : ranges) {
        // pread takes a signed offset, so a larger value would turn negative in the cast below.
        if (range.offset > static_cast<uint64_t>(INT64_MAX))
            return std::unexpected(failed(path, base::process::os_error_text(EINVAL)));
        // Testing the offset first keeps the subtraction from wrapping. In a file of 100 bytes,
        // offset 90 with length 10 passes and with length 20 fails, as only 10 bytes remain. An
        // empty range may lie past the end, since it reads nothing.
        if (range.length > 0 && (range.offset > size || range.length > size - range.offset))
            return std::unexpected(failed(path, "failed to fill whole buffer"));
        // Lengths are 32-bit, so the sum could wrap only with more than 2^32 ranges. Overlapping
        // ranges count in full each time.
        total += range.length;
    }
    if (total > limits.max_total)
        return std::unexpected(failed(path, base::process::os_error_text(ENOMEM)));
    std::string bytes;
    try {
        // With the whole total reserved, the resizes below stay within the capacity and do not
        // allocate again.
        bytes.reserve(total);
    } catch (const std::bad_alloc&) {
        return std::unexpected(failed(path, base::process::os_error_text(ENOMEM)));
    }
    for (const FontRange& range : ranges) {
        size_t at = bytes.size();
        bytes.resize(at + range.length);
        size_t done = 0;
        while (done < range.length) {
            // pread may return fewer bytes than asked, so the loop goes on from `done`. It takes
            // its own offset, which lets ranges come in any order: {10, 4} then {0, 2} gives bytes
            // 10 to 13, then 0 and 1.
            ssize_t got = ::pread(fd.get(), bytes.data() + at + done, range.length - done,
                                  static_cast<off_t>(range.offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::unexpected(failed(path, base::process::os_error_text(errno)));
            // The file has shrunk since its size was taken; without this return the loop would
            // never end.
            if (got == 0)
                return std::unexpected(failed(path, "failed to fill whole buffer"));
            done += static_cast<size_t>(got);
        }
    }
    return bytes;
}

void reset_catalog(Catalog& catalog) {
    Catalog::State& c = catalog.state();
    // Built under the lock: a command arriving meanwhile waits and sees the new collection.
    std::lock_guard guard(c.lock);
    c.collection = std::make_unique<Collection>();
    c.listed.clear();
}

nlohmann::json font_read_answer(const base::Error& error) {
    auto kind = error.kind.as<FontReadError>();
    if (!kind)
        return error.message;
    return {{"code", *kind == FontReadError::NotListed ? "not-listed" : "failed"},
            {"message", error.message}};
}

std::string font_files_json(const std::vector<FontFile>& files) {
    // Starting from an explicit array makes an empty list come out as "[]" and not "null".
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const FontFile& file : files)
        list.push_back({{"path", file.path}, {"size", file.size}});
    // The replace handler keeps dump from throwing on bytes that are not UTF-8.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace vantle::fonts
