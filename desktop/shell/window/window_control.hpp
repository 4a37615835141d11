#pragma once
// The application's windows as the pages' window and webview modules reach them: found by label,
// asked and changed with plain values, so the modules' fronts include no GTK. Main thread only.
//
// Sizes and positions are logical pixels (GDK's application pixels). The hidden page-rendering
// views (labels beginning "web-page-") are no windows here: never listed and never found, so no
// page can show, move or close one. A label that names no window fails with "window not found".

#include "base/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class WindowHost;

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

struct MonitorInfo {
    std::optional<std::string> name;
    LogicalPosition position;
    LogicalSize size;
    LogicalPosition work_position;
    LogicalSize work_size;
    double scale_factor = 1;
};

// A window that a page asks for. `url` is a page path of our scheme ("pages/permission.html")
// when `own_page`, else an http(s) address that gets no bridge.
struct NewWindow {
    std::string label;
    std::string url;
    bool own_page = true;
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> x;
    std::optional<int> y;
    bool center = false;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool visible = true;
    bool focus = true;
};

enum class WindowFlag {
    Fullscreen,
    Minimized,
    Maximized,
    Focused,
    Decorated,
    Resizable,
    Maximizable,
    Minimizable,
    Closable,
    Visible,
    Enabled,
    AlwaysOnTop,
};

enum class WindowAction {
    Close, // as the close button: the window may still refuse
    Destroy,
    Hide,
    Show,
    SetFocus,
    Minimize,
    Unminimize,
    ToggleMaximize,
    // The title bar's double click: only a resizable, maximisable window changes.
    InternalToggleMaximize,
    // A move drag from the last button press the web view saw.
    StartDragging,
    ToggleDevtools,
};

enum class WindowQuery { InnerSize, OuterSize, WebviewSize };
enum class PlaceQuery { InnerPosition, OuterPosition, WebviewPosition };

// True for the labels of the hidden page-rendering views.
bool is_page_view_label(std::string_view label);

class WindowControl {
  public:
    explicit WindowControl(WindowHost& host) : m_host(host) {}
    // The application the windows belong to, for shell helpers that need a window's widget.
    WindowHost& host() const { return m_host; }

    // Opens a window through the host's create_window; refuses a label in use with the shell's text.
    base::Result<void> create(const NewWindow& request);
    // Every window's label once, in label order.
    std::vector<std::string> labels() const;

    base::Result<bool> flag(std::string_view label, WindowFlag flag) const;
    base::Result<void> act(std::string_view label, WindowAction action);
    base::Result<LogicalSize> size(std::string_view label, WindowQuery query) const;
    base::Result<LogicalPosition> position(std::string_view label, PlaceQuery query) const;
    base::Result<double> scale_factor(std::string_view label) const;
    base::Result<std::string> title(std::string_view label) const;
    // "light" or "dark", from the desktop's GTK theme settings.
    base::Result<std::string> theme(std::string_view label) const;
    // Refuses a size of 0, or one below the window's minimum size, and changes nothing then.
    base::Result<void> set_size(std::string_view label, LogicalSize size);
    base::Result<void> set_decorations(std::string_view label, bool decorations);

    // The monitor that holds most of the window; none while the window was never shown.
    base::Result<std::optional<MonitorInfo>> current_monitor(std::string_view label) const;
    std::optional<MonitorInfo> primary_monitor() const;
    std::vector<MonitorInfo> monitors() const;
    // The monitor that holds the point; none when no monitor does.
    std::optional<MonitorInfo> monitor_at(LogicalPosition point) const;
    std::optional<LogicalPosition> cursor_position() const;

  private:
    WindowHost& m_host;
};

} // namespace shell
