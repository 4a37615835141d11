#pragma once
// The NVIDIA-on-Wayland work-around: older web engines stall on the driver's explicit
// synchronisation, so it is switched off for this process before GTK and WebKit start.

#include "base/environment.hpp"
#include "shell/platform/engine.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::system {

using EngineVersion = shell::EngineVersion;

// What the decision looks at, so that it is tested without touching the machine.
struct GraphicsFacts {
    base::environment::Lookup lookup = base::environment::process_lookup;
    std::function<bool(const std::string& path)> is_regular_file; // links followed
    std::function<bool(const std::string& path)> exists;          // any kind, links followed
    EngineVersion engine;
};

GraphicsFacts machine_graphics_facts();

std::vector<std::string> gdk_backend_entries(const base::environment::Lookup& lookup);
bool gdk_picks_wayland(const GraphicsFacts& facts);

// True when __NV_DISABLE_EXPLICIT_SYNC should be set to "1".
bool needs_graphics_workaround(const GraphicsFacts& facts);

// Applies the decision to the process environment. Call before any other thread exists.
void apply_graphics_workaround();

} // namespace vantle::system
