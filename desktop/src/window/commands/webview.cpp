/*
 * Creates windows at a page's request and reports on the web views inside them. The options pass
 * through three steps: the Reader decodes the JSON, new_window checks it and fills in defaults,
 * and shell::WindowControl creates the window. window_target decides within the second step
 * whether the address is a web address or one of the application's own pages. The control pointer
 * is taken once at installation and may be null, so the bodies go through `present` before they
 * use it.
 */
#include "window/commands.hpp"

#include "base/url.hpp"
#include "commands/module.hpp"
#include "commands/road.hpp"
#include "window/commands/fronts.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vantle::window {

// The options of create_webview_window, as the page sends them.
struct WindowRequest {
    // Required. It also serves as the title when none is given.
    std::string label;
    // When absent, new_window uses `index.html`.
    std::optional<std::string> url;
    std::optional<std::string> title;
    // Kept as the fractions the page sent; new_window checks their range first and rounds
    // afterwards.
    std::optional<double> width, height, min_width, min_height, x, y;
    // Absence is kept apart from false so that new_window can choose the default: false for
    // `center` and `always_on_top`, true for the other six.
    std::optional<bool> center, resizable, minimizable, maximizable, decorations, always_on_top, visible,
        focus;
};

} // namespace vantle::window

namespace vantle::commands {

// Must be declared before `create_webview_window` is registered with a WindowRequest argument.
// Reading stops at the first field that fails.
template <> struct Reader<window::WindowRequest> {
    static base::Result<window::WindowRequest> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct WindowConfig"));
        window::WindowRequest r;
        r.label = TRY(read_field<std::string>(v, "label"));
        r.url = TRY(read_optional_field<std::string>(v, "url"));
        r.title = TRY(read_optional_field<std::string>(v, "title"));
        r.width = TRY(read_optional_field<double>(v, "width"));
        r.height = TRY(read_optional_field<double>(v, "height"));
        // The keys are camelCase and differ from the field names here. A misspelt key would not
        // fail; the field would read as absent and its default would apply quietly.
        r.min_width = TRY(read_optional_field<double>(v, "minWidth"));
        r.min_height = TRY(read_optional_field<double>(v, "minHeight"));
        r.x = TRY(read_optional_field<double>(v, "x"));
        r.y = TRY(read_optional_field<double>(v, "y"));
        r.center = TRY(read_optional_field<bool>(v, "center"));
        r.resizable = TRY(read_optional_field<bool>(v, "resizable"));
        r.minimizable = TRY(read_optional_field<bool>(v, "minimizable"));
        r.maximizable = TRY(read_optional_field<bool>(v, "maximizable"));
        r.decorations = TRY(read_optional_field<bool>(v, "decorations"));
        r.always_on_top = TRY(read_optional_field<bool>(v, "alwaysOnTop"));
        r.visible = TRY(read_optional_field<bool>(v, "visible"));
        r.focus = TRY(read_optional_field<bool>(v, "focus"));
        return r;
    }
};

} // namespace vantle::commands

namespace vantle::window {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;
using Label = std::optional<std::string>;

namespace {

// The names must match those in install_bodies. An argument marked true may be left out, and for
// `label` that means the calling window.
constexpr CommandSpec WEBVIEW_ROWS[] = {
    {"create_webview_window", {{{"options", "WindowConfig", false}}}, {}, Kind::Now, WindowRule::Any},
    {"get_all_webviews", {}, {}, Kind::Now, WindowRule::Any},
    {"internal_toggle_devtools", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"webview_position", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"webview_size", {{{"label", "string", true}}}, {}, Kind::Now, WindowRule::Any},
};

constexpr std::string_view SIZE_REFUSAL =
    "The window size must be above 0 and at most 65535 in each direction.";

// Works on the unrounded value, so 65535.4 is refused instead of being rounded down to 65535. The
// finite check turns away NaN and infinity, and the upper bound keeps the later conversion to int
// in range.
bool valid_length(double v) {
    return std::isfinite(v) && v >= 1 && v <= 65535;
}

// Rounds to the nearest integer with halves away from zero: 10.5 gives 11 and -10.5 gives -11. The
// value must have passed its range check already, since lround has no defined result for one that
// does not fit. No value stays no value.
std::optional<int> whole(const std::optional<double>& v) {
    return v ? std::optional<int>(int(std::lround(*v))) : std::nullopt;
}

// The checks that need no window: what the page may show and the sizes it asks for.
base::Result<shell::NewWindow> new_window(const WindowRequest& r) {
    // Labels that belong to page views are refused too, so a new window cannot take a name of that
    // form.
    if (r.label.empty() || shell::is_page_view_label(r.label))
        return base::fail(fmt::format("The label `{}` cannot name a window.", r.label));
    const WindowTarget shown = TRY(window_target(r.url.value_or("index.html")));
    shell::NewWindow w;
    w.label = r.label;
    w.url = shown.url;
    w.own_page = shown.own_page;
    w.title = r.title.value_or(r.label);
    // The defaults go in before the checks, so a minimum is also held against them: a minimum
    // width of 900 with no width given fails, because 800 is below 900.
    const double width = r.width.value_or(800), height = r.height.value_or(600);
    for (const auto& length :
         {std::optional<double>(width), std::optional<double>(height), r.min_width, r.min_height})
        if (length && !valid_length(*length))
            return base::fail(std::string(SIZE_REFUSAL));
    // A missing minimum counts as 0, which a width or height that passed the check above cannot be
    // below.
    if (width < r.min_width.value_or(0) || height < r.min_height.value_or(0))
        return base::fail("The window size is below the window's minimum size.");
    // Unlike sizes, positions may be negative, as for a monitor to the left of the main one: -1200
    // passes and 70000 does not.
    for (const auto& place : {r.x, r.y})
        if (place && !(std::isfinite(*place) && std::fabs(*place) <= 65535))
            return base::fail("The window position is outside the desktop's range.");
    // Rounding cannot push a size below its minimum, because lround keeps order: 800.4 with a
    // minimum of 800.2 gives 800 for both.
    w.width = int(std::lround(width));
    w.height = int(std::lround(height));
    // Absent minimums and positions stay absent, so the window control can tell them from a real
    // 0.
    w.min_width = whole(r.min_width);
    w.min_height = whole(r.min_height);
    w.x = whole(r.x);
    w.y = whole(r.y);
    w.center = r.center.value_or(false);
    w.resizable = r.resizable.value_or(true);
    w.minimizable = r.minimizable.value_or(true);
    w.maximizable = r.maximizable.value_or(true);
    w.decorations = r.decorations.value_or(true);
    w.always_on_top = r.always_on_top.value_or(false);
    w.visible = r.visible.value_or(true);
    w.focus = r.focus.value_or(true);
    return w;
}

// The module's windows, or the failure where the application has none.
base::Result<shell::WindowControl*> present(shell::WindowControl* windows) {
    // Checked on each call and not at installation, so the commands are still registered without a
    // window control and answer with the missing-plugin text.
    if (!windows)
        return base::fail(commands::missing_plugin_text("webview"));
    return windows;
}

// The bodies copy the raw pointer and do not own it, so the window control must outlive the
// dispatcher.
void install_bodies(commands::Dispatcher& d, shell::WindowControl* windows) {
    commands::add(d, "create_webview_window", [windows](Call&, WindowRequest options) -> base::Result<void> {
        // The options are checked before the window control, so bad options are reported as such
        // even where there is none.
        auto request = TRY(new_window(options));
        return TRY(present(windows))->create(request);
    });
    commands::add(d, "get_all_webviews", [windows](Call&) -> base::Result<Json> {
        // Each window holds one web view under the window's own label.
        Json list = Json::array();
        for (const auto& label : TRY(present(windows))->labels())
            list.push_back({{"label", label}, {"windowLabel", label}});
        return list;
    });
    commands::add(d, "internal_toggle_devtools", [windows](Call& call, Label label) -> base::Result<void> {
        // Done ahead of the build switch so that both kinds of build fail alike without a window
        // control.
        auto* shown = TRY(present(windows));
#ifdef NDEBUG
        // The inspector is for developers' builds only.
        (void)shown;
        (void)call;
        (void)label;
        // With NDEBUG the command succeeds and does nothing.
        return {};
#else
        return shown->act(label.value_or(call.label()), shell::WindowAction::ToggleDevtools);
#endif
    });
    commands::add(d, "webview_position", [windows](Call& call, Label label) -> base::Result<Json> {
        auto* shown = TRY(present(windows));
        // The inner TRY passes on a failure from the window control, so position_json only sees a
        // real position. `webview_size` works the same way.
        return position_json(
            TRY(shown->position(label.value_or(call.label()), shell::PlaceQuery::WebviewPosition)));
    });
    commands::add(d, "webview_size", [windows](Call& call, Label label) -> base::Result<Json> {
        auto* shown = TRY(present(windows));
        return size_json(TRY(shown->size(label.value_or(call.label()), shell::WindowQuery::WebviewSize)));
    });
}

} // namespace

// The order matters: parsing comes first so that an address with a foreign scheme, such as `file:`
// or `mailto:`, is refused and not mistaken for a page path. `settings.html` has no scheme, does
// not parse as an absolute URL and goes on as a path; whether that page exists is not checked
// here.
base::Result<WindowTarget> window_target(std::string_view url) {
    constexpr std::string_view refusal = "The window can show only the application's pages or web addresses.";
    // An absolute URL is a web address or nothing; anything else is a path of our own pages.
    if (auto parsed = base::url::Url::parse(url)) {
        // The parser's own form of the address is returned, not the caller's text, so the window
        // opens exactly what was checked.
        if ((parsed->scheme() == "http" || parsed->scheme() == "https") && parsed->host() &&
            !parsed->host()->empty())
            return WindowTarget{parsed->href(), false};
        return base::fail(std::string(refusal));
    }
    std::string path(url);
    // The length 3 is needed because the set starts with a NUL: without it the view would end at
    // once, be empty and match nothing.
    if (path.empty() || path.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        return base::fail(std::string(refusal));
    return WindowTarget{std::move(path), true};
}

// The control is read from the registry at this moment, so one registered afterwards would not
// reach these commands.
void install_webview_module(shell::PluginRegistry& registry, commands::Services& services) {
    commands::add_module(
        registry, services,
        {"webview", WEBVIEW_ROWS,
         [windows = registry.window_control()](commands::Dispatcher& d) { install_bodies(d, windows); }});
}

} // namespace vantle::window
