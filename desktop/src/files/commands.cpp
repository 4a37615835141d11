/*
 * Implements the file commands and registers them by name. Each body writes its own answer through
 * call.reply() and returns right after a refusal, and a helper that has already refused tells its
 * caller so with an empty optional. The commands that allow a new file all end in
 * grant_and_answer, which adds one exact path to the shared FileScope. Reading a document's asset
 * depends on that scope, while the clipboard commands depend on the clipboard's own list.
 */
#include "files/commands.hpp"

#include "agents/skills/skills.hpp"
#include "base/crypto.hpp"
#include "commands/headers.hpp"
#include "commands/road.hpp"
#include "files/assets.hpp"
#include "files/clipboard.hpp"
#include "files/fig.hpp"
#include "files/grants.hpp"
#include "files/kept.hpp"
#include "files/names.hpp"
#include "files/recent/recent.hpp"
#include "shell/file_scope.hpp"

#include <sys/stat.h>

namespace vantle::files {

namespace fs = std::filesystem;
using commands::Call;

namespace {

constexpr size_t partial_random_bytes = 4;

// Grants one exact file and answers its path, or the scope's refusal.
void grant_and_answer(Call& call, const fs::path& path) {
    // The path is answered only once the scope has accepted it, so a caller that receives a path
    // can use it.
    if (auto granted = call.state<shell::FileScope>().allow_file(path); !granted)
        return call.reply().error_text(granted.error().message);
    call.reply().json(path.string());
}

// The granted file that `path` names, links followed: a new path is built beside that file,
// never beside the path as written. A link in a folder the editor was not given, pointing at a
// granted file, would otherwise grant a path in that folder.
std::optional<std::string> granted_file(Call& call, const std::string& path) {
    // Each failure here writes the reply before giving nullopt. A caller must then just return, or
    // the call would be answered twice.
    if (auto granted = grants::require_granted_path(call.state<shell::FileScope>(), path); !granted) {
        call.reply().error_text(granted.error().message);
        return std::nullopt;
    }
    auto resolved = shell::resolve_path(path);
    if (!resolved) {
        call.reply().error_text("forbidden path: " + path);
        return std::nullopt;
    }
    return resolved->string();
}

void allow_save_partial(Call& call, const std::string& path) {
    auto file = granted_file(call, path);
    if (!file)
        return;
    auto random = base::crypto::random_bytes(partial_random_bytes);
    if (!random)
        return call.reply().error_text(random.error().message);
    // For "/d/a.md" and the random bytes 0a 1b 2c 3d this grants "/d/a.md.0a1b2c3d.saving". The
    // name is built on the resolved file, so it lies in the folder where the file really is.
    grant_and_answer(call, *file + "." + base::crypto::hex_lower(*random) + ".saving");
}

void allow_sibling(Call& call, const std::string& path, const std::string& name) {
    auto file = granted_file(call, path);
    if (!file)
        return;
    struct stat st;
    // A granted path may be a folder or may not exist yet; neither can have a sibling made here.
    // The message shows the path as the caller wrote it, not the resolved one.
    if (::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return call.reply().error_text("not a file: " + path);
    // Gives the full path beside `file`, or nothing when `name` is not accepted as a plain file
    // name.
    auto sibling = check_plain_file_name(*file, name);
    if (!sibling)
        return call.reply().error_text("not a file name: " + name);
    // Anything there, a dangling link included, is taken; a failed lookup counts as free.
    if (::lstat(sibling->c_str(), &st) == 0)
        return call.reply().error_text("taken");
    grant_and_answer(call, *sibling);
}

void allow_kept_file(Call& call, const std::string& name) {
    const std::string& documents = call.services.paths.documents_dir;
    // Without this test the folder below would be the relative path "Vantle", created under
    // whatever the working directory is.
    if (documents.empty())
        return call.reply().error_text("unknown path");
    const fs::path folder = fs::path(documents) / "Vantle";
    std::error_code ec;
    // A folder that already exists is no error here, so the command can run any number of times.
    fs::create_directories(folder, ec);
    if (ec)
        return call.reply().error_text(ec.message());
    // The wanted name is tried first and "Untitled" after it; the call is refused only when
    // neither gives a path.
    auto kept = grants::free_kept_file_path(folder, name);
    if (!kept)
        kept = grants::free_kept_file_path(folder, "Untitled");
    if (!kept)
        return call.reply().error_text(std::string(grants::no_free_kept_name));
    grant_and_answer(call, *kept);
}

// The checks run in a fixed order, so a request with several faults is answered with the first:
// the raw body, the schema length, then the kind. Nothing is taken from the body until all of them
// have passed.
void compress_fig_canvas(Call& call) {
    using fig::FigError;
    auto refuse = [&](FigError kind) { call.reply().error_text(fig::fig_error(kind).message); };
    auto* raw = std::get_if<shell::RawBody>(&call.request.payload);
    if (!raw)
        return refuse(FigError::NoRawBody);
    auto length_text = commands::header_text(call.request, "x-fig-schema-length");
    if (!length_text)
        return refuse(FigError::MissingSchemaLength);
    auto length = commands::parse_header_u64(*length_text);
    if (!length)
        return refuse(FigError::InvalidSchemaLength);
    // A length equal to the body's size passes and leaves an empty canvas. A larger one must stop
    // here, because substr and erase would cut it down to the body's end without a word.
    if (*length > raw->bytes.size())
        return refuse(FigError::SchemaLengthPastBody);
    auto version_text = commands::header_text(call.request, "x-fig-version");
    // Version and level are optional: a header that is absent or does not parse counts as not
    // given. The version then falls back to fig::default_version, and the level is passed on
    // empty. The kind below has no such fallback.
    auto version = version_text ? commands::parse_header_u32(*version_text) : std::nullopt;
    auto level_text = commands::header_text(call.request, "x-fig-compression-level");
    auto level = level_text ? commands::parse_header_i32(*level_text) : std::nullopt;
    auto kind_text = commands::header_text(call.request, "x-fig-kind");
    auto kind = kind_text ? fig::fig_kind(*kind_text) : std::nullopt;
    if (!kind)
        return refuse(FigError::MissingOrUnknownKind);

    // The request is ours: the canvas is what stays of the body once the schema is taken out.
    std::string canvas = std::move(raw->bytes);
    // The body is the schema followed directly by the canvas. With a length of 100 and a body of
    // 250 bytes, the schema is the first 100 and the canvas the other 150. The copy must come
    // before the erase, which moves the canvas to the front.
    std::string schema = canvas.substr(0, *length);
    canvas.erase(0, *length);
    auto container = fig::compress_canvas_task(std::move(schema), std::move(canvas), level, *kind,
                                               version.value_or(fig::default_version));
    if (!container)
        return call.reply().error_text(container.error().message);
    call.reply().bytes(std::move(*container));
}

// A refused or unreadable asset is an empty body, never an error: the editor shows the document
// without it.
void read_document_asset(Call& call, const std::string& document, const std::string& relative) {
    auto& scope = call.state<shell::FileScope>();
    // The document itself must be granted, and its refusal is answered as an error; the empty body
    // is kept for the asset.
    if (auto granted = grants::require_granted_path(scope, document); !granted)
        return call.reply().error_text(granted.error().message);
    auto asset = grants::resolve_document_asset(scope, document, relative);
    if (!asset)
        return call.reply().bytes({});
    auto bytes = grants::read_document_asset_task(std::move(*asset));
    call.reply().bytes(bytes ? std::move(*bytes) : std::string());
}

void read_clipboard_image_file(Call& call, const std::string& path) {
    // With no source registered the pointer is null, which the clipboard functions answer as not
    // supported.
    auto bytes =
        clipboard::read_listed_image_task(call.services.state.try_get<clipboard::ClipboardSource>(), path);
    if (!bytes)
        return call.reply().error_text(bytes.error().message);
    call.reply().bytes(std::move(*bytes));
}

void clipboard_image_files(Call& call) {
    auto images = clipboard::list_image_files_task(call.services.state.try_get<clipboard::ClipboardSource>());
    if (!images)
        return call.reply().error_text(images.error().message);
    // The conversion can fail by itself, apart from the reading of the list. Its result is already
    // JSON, so it goes out through json_text and is not encoded a second time.
    auto text = agents::skills::json_path_list(*images);
    if (!text)
        return call.reply().error_text(text.error());
    call.reply().json_text(std::move(*text));
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    // The area's state is put in place before the commands that may look it up are added.
    state.emplace<grants::FileGrants>();
    commands::add(dispatcher, "allow_save_partial", allow_save_partial);
    commands::add(dispatcher, "allow_sibling", allow_sibling);
    commands::add(dispatcher, "allow_kept_file", allow_kept_file);
    commands::add(dispatcher, "compress_fig_canvas", compress_fig_canvas);
    commands::add(dispatcher, "read_document_asset", read_document_asset);
    commands::add(dispatcher, "read_clipboard_image_file", read_clipboard_image_file);
    commands::add(dispatcher, "clipboard_image_files", clipboard_image_files);
    // Task commands: their bodies already run on the blocking pool, where the lookups belong.
    commands::add(dispatcher, "missing_recent_files", [](Call& call, std::vector<std::string> paths) {
        call.reply().json(recent::check_missing_blocking(paths));
    });
    commands::add(dispatcher, "path_matches_suffix",
                  [](Call& call, std::string candidate, std::string suffix) {
                      call.reply().json(recent::path_matches_suffix(candidate, suffix));
                  });
}

} // namespace vantle::files
