#pragma once
// Menus that a page makes and holds by id: a tree of items kept as plain values (the source of
// truth, so a page may read and change them at any time), shown as a GTK popup or as the bar of
// a window other than the editor's, made anew from the values each time. A click on an item
// goes to the App's one menu-click receiver with its id, as the native bar's clicks do; a click
// on a check item changes its mark in the values first. Predefined items do their own work
// (editing commands on the window's web view, window actions, an exit request) and send no
// click. Values: any thread (own lock). GTK work: main thread.

#include "base/error.hpp"
#include "shell/platform/image.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace shell {

class App;
class Window;

struct PageMenuItem {
    enum class Kind { Normal, Check, Icon, Submenu, Predefined };
    Kind kind = Kind::Normal;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator; // shown beside the item; a popup fires no shortcut
    std::shared_ptr<const Image> icon;
    std::string predefined;          // for Kind::Predefined
    std::vector<PageMenuItem> items; // a submenu's
};

// The predefined items this desktop has: "separator", "copy", "cut", "paste", "select_all",
// "undo", "redo", "minimize", "maximize", "fullscreen", "close_window", "quit".
bool known_predefined(std::string_view name);

class PageMenu {
  public:
    explicit PageMenu(std::vector<PageMenuItem> items) : m_items(std::move(items)) {}

    std::vector<PageMenuItem> items() const;
    // Inserts at `position` (the end when past it).
    void insert(size_t position, std::vector<PageMenuItem> items);
    void append(std::vector<PageMenuItem> items);
    // False when no top-level item has that id.
    bool remove(std::string_view id);
    // The removed item, or nothing past the end.
    std::optional<PageMenuItem> remove_at(size_t position);
    // The first item with that id at any depth.
    std::optional<PageMenuItem> get(std::string_view id) const;
    // Changes the first item with that id; false when there is none.
    bool change(std::string_view id, const std::function<void(PageMenuItem&)>& edit);

    // The GTK menu made last for a popup (borrowed; null before the first); for tests.
    GtkWidget* last_popup() const { return m_popup; }

  private:
    friend class PageMenus;
    mutable std::mutex m_mutex;
    std::vector<PageMenuItem> m_items;
    GtkWidget* m_popup = nullptr; // kept alive by the reference PageMenus holds
    std::shared_ptr<void> m_popup_ref;
};

// A new GTK menu (floating) made from the menu's values; clicks act for the window `window`.
// Main thread.
GtkWidget* make_menu_widget(App& app, const std::shared_ptr<PageMenu>& menu, const std::string& window);

// Shows page menus in an application's windows. Main thread.
class PageMenus {
  public:
    explicit PageMenus(App& app) : m_app(app) {}
    // Pops the menu up in the window `label`: at the pointer, or at `x`, `y` of the window.
    base::Result<void> popup(const std::shared_ptr<PageMenu>& menu, std::string_view label,
                             std::optional<double> x, std::optional<double> y);
    // Puts the menu as a bar above the web view of `label` (never the editor's own bar's window).
    base::Result<void> set_as_window_menu(const std::shared_ptr<PageMenu>& menu, std::string_view label);

  private:
    App& m_app;
};

} // namespace shell
