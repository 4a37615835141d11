/*
 * Turns environment flags into the capabilities fixed at start-up. from_environment asks env_flag
 * about each feature and, for self-update, also demands that both build values are more than
 * blanks; to_json writes the outcome with literal keys and booleans, so nothing in it needs
 * escaping.
 */
#include "commands/capabilities.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

namespace vantle::commands {

std::string DesktopCapabilities::to_json() const {
    return std::string("{\"selfUpdate\":") + (self_update ? "true" : "false") +
           ",\"hostProcesses\":" + (host_processes ? "true" : "false") + "}";
}

bool env_flag(std::string_view name, const base::environment::Lookup& lookup) {
    std::string variable = "KORVELAN_" + std::string(name);
    auto value = lookup(variable.c_str());
    if (!value)
        return true;
    auto refuse = [&] {
        base::log("capabilities", "unrecognized {}={}; turning it off", variable, base::text::quote(*value));
        return false;
    };
    // Checked before trimming and lower-casing, so broken bytes end in the logged refusal.
    if (!base::text::is_valid_utf8(*value))
        return refuse();
    std::string word = base::text::ascii_lower(base::text::trim(*value));
    if (word.empty() || word == "1" || word == "on" || word == "yes" || word == "true")
        return true;
    if (word == "0" || word == "off" || word == "no" || word == "false")
        return false;
    return refuse();
}

UpdateConfig build_update_config() {
    return UpdateConfig{VANTLE_UPDATE_ENDPOINT, VANTLE_UPDATE_PUBKEY};
}

DesktopCapabilities from_environment(const base::environment::Lookup& lookup, UpdateConfig update) {
    DesktopCapabilities caps;
    // The flag is read first, so an unrecognized value is logged even when a blank update value
    // would turn the feature off anyway.
    caps.self_update = env_flag("SELF_UPDATE", lookup) && !base::text::trim(update.endpoint).empty() &&
                       !base::text::trim(update.pubkey).empty();
    caps.host_processes = env_flag("HOST_PROCESSES", lookup);
    return caps;
}

} // namespace vantle::commands
