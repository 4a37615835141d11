/*
 * Carries out window requests that name a window by its label, translating between plain values
 * and GTK, GDK and WebKit calls. Each label-based operation on an existing window first goes
 * through one lookup, which hides page-rendering views and windows whose web view is gone, and
 * then asks or changes the GTK window at once. No state is kept here: answers are read afresh from
 * the toolkit, or from the traits and last button press that the window recorded. Questions about
 * geometry need a realized window, so they have fallbacks for one that is not. Monitor and pointer
 * questions need no label and go straight to the default display.
 */
#include "shell/window/window_control.hpp"

#include "shell/window/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>

namespace shell {

namespace {

// One text covers an unknown label, a page-rendering view and a window already destroyed, so a
// caller cannot tell these cases apart.
constexpr const char* NOT_FOUND = "window not found";

// Copies what GDK knows of a monitor, so the result stays valid after the monitor is unplugged.
// The work area leaves out panels and docks: a 1920x1080 monitor at the origin with a 40 pixel
// panel on top gives work position 0, 40 and work size 1920x1040.
MonitorInfo describe(GdkMonitor* monitor) {
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    MonitorInfo info;
    // GDK may know no model; the name then stays unset rather than empty.
    if (const char* model = gdk_monitor_get_model(monitor))
        info.name = model;
    info.position = {double(geometry.x), double(geometry.y)};
    info.size = {double(geometry.width), double(geometry.height)};
    info.work_position = {double(work.x), double(work.y)};
    info.work_size = {double(work.width), double(work.height)};
    info.scale_factor = gdk_monitor_get_scale_factor(monitor);
    return info;
}

// A window that is not yet realized has no GDK window, and so has none of these states.
bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk && (gdk_window_get_state(gdk) & state);
}

// Ignores case, so "Adwaita-dark" and "HighContrastDark" both match; null counts as no match.
bool contains_dark(const char* text) {
    if (!text)
        return false;
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower.find("dark") != std::string::npos;
}

// The gate for the label-based methods. The label is tested before the host is asked, so a
// page-rendering view looks the same as a window that does not exist. The result is borrowed from
// the host, and callers use it only within the current call.
Window* find(const WindowHost& host, std::string_view label) {
    if (is_page_view_label(label))
        return nullptr;
    Window* window = host.window(label);
    // A window whose widget is already gone waits only to be freed.
    return window && window->web_view() ? window : nullptr;
}

} // namespace

// Only the prefix counts, and case matters: "web-page-3" is a page view, "web-page" and
// "Web-page-3" are not. Both the lookup and the listing rely on this test, so they must keep
// sharing it.
bool is_page_view_label(std::string_view label) {
    return label.starts_with("web-page-");
}

// Copies the request into the host's options. What a request cannot express, such as an icon, init
// scripts, a new-window handler or starting maximized, keeps its default. The host owns the new
// window; only success or the host's error goes back.
base::Result<void> WindowControl::create(const NewWindow& request) {
    WindowOptions options;
    options.label = request.label;
    options.title = request.title;
    options.url = request.url;
    // The bridge follows own_page alone, never the text of the URL, so a public address does not
    // gain it by looking like one of ours.
    options.bridge = request.own_page ? ipc::Bridge::Granted : ipc::Bridge::None;
    options.width = request.width;
    options.height = request.height;
    options.resizable = request.resizable;
    options.visible = request.visible;
    options.decorations = request.decorations;
    options.min_width = request.min_width;
    options.min_height = request.min_height;
    options.x = request.x;
    options.y = request.y;
    options.center = request.center;
    options.minimizable = request.minimizable;
    options.maximizable = request.maximizable;
    options.always_on_top = request.always_on_top;
    options.focus = request.focus;
    if (request.own_page) {
        // A page path never leaves our scheme, whatever it holds.
        options.url = m_host.page_uri(request.url);
    }
    auto made = m_host.create_window(options);
    if (!made)
        return std::unexpected(made.error());
    return {};
}

// Applies the same two tests as the lookup, so a listed label can also be found. The order is the
// one the host gives.
std::vector<std::string> WindowControl::labels() const {
    std::vector<std::string> list;
    for (Window* window : m_host.windows())
        if (!is_page_view_label(window->label()) && window->web_view())
            list.push_back(window->label());
    return list;
}

// Reads live state where GTK or GDK offers a getter and the window's creation traits where GTK has
// none. Visible means shown, not on screen: a minimised window still answers true.
base::Result<bool> WindowControl::flag(std::string_view label, WindowFlag flag) const {
    Window* window = find(m_host, label);
    if (!window)
        return base::fail(NOT_FOUND);
    GtkWindow* gtk = window->gtk_window();
    switch (flag) {
    case WindowFlag::Fullscreen:
        return has_state(gtk, GDK_WINDOW_STATE_FULLSCREEN);
    case WindowFlag::Minimized:
        return has_state(gtk, GDK_WINDOW_STATE_ICONIFIED);
    case WindowFlag::Maximized:
        return bool(gtk_window_is_maximized(gtk));
    case WindowFlag::Focused:
        return bool(gtk_window_is_active(gtk));
    case WindowFlag::Decorated:
        return bool(gtk_window_get_decorated(gtk));
    case WindowFlag::Resizable:
        return bool(gtk_window_get_resizable(gtk));
    case WindowFlag::Maximizable:
        return window->traits().maximizable;
    case WindowFlag::Minimizable:
        return window->traits().minimizable;
    case WindowFlag::Closable:
        return bool(gtk_window_get_deletable(gtk));
    case WindowFlag::Visible:
        return bool(gtk_widget_get_visible(GTK_WIDGET(gtk)));
    case WindowFlag::Enabled:
        return bool(gtk_widget_get_sensitive(GTK_WIDGET(gtk)));
    case WindowFlag::AlwaysOnTop:
        return window->traits().always_on_top;
    }
    return false;
}

// Success means that the request was handed to GTK, not that the window has already changed; the
// window manager may act later or not at all.
base::Result<void> WindowControl::act(std::string_view label, WindowAction action) {
    Window* window = find(m_host, label);
    if (!window)
        return base::fail(NOT_FOUND);
    GtkWindow* gtk = window->gtk_window();
    switch (action) {
    case WindowAction::Close:
        gtk_window_close(gtk);
        break;
    case WindowAction::Destroy:
        // Unlike Close, this does not ask the window first. The lookup stops finding the window
        // once its view is gone, so nothing after this case may touch it.
        gtk_widget_destroy(GTK_WIDGET(gtk));
        break;
    case WindowAction::Hide:
        gtk_widget_hide(GTK_WIDGET(gtk));
        break;
    case WindowAction::Show:
        gtk_widget_show_all(GTK_WIDGET(gtk));
        break;
    case WindowAction::SetFocus:
        gtk_window_present(gtk);
        break;
    case WindowAction::Minimize:
        gtk_window_iconify(gtk);
        break;
    case WindowAction::Unminimize:
        gtk_window_deiconify(gtk);
        break;
    case WindowAction::InternalToggleMaximize:
        // A window that may not be maximised is left alone and the call still succeeds; otherwise
        // the plain toggle below does the work.
        if (!gtk_window_get_resizable(gtk) || !window->traits().maximizable)
            break;
        [[fallthrough]];
    case WindowAction::ToggleMaximize:
        if (gtk_window_is_maximized(gtk))
            gtk_window_unmaximize(gtk);
        else
            gtk_window_maximize(gtk);
        break;
    case WindowAction::StartDragging: {
        // GTK hands the drag to the window manager, which needs the button, root position and
        // timestamp of a real press, so there is nothing to start from before the first one.
        const auto& press = window->last_button_press();
        if (!press)
            return base::fail("The window saw no button press to start a drag from.");
        gtk_window_begin_move_drag(gtk, int(press->button), press->x_root, press->y_root, press->time);
        break;
    }
    case WindowAction::ToggleDevtools: {
        WebKitSettings* settings = webkit_web_view_get_settings(window->web_view());
        // WebKit offers the inspector only with this setting on, so it is set before showing.
        // Closing the inspector leaves it on.
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(window->web_view());
        // The inspector's own window tells whether it is open; attached or not, one toggle closes it.
        if (webkit_web_inspector_get_web_view(inspector))
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        break;
    }
    }
    return {};
}

base::Result<LogicalSize> WindowControl::size(std::string_view label, WindowQuery query) const {
    Window* window = find(m_host, label);
    if (!window)
        return base::fail(NOT_FOUND);
    GtkWindow* gtk = window->gtk_window();
    switch (query) {
    case WindowQuery::InnerSize: {
        int width = 0, height = 0;
        gtk_window_get_size(gtk, &width, &height);
        return LogicalSize{double(width), double(height)};
    }
    case WindowQuery::OuterSize: {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
        // The frame extents include the window manager's border and title bar. Without a realized
        // window there is no frame to measure, and the inner size stands in.
        if (gdk && gtk_widget_get_realized(GTK_WIDGET(gtk))) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            return LogicalSize{double(frame.width), double(frame.height)};
        }
        int width = 0, height = 0;
        gtk_window_get_size(gtk, &width, &height);
        return LogicalSize{double(width), double(height)};
    }
    case WindowQuery::WebviewSize: {
        GtkAllocation allocation{};
        gtk_widget_get_allocation(GTK_WIDGET(window->web_view()), &allocation);
        return LogicalSize{double(allocation.width), double(allocation.height)};
    }
    }
    return LogicalSize{};
}

// Inner and outer positions are relative to the desktop, but the web view's position is relative
// to its own window. With only a 30 pixel menu bar above the view, that gives 0, 30.
base::Result<LogicalPosition> WindowControl::position(std::string_view label, PlaceQuery query) const {
    Window* window = find(m_host, label);
    if (!window)
        return base::fail(NOT_FOUND);
    GtkWindow* gtk = window->gtk_window();
    GdkWindow* gdk =
        gtk_widget_get_realized(GTK_WIDGET(gtk)) ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
    switch (query) {
    case PlaceQuery::InnerPosition:
        if (gdk) {
            int x = 0, y = 0;
            gdk_window_get_origin(gdk, &x, &y);
            return LogicalPosition{double(x), double(y)};
        }
        break;
    case PlaceQuery::OuterPosition:
        if (gdk) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            return LogicalPosition{double(frame.x), double(frame.y)};
        }
        break;
    case PlaceQuery::WebviewPosition: {
        // These stay 0, 0 if GTK cannot translate, which happens while the widgets are unrealized.
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(window->web_view()), GTK_WIDGET(gtk), 0, 0, &x, &y);
        return LogicalPosition{double(x), double(y)};
    }
    }
    // Never shown: where the window was asked to go.
    int x = 0, y = 0;
    gtk_window_get_position(gtk, &x, &y);
    return LogicalPosition{double(x), double(y)};
}

// GTK 3 reports whole numbers only, so a fractional desktop scale does not show up here.
base::Result<double> WindowControl::scale_factor(std::string_view label) const {
    Window* window = find(m_host, label);
    if (!window)
        return base::fail(NOT_FOUND);
    return double(gtk_widget_get_scale_factor(GTK_WIDGET(window->gtk_window())));
}

base::Result<std::string> WindowControl::title(std::string_view label) const {
    Window* window = find(m_host, label);
    if (!window)
        return base::fail(NOT_FOUND);
    const char* title = gtk_window_get_title(window->gtk_window());
    return std::string(title ? title : "");
}

// Either sign is enough for "dark": the application's preference or a theme name containing the
// word. With the preference off, "Adwaita-dark" still gives "dark".
base::Result<std::string> WindowControl::theme(std::string_view label) const {
    Window* window = find(m_host, label);
    if (!window)
        return base::fail(NOT_FOUND);
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window->gtk_window()));
    gboolean prefer_dark = FALSE;
    // g_object_get returns a newly allocated string, which g_autofree releases on return; it may
    // be null.
    g_autofree char* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
                 nullptr);
    return std::string(prefer_dark || contains_dark(theme_name) ? "dark" : "light");
}

base::Result<void> WindowControl::set_size(std::string_view label, LogicalSize size) {
    Window* window = find(m_host, label);
    if (!window)
        return base::fail(NOT_FOUND);
    // Written as a negated "at least 1" so that NaN, which fails every comparison, is refused too.
    // Together with the upper bound this keeps the int casts below in range, and 0.5 cannot become
    // a width of 0.
    if (!(size.width >= 1 && size.height >= 1) || size.width > 65535 || size.height > 65535)
        return base::fail("The window size must be above 0 and at most 65535 in each direction.");
    const auto& traits = window->traits();
    // Compared before the fraction is dropped, which is enough because minimums are whole: with a
    // minimum of 400, 399.9 is refused and 400.7 becomes 400. A window without a minimum has 0
    // here.
    if (size.width < traits.min_width || size.height < traits.min_height)
        return base::fail("The window size is below the window's minimum size.");
    gtk_window_resize(window->gtk_window(), int(size.width), int(size.height));
    return {};
}

base::Result<void> WindowControl::set_decorations(std::string_view label, bool decorations) {
    Window* window = find(m_host, label);
    if (!window)
        return base::fail(NOT_FOUND);
    gtk_window_set_decorated(window->gtk_window(), decorations);
    return {};
}

base::Result<std::optional<MonitorInfo>> WindowControl::current_monitor(std::string_view label) const {
    Window* window = find(m_host, label);
    if (!window)
        return base::fail(NOT_FOUND);
    GtkWidget* widget = GTK_WIDGET(window->gtk_window());
    GdkWindow* gdk = gtk_widget_get_realized(widget) ? gtk_widget_get_window(widget) : nullptr;
    // An unrealized window is a success holding no monitor, distinct from the error for an unknown
    // label.
    if (!gdk)
        return std::optional<MonitorInfo>();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk);
    return monitor ? std::optional(describe(monitor)) : std::nullopt;
}

// The desktop may name no primary monitor; the answer is then none, not the first monitor.
std::optional<MonitorInfo> WindowControl::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    return monitor ? std::optional(describe(monitor)) : std::nullopt;
}

std::vector<MonitorInfo> WindowControl::monitors() const {
    std::vector<MonitorInfo> list;
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the count is 0, so the loop body never uses the null pointer and the list
    // is empty.
    for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
            list.push_back(describe(monitor));
    return list;
}

// The left and top edges belong to a monitor, the right and bottom ones do not, so neighbours
// never both claim a point. With two 1920 wide monitors side by side, x = 1920 fails 1920 < 1920
// on the first and falls to the second. Where monitors overlap, as when mirrored, the first listed
// wins. The full geometry is tested, so points under a panel count.
std::optional<MonitorInfo> WindowControl::monitor_at(LogicalPosition point) const {
    for (const MonitorInfo& monitor : monitors())
        if (point.x >= monitor.position.x && point.y >= monitor.position.y &&
            point.x < monitor.position.x + monitor.size.width &&
            point.y < monitor.position.y + monitor.size.height)
            return monitor;
    return std::nullopt;
}

// Each step may yield null, for instance on a seat without a pointer, and a null anywhere ends in
// no position rather than 0, 0.
std::optional<LogicalPosition> WindowControl::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return std::nullopt;
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    return LogicalPosition{x, y};
}

} // namespace shell
