#pragma once
// What the user's environment says about sharing usage data.

#include "base/environment.hpp"

namespace vantle::system {

// True when the user's environment asks not to share usage data: KORVELAN_TELEMETRY is
// "false", "no" or "0", or DO_NOT_TRACK is set to anything but "false" or "0".
bool sharing_disabled_by_env(const base::environment::Lookup& lookup = base::environment::process_lookup);

} // namespace vantle::system
