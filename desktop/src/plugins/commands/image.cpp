#include "plugins/commands/image.hpp"

#include "commands/headers.hpp"
#include "commands/road.hpp"
#include "context/generate_context.hpp"
#include "files/fs/operations.hpp"
#include "plugins/commands/module.hpp"
#include "shell/file_scope.hpp"
#include "shell/image.hpp"
#include "shell/page.hpp"

#include <charconv>
#include <memory>

namespace vantle::plugins {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;

namespace {

// Decoding runs off the main thread: raw bodies and files go to the blocking pool.
constexpr CommandSpec IMAGE_ROWS[] = {
    {"from_bytes", {}, {}, Kind::Raw, WindowRule::Any},
    {"from_path", {{{"path", "string", false}}}, {}, Kind::Task, WindowRule::Any},
    {"new", {}, {{{"x-width", "i64"}, {"x-height", "i64"}}}, Kind::Raw, WindowRule::Any},
    {"rgba", {{{"rid", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
    {"size", {{{"rid", "u32", false}}}, {}, Kind::Now, WindowRule::Any},
};

void hold(Call& call, base::Result<shell::Image> image) {
    if (!image)
        return call.reply().error_text(image.error().message);
    if (shell::PageState* page = call.page())
        call.reply().json(page->resources.add(std::make_shared<shell::Image>(std::move(*image))));
}

std::shared_ptr<shell::Image> held(Call& call, uint32_t rid) {
    shell::PageState* page = call.page();
    if (!page)
        return nullptr;
    auto image = page->resources.get<shell::Image>(rid);
    if (!image) {
        call.reply().error_text(image.error().message);
        return nullptr;
    }
    return *image;
}

std::optional<int64_t> header_number(const shell::CommandRequest& request, std::string_view name) {
    auto text = commands::header_text(request, name);
    if (!text)
        return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

std::string take_body(Call& call) {
    auto* raw = std::get_if<shell::RawBody>(&call.request.payload);
    return raw ? std::move(raw->bytes) : std::string();
}

void install_bodies(commands::Dispatcher& d, shell::ScopeLists fs_scope, std::string app_id) {
    commands::add(d, "from_bytes", [](Call& call) { hold(call, shell::decode_image(take_body(call))); });
    commands::add(d, "new", [](Call& call) {
        auto width = header_number(call.request, "x-width");
        auto height = header_number(call.request, "x-height");
        if (!width || !height)
            return call.reply().error_text("The x-width and x-height headers must hold whole numbers.");
        hold(call, shell::image_from_rgba(take_body(call), *width, *height));
    });
    // A file passes the fs check first (the global deny list and the run-time scope, as for
    // stat): a page may not read an image the file scopes keep from it.
    auto scope = std::make_shared<const shell::ScopeLists>(std::move(fs_scope));
    commands::add(d, "from_path", [scope, app_id](Call& call, std::string path) {
        auto joined = files::fs::call_path(path, std::nullopt, app_id);
        if (!joined)
            return call.reply().error_text(joined.error().message);
        files::fs::Scope checks{.global = scope.get(),
                                .commands = {},
                                .runtime = call.state<shell::FileScope>(),
                                .resolve = shell::scope_variables(app_id)};
        auto bytes = files::fs::read_file(checks, *joined);
        if (!bytes)
            return call.reply().error_text(bytes.error().message);
        hold(call, shell::decode_image(*bytes));
    });
    commands::add(d, "rgba", [](Call& call, uint32_t rid) {
        if (auto image = held(call, rid))
            call.reply().bytes(image->rgba);
    });
    commands::add(d, "size", [](Call& call, uint32_t rid) {
        if (auto image = held(call, rid))
            call.reply().json(Json{{"width", image->width}, {"height", image->height}});
    });
}

} // namespace

void install_image_module(shell::PluginRegistry& registry, commands::Services& services,
                          shell::ScopeLists fs_scope, std::string app_id) {
    add_module(registry, services, {"image", IMAGE_ROWS, [&](commands::Dispatcher& d) {
                                        install_bodies(d, std::move(fs_scope), app_id);
                                    }});
}

void install_image_module(shell::PluginRegistry& registry, commands::Services& services, std::string app_id) {
    shell::PermissionTable table = context::permission_table();
    shell::ScopeLists scope;
    if (auto it = table.global_scopes.find("fs"); it != table.global_scopes.end())
        scope = it->second;
    install_image_module(registry, services, std::move(scope), std::move(app_id));
}

} // namespace vantle::plugins
