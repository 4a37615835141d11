#pragma once
// File grants that outlive the process.
//
// Every file or folder the editor may reach is an entry of the shell's file-access scope.
// FileGrants mirrors what the scope admitted, most recent first, and keeps it in
// file-grants.json in the application data folder: setup reads the file back into the scope,
// then a scope listener records every later grant and rewrites the file. Nothing checks a
// grant against FileGrants; every check asks the scope.
//
// An entry is a path as text (bytes that are not UTF-8 become U+FFFD); a folder granted with
// everything below it carries a NUL and the word "recursive" after its path. A grant given
// through a link is kept as two entries, the path as given and the path it led to then; the
// restore admits each entry as it stands and never resolves it again, so a link that later
// changes, or is moved onto a granted name, leads nowhere new.

#include "base/error.hpp"
#include "shell/files/file_scope.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::files::grants {

inline constexpr size_t max_grants = 2000;
inline constexpr std::string_view recursive_marker{"\0recursive", 10};
inline constexpr std::string_view grants_file_name = "file-grants.json";

class FileGrants {
  public:
    std::vector<std::string> entries() const;

    // Replaces the list with what the file held, exactly: order, duplicates and length kept.
    void restore(std::vector<std::string> entries);

    // Puts `entries` at the front, in their order, drops their other copies and cuts the list to
    // max_grants; then writes the list to `file` when there is one. The lock is held across the
    // change and the write, so the file always holds the list as one complete change left it. A
    // failed write is logged; the list keeps its change.
    void save(std::vector<std::string> entries, const std::optional<std::filesystem::path>& file);

  private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
};

// file-grants.json in the data folder; nothing when the data folder is unknown (empty).
std::optional<std::filesystem::path> grants_file(const std::filesystem::path& data_dir);

// The file's text: a compact JSON array of strings.
std::string write_grants(const std::vector<std::string>& entries);
// Any JSON array of strings, JSON white space allowed around tokens; nothing otherwise.
std::optional<std::vector<std::string>> read_grants(std::string_view text);

// Reads the file back into the scope and into `grants`. A missing or unusable file gives an
// empty list, silently. A folder entry is admitted as a folder (with everything below it when
// marked), anything else, a vanished path included, as one file; each exactly as written, its
// links not followed to a second form.
void restore_grants(FileGrants& grants, shell::FileScope& scope,
                    const std::optional<std::filesystem::path>& file);

// The scope listener: records an allowed path (with the marker when the scope admits
// everything below it), followed by the resolved form the scope added beside it, if any,
// unless it is a partial save ("….saving"). Forbidden paths are ignored.
void persist_on_scope_change(FileGrants& grants, const shell::FileScope& scope,
                             const std::optional<std::filesystem::path>& file,
                             const shell::ScopeChange& change);

// Nothing when the scope allows the path, else "forbidden path: {path}".
base::Result<void> require_granted_path(const shell::FileScope& scope, const std::string& path);

} // namespace vantle::files::grants
