#include "files/commands.hpp"

#include "agents/skills/skills.hpp"
#include "base/crypto.hpp"
#include "commands/road.hpp"
#include "files/assets.hpp"
#include "files/clipboard.hpp"
#include "files/fig.hpp"
#include "files/grants.hpp"
#include "files/kept.hpp"
#include "files/names.hpp"
#include "files/recent/recent.hpp"
#include "shell/files/file_scope.hpp"

#include <sys/stat.h>

namespace vantle::files {

namespace {

// compress_fig_canvas's schema length, whose absence and whose not being a number answer in
// different words.
struct SchemaLength {
    bool given = false; // present, and plain text
    std::optional<uint64_t> value;
};

} // namespace

} // namespace vantle::files

namespace vantle::commands {

// Read through the road's own header readers: as text for its presence, as a u64 for its value.
template <> struct Input<files::SchemaLength> {
    static constexpr size_t arguments = 0;
    static constexpr size_t headers = 1;
    static constexpr std::string_view header_type = Input<Header<uint64_t>>::header_type;
    static files::SchemaLength read(const Call& call, const HeaderSpec& field) {
        return {Input<Header<std::string>>::read(call, field).has_value(),
                Input<Header<uint64_t>>::read(call, field).optional()};
    }
};

} // namespace vantle::commands

namespace vantle::files {

namespace fs = std::filesystem;
using commands::Call;

namespace {

constexpr size_t partial_random_bytes = 4;

// Grants one exact file and answers its path, or the scope's refusal.
base::Result<std::string> grant(Call& call, const fs::path& path) {
    TRY(call.state<shell::FileScope>().allow_file(path));
    return path.string();
}

// The granted file that `path` names, links followed: a new path is built beside that file,
// never beside the path as written. A link in a folder the editor was not given, pointing at a
// granted file, would otherwise grant a path in that folder.
base::Result<std::string> granted_file(Call& call, const std::string& path) {
    TRY(grants::require_granted_path(call.state<shell::FileScope>(), path));
    auto resolved = shell::resolve_path(path);
    if (!resolved)
        return base::fail("forbidden path: " + path);
    return resolved->string();
}

base::Result<std::string> allow_save_partial(Call& call, const std::string& path) {
    auto file = TRY(granted_file(call, path));
    auto random = TRY(base::crypto::random_bytes(partial_random_bytes));
    return grant(call, file + "." + base::crypto::hex_lower(random) + ".saving");
}

base::Result<std::string> allow_sibling(Call& call, const std::string& path, const std::string& name) {
    auto file = TRY(granted_file(call, path));
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return base::fail("not a file: " + path);
    auto sibling = check_plain_file_name(file, name);
    if (!sibling)
        return base::fail("not a file name: " + name);
    // Anything there, a dangling link included, is taken; a failed lookup counts as free.
    if (::lstat(sibling->c_str(), &st) == 0)
        return base::fail("taken");
    return grant(call, *sibling);
}

base::Result<std::string> allow_kept_file(Call& call, const std::string& name) {
    const std::string& documents = call.services.paths.documents_dir;
    if (documents.empty())
        return base::fail("unknown path");
    const fs::path folder = fs::path(documents) / "Vantle";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return base::fail(ec.message());
    auto kept = grants::free_kept_file_path(folder, name);
    if (!kept)
        kept = grants::free_kept_file_path(folder, "Untitled");
    if (!kept)
        return base::fail(std::string(grants::no_free_kept_name));
    return grant(call, *kept);
}

base::Result<commands::Bytes> compress_fig_canvas(Call&, commands::Body body, SchemaLength schema_length,
                                                  commands::Header<uint32_t> version,
                                                  commands::Header<int32_t> level,
                                                  commands::Header<std::string> kind_word) {
    using fig::FigError;
    if (!body)
        return std::unexpected(fig::fig_error(FigError::NoRawBody));
    if (!schema_length.given)
        return std::unexpected(fig::fig_error(FigError::MissingSchemaLength));
    if (!schema_length.value)
        return std::unexpected(fig::fig_error(FigError::InvalidSchemaLength));
    const uint64_t length = *schema_length.value;
    if (length > body->size())
        return std::unexpected(fig::fig_error(FigError::SchemaLengthPastBody));
    auto kind = kind_word ? fig::fig_kind(*kind_word) : std::nullopt;
    if (!kind)
        return std::unexpected(fig::fig_error(FigError::MissingOrUnknownKind));

    // The body is ours: the canvas is what stays of it once the schema is taken out.
    std::string canvas = std::move(*body);
    std::string schema = canvas.substr(0, length);
    canvas.erase(0, length);
    auto container = TRY(fig::compress_canvas_task(std::move(schema), std::move(canvas), level.optional(),
                                                   *kind, version.value_or(fig::default_version)));
    return commands::Bytes{std::move(container)};
}

// A refused or unreadable asset is an empty body, never an error: the editor shows the document
// without it.
base::Result<commands::Bytes> read_document_asset(Call& call, const std::string& document,
                                                  const std::string& relative) {
    auto& scope = call.state<shell::FileScope>();
    TRY(grants::require_granted_path(scope, document));
    auto asset = grants::resolve_document_asset(scope, document, relative);
    if (!asset)
        return commands::Bytes{};
    auto bytes = grants::read_document_asset_task(std::move(*asset));
    return commands::Bytes{bytes ? std::move(*bytes) : std::string()};
}

base::Result<commands::Bytes> read_clipboard_image_file(Call& call, const std::string& path) {
    auto bytes = TRY(
        clipboard::read_listed_image_task(call.services.state.try_get<clipboard::ClipboardSource>(), path));
    return commands::Bytes{std::move(bytes)};
}

base::Result<commands::JsonText> clipboard_image_files(Call& call) {
    auto images =
        TRY(clipboard::list_image_files_task(call.services.state.try_get<clipboard::ClipboardSource>()));
    return commands::JsonText{TRY(agents::skills::json_path_list(images))};
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<grants::FileGrants>();
    commands::add(dispatcher, "allow_save_partial", allow_save_partial);
    commands::add(dispatcher, "allow_sibling", allow_sibling);
    commands::add(dispatcher, "allow_kept_file", allow_kept_file);
    commands::add(dispatcher, "compress_fig_canvas", compress_fig_canvas);
    commands::add(dispatcher, "read_document_asset", read_document_asset);
    commands::add(dispatcher, "read_clipboard_image_file", read_clipboard_image_file);
    commands::add(dispatcher, "clipboard_image_files", clipboard_image_files);
    // Task commands: their bodies already run on the blocking pool, where the lookups belong.
    commands::add(dispatcher, "missing_recent_files", [](Call&, std::vector<std::string> paths) {
        return recent::check_missing_blocking(paths);
    });
    commands::add(dispatcher, "path_matches_suffix", [](Call&, std::string candidate, std::string suffix) {
        return recent::path_matches_suffix(candidate, suffix);
    });
}

} // namespace vantle::files
