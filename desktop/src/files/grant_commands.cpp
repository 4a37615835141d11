/*
 * Each handler decodes its arguments, applies the window rule, works out one path and hands it to
 * grant_and_answer, which adds it to the shared shell::FileScope and replies with it as JSON. The
 * first failed check replies and returns, so no grant is made before all checks have passed. Two
 * handlers start from a path the scope must already allow; the third builds its own under the
 * documents folder. The granted file itself is not created here.
 */
#include "files/grant_commands.hpp"

#include "base/crypto.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "commands/window_rule.hpp"
#include "files/grants.hpp"
#include "files/kept.hpp"
#include "files/names.hpp"
#include "shell/file_scope.hpp"

#include <sys/stat.h>

namespace vantle::files {

namespace fs = std::filesystem;
using commands::Args;
using commands::Services;
using shell::CommandRequest;

namespace {

// Four bytes become eight hex digits, so "/d/a.vantle" yields a name such as
// "/d/a.vantle.0f3c9a1e.saving".
constexpr size_t partial_random_bytes = 4;

// Grants one exact file and answers its path, or the scope's refusal.
void grant_and_answer(CommandRequest& request, Services& services, const fs::path& path) {
    if (auto granted = services.state.get<shell::FileScope>().allow_file(path); !granted)
        return request.reply.error_text(granted.error().message);
    request.reply.json(path.string());
}

void allow_save_partial(CommandRequest& request, Services& services) {
    Args args(request);
    auto path = args.required<std::string>("path");
    if (!path)
        return commands::answer_decode_error(request, path.error());
    if (auto refusal = commands::check_window(request, commands::WindowRule::MainDocuments))
        return request.reply.error_text(std::string(*refusal));
    if (auto granted = grants::require_granted_path(services.state.get<shell::FileScope>(), *path); !granted)
        return request.reply.error_text(granted.error().message);
    auto random = base::crypto::random_bytes(partial_random_bytes);
    if (!random)
        return request.reply.error_text(random.error().message);
    // The ".saving" ending is shared with persist_on_scope_change, which skips paths that end with
    // it; with another ending these short-lived files would fill the kept grants.
    grant_and_answer(request, services, *path + "." + base::crypto::hex_lower(*random) + ".saving");
}

void allow_sibling(CommandRequest& request, Services& services) {
    Args args(request);
    auto path = args.required<std::string>("path");
    if (!path)
        return commands::answer_decode_error(request, path.error());
    auto name = args.required<std::string>("name");
    if (!name)
        return commands::answer_decode_error(request, name.error());
    if (auto refusal = commands::check_window(request, commands::WindowRule::MainDocuments))
        return request.reply.error_text(std::string(*refusal));
    if (auto granted = grants::require_granted_path(services.state.get<shell::FileScope>(), *path); !granted)
        return request.reply.error_text(granted.error().message);
    struct stat st;
    // stat follows links, so a link to a regular file passes, while a folder or a failed lookup is
    // refused.
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return request.reply.error_text("not a file: " + *path);
    // The document's extension is added: "b" beside "/d/a.vantle" gives "/d/b.vantle", and
    // "b.vantle" gives "/d/b.vantle.vantle".
    auto sibling = check_plain_file_name(*path, *name);
    if (!sibling)
        return request.reply.error_text("not a file name: " + *name);
    // Anything there, a dangling link included, is taken; a failed lookup counts as free.
    if (::lstat(sibling->c_str(), &st) == 0)
        return request.reply.error_text("taken");
    grant_and_answer(request, services, *sibling);
}

void allow_kept_file(CommandRequest& request, Services& services) {
    Args args(request);
    auto name = args.required<std::string>("name");
    if (!name)
        return commands::answer_decode_error(request, name.error());
    if (auto refusal = commands::check_window(request, commands::WindowRule::MainDocuments))
        return request.reply.error_text(std::string(*refusal));
    // With an empty folder the path below would be the relative "Vantle", created in the working
    // directory.
    if (services.paths.documents_dir.empty())
        return request.reply.error_text("unknown path");
    const fs::path folder = fs::path(services.paths.documents_dir) / "Vantle";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // An existing folder makes create_directories return false without an error, so only `ec`
    // tells failure.
    if (ec)
        return request.reply.error_text(ec.message());
    // A name that is not plain and one with no free candidate both come back empty, and both fall
    // back to "Untitled".
    auto kept = grants::free_kept_file_path(folder, *name);
    if (!kept)
        kept = grants::free_kept_file_path(folder, "Untitled");
    if (!kept)
        return request.reply.error_text(std::string(grants::no_free_kept_name));
    grant_and_answer(request, services, *kept);
}

} // namespace

void register_grant_commands(commands::Dispatcher& dispatcher) {
    dispatcher.add("allow_save_partial", commands::Kind::Now, allow_save_partial);
    dispatcher.add("allow_sibling", commands::Kind::Now, allow_sibling);
    dispatcher.add("allow_kept_file", commands::Kind::Now, allow_kept_file);
}

} // namespace vantle::files
