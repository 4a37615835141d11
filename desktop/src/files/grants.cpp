#include "files/grants.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vantle::files::grants {

namespace fs = std::filesystem;

namespace {

// A list of 3000 paths of a few hundred bytes each stays far below this.
constexpr size_t max_file_size = 64 * 1024 * 1024;

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec); // follows links; a failed lookup is "not a folder"
}

void write_file(const std::vector<std::string>& entries, const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        base::log("grants", "could not keep the file grants: {}", ec.message());
        return;
    }
    // The list names private paths: owner-only, flushed before the rename, no link followed.
    auto written = base::files::replace_file(file.string(), write_grants(entries),
                                             {.mode = 0600, .temporary_suffix = ".partial"});
    if (!written)
        base::log("grants", "could not keep the file grants: {}", written.error().message);
}

} // namespace

std::vector<std::string> FileGrants::entries() const {
    std::lock_guard lock(m_lock);
    return m_entries;
}

void FileGrants::restore(std::vector<std::string> entries) {
    std::lock_guard lock(m_lock);
    m_entries = std::move(entries);
}

void FileGrants::save(std::vector<std::string> entries, const std::optional<fs::path>& file) {
    std::lock_guard lock(m_lock);
    std::vector<std::string> front;
    for (std::string& entry : entries) {
        if (std::find(front.begin(), front.end(), entry) == front.end())
            front.push_back(std::move(entry));
    }
    for (const std::string& entry : front)
        std::erase(m_entries, entry);
    m_entries.insert(m_entries.begin(), std::make_move_iterator(front.begin()),
                     std::make_move_iterator(front.end()));
    if (m_entries.size() > max_grants)
        m_entries.resize(max_grants);
    if (file)
        write_file(m_entries, *file);
}

std::optional<fs::path> grants_file(const fs::path& data_dir) {
    if (data_dir.empty())
        return std::nullopt;
    return data_dir / grants_file_name;
}

std::string write_grants(const std::vector<std::string>& entries) {
    // Entries are valid UTF-8 (made so when recorded, checked when read), so dump cannot throw;
    // it writes control characters as \u00xx with lower-case digits.
    return nlohmann::json(entries).dump();
}

std::optional<std::vector<std::string>> read_grants(std::string_view text) {
    // JSON white space only: the parser would also skip a byte-order mark.
    if (!base::text::is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> entries;
    entries.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_string())
            return std::nullopt;
        entries.push_back(item.get<std::string>());
    }
    return entries;
}

void restore_grants(FileGrants& grants, shell::FileScope& scope, const std::optional<fs::path>& file) {
    std::vector<std::string> entries;
    if (file) {
        if (auto text = base::files::read_regular_file(file->string(), max_file_size))
            entries = read_grants(*text).value_or(std::vector<std::string>{});
    }
    for (const std::string& entry : entries) {
        std::string_view path_text = entry;
        const bool recursive = path_text.ends_with(recursive_marker);
        if (recursive)
            path_text.remove_suffix(recursive_marker.size());
        const fs::path path{std::string(path_text)};
        // As recorded: a grant given through a link was kept in both its forms then, and a link
        // found at a granted name now is never followed to a form of its own. A refusal (a
        // relative path in a hand-edited file) only skips that entry.
        constexpr auto as_recorded = shell::AddedForms::written_only;
        if (is_folder(path))
            (void)scope.allow_directory(path, recursive ? shell::Recursive::yes : shell::Recursive::no,
                                        as_recorded);
        else
            (void)scope.allow_file(path, as_recorded);
    }
    grants.restore(std::move(entries));
}

void persist_on_scope_change(FileGrants& grants, const shell::FileScope& scope,
                             const std::optional<fs::path>& file, const shell::ScopeChange& change) {
    if (change.kind != shell::ScopeChange::Kind::path_allowed)
        return;
    const fs::path& path = change.path;
    // The scope tells how the folder was granted: only a recursive grant admits a grandchild.
    const std::string_view marker =
        is_folder(path) && scope.is_allowed(path / "a" / "b") ? recursive_marker : std::string_view();
    std::vector<std::string> entries{base::text::utf8_lossy(path.native()) + std::string(marker)};
    // A partial save lives only until the editor moves it over its document.
    if (entries.front().ends_with(".saving"))
        return;
    // The form the scope resolved the path to as it admitted it is kept beside it (never one
    // looked up again, which a link changed meanwhile could steer): the restore takes both as
    // they stand.
    if (change.resolved)
        entries.push_back(base::text::utf8_lossy(change.resolved->native()) + std::string(marker));
    grants.save(std::move(entries), file);
}

base::Result<void> require_granted_path(const shell::FileScope& scope, const std::string& path) {
    if (scope.is_allowed(path))
        return {};
    return base::fail("forbidden path: " + path);
}

} // namespace vantle::files::grants
