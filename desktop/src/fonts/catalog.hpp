#pragma once
// The system's font files, as fontconfig lists them, and the byte ranges of the files a listing
// handed out. The fonts area makes one catalogue when it is installed and manages it as state; it
// reads the font configuration on first use, and the font-folder watcher resets it after the font
// folders change.

#include "base/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantle::fonts {

struct FontFile {
    std::string path; // as fontconfig gives it, bytes that are not UTF-8 shown as U+FFFD
    uint64_t size = 0;
};

struct FontRange {
    uint64_t offset = 0;
    uint32_t length = 0;
};

// The kinds of failure of reading a font file, carried by base::Error.
enum class FontReadError { NotListed, Failed };

// How read_font_file rejects: {"code","message"} for a failure of a FontReadError kind ("code"
// is "not-listed" or "failed"), the plain sentence for any other.
nlohmann::json font_read_answer(const base::Error& error);

inline constexpr const char* not_listed_message = "The file is not a font file the system lists";

// The loaded font configuration, read on first use, and the paths listed from it, behind one
// lock; reached only through the functions below.
class Catalog {
  public:
    Catalog();
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    struct State;
    State& state() { return *m_state; }

  private:
    std::unique_ptr<State> m_state;
};

// Every font file of the collection, sorted by path, each path once; all are readable after.
std::vector<FontFile> all_files_task(Catalog& catalog);
// The font files of one family (names compared in their Unicode lower case, nothing trimmed).
std::vector<FontFile> family_files_task(Catalog& catalog, std::string family);

struct ReadLimits {
    uint64_t max_total = uint64_t(1) << 30; // bytes one call may return
};

// The ranges of a listed file, concatenated in the order asked.
base::Result<std::string> read_font_ranges_task(Catalog& catalog, const std::string& path,
                                                const std::vector<FontRange>& ranges, ReadLimits limits = {});

// A new collection from the system's font configuration; nothing is listed any more.
void reset_catalog(Catalog& catalog);

// [{"path":…,"size":N},…] exactly.
std::string font_files_json(const std::vector<FontFile>& files);

} // namespace vantle::fonts
