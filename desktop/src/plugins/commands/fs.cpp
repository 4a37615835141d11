/*
 * Gives pages file access: the bodies turn a page's path and base directory into a real path,
 * build the scope that applies to the call and hand both to the operations in files::fs. Path
 * commands finish within one call. Handles and watches outlive theirs: `open` and `watch` store an
 * object in the calling page's resource table and answer its id, which later calls pass back. The
 * two raw commands carry file bytes as the body and their arguments in headers. Bodies reply
 * themselves instead of returning a value, so each early return has to come after a reply.
 */
#include "plugins/commands/fs.hpp"

#include "plugins/commands/module.hpp"

#include "base/json_text.hpp"
#include "base/url.hpp"
#include "commands/headers.hpp"
#include "commands/road.hpp"
#include "files/fs/handle.hpp"
#include "files/fs/operations.hpp"
#include "files/fs/watch.hpp"
#include "shell/file_scope.hpp"
#include "shell/page.hpp"
#include "shell/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <memory>

namespace vantle::plugins {

namespace {

// The options member of every path command.
struct PathOptions {
    std::optional<shell::BaseDirectory> base_dir;
    // Read for every path command, but only mkdir and remove act on it.
    bool recursive = false;
};

// The options member of open.
struct OpenArgs {
    std::optional<shell::BaseDirectory> base_dir;
    files::fs::OpenOptions open;
};

// The options member of watch.
struct WatchArgs {
    std::optional<shell::BaseDirectory> base_dir;
    bool recursive = false;
    // Kept optional up to the watch body, where a missing delay becomes zero.
    std::optional<uint64_t> delay_ms;
};

// A seek offset: any signed 64-bit number.
struct Offset {
    int64_t value = 0;
};

// A missing member and an explicit null mean the same: no base directory. Another value has to
// decode as a BaseDirectory, or the whole options object fails. It is shared by the option Readers
// and the x-options header, so they agree on this.
base::Result<std::optional<shell::BaseDirectory>> read_base_dir(const nlohmann::json& object) {
    auto it = object.find("baseDir");
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return TRY(commands::Reader<shell::BaseDirectory>::read(*it));
}

} // namespace

} // namespace vantle::plugins

namespace vantle::commands {

template <> struct Reader<plugins::PathOptions> {
    static base::Result<plugins::PathOptions> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct Options"));
        plugins::PathOptions options;
        options.base_dir = TRY(plugins::read_base_dir(v));
        // Absent means false, so removing or creating a whole tree happens only when the page asks
        // for it by name.
        options.recursive = TRY(read_optional_field<bool>(v, "recursive")).value_or(false);
        return options;
    }
};

template <> struct Reader<plugins::OpenArgs> {
    static base::Result<plugins::OpenArgs> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct OpenOptions"));
        plugins::OpenArgs args;
        args.base_dir = TRY(plugins::read_base_dir(v));
        auto& o = args.open;
        // `read` is the one flag that defaults to true. A page that sends only {"write": true}
        // therefore gets a file opened for both reading and writing, and has to send "read": false
        // for writing alone. The combinations are not checked here; the flags go on to core::open
        // as they are.
        o.read = TRY(read_optional_field<bool>(v, "read")).value_or(true);
        o.write = TRY(read_optional_field<bool>(v, "write")).value_or(false);
        o.append = TRY(read_optional_field<bool>(v, "append")).value_or(false);
        o.truncate = TRY(read_optional_field<bool>(v, "truncate")).value_or(false);
        o.create = TRY(read_optional_field<bool>(v, "create")).value_or(false);
        o.create_new = TRY(read_optional_field<bool>(v, "createNew")).value_or(false);
        // Stays empty when absent, which keeps "no mode given" distinct from a mode of 0.
        o.mode = TRY(read_optional_field<uint32_t>(v, "mode"));
        return args;
    }
};

template <> struct Reader<plugins::WatchArgs> {
    static base::Result<plugins::WatchArgs> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct WatchOptions"));
        plugins::WatchArgs args;
        args.base_dir = TRY(plugins::read_base_dir(v));
        args.recursive = TRY(read_optional_field<bool>(v, "recursive")).value_or(false);
        args.delay_ms = TRY(read_optional_field<uint64_t>(v, "delayMs"));
        return args;
    }
};

template <> struct Reader<plugins::Offset> {
    static base::Result<plugins::Offset> read(const Json& v) {
        // The JSON library counts unsigned numbers as integers too, and its parser stores
        // non-negative ones as unsigned. So -5 is taken here, 5 goes to the next branch, and 1.5
        // matches neither and is a type error.
        if (v.is_number_integer() && !v.is_number_unsigned())
            return plugins::Offset{v.get<int64_t>()};
        if (v.is_number_unsigned()) {
            // Checked before the cast, which would otherwise turn a large offset negative:
            // 9223372036854775807 is accepted and 9223372036854775808 is refused as an invalid
            // value.
            if (v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
                return std::unexpected(invalid_value(v, "i64"));
            return plugins::Offset{static_cast<int64_t>(v.get<uint64_t>())};
        }
        return std::unexpected(invalid_type(v, "i64"));
    }
};

template <> struct Reader<files::fs::Whence> {
    static base::Result<files::fs::Whence> read(const Json& v) {
        // Decoding as u32 first means text or a fraction fails as a wrong type, while a number
        // such as 3 gets the message that lists the allowed values.
        auto n = TRY(Reader<uint32_t>::read(v));
        switch (n) {
        case 0:
            return files::fs::Whence::start;
        case 1:
            return files::fs::Whence::current;
        case 2:
            return files::fs::Whence::end;
        default:
            return std::unexpected(invalid_value(v, "0 (start), 1 (current) or 2 (end)"));
        }
    }
};

} // namespace vantle::commands

namespace vantle::plugins {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;
namespace core = files::fs;

namespace {

// Every command touches the disk, so each runs on the blocking pool; the permission table has
// already decided who may call.
constexpr CommandSpec FS_ROWS[] = {
    {"exists", {{{"path", "string", false}, {"options", "Options", true}}}, {}, Kind::Task, WindowRule::Any},
    {"fstat", {{{"rid", "u32", false}}}, {}, Kind::Task, WindowRule::Any},
    {"lstat", {{{"path", "string", false}, {"options", "Options", true}}}, {}, Kind::Task, WindowRule::Any},
    {"mkdir", {{{"path", "string", false}, {"options", "Options", true}}}, {}, Kind::Task, WindowRule::Any},
    {"open",
     {{{"path", "string", false}, {"options", "OpenOptions", true}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"read", {{{"rid", "u32", false}, {"len", "u64", false}}}, {}, Kind::Task, WindowRule::Any},
    {"read_dir",
     {{{"path", "string", false}, {"options", "Options", true}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"read_file",
     {{{"path", "string", false}, {"options", "Options", true}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"read_text_file",
     {{{"path", "string", false}, {"options", "Options", true}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"remove", {{{"path", "string", false}, {"options", "Options", true}}}, {}, Kind::Task, WindowRule::Any},
    {"rename",
     {{{"oldPath", "string", false}, {"newPath", "string", false}, {"options", "Options", true}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"seek",
     {{{"rid", "u32", false}, {"offset", "i64", false}, {"whence", "SeekMode", false}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"stat", {{{"path", "string", false}, {"options", "Options", true}}}, {}, Kind::Task, WindowRule::Any},
    {"unwatch", {{{"rid", "u32", false}}}, {}, Kind::Task, WindowRule::Any},
    {"watch",
     {{{"paths", "string[]", false}, {"options", "WatchOptions", true}, {"onEvent", "channel", false}}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"write", {}, {{{"x-rid", "u32"}}}, Kind::Raw, WindowRule::Any},
    {"write_file", {}, {{{"x-path", "string"}, {"x-options", "string"}}}, Kind::Raw, WindowRule::Any},
};

Json file_info(const core::FileInfo& info) {
    // A time the file system does not supply becomes JSON null, so the member is always present
    // and a page can tell "unknown" from 0. `fileAttributes` is null for every file. This shape is
    // shared by stat, lstat and fstat.
    const auto optional = [](const std::optional<int64_t>& v) { return v ? Json(*v) : Json(); };
    return Json{{"isFile", info.is_file},
                {"isDirectory", info.is_directory},
                {"isSymlink", info.is_symlink},
                {"size", info.size},
                {"mtime", optional(info.mtime)},
                {"atime", optional(info.atime)},
                {"birthtime", optional(info.birthtime)},
                {"readonly", info.readonly},
                {"fileAttributes", nullptr},
                {"dev", info.dev},
                {"ino", info.ino},
                {"mode", info.mode},
                {"nlink", info.nlink},
                {"uid", info.uid},
                {"gid", info.gid},
                {"rdev", info.rdev},
                {"blksize", info.blksize},
                {"blocks", info.blocks}};
}

// Holds the application id and derives paths and scopes from it for each call. One const object is
// shared by the command bodies, which may run at the same time on pool threads, so it has to stay
// unchanged after construction.
class Fs {
  public:
    explicit Fs(std::string app_id) : m_app_id(std::move(app_id)) {}

    // The scope of one call: what the table gave it and the run-time scope.
    core::Scope scope(Call& call) const {
        // Meant for use while the call lasts, since it is built from the request's own lists. Work
        // that goes on after the answer takes kept_scope instead. The scope is made anew per call
        // because the lists come with the request.
        const auto& scopes = call.request.scopes;
        return core::Scope{.global = scopes.global,
                           .commands = scopes.commands,
                           .runtime = call.state<shell::FileScope>(),
                           .resolve = shell::scope_variables(m_app_id)};
    }

    // Without options the path is resolved with no base directory. The result may be a failure,
    // and the bodies answer it before they touch the disk.
    base::Result<std::filesystem::path> path(std::string_view path,
                                             const std::optional<PathOptions>& options) const {
        return core::call_path(path, options ? options->base_dir : std::nullopt, m_app_id);
    }

    // The scope a watch keeps checking its events against after the call has gone.
    core::KeptScope kept_scope(Call& call) const {
        // The request's lists are reached through pointers that may not outlast the call, so their
        // contents are copied here. A missing global list becomes an empty one, and missing
        // command lists are skipped. The run-time scope is taken through share, so that the watch
        // holds on to it as well.
        const auto& scopes = call.request.scopes;
        core::KeptScope kept{.global = scopes.global ? *scopes.global : shell::ScopeLists{},
                             .commands = {},
                             .runtime = call.services.state.share<shell::FileScope>(),
                             .resolve = shell::scope_variables(m_app_id)};
        for (const shell::ScopeLists* lists : scopes.commands)
            if (lists)
                kept.commands.push_back(*lists);
        return kept;
    }

    const std::string& app_id() const { return m_app_id; }

  private:
    std::string m_app_id;
};

// Sends the one reply a call gets: the error's text, or the value shaped by to_json. That function
// runs only on success, so it can rely on having a value.
template <class T> void answer(Call& call, const base::Result<T>& result, auto&& to_json) {
    if (!result)
        return call.reply().error_text(result.error().message);
    call.reply().json(to_json(*result));
}

// Success without a value is answered as JSON null, so the page's call still completes.
void answer(Call& call, const base::Result<void>& result) {
    if (!result)
        return call.reply().error_text(result.error().message);
    call.reply().json(nullptr);
}

struct WriteHeaders {
    std::filesystem::path path;
    core::WriteOptions options;
};

base::Result<WriteHeaders> write_headers(const Fs& fs, const shell::CommandRequest& request) {
    // Absent and empty are treated alike, so an empty header cannot fall through and resolve to
    // the base directory itself.
    const auto encoded = commands::header_text(request, "x-path");
    if (!encoded || encoded->empty())
        return base::fail("missing file path");
    // The path travels percent-encoded because header values cannot carry arbitrary text:
    // "a%20b.txt" becomes "a b.txt". It has to be decoded before the path is resolved, so that the
    // checks see the name that will be written.
    const std::string text = base::url::percent_decode(*encoded);
    PathOptions path_options;
    core::WriteOptions options;
    if (auto raw = commands::header_text(request, "x-options"); raw && !raw->empty()) {
        // With these arguments the parser returns a discarded value on bad input instead of
        // throwing. The object check then also refuses valid JSON of another kind, such as a list
        // or a number.
        const Json json = Json::parse(*raw, nullptr, false);
        if (json.is_discarded() || !json.is_object())
            return base::fail("The x-options header is not a JSON object.");
        auto read = [&]() -> base::Result<void> {
            path_options.base_dir = TRY(read_base_dir(json));
            options.append = TRY(commands::read_optional_field<bool>(json, "append")).value_or(false);
            // Once an options object is sent, a missing `create` means true, so writing to a new
            // name works by default. This differs from `open`, where `create` defaults to false.
            options.create = TRY(commands::read_optional_field<bool>(json, "create")).value_or(true);
            options.mode = TRY(commands::read_optional_field<uint32_t>(json, "mode"));
            return {};
        }();
        if (!read)
            return std::unexpected(read.error());
    }
    // Resolved last, because the base directory is known only after the options have been read.
    auto path = TRY(fs.path(text, path_options));
    return WriteHeaders{std::move(path), options};
}

// The objects the calling page holds by id, or an answer saying this caller has none.
shell::ResourceTable* resources_of(Call& call) {
    shell::PageState* page = call.page();
    return page ? &page->resources : nullptr;
}

// The calling page's object under `rid` when it is a T, or an answer saying why not.
template <class T> std::shared_ptr<T> held(Call& call, shell::ResourceId rid) {
    // A null result means the body should simply return. For an id that is unknown or names an
    // object of another type, the error has been sent here, and a second reply would be wrong. The
    // shared pointer keeps the object alive even if the page closes the id meanwhile.
    shell::ResourceTable* table = resources_of(call);
    if (!table)
        return nullptr;
    auto object = table->get<T>(rid);
    if (!object) {
        call.reply().error_text(object.error().message);
        return nullptr;
    }
    return std::move(*object);
}

void install_handles(commands::Dispatcher& d, std::shared_ptr<const Fs> fs) {
    commands::add(d, "open", [fs](Call& call, std::string path, std::optional<OpenArgs> options) {
        const OpenArgs args = options.value_or(OpenArgs{});
        auto p = core::call_path(path, args.base_dir, fs->app_id());
        if (!p)
            return call.reply().error_text(p.error().message);
        // The table is looked up before the file is opened. Opening can create or truncate a file,
        // and that must not happen for a caller that has nowhere to keep the handle.
        shell::ResourceTable* table = resources_of(call);
        if (!table)
            return;
        auto handle = core::open(fs->scope(call), *p, args.open);
        if (!handle)
            return call.reply().error_text(handle.error().message);
        // The table takes ownership of the handle, so the file stays open after this call. The
        // answered number is what read, write, seek and fstat expect as `rid`.
        call.reply().json(table->add(std::make_shared<core::FileHandle>(std::move(*handle))));
    });
    commands::add(d, "read", [](Call& call, uint32_t rid, uint64_t len) {
        if (auto handle = held<core::FileHandle>(call, rid)) {
            // The read keeps the open file, not the handle: closing the id ends a read that waits.
            const auto file = handle->file();
            handle.reset();
            auto data = file->read(len);
            if (!data)
                return call.reply().error_text(data.error().message);
            call.reply().bytes(std::move(*data));
        }
    });
    commands::add(d, "write", [](Call& call) {
        // The bytes come as a raw body, not as an argument, so the payload has to be of that kind.
        // A call sent with JSON arguments is refused here.
        const auto* body = std::get_if<shell::RawBody>(&call.request.payload);
        if (!body)
            return call.reply().error_text("write takes a raw body");
        const auto text = commands::header_text(call.request, "x-rid");
        // A missing header and one that does not parse as a u32 both end as an empty rid and get
        // the same answer.
        const auto rid = text ? commands::parse_header_u32(*text) : std::nullopt;
        if (!rid)
            return call.reply().error_text("The x-rid header does not name a resource id.");
        if (auto handle = held<core::FileHandle>(call, *rid)) {
            // As in read, the body lets go of the handle before the write and goes on with only
            // the open file.
            const auto file = handle->file();
            handle.reset();
            // The answer is the number that the write reports, not the length of the body sent.
            answer(call, file->write(body->bytes), [](uint64_t n) { return Json(n); });
        }
    });
    commands::add(d, "seek", [](Call& call, uint32_t rid, Offset offset, core::Whence whence) {
        if (auto handle = held<core::FileHandle>(call, rid))
            answer(call, handle->seek(offset.value, whence), [](uint64_t at) { return Json(at); });
    });
    commands::add(d, "fstat", [](Call& call, uint32_t rid) {
        if (auto handle = held<core::FileHandle>(call, rid))
            answer(call, handle->stat(), file_info);
    });
}

void install_watch(commands::Dispatcher& d, std::shared_ptr<const Fs> fs) {
    commands::add(d, "watch",
                  [fs](Call& call, std::vector<std::string> paths, std::optional<WatchArgs> options,
                       shell::Channel on_event) {
                      const WatchArgs args = options.value_or(WatchArgs{});
                      std::vector<core::Path> named;
                      for (const auto& path : paths) {
                          // All paths are resolved before anything is watched, so one bad path
                          // refuses the whole call and no partial watch is left running.
                          auto p = core::call_path(path, args.base_dir, fs->app_id());
                          if (!p)
                              return call.reply().error_text(p.error().message);
                          named.push_back(std::move(*p));
                      }
                      shell::ResourceTable* table = resources_of(call);
                      if (!table)
                          return;
                      // The delay is capped at 2147483647 ms, about 24.8 days, because a very
                      // large unsigned value could turn negative in the signed duration.
                      // 3000000000 becomes 2147483647, 250 stays 250 and a missing delay is 0.
                      const core::WatchOptions watch_options{
                          .recursive = args.recursive,
                          .delay = std::chrono::milliseconds(
                              std::min<uint64_t>(args.delay_ms.value_or(0), uint64_t(INT32_MAX)))};
                      // The callback and the scope outlive this call, so the channel is captured
                      // by copy and the scope is the kept one. Capturing `call` here would leave
                      // the callback with a dangling reference. Events go through the channel,
                      // separately from the reply, which carries only the watch's id.
                      auto watch = core::Watch::start(
                          fs->kept_scope(call), named, watch_options,
                          [on_event](const core::WatchEvent& event) {
                              on_event.send(Json{{"kind", event.kind}, {"paths", event.paths}});
                          },
                          call.services.runtime);
                      if (!watch)
                          return call.reply().error_text(watch.error().message);
                      call.reply().json(table->add(std::move(*watch)));
                  });
    commands::add(d, "unwatch", [](Call& call, uint32_t rid) {
        // Looking the object up as a Watch means that the id of an open file is refused here and
        // not closed by mistake. The local pointer also keeps the watch alive while its entry is
        // removed from the table.
        auto watch = held<core::Watch>(call, rid);
        if (!watch)
            return;
        // Stopped before the answer: nothing of this watch reaches the page after it.
        watch->stop();
        (void)call.request.caller()->page()->resources.close(rid);
        call.reply().json(nullptr);
    });
}

// Path commands share one order: resolve the path, answer if that fails, then run the operation
// with the call's scope and reply with its result. A new command has to pass the scope on as well,
// because nothing in these bodies compares a path with the scope; they leave that to the
// operations.
void install(commands::Dispatcher& d, std::shared_ptr<const Fs> fs) {
    install_handles(d, fs);
    install_watch(d, fs);
    commands::add(d, "exists", [fs](Call& call, std::string path, std::optional<PathOptions> options) {
        auto p = fs->path(path, options);
        if (!p)
            return call.reply().error_text(p.error().message);
        answer(call, core::exists(fs->scope(call), *p), [](bool v) { return Json(v); });
    });
    commands::add(d, "stat", [fs](Call& call, std::string path, std::optional<PathOptions> options) {
        auto p = fs->path(path, options);
        if (!p)
            return call.reply().error_text(p.error().message);
        answer(call, core::stat(fs->scope(call), *p), file_info);
    });
    commands::add(d, "lstat", [fs](Call& call, std::string path, std::optional<PathOptions> options) {
        auto p = fs->path(path, options);
        if (!p)
            return call.reply().error_text(p.error().message);
        answer(call, core::lstat(fs->scope(call), *p), file_info);
    });
    commands::add(d, "read_dir", [fs](Call& call, std::string path, std::optional<PathOptions> options) {
        auto p = fs->path(path, options);
        if (!p)
            return call.reply().error_text(p.error().message);
        // Starts from an explicit array, so an empty folder answers [] and not null. Entries keep
        // the order in which the operation returns them, without sorting.
        answer(call, core::read_dir(fs->scope(call), *p), [](const std::vector<core::DirEntry>& entries) {
            Json out = Json::array();
            for (const auto& e : entries)
                out.push_back({{"name", e.name},
                               {"isDirectory", e.is_directory},
                               {"isFile", e.is_file},
                               {"isSymlink", e.is_symlink}});
            return out;
        });
    });
    commands::add(d, "read_file", [fs](Call& call, std::string path, std::optional<PathOptions> options) {
        auto p = fs->path(path, options);
        if (!p)
            return call.reply().error_text(p.error().message);
        auto data = core::read_file(fs->scope(call), *p);
        if (!data)
            return call.reply().error_text(data.error().message);
        // Sent as raw bytes, so file content that is not valid text reaches the page unchanged and
        // is not wrapped in JSON.
        call.reply().bytes(std::move(*data));
    });
    commands::add(d, "read_text_file",
                  [fs](Call& call, std::string path, std::optional<PathOptions> options) {
                      auto p = fs->path(path, options);
                      if (!p)
                          return call.reply().error_text(p.error().message);
                      auto text = core::read_text_file(fs->scope(call), *p);
                      if (!text)
                          return call.reply().error_text(text.error().message);
                      // The answer is made in the text's own buffer: a large file is held once.
                      base::json::quote_in_place(*text);
                      // The text is already a quoted JSON string, so it goes out through
                      // json_text; passing it to json would quote it a second time.
                      call.reply().json_text(std::move(*text));
                  });
    commands::add(d, "mkdir", [fs](Call& call, std::string path, std::optional<PathOptions> options) {
        auto p = fs->path(path, options);
        if (!p)
            return call.reply().error_text(p.error().message);
        // A call without options counts as not recursive; the left side of && keeps an absent
        // value from being read.
        answer(call, core::mkdir(fs->scope(call), *p, options && options->recursive));
    });
    commands::add(d, "remove", [fs](Call& call, std::string path, std::optional<PathOptions> options) {
        auto p = fs->path(path, options);
        if (!p)
            return call.reply().error_text(p.error().message);
        answer(call, core::remove(fs->scope(call), *p, options && options->recursive));
    });
    commands::add(
        d, "rename",
        [fs](Call& call, std::string old_path, std::string new_path, std::optional<PathOptions> options) {
            // Both names are resolved with the same options, so one base directory applies to the
            // old and the new path. The first that fails is answered, and the rename starts only
            // when both are good.
            auto from = fs->path(old_path, options);
            if (!from)
                return call.reply().error_text(from.error().message);
            auto to = fs->path(new_path, options);
            if (!to)
                return call.reply().error_text(to.error().message);
            answer(call, core::rename(fs->scope(call), *from, *to));
        });
    commands::add(d, "write_file", [fs](Call& call) {
        const auto* body = std::get_if<shell::RawBody>(&call.request.payload);
        if (!body)
            return call.reply().error_text("write_file takes a raw body");
        // The headers are read completely before the file is touched, so bad options leave an
        // existing file as it was.
        auto headers = write_headers(*fs, call.request);
        if (!headers)
            return call.reply().error_text(headers.error().message);
        // The bytes are read straight from the request's payload, which has to stay in place until
        // the write returns.
        answer(call, core::write_file(fs->scope(call), headers->path, body->bytes, headers->options));
    });
}

} // namespace

void install_fs(shell::PluginRegistry& registry, commands::Services& services, std::string app_id) {
    // Shared ownership lets each body that needs the object hold it for as long as the command
    // exists, however long that is after this function returns.
    auto fs = std::make_shared<const Fs>(std::move(app_id));
    add_module(registry, services, {"fs", FS_ROWS, [fs](commands::Dispatcher& d) { install(d, fs); }});
}

} // namespace vantle::plugins
