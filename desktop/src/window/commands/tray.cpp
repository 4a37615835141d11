/*
 * Lets pages create, find, change and remove tray icons. The options of `new` are decoded into a
 * TrayOptionsSpec by the Reader below; the body then adds an item to the shared shell::Trays and
 * registers it in the calling page's resources, and the number that gives becomes the item's
 * `rid`. The `set_` commands name their item by that rid and get it as a Tray argument, while
 * `get_by_id` and `remove_by_id` start from the string id and compare the item found with what the
 * caller holds under its rid.
 */
#include "window/commands.hpp"

#include "commands/module.hpp"
#include "commands/road.hpp"
#include "shell/channel/page.hpp"
#include "shell/window/page_menu.hpp"
#include "shell/window/tray.hpp"

namespace vantle::window {

namespace {

// {"id", "title"?, "tooltip"?, "icon"? (an image id), "menu"? (a menu id)}
struct TrayOptionsSpec {
    // The one required field: reading the options fails without it.
    std::string id;
    std::string title;
    std::string tooltip;
    // Resource ids, not objects. They mean something only in the calling page, so `new` looks them
    // up there before it builds the item.
    std::optional<uint32_t> icon;
    std::optional<uint32_t> menu;
};

} // namespace

} // namespace vantle::window

namespace vantle::commands {

// The specialization belongs to the commands namespace and has to be declared before
// install_bodies registers a body that takes a TrayOptionsSpec, which is why the window namespace
// is closed and reopened around it.
template <> struct Reader<window::TrayOptionsSpec> {
    static base::Result<window::TrayOptionsSpec> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct TrayIconOptions"));
        window::TrayOptionsSpec spec;
        spec.id = TRY(read_field<std::string>(v, "id"));
        // A missing title or tooltip becomes empty text, but a failed read still ends the whole
        // decode. For `icon` and `menu` absence is kept, because `new` must tell "none given" from
        // an id.
        spec.title = TRY(read_optional_field<std::string>(v, "title")).value_or("");
        spec.tooltip = TRY(read_optional_field<std::string>(v, "tooltip")).value_or("");
        spec.icon = TRY(read_optional_field<uint32_t>(v, "icon"));
        spec.menu = TRY(read_optional_field<uint32_t>(v, "menu"));
        return spec;
    }
};

} // namespace vantle::commands

namespace vantle::window {

namespace {

using commands::Call;
using commands::CommandSpec;
using commands::Kind;
using commands::WindowRule;
using Json = nlohmann::json;

// Each row lists the arguments in the order the body takes them after the Call. The last value of
// an argument is true where the body takes a std::optional, so the two must change together, and a
// row's name must match the name given to commands::add.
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

// The caller's object under `rid` when the call names one, else none.
template <class T> base::Result<std::shared_ptr<T>> optional_object(Call& call, std::optional<uint32_t> rid) {
    // No rid is a success that carries a null pointer, while a rid that cannot be looked up comes
    // back as a failure. Callers can therefore pass the null on as "no icon" or "no menu".
    if (!rid)
        return std::shared_ptr<T>();
    return call.held<T>(*rid);
}

using Tray = commands::Held<shell::TrayItem>;

// Shared by `set_icon` and `set_icon_with_as_template`. The image is looked up before the tray is
// touched, so a bad id leaves the present icon in place; no id hands over a null image.
base::Result<void> set_icon(Call& call, shell::TrayItem& tray, std::optional<uint32_t> icon) {
    tray.set_icon(TRY(optional_object<shell::Image>(call, icon)));
    return {};
}

// The tray item of `id` when the calling page holds it, else none.
std::shared_ptr<shell::TrayItem> held_by_id(Call& call, const std::string& id) {
    // Without a tray service the answer is the same as for an unknown id.
    auto* trays = call.services.state.try_get<shell::Trays>();
    auto item = trays ? trays->find(id) : nullptr;
    if (!item)
        return nullptr;
    // The rid was given out by the table of the page that created the item, so the caller's table
    // may have something else there. If the item is 3 in its own page and the caller holds another
    // tray item as 3, the lookup succeeds but the pointers differ, and the result is null.
    auto held = call.held<shell::TrayItem>(item->rid);
    return held && *held == item ? item : nullptr;
}

// Registers one body for each row of TRAY_ROWS.
void install_bodies(commands::Dispatcher& d) {
    commands::add(d, "new", [](Call& call, TrayOptionsSpec spec) -> base::Result<shell::ResourceId> {
        // The new item needs a page to hold it, so a call without one stops before anything is
        // created.
        shell::PageState* page = TRY(call.caller_page());
        auto* trays = call.services.state.try_get<shell::Trays>();
        if (!trays)
            return base::fail("This desktop shows no tray icons.");
        // Icon and menu are both looked up before trays->add, so a bad id fails the command with
        // no item left behind.
        auto icon = TRY(optional_object<shell::Image>(call, spec.icon));
        auto menu = TRY(optional_object<shell::PageMenu>(call, spec.menu));
        auto item = TRY(trays->add(
            {.id = spec.id, .title = spec.title, .tooltip = spec.tooltip, .icon = icon, .menu = menu}));
        // The rid exists only once the page's table has taken the item. It is written back because
        // held_by_id and `remove_by_id` find their way from the item to the table through it.
        item->rid = page->resources.add(item);
        return item->rid;
    });
    // Only the page that holds the icon gets its id.
    commands::add(d, "get_by_id", [](Call& call, std::string id) -> base::Result<Json> {
        (void)TRY(call.caller_page());
        // An id that is unknown or held by another page gives JSON null, not a failure.
        auto item = held_by_id(call, id);
        return item ? Json(item->rid) : Json();
    });
    // An unknown id, or a desktop without a tray service, counts as success with nothing to do.
    commands::add(d, "remove_by_id", [](Call& call, std::string id) -> base::Result<void> {
        shell::PageState* page = TRY(call.caller_page());
        auto* trays = call.services.state.try_get<shell::Trays>();
        if (auto item = trays ? trays->find(id) : nullptr) {
            item->remove();
            // The caller's entry is closed only when it is this very item; closing by number alone
            // could drop an unrelated object that the page holds under the same rid.
            if (auto held = call.held<shell::TrayItem>(item->rid); held && *held == item)
                (void)page->resources.close(item->rid);
        }
        return {};
    });
    commands::add(d, "set_icon", [](Call& call, Tray tray, std::optional<uint32_t> icon) {
        return set_icon(call, *tray, icon);
    });
    // Icons travel as pixels: there is no template flag to keep here.
    commands::add(d, "set_icon_with_as_template",
                  [](Call& call, Tray tray, std::optional<uint32_t> icon, bool) {
                      return set_icon(call, *tray, icon);
                  });
    commands::add(d, "set_icon_as_template", [](Call&, Tray, bool) -> base::Result<void> { return {}; });
    // The path is accepted and dropped, so callers that set it get a plain success.
    commands::add(d, "set_temp_dir_path",
                  [](Call&, Tray, std::optional<std::string>) -> base::Result<void> { return {}; });
    commands::add(d, "set_menu",
                  [](Call& call, Tray tray, std::optional<uint32_t> menu) -> base::Result<void> {
                      // No menu id passes a null menu. A failed lookup returns before set_menu, so
                      // the old menu stays.
                      tray->set_menu(TRY(optional_object<shell::PageMenu>(call, menu)));
                      return {};
                  });
    commands::add(d, "set_title",
                  [](Call&, Tray tray, std::optional<std::string> title) -> base::Result<void> {
                      // A missing title is set as empty text rather than left unchanged; the
                      // tooltip below follows the same rule.
                      tray->set_title(title.value_or(""));
                      return {};
                  });
    commands::add(d, "set_tooltip",
                  [](Call&, Tray tray, std::optional<std::string> tooltip) -> base::Result<void> {
                      tray->set_tooltip(tooltip.value_or(""));
                      return {};
                  });
    commands::add(d, "set_visible", [](Call&, Tray tray, bool visible) -> base::Result<void> {
        tray->set_visible(visible);
        return {};
    });
    commands::add(d, "set_show_menu_on_left_click", [](Call&, Tray, bool on_left) -> base::Result<void> {
        // Only `true` can be granted, and it changes no state here. `false` is refused so the page
        // learns that the request has no effect.
        if (!on_left)
            return base::fail("This desktop decides what a click on a tray icon shows.");
        return {};
    });
}

} // namespace

// The bodies capture nothing: they look up the tray service through the Call each time, so they
// follow whatever the services hold at that moment.
void install_tray_module(shell::PluginRegistry& registry, commands::Services& services) {
    commands::add_module(registry, services, {"tray", TRAY_ROWS, install_bodies});
}

} // namespace vantle::window
