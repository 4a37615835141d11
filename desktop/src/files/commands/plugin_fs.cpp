/*
 * Offers file operations to pages as the commands of one plugin. Reader specialisations decode the
 * JSON arguments; Input specialisations then gather a call's paths and options in take and join
 * the paths to their base folder in settle. The bodies hand the result to the core functions,
 * together with the scope to check it against. open and watch put their objects into the calling
 * page's resource table and answer an id, which later calls use to name them. The raw-body
 * commands take their arguments from headers instead. The path inputs look up Fs in managed state,
 * so it must be there before the first call.
 */
#include "files/commands.hpp"

#include "commands/base_directory.hpp"
#include "commands/module.hpp"

#include "base/json_text.hpp"
#include "base/url.hpp"
#include "commands/road.hpp"
#include "files/fs/handle.hpp"
#include "files/fs/operations.hpp"
#include "files/fs/watch.hpp"
#include "shell/files/file_scope.hpp"
#include "shell/channel/page.hpp"
#include "shell/files/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <memory>

namespace vantle::files {

namespace {

// The options member of every path command.
struct PathOptions {
    // Empty when the call names no base folder; the path is then passed on without one.
    std::optional<shell::BaseDirectory> base_dir;
    // Used by mkdir and remove. The other commands that take these options accept the member and
    // ignore it.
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
    // In milliseconds. An absent value counts as 0, and the watch body lowers a very large one to
    // INT32_MAX.
    std::optional<uint64_t> delay_ms;
};

// A seek offset: any signed 64-bit number.
struct Offset {
    // Wrapped in a type of its own so that the Reader below, with its own range check, decodes it.
    int64_t value = 0;
};

// A missing member and a null one both mean no base folder. Any other value must decode as a
// BaseDirectory, or the whole call fails. The option readers and write_file's header share this,
// so the member behaves alike in all of them.
base::Result<std::optional<shell::BaseDirectory>> read_base_dir(const nlohmann::json& object) {
    auto it = object.find("baseDir");
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return TRY(commands::Reader<shell::BaseDirectory>::read(*it));
}

// The plugin's own settings, kept in the application's managed state so that the path inputs
// reach them: the application's id names its folders and the path variables.
class Fs {
  public:
    explicit Fs(std::string app_id) : m_app_id(std::move(app_id)) {}

    // The scope of one call: what the table gave it and the run-time scope.
    files::fs::Scope scope(commands::Call& call) const {
        // The request's lists are passed on as they are, the command lists being pointers, so this
        // scope is meant for use within the call. A watch needs kept_scope instead.
        const auto& scopes = call.request.scopes;
        return files::fs::Scope{.global = scopes.global,
                                .commands = scopes.commands,
                                .runtime = call.state<shell::FileScope>(),
                                .resolve = shell::scope_variables(m_app_id)};
    }

    // The scope a watch keeps checking its events against after the call has gone.
    files::fs::KeptScope kept_scope(commands::Call& call) const {
        // Copies what the request's lists hold, because events arrive when the request no longer
        // exists. An absent global list becomes an empty one, and null entries among the command
        // lists are left out.
        const auto& scopes = call.request.scopes;
        files::fs::KeptScope kept{.global = scopes.global ? *scopes.global : shell::ScopeLists{},
                                  .commands = {},
                                  .runtime = call.services.state.share<shell::FileScope>(),
                                  .resolve = shell::scope_variables(m_app_id)};
        for (const shell::ScopeLists* lists : scopes.commands)
            if (lists)
                kept.commands.push_back(*lists);
        return kept;
    }

    // A path of a call joined to its base folder.
    base::Result<files::fs::Path> path(std::string_view path,
                                       std::optional<shell::BaseDirectory> base) const {
        return files::fs::call_path(path, base, m_app_id);
    }

  private:
    // Set by the constructor and only read by the methods, which are all const, so calls on
    // several pool threads can share it without a lock.
    std::string m_app_id;
};

// A path argument and the options argument after it: the path joined to the options' base
// folder (once every argument is decoded and the window rule holds), and the call's scope that
// the core checks it against.
template <class Options> struct ScopedPath {
    // The path's text as the call gave it, kept from take until settle joins it.
    std::string given;
    Options options; // the defaults when the call gave none
    files::fs::Scope scope;
    // Empty until settle has run. A body gets it already joined, but not yet checked against the
    // scope.
    files::fs::Path path = {};
};

// rename's two paths and the options after them, joined to the same base folder.
struct ScopedRename {
    std::string given_from;
    std::string given_to;
    PathOptions options;
    files::fs::Scope scope;
    files::fs::Path from = {};
    files::fs::Path to = {};
};

// watch's paths and the options after them.
struct WatchPaths {
    std::vector<std::string> given;
    WatchArgs options;
    // Filled by settle, in the order of `given`.
    std::vector<files::fs::Path> paths = {};
};

} // namespace

} // namespace vantle::files

namespace vantle::commands {

template <> struct Reader<files::PathOptions> {
    static base::Result<files::PathOptions> read(const Json& v) {
        // An array, a number or a string is refused here, before any member is looked up. Members
        // other than the two read below are ignored without an error.
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct Options"));
        files::PathOptions options;
        options.base_dir = TRY(files::read_base_dir(v));
        options.recursive = TRY(read_optional_field<bool>(v, "recursive")).value_or(false);
        return options;
    }
};

template <> struct Reader<files::OpenArgs> {
    static base::Result<files::OpenArgs> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct OpenOptions"));
        files::OpenArgs args;
        args.base_dir = TRY(files::read_base_dir(v));
        auto& o = args.open;
        // `read` is the one flag that starts as true, so {"write": true} opens for both reading
        // and writing, and a write-only handle needs "read": false. These defaults apply to an
        // options object that was given; with no options at all, take uses a default-built
        // OpenArgs.
        o.read = TRY(read_optional_field<bool>(v, "read")).value_or(true);
        o.write = TRY(read_optional_field<bool>(v, "write")).value_or(false);
        o.append = TRY(read_optional_field<bool>(v, "append")).value_or(false);
        o.truncate = TRY(read_optional_field<bool>(v, "truncate")).value_or(false);
        o.create = TRY(read_optional_field<bool>(v, "create")).value_or(false);
        o.create_new = TRY(read_optional_field<bool>(v, "createNew")).value_or(false);
        // Left empty when absent, so the core can tell a mode that was not given from a mode of 0.
        o.mode = TRY(read_optional_field<uint32_t>(v, "mode"));
        return args;
    }
};

template <> struct Reader<files::WatchArgs> {
    static base::Result<files::WatchArgs> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct WatchOptions"));
        files::WatchArgs args;
        args.base_dir = TRY(files::read_base_dir(v));
        args.recursive = TRY(read_optional_field<bool>(v, "recursive")).value_or(false);
        // Kept as an optional here; both the default and the upper bound are applied in the watch
        // body.
        args.delay_ms = TRY(read_optional_field<uint64_t>(v, "delayMs"));
        return args;
    }
};

template <> struct Reader<files::Offset> {
    static base::Result<files::Offset> read(const Json& v) {
        // is_number_integer is true for unsigned numbers as well, hence the second test. The JSON
        // parser stores -5 as signed and 5 as unsigned, so -5 is taken here and 5 by the next
        // branch.
        if (v.is_number_integer() && !v.is_number_unsigned())
            return files::Offset{v.get<int64_t>()};
        if (v.is_number_unsigned()) {
            // 9223372036854775807 still passes. One more does not fit a signed 64-bit number, and
            // the cast below would turn it into a negative offset.
            if (v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
                return std::unexpected(invalid_value(v, "i64"));
            return files::Offset{static_cast<int64_t>(v.get<uint64_t>())};
        }
        // Fractions end here too, even whole ones: 1.0 is stored as a floating-point number and is
        // refused as the wrong type.
        return std::unexpected(invalid_type(v, "i64"));
    }
};

template <> struct Reader<files::fs::Whence> {
    static base::Result<files::fs::Whence> read(const Json& v) {
        // The number's own Reader reports a value that is no such number; the switch then has to
        // refuse only numbers above 2.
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

// The fs commands' paths, joined to their base folder by the road, so that no body resolves a
// path itself; the core then checks each against the call's scope.
template <class Options> struct Input<files::ScopedPath<Options>> {
    // The number of argument keys this input uses. take reads keys[0] and keys[1], so the two must
    // change together.
    static constexpr size_t arguments = 2;
    static base::Result<files::ScopedPath<Options>> take(Call& call, const Args& args,
                                                           std::span<const ArgSpec> keys) {
        // Keys are found by position, not by name: the command's row must list the path first and
        // the options second.
        auto given = TRY(args.required<std::string>(keys[0].key));
        auto options = TRY(args.optional<Options>(keys[1].key));
        return files::ScopedPath<Options>{std::move(given), options.value_or(Options{}),
                                            call.state<files::Fs>().scope(call)};
    }
    // Works on what take stored. The base folder comes from the second argument, so the path
    // cannot be joined before both are decoded. A path that cannot be joined fails the call here.
    static base::Result<void> settle(Call& call, files::ScopedPath<Options>& p) {
        p.path = TRY(call.state<files::Fs>().path(p.given, p.options.base_dir));
        return {};
    }
};

template <> struct Input<files::ScopedRename> {
    static constexpr size_t arguments = 3;
    static base::Result<files::ScopedRename> take(Call& call, const Args& args,
                                                    std::span<const ArgSpec> keys) {
        // The row of rename must keep this order, old path, new path, options: with the first two
        // swapped, the file would be renamed the wrong way round.
        auto from = TRY(args.required<std::string>(keys[0].key));
        auto to = TRY(args.required<std::string>(keys[1].key));
        auto options = TRY(args.optional<files::PathOptions>(keys[2].key));
        return files::ScopedRename{std::move(from), std::move(to), options.value_or(files::PathOptions{}),
                                     call.state<files::Fs>().scope(call)};
    }
    static base::Result<void> settle(Call& call, files::ScopedRename& p) {
        const auto& fs = call.state<files::Fs>();
        // One base folder serves both paths, so a single call cannot name a different one for the
        // source and the target.
        p.from = TRY(fs.path(p.given_from, p.options.base_dir));
        p.to = TRY(fs.path(p.given_to, p.options.base_dir));
        return {};
    }
};

template <> struct Input<files::WatchPaths> {
    static constexpr size_t arguments = 2;
    // No scope is taken here, unlike in the other path inputs: a watch outlives its call, so its
    // body builds a KeptScope.
    static base::Result<files::WatchPaths> take(Call&, const Args& args, std::span<const ArgSpec> keys) {
        auto given = TRY(args.required<std::vector<std::string>>(keys[0].key));
        auto options = TRY(args.optional<files::WatchArgs>(keys[1].key));
        return files::WatchPaths{std::move(given), options.value_or(files::WatchArgs{})};
    }
    static base::Result<void> settle(Call& call, files::WatchPaths& p) {
        const auto& fs = call.state<files::Fs>();
        // One path that cannot be joined fails the whole call, so a watch does not start on part
        // of its list. An empty list stays empty and is passed on as such.
        for (const auto& given : p.given)
            p.paths.push_back(TRY(fs.path(given, p.options.base_dir)));
        return {};
    }
};

} // namespace vantle::commands

namespace vantle::files {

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

// Used for stat, lstat and fstat alike, so the three answer in the same shape.
Json file_info(const core::FileInfo& info) {
    // A default-built Json is null, so a time that is not known is sent as null and its member is
    // still present.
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

// The target of write_file: the x-path header (percent-encoded) joined to the base folder of
// the x-options header, a JSON object that also holds the write's options.
struct WriteTarget {
    core::Path path;
    core::WriteOptions options;
};

base::Result<WriteTarget> write_target(Call& call, const commands::Header<std::string>& path,
                                       const commands::Header<std::string>& options) {
    // An absent header and an empty one get the same refusal. The test for absence must come
    // first, since the second test looks inside the header's value.
    if (!path || path->empty())
        return base::fail("missing file path");
    // A name such as "é.md" arrives as "%C3%A9.md". It is decoded before the join, so the base
    // folder is combined with the real name.
    const std::string text = base::url::percent_decode(*path);
    std::optional<shell::BaseDirectory> base_dir;
    // Without an options header these keep the defaults of core::WriteOptions. The fallbacks below
    // apply once an object is given, even an empty one.
    core::WriteOptions write;
    if (options && !options->empty()) {
        // The last argument turns exceptions off: malformed text gives a discarded value, which
        // the next test catches along with JSON that is not an object.
        const Json json = Json::parse(*options, nullptr, false);
        if (json.is_discarded() || !json.is_object())
            return base::fail("The x-options header is not a JSON object.");
        base_dir = TRY(read_base_dir(json));
        write.append = TRY(commands::read_optional_field<bool>(json, "append")).value_or(false);
        // Starts as true, unlike in open: an options object that does not mention `create` still
        // allows the file to be made.
        write.create = TRY(commands::read_optional_field<bool>(json, "create")).value_or(true);
        write.mode = TRY(commands::read_optional_field<uint32_t>(json, "mode"));
    }
    return WriteTarget{TRY(call.state<Fs>().path(text, base_dir)), write};
}

using Handle = commands::Held<core::FileHandle>;
using Scoped = ScopedPath<PathOptions>;

void install_handles(commands::Dispatcher& d) {
    commands::add(d, "open", [](Call& call, ScopedPath<OpenArgs> p) -> base::Result<shell::ResourceId> {
        // Asked for first, so no file is opened when there is no page whose table could hold the
        // handle.
        shell::PageState* page = TRY(call.caller_page());
        auto handle = TRY(core::open(p.scope, p.path, p.options.open));
        // The table holds the handle through a shared pointer. The id answered here is what read,
        // write, seek and fstat take later.
        return page->resources.add(std::make_shared<core::FileHandle>(std::move(handle)));
    });
    commands::add(d, "read", [](Call&, Handle handle, uint64_t len) -> base::Result<commands::Bytes> {
        // The read keeps the open file, not the handle: closing the id ends a read that waits.
        const auto file = handle->file();
        // Must come after file() has been taken, as the handle is no longer held from here on.
        handle.release();
        return commands::Bytes{TRY(file->read(len))};
    });
    commands::add(
        d, "write",
        [](Call& call, commands::Header<uint32_t> rid, commands::Body body) -> base::Result<uint64_t> {
            if (!body)
                return base::fail("write takes a raw body");
            // A header that is absent and one that is not a 32-bit number both arrive empty, so
            // they share this message.
            if (!rid)
                return base::fail("The x-rid header does not name a resource id.");
            // As in read, what stays held while the write runs is the open file, not the handle.
            // An id that names no file handle fails here, before anything is written.
            const auto file = TRY(call.held<core::FileHandle>(*rid))->file();
            return file->write(*body);
        });
    // The Readers have already limited the offset to a signed 64-bit number and `whence` to one of
    // three values. The core's result, position or failure, is passed on unchanged.
    commands::add(d, "seek", [](Call&, Handle handle, Offset offset, core::Whence whence) {
        return handle->seek(offset.value, whence);
    });
    commands::add(d, "fstat",
                  [](Call&, Handle handle) -> base::Result<Json> { return file_info(TRY(handle->stat())); });
}

void install_watch(commands::Dispatcher& d) {
    // The channel is taken by reference: the road holds it until the call is answered, so a
    // failed watch's answer comes before its channel ends.
    commands::add(
        d, "watch",
        [](Call& call, WatchPaths named, const shell::Channel& on_event) -> base::Result<shell::ResourceId> {
            // As in open, a call without a page fails before anything is started.
            shell::PageState* page = TRY(call.caller_page());
            // The delay is capped at 2147483647 ms, a little under 25 days, before it becomes a
            // signed duration; a number near the top of uint64_t would turn negative. 500 stays
            // 500.
            const core::WatchOptions watch_options{
                .recursive = named.options.recursive,
                .delay = std::chrono::milliseconds(
                    std::min<uint64_t>(named.options.delay_ms.value_or(0), uint64_t(INT32_MAX)))};
            // The scope is the kept one, because events are checked after this call has been
            // answered. The callback captures the channel by value for the same reason: the
            // reference parameter would not last that long.
            auto watch = TRY(core::Watch::start(
                call.state<Fs>().kept_scope(call), named.paths, watch_options,
                [on_event](const core::WatchEvent& event) {
                    on_event.send(Json{{"kind", event.kind}, {"paths", event.paths}});
                },
                call.services.runtime));
            // A failed start has already returned through TRY, so an id is handed out only for a
            // watch that did start.
            return page->resources.add(std::move(watch));
        });
    // Held by reference, so that the watch (and its channel) goes after the answer.
    commands::add(d, "unwatch",
                  [](Call& call, const commands::Held<core::Watch>& watch) -> base::Result<void> {
                      // Stopped before the answer: nothing of this watch reaches the page after it.
                      watch->stop();
                      (void)TRY(call.caller_page())->resources.close(watch.rid());
                      // What close reports is dropped on purpose: the watch has already been
                      // stopped, so the command succeeds either way. A call without a page still
                      // fails, but by then the watch has stopped.
                      return {};
                  });
}

// Together with the two functions called first, this gives a body to each name in FS_ROWS. A
// body's parameters after the Call take the row's keys in order, so a changed signature needs the
// same change in its row.
void install_bodies(commands::Dispatcher& d) {
    install_handles(d);
    install_watch(d);
    commands::add(d, "exists", [](Call&, Scoped p) { return core::exists(p.scope, p.path); });
    commands::add(d, "stat", [](Call&, Scoped p) -> base::Result<Json> {
        return file_info(TRY(core::stat(p.scope, p.path)));
    });
    commands::add(d, "lstat", [](Call&, Scoped p) -> base::Result<Json> {
        return file_info(TRY(core::lstat(p.scope, p.path)));
    });
    commands::add(d, "read_dir", [](Call&, Scoped p) -> base::Result<Json> {
        // Made as an array from the start, so an empty folder answers [] and not null. Entries
        // keep the order in which the core gives them.
        Json out = Json::array();
        for (const auto& e : TRY(core::read_dir(p.scope, p.path)))
            out.push_back({{"name", e.name},
                           {"isDirectory", e.is_directory},
                           {"isFile", e.is_file},
                           {"isSymlink", e.is_symlink}});
        return out;
    });
    commands::add(d, "read_file", [](Call&, Scoped p) -> base::Result<commands::Bytes> {
        // Sent as raw bytes, so the content need not be text and is not encoded as JSON.
        return commands::Bytes{TRY(core::read_file(p.scope, p.path))};
    });
    commands::add(d, "read_text_file", [](Call&, Scoped p) -> base::Result<commands::JsonText> {
        auto text = TRY(core::read_text_file(p.scope, p.path));
        // The answer is made in the text's own buffer: a large file is held once.
        base::json::quote_in_place(text);
        // The text is a complete JSON string by now, quotes included. Returned as a plain string
        // it would be quoted again.
        return commands::JsonText{std::move(text)};
    });
    commands::add(d, "mkdir", [](Call&, Scoped p) {
        // The flag is false unless the call set it, so the recursive form has to be asked for;
        // remove below follows the same rule.
        return core::mkdir(p.scope, p.path, p.options.recursive ? core::Recursive::yes : core::Recursive::no);
    });
    commands::add(d, "remove", [](Call&, Scoped p) {
        return core::remove(p.scope, p.path,
                            p.options.recursive ? core::Recursive::yes : core::Recursive::no);
    });
    commands::add(d, "rename", [](Call&, ScopedRename p) { return core::rename(p.scope, p.from, p.to); });
    commands::add(d, "write_file",
                  [](Call& call, commands::Header<std::string> path, commands::Header<std::string> options,
                     commands::Body body) -> base::Result<void> {
                      // Checked before the headers, so a call sent without a raw body is told so
                      // even when its path is missing too.
                      if (!body)
                          return base::fail("write_file takes a raw body");
                      // The path comes from a header, so no ScopedPath carries it. This body
                      // therefore joins the path through write_target and fetches the scope
                      // itself, the two things the path inputs do for the other commands.
                      const WriteTarget target = TRY(write_target(call, path, options));
                      return core::write_file(call.state<Fs>().scope(call), target.path, *body,
                                              target.options);
                  });
}

} // namespace

void install_fs(shell::PluginRegistry& registry, commands::Services& services, std::string app_id) {
    // Comes before the module is added: take and settle fetch Fs from managed state, and a call
    // that arrived earlier would not find it.
    services.state.emplace<Fs>(std::move(app_id));
    commands::add_module(registry, services, {"fs", FS_ROWS, install_bodies});
}

} // namespace vantle::files
