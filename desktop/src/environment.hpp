#pragma once
// Reading the process environment: one lookup interface so that the start-up decisions are
// tested with a table instead of a mutated process environment.

#include <functional>
#include <optional>
#include <string>

namespace vantle::environment {

// Returns the raw bytes of a variable, or nullopt when it is not set.
using Lookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_lookup(const char* name);

// True when the user's environment asks not to share usage data: KORVELAN_TELEMETRY is
// "false", "no" or "0", or DO_NOT_TRACK is set to anything but "false" or "0".
bool sharing_disabled_by_env(const Lookup& lookup = process_lookup);

// The web engine's run-time version as "major.minor.micro".
std::string webview_version();

} // namespace vantle::environment
