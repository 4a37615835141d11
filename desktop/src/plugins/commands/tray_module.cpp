/*
 * Lets pages make tray icons and change them later by resource id. "new" looks up the image and
 * menu in the caller's resource table, adds the icon to the application's tray list, then stores
 * it in that table and writes the resulting id into the item. The setters find the icon by this id
 * through with_tray. get_by_id and remove_by_id start from the page's own string id instead, and
 * use the stored resource id to tell whether the caller's page holds the icon.
 */
#include "plugins/commands/tray_module.hpp"

#include "commands/road.hpp"
#include "plugins/commands/module.hpp"
#include "shell/page.hpp"
#include "shell/page_menu.hpp"
#include "shell/tray.hpp"

namespace vantle::plugins {

namespace {

// {"id", "title"?, "tooltip"?, "icon"? (an image id), "menu"? (a menu id)}
struct TrayOptionsSpec {
    // The name the page chose, by which the tray list finds the icon. It is not the numeric
    // resource id that "new" answers.
    std::string id;
    std::string title;
    std::string tooltip;
    // This and the menu are ids in the caller's resource table; they stay unresolved until "new"
    // runs.
    std::optional<uint32_t> icon;
    std::optional<uint32_t> menu;
};

} // namespace

} // namespace vantle::plugins

namespace vantle::commands {

// Only "id" is required. {"id": "main", "icon": 5} gives an empty title and tooltip, icon 5 and no
// menu. Whether image 5 exists is not checked here, since the reader has no page to ask.
template <> struct Reader<plugins::TrayOptionsSpec> {
    static base::Result<plugins::TrayOptionsSpec> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct TrayIconOptions"));
        plugins::TrayOptionsSpec spec;
        spec.id = TRY(read_field<std::string>(v, "id"));
        spec.title = TRY(read_optional_field<std::string>(v, "title")).value_or("");
        spec.tooltip = TRY(read_optional_field<std::string>(v, "tooltip")).value_or("");
        spec.icon = TRY(read_optional_field<uint32_t>(v, "icon"));
        spec.menu = TRY(read_optional_field<uint32_t>(v, "menu"));
        return spec;
    }
};

} // namespace vantle::commands

namespace vantle::plugins {

namespace {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;

// Arguments stand in the order of the body's parameters, and those flagged true are the ones the
// body takes as std::optional. Change a row and its lambda together.
constexpr CommandSpec TRAY_ROWS[] = {
    {"get_by_id", {{{"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"new", {{{"options", "TrayIconOptions", false}}}, {}, Kind::Now, WindowRule::Any},
    {"remove_by_id", {{{"id", "string", false}}}, {}, Kind::Now, WindowRule::Any},
    {"set_icon", {{{"rid", "u32", false}, {"icon", "u32", true}}}, {}, Kind::Now, WindowRule::Any},
    {"set_icon_as_template",
     {{{"rid", "u32", false}, {"asTemplate", "boolean", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_icon_with_as_template",
     {{{"rid", "u32", false}, {"icon", "u32", true}, {"asTemplate", "boolean", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_menu", {{{"rid", "u32", false}, {"menu", "u32", true}}}, {}, Kind::Now, WindowRule::Any},
    {"set_show_menu_on_left_click",
     {{{"rid", "u32", false}, {"onLeft", "boolean", false}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_temp_dir_path",
     {{{"rid", "u32", false}, {"path", "string", true}}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"set_title", {{{"rid", "u32", false}, {"title", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"set_tooltip", {{{"rid", "u32", false}, {"tooltip", "string", true}}}, {}, Kind::Now, WindowRule::Any},
    {"set_visible", {{{"rid", "u32", false}, {"visible", "boolean", false}}}, {}, Kind::Now, WindowRule::Any},
};

// Keeps "none given" apart from "not found": without an id the result is a success holding a null
// pointer, while an id the table can't resolve gives the table's error. Callers may therefore pass
// the null on to clear an icon or menu.
template <class T>
base::Result<std::shared_ptr<T>> optional_object(shell::PageState& page, std::optional<uint32_t> rid) {
    if (!rid)
        return std::shared_ptr<T>();
    return page.resources.get<T>(*rid);
}

// Runs `change` on the tray `rid` of the caller's page and answers null.
void with_tray(Call& call, uint32_t rid,
               const std::function<base::Result<void>(shell::PageState&, shell::TrayItem&)>& change) {
    // Resource ids have meaning only in the table of the caller's page, so without a page there is
    // nothing to look up.
    shell::PageState* page = call.page();
    if (!page)
        return;
    auto tray = page->resources.get<shell::TrayItem>(rid);
    if (!tray)
        return call.reply().error_text(tray.error().message);
    // The first star unwraps the result, the second the shared pointer. The local tray keeps the
    // item alive while the change runs, and the early return on failure keeps the null below from
    // being sent as a second answer.
    if (auto done = change(*page, **tray); !done)
        return call.reply().error_text(done.error().message);
    call.reply().json(nullptr);
}

// Shared by both icon commands. The image is looked up before the tray is touched, so an unknown
// id leaves the old icon in place; no id passes a null image.
base::Result<void> set_icon(shell::PageState& page, shell::TrayItem& tray, std::optional<uint32_t> icon) {
    tray.set_icon(TRY(optional_object<shell::Image>(page, icon)));
    return {};
}

void install_bodies(commands::Dispatcher& d) {
    commands::add(d, "new", [](Call& call, TrayOptionsSpec spec) {
        shell::PageState* page = call.page();
        if (!page)
            return;
        // Fetched at each call, not captured, so the module can be installed whether or not the
        // tray list exists.
        auto* trays = call.services.state.try_get<shell::Trays>();
        if (!trays)
            return call.reply().error_text("This desktop shows no tray icons.");
        // The image and the menu are both resolved before the icon is added: a bad id then fails
        // the call without leaving an icon in the tray that no page holds.
        auto icon = optional_object<shell::Image>(*page, spec.icon);
        if (!icon)
            return call.reply().error_text(icon.error().message);
        auto menu = optional_object<shell::PageMenu>(*page, spec.menu);
        if (!menu)
            return call.reply().error_text(menu.error().message);
        auto item = trays->add(
            {.id = spec.id, .title = spec.title, .tooltip = spec.tooltip, .icon = *icon, .menu = *menu});
        if (!item)
            return call.reply().error_text(item.error().message);
        (*item)->rid = page->resources.add(*item);
        // The same number was just written into the item; get_by_id and remove_by_id rely on it to
        // get from the tray list back to the table entry.
        call.reply().json((*item)->rid);
    });
    commands::add(d, "get_by_id", [](Call& call, std::string id) {
        shell::PageState* page = call.page();
        if (!page)
            return;
        auto* trays = call.services.state.try_get<shell::Trays>();
        // With no tray list the icon counts as not found and the answer is null, where "new" gives
        // an error.
        auto item = trays ? trays->find(id) : nullptr;
        // Only the page that holds the icon gets its id.
        auto held = item ? page->resources.get<shell::TrayItem>(item->rid)
                         : base::Result<std::shared_ptr<shell::TrayItem>>(base::fail(""));
        // Comparing the pointers matters because a resource id is only a number within one table.
        // If "main" is 3 in its own page and the caller's page holds another icon as 3, the lookup
        // succeeds but the items differ, so the answer is null.
        call.reply().json(held && *held == item ? Json(item->rid) : Json());
    });
    commands::add(d, "remove_by_id", [](Call& call, std::string id) {
        shell::PageState* page = call.page();
        if (!page)
            return;
        auto* trays = call.services.state.try_get<shell::Trays>();
        auto item = trays ? trays->find(id) : nullptr;
        if (item) {
            item->remove();
            // Closes the table entry only if it is this very item; otherwise an unrelated object
            // with the same number in the caller's table would be closed.
            if (auto held = page->resources.get<shell::TrayItem>(item->rid); held && *held == item)
                (void)page->resources.close(item->rid);
        }
        // Null is also the answer when no icon has that id, so removing twice is no error.
        call.reply().json(nullptr);
    });
    // Capturing by reference is enough here and in the setters below, since with_tray runs the
    // change before it returns.
    commands::add(d, "set_icon", [](Call& call, uint32_t rid, std::optional<uint32_t> icon) {
        with_tray(call, rid,
                  [&](shell::PageState& page, shell::TrayItem& tray) { return set_icon(page, tray, icon); });
    });
    // Icons travel as pixels: there is no template flag to keep here.
    commands::add(d, "set_icon_with_as_template",
                  [](Call& call, uint32_t rid, std::optional<uint32_t> icon, bool) {
                      with_tray(call, rid, [&](shell::PageState& page, shell::TrayItem& tray) {
                          return set_icon(page, tray, icon);
                      });
                  });
    // Changes nothing, yet still goes through with_tray, so an id that is not in the page's table
    // gets an error and not a null.
    commands::add(d, "set_icon_as_template", [](Call& call, uint32_t rid, bool) {
        with_tray(call, rid, [](shell::PageState&, shell::TrayItem&) -> base::Result<void> { return {}; });
    });
    // The path is accepted and dropped; as above, only the tray id is checked.
    commands::add(d, "set_temp_dir_path", [](Call& call, uint32_t rid, std::optional<std::string>) {
        with_tray(call, rid, [](shell::PageState&, shell::TrayItem&) -> base::Result<void> { return {}; });
    });
    // A missing menu id hands the tray a null menu. An unknown one returns from TRY before
    // set_menu, so the current menu stays.
    commands::add(d, "set_menu", [](Call& call, uint32_t rid, std::optional<uint32_t> menu) {
        with_tray(call, rid, [&](shell::PageState& page, shell::TrayItem& tray) -> base::Result<void> {
            tray.set_menu(TRY(optional_object<shell::PageMenu>(page, menu)));
            return {};
        });
    });
    // The tray takes a plain string, so a null title is sent as the empty one; the tooltip is
    // treated alike.
    commands::add(d, "set_title", [](Call& call, uint32_t rid, std::optional<std::string> title) {
        with_tray(call, rid, [&](shell::PageState&, shell::TrayItem& tray) -> base::Result<void> {
            tray.set_title(title.value_or(""));
            return {};
        });
    });
    commands::add(d, "set_tooltip", [](Call& call, uint32_t rid, std::optional<std::string> tooltip) {
        with_tray(call, rid, [&](shell::PageState&, shell::TrayItem& tray) -> base::Result<void> {
            tray.set_tooltip(tooltip.value_or(""));
            return {};
        });
    });
    commands::add(d, "set_visible", [](Call& call, uint32_t rid, bool visible) {
        with_tray(call, rid, [&](shell::PageState&, shell::TrayItem& tray) -> base::Result<void> {
            tray.set_visible(visible);
            return {};
        });
    });
    // True is accepted without any change to the tray; false is refused, because the page would
    // otherwise believe that it had turned the menu off.
    commands::add(d, "set_show_menu_on_left_click", [](Call& call, uint32_t rid, bool on_left) {
        with_tray(call, rid, [&](shell::PageState&, shell::TrayItem&) -> base::Result<void> {
            if (!on_left)
                return base::fail("This desktop decides what a click on a tray icon shows.");
            return {};
        });
    });
}

} // namespace

// The bodies need nothing captured, so the function itself is passed as the installer.
void install_tray_module(shell::PluginRegistry& registry, commands::Services& services) {
    add_module(registry, services, {"tray", TRAY_ROWS, install_bodies});
}

} // namespace vantle::plugins
