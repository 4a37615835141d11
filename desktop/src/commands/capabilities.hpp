#pragma once
// What this package of the application may do, fixed once at start-up from the start-up
// flags and published to the editor.

#include "base/environment.hpp"

#include <string>
#include <string_view>

namespace vantle::commands {

struct DesktopCapabilities {
    bool self_update = true;
    bool host_processes = true;

    // {"selfUpdate":bool,"hostProcesses":bool}, keys in this order.
    std::string to_json() const;
};

// Reads KORVELAN_<name>: unset, empty or blank means on; "1" "on" "yes" "true" on; "0" "off"
// "no" "false" off (trimmed, ASCII case ignored); anything else is logged and means off.
bool env_flag(std::string_view name,
              const base::environment::Lookup& lookup = base::environment::process_lookup);

// The update values of the build.
struct UpdateConfig {
    std::string_view endpoint;
    std::string_view pubkey;
};
UpdateConfig build_update_config();

// Reads SELF_UPDATE then HOST_PROCESSES, once each. selfUpdate also needs both update values.
DesktopCapabilities
from_environment(const base::environment::Lookup& lookup = base::environment::process_lookup,
                 UpdateConfig update = build_update_config());

} // namespace vantle::commands
