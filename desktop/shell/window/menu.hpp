#pragma once
// Native menus: a bar of submenus above a window's web view, built whole from a plain
// description and reached afterwards item by item (marks, enabled state, texts), plus the
// accelerator syntax of the bar's shortcuts.
//
// Every bar gets its own accelerator group, which leaves the window with the bar: the shortcuts
// of a replaced bar never fire again. A click on an item (or its shortcut) goes to the one
// menu-click receiver of the App with the item's id; marks set from code never count as clicks.
// Everything here runs on the main thread; from another thread the bar operations fail.

#include "base/error.hpp"
#include "shell/platform/gobject_ptr.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace shell {

class App;

enum class MenuItemKind { Normal, Submenu, Check, Other };

// What one item of a bar is made as.
struct MenuNode {
    enum class Type { Separator, Normal, Check, Submenu };
    Type type = Type::Normal;
    // Without one the shell gives the item an id of its own ("shell-item-N").
    std::optional<std::string> id;
    std::string text;
    bool enabled = true;
    bool checked = false; // check items: the mark they are made with
    // In the accelerator syntax (parse_accelerator); a text it refuses leaves the item without one.
    std::optional<std::string> accelerator;
    std::vector<MenuNode> items; // a submenu's content
};

// A GDK key value and GdkModifierType bits.
struct Accelerator {
    unsigned key = 0;
    unsigned modifiers = 0;
};

// Modifier words and one key joined by "+", without regard to case: "CmdOrCtrl" (and "Ctrl",
// "Control", "CommandOrControl") is Ctrl, "Alt" (or "Option"), "Shift", "Super". Keys: a letter,
// a digit, one of = - , . / \ ' [ ] ; `, or a named key (Enter, Return, Tab, Backspace, PageUp,
// PageDown, Space, Escape, Delete, Insert, Home, End, Up, Down, Left, Right, Plus, F1 to F24).
// Nothing for any other text, or for a key GTK takes no shortcut on (Tab among them).
std::optional<Accelerator> parse_accelerator(std::string_view text);

// One live item of a bar; holds a reference on its widget.
class MenuItem {
  public:
    explicit MenuItem(GtkWidget* widget); // retained
    MenuItem(const MenuItem& other);
    MenuItem& operator=(const MenuItem& other);
    MenuItem(MenuItem&&) noexcept = default;
    MenuItem& operator=(MenuItem&&) noexcept = default;
    ~MenuItem();

    MenuItemKind kind() const;
    const std::string& id() const { return m_id; }
    std::string text() const;
    bool enabled() const;
    // A submenu's items in order; empty for any other kind.
    std::vector<MenuItem> items() const;
    // A check item's mark; nothing for another kind.
    std::optional<bool> checked() const;
    // Sets a check item's mark without a click reaching the receiver.
    base::Result<void> set_checked(bool checked) const;
    void set_enabled(bool enabled) const;
    void set_text(std::string_view text) const;
    GtkWidget* widget() const { return m_widget.get(); } // borrowed

  private:
    GObjectPtr<GtkWidget> m_widget;
    std::string m_id;
};

// The menu bars of an application's windows, found by window label.
class MenuBars {
  public:
    explicit MenuBars(App& app) : m_app(app) {}

    bool has_window(std::string_view label) const;
    // The items of the window's bar; nothing when the window does not exist or has no bar.
    std::optional<std::vector<MenuItem>> bar_items(std::string_view label) const;
    // Puts a new bar made of `menus` above the window's web view, shown; the previous bar and
    // its shortcuts go.
    base::Result<void> set_bar(std::string_view label, const std::vector<MenuNode>& menus);
    // Shows or hides the window's bar; a window without a bar is left alone.
    base::Result<void> show_bar(std::string_view label, bool shown);

  private:
    App& m_app;
};

} // namespace shell
