/*
 * Registers three commands that carry text between a page and the desktop clipboard: the two
 * writes answer as soon as the shell call returns, while the read answers from a callback.
 */
#include "plugins/commands.hpp"

#include "commands/module.hpp"
#include "commands/road.hpp"
#include "shell/files/clipboard.hpp"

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
    // The desktop hands the text over later, on the main thread.
    commands::add(d, "read_text", [](Call& call) {
        // The callback owns the reply, since this body may have returned before the text arrives.
        // Later tells the road that the return value is not the answer.
        shell::read_clipboard_text([reply = call.reply()](base::Result<std::string> text) mutable {
            commands::answer(reply, std::move(text));
        });
        return commands::Later{};
    });
    commands::add(d, "write_text", [](Call&, std::string text) -> base::Result<void> {
        shell::write_clipboard_text(std::move(text));
        return {};
    });
    commands::add(d, "write_html",
                  [](Call&, std::string html, std::optional<std::string> alt_text) -> base::Result<void> {
                      // Without an alternative text, the HTML itself is the plain text.
                      std::string plain = alt_text ? std::move(*alt_text) : html;
                      // The plain text has to be taken from html before this move; in the other
                      // order a missing alternative text would copy a moved-from string.
                      shell::write_clipboard_html(std::move(html), std::move(plain));
                      return {};
                  });
}

} // namespace

void install_clipboard(shell::PluginRegistry& registry, commands::Services& services) {
    commands::add_module(registry, services, {"clipboard-manager", CLIPBOARD_ROWS, install_bodies});
}

} // namespace vantle::plugins
