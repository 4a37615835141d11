#pragma once
// Tray icons as StatusNotifierItems of our own on the session bus: icon as pixels, title, tool
// tip, status, ItemIsMenu true, and the menu exported with libdbusmenu. A desktop without a
// StatusNotifierWatcher shows no tray icons, and says so: nothing falls back to the old XEmbed
// tray. Main thread.

#include "base/error.hpp"
#include "shell/platform/image.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GVariant GVariant;

namespace shell {

class App;
class PageMenu;

struct TrayOptions {
    std::string id;
    std::string title;
    std::string tooltip;
    std::shared_ptr<const Image> icon;
    std::shared_ptr<PageMenu> menu;
};

// One item on the bus; it leaves the bus when the last holder lets it go.
class TrayItem {
  public:
    TrayItem(App& app, TrayOptions options); // made by Trays::add
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    const std::string& id() const { return m_options.id; }
    const std::string& object_path() const { return m_path; }
    void set_icon(std::shared_ptr<const Image> icon);
    void set_menu(std::shared_ptr<PageMenu> menu);
    void set_title(std::string title);
    void set_tooltip(std::string tooltip);
    void set_visible(bool visible);
    // Leaves the bus now; later changes do nothing.
    void remove();
    bool on_bus() const { return m_bus != nullptr; }
    // The resource id its maker page holds it by.
    uint32_t rid = 0;

  private:
    friend class Trays;
    struct Bus;
    void export_menu();
    void emit(const char* signal, GVariant* arguments);

  public:
    // A property of the item interface, a new floating value; for the bus's getter.
    GVariant* property_for_bus(std::string_view name) const;

  private:
    App& m_app;
    TrayOptions m_options;
    bool m_visible = true;
    std::string m_path;
    std::unique_ptr<Bus> m_bus;
};

// The application's tray items by id.
class Trays {
  public:
    explicit Trays(App& app) : m_app(app) {}
    // "This desktop shows no tray icons." without a watcher on the session bus.
    base::Result<std::shared_ptr<TrayItem>> add(TrayOptions options);
    // The live item with that id, if any.
    std::shared_ptr<TrayItem> find(std::string_view id) const;

  private:
    App& m_app;
    std::map<std::string, std::weak_ptr<TrayItem>, std::less<>> m_items;
};

} // namespace shell
