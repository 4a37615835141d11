/*
 * Answers a page's questions about windows, monitors and the pointer, and carries out actions on
 * windows. Apart from two names that reply with a constant null, each body first calls `target`,
 * which settles the label and confirms that the window exists, then makes its request to
 * shell::WindowControl and turns the reply into JSON where needed. Commands that differ only in an
 * enum value are registered in loops over small tables; the rest are written out one by one. A
 * command needs both a row in WINDOW_ROWS and a body under the same name.
 */
#include "window/commands.hpp"

#include "commands/module.hpp"
#include "commands/road.hpp"
#include "shell/window/window_control.hpp"
#include "window/commands/fronts.hpp"

#include <functional>
#include <memory>

namespace vantle::window {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;
using Label = std::optional<std::string>;

namespace {

// Rows by the bare command name. Every command answers at once on the main thread, where the
// windows live.
constexpr CommandSpec WINDOW_ROWS[] = {
    {"activity_name", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"available_monitors", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"close", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"current_monitor", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"cursor_position", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"destroy", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"get_all_windows", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"hide", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"inner_position", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"inner_size", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"internal_toggle_maximize", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_always_on_top", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_closable", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_decorated", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_enabled", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_focused", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_fullscreen", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_maximizable", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_maximized", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_minimizable", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_minimized", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_resizable", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"is_visible", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"minimize", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"monitor_from_point",
     {{{"label", "string", true}, {"x", "f64", false}, {"y", "f64", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"outer_position", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"outer_size", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"primary_monitor", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"scale_factor", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"scene_identifier", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"set_decorations",
     {{{"label", "string", true}, {"decorations", "bool", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_focus", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"set_size",
     {{{"label", "string", true}, {"width", "f64", false}, {"height", "f64", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"show", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"start_dragging", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"theme", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"title", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"toggle_maximize", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"unminimize", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
};

// The window a call acts on, and the module's windows; the failure when either is missing.
struct Target {
    // Borrowed from the registry, not owned. It is not null in a Target that `target` has
    // returned.
    shell::WindowControl* windows;
    // The settled label. Bodies use this one and not their own `label` argument, which may be
    // empty.
    std::string label;
};

// Called at the start of each body that needs the window control. The null check has to come first
// because the existence check goes through the pointer.
base::Result<Target> target(Call& call, shell::WindowControl* windows, const Label& label) {
    if (!windows)
        return base::fail(commands::missing_plugin_text("window"));
    // A label given by the page wins; otherwise the caller's own is used. A call from `main`
    // without a label acts on `main`, and with the label `settings` it acts on `settings`. The
    // flag's value is thrown away and only a failure stops the call, so a hidden window is still a
    // valid target and `show` can reach it.
    Target t{windows, label.value_or(call.label())};
    // Asking whether the window is there answers "window not found" the same way for every command.
    (void)TRY(windows->flag(t.label, shell::WindowFlag::Visible));
    return t;
}

// The pointer may be null here: registration does not use it, and `target` reports the missing
// control at call time. The bodies keep a plain copy, so the control must outlive the dispatcher.
void install_bodies(commands::Dispatcher& d, shell::WindowControl* windows) {
    using shell::WindowAction;
    using shell::WindowFlag;

    // Names that mean something only on other platforms.
    for (const char* name : {"activity_name", "scene_identifier"})
        commands::add(d, name, [](Call&, Label) { return Json(); });

    // To add a yes-or-no question, put its name and flag here and a row of the same name in
    // WINDOW_ROWS.
    const std::pair<const char*, WindowFlag> flags[] = {
        {"is_always_on_top", WindowFlag::AlwaysOnTop}, {"is_closable", WindowFlag::Closable},
        {"is_decorated", WindowFlag::Decorated},       {"is_enabled", WindowFlag::Enabled},
        {"is_focused", WindowFlag::Focused},           {"is_fullscreen", WindowFlag::Fullscreen},
        {"is_maximizable", WindowFlag::Maximizable},   {"is_maximized", WindowFlag::Maximized},
        {"is_minimizable", WindowFlag::Minimizable},   {"is_minimized", WindowFlag::Minimized},
        {"is_resizable", WindowFlag::Resizable},       {"is_visible", WindowFlag::Visible},
    };
    // The flag is captured by value because the table is local and gone by the time a command
    // runs. The loops below capture their enum values for the same reason.
    for (const auto& [name, flag] : flags)
        commands::add(d, name, [windows, flag](Call& call, Label label) -> base::Result<bool> {
            // The window is asked twice, first for its existence and then for the flag. A missing
            // window is therefore a failure and not the answer false.
            auto t = TRY(target(call, windows, label));
            return t.windows->flag(t.label, flag);
        });

    // `close` and `destroy` are separate requests, as are the two maximize toggles. The difference
    // lies in WindowControl::act, so these pairs must not be merged here.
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
    // The result of `act` is the command's reply, so a refusal by the window control reaches the
    // page unchanged.
    for (const auto& [name, action] : actions)
        commands::add(d, name, [windows, action](Call& call, Label label) -> base::Result<void> {
            auto t = TRY(target(call, windows, label));
            return t.windows->act(t.label, action);
        });

    // Sizes and positions have tables of their own because each kind uses a different enum, a
    // different WindowControl method and a different JSON form.
    const std::pair<const char*, shell::WindowQuery> sizes[] = {
        {"inner_size", shell::WindowQuery::InnerSize},
        {"outer_size", shell::WindowQuery::OuterSize},
    };
    for (const auto& [name, query] : sizes)
        commands::add(d, name, [windows, query](Call& call, Label label) -> base::Result<Json> {
            auto t = TRY(target(call, windows, label));
            // The inner TRY ends the command when the size cannot be read, so size_json receives
            // only a real size.
            return size_json(TRY(t.windows->size(t.label, query)));
        });
    const std::pair<const char*, shell::PlaceQuery> places[] = {
        {"inner_position", shell::PlaceQuery::InnerPosition},
        {"outer_position", shell::PlaceQuery::OuterPosition},
    };
    // Same pattern as the sizes, with position_json shaping the reply.
    for (const auto& [name, query] : places)
        commands::add(d, name, [windows, query](Call& call, Label label) -> base::Result<Json> {
            auto t = TRY(target(call, windows, label));
            return position_json(TRY(t.windows->position(t.label, query)));
        });

    // This and the next two return the control's value directly as a number or string, with no
    // JSON helper in between.
    commands::add(d, "scale_factor", [windows](Call& call, Label label) -> base::Result<double> {
        auto t = TRY(target(call, windows, label));
        return t.windows->scale_factor(t.label);
    });
    commands::add(d, "title", [windows](Call& call, Label label) -> base::Result<std::string> {
        auto t = TRY(target(call, windows, label));
        return t.windows->title(t.label);
    });
    commands::add(d, "theme", [windows](Call& call, Label label) -> base::Result<std::string> {
        auto t = TRY(target(call, windows, label));
        return t.windows->theme(t.label);
    });
    // The label does not filter the list: it only has to name an existing window, by default the
    // caller's. The reply is a plain array of labels, while `get_all_webviews` in the webview
    // module returns objects.
    commands::add(d, "get_all_windows", [windows](Call& call, Label label) -> base::Result<Json> {
        auto t = TRY(target(call, windows, label));
        return Json(t.windows->labels());
    });

    // The one monitor command here whose answer depends on the window named, so its lookup can
    // fail for that window and is unwrapped before conversion.
    commands::add(d, "current_monitor", [windows](Call& call, Label label) -> base::Result<Json> {
        auto t = TRY(target(call, windows, label));
        return monitor_json(TRY(t.windows->current_monitor(t.label)));
    });
    commands::add(d, "primary_monitor", [windows](Call& call, Label label) -> base::Result<Json> {
        auto t = TRY(target(call, windows, label));
        // The label is not used for the answer. `target` still runs, both to get a usable control
        // pointer and to keep the failure for a missing window the same.
        return monitor_json(t.windows->primary_monitor());
    });
    commands::add(d, "available_monitors", [windows](Call& call, Label label) -> base::Result<Json> {
        auto t = TRY(target(call, windows, label));
        // Started as an array on purpose: a default Json is null, so a desktop that reports no
        // monitors would otherwise answer null and not an empty list.
        Json list = Json::array();
        for (const auto& monitor : t.windows->monitors())
            list.push_back(monitor_json(monitor));
        return list;
    });
    // The arguments after the Call follow the order in WINDOW_ROWS. Since x and y are both
    // doubles, swapping them in one place would still compile and would ask about the wrong point.
    commands::add(d, "monitor_from_point",
                  [windows](Call& call, Label label, double x, double y) -> base::Result<Json> {
                      auto t = TRY(target(call, windows, label));
                      // The point is passed on as sent, without rounding.
                      return monitor_json(t.windows->monitor_at({x, y}));
                  });
    commands::add(d, "cursor_position", [windows](Call& call, Label label) -> base::Result<Json> {
        auto t = TRY(target(call, windows, label));
        // The position is optional: a desktop without a pointer has none to report. That becomes a
        // failure with its own text, so the page is not given a made-up point such as 0, 0.
        auto position = t.windows->cursor_position();
        if (!position)
            return base::fail("The desktop has no pointer.");
        return position_json(*position);
    });

    // Width comes before height both in the row and in the value handed on; the two share a type,
    // so the compiler would not notice a swap.
    commands::add(d, "set_size",
                  [windows](Call& call, Label label, double width, double height) -> base::Result<void> {
                      auto t = TRY(target(call, windows, label));
                      // The pair goes on as unrounded doubles, and the control's own result is the
                      // reply.
                      return t.windows->set_size(t.label, {width, height});
                  });
    // `decorations` is required, unlike the label, so the page states the wanted condition and
    // does not toggle it. Repeating a call asks for the same state again.
    commands::add(d, "set_decorations",
                  [windows](Call& call, Label label, bool decorations) -> base::Result<void> {
                      auto t = TRY(target(call, windows, label));
                      return t.windows->set_decorations(t.label, decorations);
                  });
}

} // namespace

// Fetches the window control once and stores it in the installer, which hands it to
// install_bodies. A control that changes in the registry later is not picked up, so it has to be
// in place before this runs.
void install_window_module(shell::PluginRegistry& registry, commands::Services& services) {
    commands::add_module(
        registry, services,
        {"window", WINDOW_ROWS,
         [windows = registry.window_control()](commands::Dispatcher& d) { install_bodies(d, windows); }});
}

} // namespace vantle::window
