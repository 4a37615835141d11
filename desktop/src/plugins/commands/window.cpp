/*
 * Answers the pages' questions about windows and monitors and carries out their window commands.
 * Apart from two commands with a fixed null, each body first calls target, which settles which
 * window is meant or answers the error itself. The body then asks the window control and sends the
 * outcome as JSON, mostly through answer. Commands that differ only in an enum value are
 * registered in loops over small tables. The window control may be null, which is checked at each
 * call and not at installation.
 */
#include "plugins/commands/window.hpp"

#include "commands/road.hpp"
#include "plugins/commands/window_module.hpp"
#include "shell/window_control.hpp"

#include <functional>
#include <memory>

namespace vantle::plugins {

using commands::ArgSpec;
using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;
using Label = std::optional<std::string>;

namespace {

// First in every row, so every body takes a Label right after the call. It is optional: without it
// the command means the caller's own window.
constexpr ArgSpec LABEL = {"label", "string", true};

// The row of a command whose only argument is the label; those with further arguments are written
// out in the table.
constexpr CommandSpec row(std::string_view name) {
    return {name, {{LABEL}}, {}, Kind::Now, WindowRule::Any};
}

// Rows by the bare command name. Every command answers at once on the main thread, where the
// windows live.
const CommandSpec WINDOW_ROWS[] = {
    row("activity_name"),
    row("available_monitors"),
    row("close"),
    row("current_monitor"),
    row("cursor_position"),
    row("destroy"),
    row("get_all_windows"),
    row("hide"),
    row("inner_position"),
    row("inner_size"),
    row("internal_toggle_maximize"),
    row("is_always_on_top"),
    row("is_closable"),
    row("is_decorated"),
    row("is_enabled"),
    row("is_focused"),
    row("is_fullscreen"),
    row("is_maximizable"),
    row("is_maximized"),
    row("is_minimizable"),
    row("is_minimized"),
    row("is_resizable"),
    row("is_visible"),
    row("minimize"),
    {"monitor_from_point", {{LABEL, {"x", "f64"}, {"y", "f64"}}}, {}, Kind::Now, WindowRule::Any},
    row("outer_position"),
    row("outer_size"),
    row("primary_monitor"),
    row("scale_factor"),
    row("scene_identifier"),
    {"set_decorations", {{LABEL, {"decorations", "bool"}}}, {}, Kind::Now, WindowRule::Any},
    row("set_focus"),
    {"set_size", {{LABEL, {"width", "f64"}, {"height", "f64"}}}, {}, Kind::Now, WindowRule::Any},
    row("show"),
    row("start_dragging"),
    row("theme"),
    row("title"),
    row("toggle_maximize"),
    row("unminimize"),
};

// The window a call acts on, and the module's windows; answers the call itself when either is
// missing.
struct Target {
    // Borrowed, and not null in a Target that target has returned.
    shell::WindowControl* windows;
    // Already resolved: the label given, or the caller's own.
    std::string label;
};

// An empty result means the error has already been answered, so a body must then do nothing more.
// Without a label, a call from window "settings" gets "settings"; with "main" it gets "main",
// whichever window calls.
std::optional<Target> target(Call& call, shell::WindowControl* windows, const Label& label) {
    if (!windows) {
        call.reply().error_text(missing_plugin_text("window"));
        return std::nullopt;
    }
    Target t{windows, label.value_or(call.label())};
    // Asking whether the window is there answers "window not found" the same way for every command.
    if (auto visible = windows->flag(t.label, shell::WindowFlag::Visible); !visible) {
        // The test above looks at whether the query succeeded, not at the flag: a hidden window
        // yields a successful false and passes, and only a failed query ends here.
        call.reply().error_text(visible.error().message);
        return std::nullopt;
    }
    return t;
}

// Sends exactly one answer, either the error text or the converted value. to_json runs only on
// success, so the converters needn't deal with errors.
template <class T, class F> void answer(Call& call, const base::Result<T>& result, F&& to_json) {
    if (!result)
        return call.reply().error_text(result.error().message);
    call.reply().json(to_json(*result));
}

// The overload for commands without a value, where success is answered with null.
void answer(Call& call, const base::Result<void>& result) {
    if (!result)
        return call.reply().error_text(result.error().message);
    call.reply().json(nullptr);
}

// The bodies copy the raw pointer, so a window control that is not null must outlive the
// dispatcher.
void install_bodies(commands::Dispatcher& d, shell::WindowControl* windows) {
    using shell::WindowAction;
    using shell::WindowFlag;

    // Names that mean something only on other platforms.
    for (const char* name : {"activity_name", "scene_identifier"})
        commands::add(d, name, [](Call& call, Label) { call.reply().json(nullptr); });

    // Adding a yes-or-no question takes a line here and a row in WINDOW_ROWS.
    const std::pair<const char*, WindowFlag> flags[] = {
        {"is_always_on_top", WindowFlag::AlwaysOnTop}, {"is_closable", WindowFlag::Closable},
        {"is_decorated", WindowFlag::Decorated},       {"is_enabled", WindowFlag::Enabled},
        {"is_focused", WindowFlag::Focused},           {"is_fullscreen", WindowFlag::Fullscreen},
        {"is_maximizable", WindowFlag::Maximizable},   {"is_maximized", WindowFlag::Maximized},
        {"is_minimizable", WindowFlag::Minimizable},   {"is_minimized", WindowFlag::Minimized},
        {"is_resizable", WindowFlag::Resizable},       {"is_visible", WindowFlag::Visible},
    };
    // The name and flag are copied out of the table for each body. The lambda must hold the flag
    // by value, since the table is gone once this function returns.
    for (const auto& [name, flag] : flags)
        commands::add(d, name, [windows, flag](Call& call, Label label) {
            // No else branch is needed: target has already replied when it gives nothing, and a
            // reply here would be a second one.
            if (auto t = target(call, windows, label))
                answer(call, t->windows->flag(t->label, flag), [](bool v) { return Json(v); });
        });

    // These change a window and have no value to report, so they end in the answer overload that
    // sends null.
    const std::pair<const char*, WindowAction> actions[] = {
        {"close", WindowAction::Close},
        {"destroy", WindowAction::Destroy},
        {"hide", WindowAction::Hide},
        {"show", WindowAction::Show},
        {"set_focus", WindowAction::SetFocus},
        {"minimize", WindowAction::Minimize},
        {"unminimize", WindowAction::Unminimize},
        {"toggle_maximize", WindowAction::ToggleMaximize},
        {"internal_toggle_maximize", WindowAction::InternalToggleMaximize},
        {"start_dragging", WindowAction::StartDragging},
    };
    for (const auto& [name, action] : actions)
        commands::add(d, name, [windows, action](Call& call, Label label) {
            if (auto t = target(call, windows, label))
                answer(call, t->windows->act(t->label, action));
        });

    const std::pair<const char*, shell::WindowQuery> sizes[] = {
        {"inner_size", shell::WindowQuery::InnerSize},
        {"outer_size", shell::WindowQuery::OuterSize},
    };
    // The size query is captured by value like the flags, and size_json shapes both answers, so
    // inner and outer size look the same to a page.
    for (const auto& [name, query] : sizes)
        commands::add(d, name, [windows, query](Call& call, Label label) {
            if (auto t = target(call, windows, label))
                answer(call, t->windows->size(t->label, query), size_json);
        });
    const std::pair<const char*, shell::PlaceQuery> places[] = {
        {"inner_position", shell::PlaceQuery::InnerPosition},
        {"outer_position", shell::PlaceQuery::OuterPosition},
    };
    // Works like the sizes, with position_json giving both positions one shape.
    for (const auto& [name, query] : places)
        commands::add(d, name, [windows, query](Call& call, Label label) {
            if (auto t = target(call, windows, label))
                answer(call, t->windows->position(t->label, query), position_json);
        });

    commands::add(d, "scale_factor", [windows](Call& call, Label label) {
        if (auto t = target(call, windows, label))
            answer(call, t->windows->scale_factor(t->label), [](double v) { return Json(v); });
    });
    commands::add(d, "title", [windows](Call& call, Label label) {
        if (auto t = target(call, windows, label))
            answer(call, t->windows->title(t->label), [](const std::string& v) { return Json(v); });
    });
    commands::add(d, "theme", [windows](Call& call, Label label) {
        if (auto t = target(call, windows, label))
            answer(call, t->windows->theme(t->label), [](const std::string& v) { return Json(v); });
    });
    // The label does not affect the list, but it is still checked: naming a window that is not
    // there gives an error and not the labels. The same holds for the primary and available
    // monitors, monitor_from_point and cursor_position.
    commands::add(d, "get_all_windows", [windows](Call& call, Label label) {
        if (auto t = target(call, windows, label))
            call.reply().json(t->windows->labels());
    });

    // Depends on the window and can fail, so it goes through answer; the primary monitor below
    // comes without an error to report and is converted directly.
    commands::add(d, "current_monitor", [windows](Call& call, Label label) {
        if (auto t = target(call, windows, label))
            answer(call, t->windows->current_monitor(t->label), monitor_json);
    });
    commands::add(d, "primary_monitor", [windows](Call& call, Label label) {
        if (auto t = target(call, windows, label))
            call.reply().json(monitor_json(t->windows->primary_monitor()));
    });
    commands::add(d, "available_monitors", [windows](Call& call, Label label) {
        if (auto t = target(call, windows, label)) {
            // Starts as an array, so a desktop that reports no monitors answers [] and not null.
            Json list = Json::array();
            for (const auto& monitor : t->windows->monitors())
                list.push_back(monitor_json(monitor));
            call.reply().json(list);
        }
    });
    commands::add(d, "monitor_from_point", [windows](Call& call, Label label, double x, double y) {
        if (auto t = target(call, windows, label))
            call.reply().json(monitor_json(t->windows->monitor_at({x, y})));
    });
    commands::add(d, "cursor_position", [windows](Call& call, Label label) {
        if (auto t = target(call, windows, label)) {
            auto position = t->windows->cursor_position();
            // The position is optional, and its absence is reported as an error, so a page can't
            // take it for a real point such as 0, 0.
            if (!position)
                return call.reply().error_text("The desktop has no pointer.");
            call.reply().json(position_json(*position));
        }
    });

    // Width and height are passed on as the page gave them; if the window control refuses them,
    // its error text is the answer.
    commands::add(d, "set_size", [windows](Call& call, Label label, double width, double height) {
        if (auto t = target(call, windows, label))
            answer(call, t->windows->set_size(t->label, {width, height}));
    });
    commands::add(d, "set_decorations", [windows](Call& call, Label label, bool decorations) {
        if (auto t = target(call, windows, label))
            answer(call, t->windows->set_decorations(t->label, decorations));
    });
}

} // namespace

// The rows have static storage, so the span over them stays valid for as long as the dispatcher
// lives.
void install_window_module(shell::PluginRegistry& registry, commands::Services& services) {
    auto dispatcher = std::make_shared<commands::Dispatcher>(
        services, std::span<const CommandSpec>(std::begin(WINDOW_ROWS), std::end(WINDOW_ROWS)));
    // The pointer may be null. The module is registered all the same, and target then answers each
    // call with the missing-plugin text.
    install_bodies(*dispatcher, registry.window_control());
    // Comes after the bodies are in place, so the handler is never reachable with rows that have
    // none. The dispatcher is shared, and the handler keeps it alive from here on.
    registry.add_plugin("window", module_handler(dispatcher));
}

} // namespace vantle::plugins
