#pragma once
// Keeping every new session of a known agent in a mode that asks before it acts. When the result
// of a session request shows a mode that does not ask, the result the editor will see is
// rewritten to show the agent's asking mode, and the switch the host must request in its own
// name is returned. The display names of the modes an agent offers are kept for the questions.

#include "base/json_text.hpp"
#include "host/host_processes.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantle::host {

// The mode of `kind` that asks before it acts ("default", "agent", "default"), none for the
// agents whose modes the host does not know.
std::optional<std::string_view> asking_mode(AgentKind kind);

namespace mode_switch {
struct SetMode {
    std::string mode_id;
    bool operator==(const SetMode&) const = default;
};
struct SetConfigOption {
    std::string config_id;
    std::string value;
    bool operator==(const SetConfigOption&) const = default;
};
} // namespace mode_switch

struct ModeSwitch {
    std::variant<std::monostate, mode_switch::SetMode, mode_switch::SetConfigOption> change;
    // The session shows a mode that does not ask, and no asking mode could be chosen for it.
    bool stuck = false;
    bool operator==(const ModeSwitch&) const = default;
};

// Adds the display names of every choice under `value` (an array, or anything else, which adds
// nothing), nested groups included; `key` names the member that holds a choice's value.
void collect_option_names(std::map<std::string, std::string>& mode_names, const base::json::Json* value,
                          std::string_view key);

// Adds the names of the modes a session result offers to the context's `mode_names`.
void record_mode_names(AgentSessionContext& context, const base::json::Json& result);

// True when a choice under `value`, nested groups included, has `key` equal to `wanted`.
bool options_contain(const base::json::Json* value, std::string_view key, std::string_view wanted);

// Rewrites, in place, every mode of `result` that does not ask to `kind`'s asking mode where the
// result offers it, and returns the switch to request: the first rewritten configuration option,
// else the rewritten session mode.
ModeSwitch asking_mode_for(AgentKind kind, base::json::Json& result);

} // namespace vantle::host
