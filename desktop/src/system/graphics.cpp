/*
 * Works out whether __NV_DISABLE_EXPLICIT_SYNC has to be set for this process, and sets it. The
 * decision functions read the machine only through a GraphicsFacts, and apply_graphics_workaround
 * is the one place that writes to the environment.
 */
#include "system/graphics.hpp"

#include "base/text.hpp"

#include <cstdlib>
#include <sys/stat.h>

namespace vantle::system {

GraphicsFacts machine_graphics_facts() {
    GraphicsFacts facts;
    facts.is_regular_file = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    facts.exists = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    };
    facts.engine = shell::engine_version();
    return facts;
}

std::vector<std::string> gdk_backend_entries(const base::environment::Lookup& lookup) {
    // An unset, blank or non-UTF-8 GDK_BACKEND counts as "*", which is expanded in place: "x11,*"
    // gives x11, wayland, x11.
    std::string list = "*";
    if (auto value = lookup("GDK_BACKEND"); value && base::text::is_valid_utf8(*value)) {
        auto trimmed = base::text::trim(*value);
        if (!trimmed.empty())
            list = std::string(trimmed);
    }
    std::vector<std::string> entries;
    for (auto piece : base::text::split(list, ',')) {
        auto name = base::text::trim(piece);
        if (name == "*") {
            entries.emplace_back("wayland");
            entries.emplace_back("x11");
        } else {
            entries.emplace_back(name);
        }
    }
    return entries;
}

bool gdk_picks_wayland(const GraphicsFacts& facts) {
    auto non_empty = [&](const char* name) {
        auto v = facts.lookup(name);
        return v && !v->empty();
    };
    bool wayland = non_empty("WAYLAND_DISPLAY");
    if (!wayland) {
        if (auto runtime = facts.lookup("XDG_RUNTIME_DIR"))
            wayland = facts.exists(*runtime + "/wayland-0");
    }
    bool x11 = non_empty("DISPLAY");
    auto entries = gdk_backend_entries(facts.lookup);
    // The first entry whose display is present decides, and the last entry decides even without
    // one. With "*" and only DISPLAY set, wayland is passed over and x11 answers false; with
    // "wayland" alone the answer is true whatever was found.
    for (size_t i = 0; i < entries.size(); ++i) {
        bool last = i + 1 == entries.size();
        if (entries[i] == "wayland" && (wayland || last))
            return true;
        if (entries[i] == "x11" && (x11 || last))
            return false;
    }
    return false;
}

bool needs_graphics_workaround(const GraphicsFacts& facts) {
    if (!facts.is_regular_file("/proc/driver/nvidia/version"))
        return false;
    if (!gdk_picks_wayland(facts))
        return false;
    // A variable that is already set counts by its presence, so apply_graphics_workaround leaves
    // its value alone.
    if (facts.lookup("__NV_DISABLE_EXPLICIT_SYNC"))
        return false;
    const auto& v = facts.engine;
    // 2.52.9 and 2.54.1 need the work-around; 2.54.2 and 3.0.0 do not.
    return v.major < 2 || (v.major == 2 && (v.minor < 54 || (v.minor == 54 && v.micro < 2)));
}

void apply_graphics_workaround() {
    if (needs_graphics_workaround(machine_graphics_facts()))
        ::setenv("__NV_DISABLE_EXPLICIT_SYNC", "1", 1);
}

} // namespace vantle::system
