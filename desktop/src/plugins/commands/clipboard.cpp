#include "plugins/commands/clipboard.hpp"

#include "commands/road.hpp"
#include "plugins/commands/module.hpp"
#include "shell/clipboard.hpp"

#include <memory>

namespace vantle::plugins {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;

namespace {

constexpr CommandSpec CLIPBOARD_ROWS[] = {
    {"read_text", {}, {}, Kind::Now, WindowRule::Any},
    {"write_text", {{{"text", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"write_html",
     {{{"html", "string", false}, {"altText", "string", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
};

void install_bodies(commands::Dispatcher& d) {
    commands::add(d, "read_text", [](Call& call) {
        shell::Responder reply = call.reply();
        shell::read_clipboard_text([reply](base::Result<std::string> text) mutable {
            if (!text)
                return reply.error_text(text.error().message);
            reply.json(*text);
        });
    });
    commands::add(d, "write_text", [](Call& call, std::string text) {
        shell::write_clipboard_text(std::move(text));
        call.reply().json(nullptr);
    });
    commands::add(d, "write_html", [](Call& call, std::string html, std::optional<std::string> alt_text) {
        // Without an alternative text, the HTML itself is the plain text.
        std::string plain = alt_text ? std::move(*alt_text) : html;
        shell::write_clipboard_html(std::move(html), std::move(plain));
        call.reply().json(nullptr);
    });
}

} // namespace

void install_clipboard(shell::PluginRegistry& registry, commands::Services& services) {
    add_module(registry, services, {"clipboard-manager", CLIPBOARD_ROWS, install_bodies});
}

} // namespace vantle::plugins
