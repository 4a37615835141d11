/*
 * Registers the menu commands and creates the state they share. Each handler fetches what it needs
 * from the call at the time it runs, then passes it with the decoded arguments to a function of
 * the same name, so no menu logic lives here.
 */
#include "menu/commands.hpp"

#include "commands/road.hpp"
#include "menu/state_commands.hpp"

namespace vantle::menu {

namespace {

using commands::Call;

// The live bars; none in the command harness, which has no display.
shell::MenuBars* bars(Call& call) {
    // The result may be null, so it is passed on as a pointer; rebuild_native_menu and
    // live_check_states accept that.
    return call.services.state.try_get<shell::MenuBars>();
}

ManagedNativeMenuState& managed(Call& call) {
    return call.state<ManagedNativeMenuState>();
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    // Placed before the registrations so that the state exists by the time a handler asks for it.
    state.emplace<ManagedNativeMenuState>();
    commands::add(dispatcher, "set_recent_files", [](Call& call, std::vector<std::string> paths) {
        return set_recent_files(managed(call), bars(call), std::move(paths));
    });
    commands::add(dispatcher, "set_native_menu_features", [](Call& call, std::vector<std::string> features) {
        return set_native_menu_features(managed(call), bars(call), std::move(features));
    });
    // The optional value lets a caller name an id with no shortcut, which entry_accelerator treats
    // as removing it.
    commands::add(dispatcher, "set_native_menu_accelerators",
                  [](Call& call, std::map<std::string, std::optional<std::string>> accelerators) {
                      return set_native_menu_accelerators(managed(call), bars(call), std::move(accelerators));
                  });
    commands::add(dispatcher, "set_native_menu_disabled", [](Call& call, std::vector<std::string> ids) {
        return set_native_menu_disabled(managed(call), bars(call), ids);
    });
    // Asks the bars alone; the managed state is not consulted.
    commands::add(dispatcher, "native_menu_checked",
                  [](Call& call, std::string id) { return native_menu_checked(bars(call), id); });
    commands::add(dispatcher, "set_native_menu_checked", [](Call& call, std::string id, bool checked) {
        return set_native_menu_checked(managed(call), bars(call), id, checked);
    });
    commands::add(dispatcher, "set_native_menu_label", [](Call& call, std::string id, std::string label) {
        return set_native_menu_label(managed(call), bars(call), id, label);
    });
    commands::add(dispatcher, "set_menu_bar_shown", [](Call& call, bool shown) {
        return set_menu_bar_shown(managed(call), bars(call), shown);
    });
}

} // namespace vantle::menu
