/*
 * Asks the WebKitGTK library loaded at run time, not the headers built against, for its version.
 */
#include "shell/platform/engine.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

namespace shell {

EngineVersion engine_version() {
    return {webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()};
}

std::string engine_version_text() {
    EngineVersion v = engine_version();
    return fmt::format("{}.{}.{}", v.major, v.minor, v.micro);
}

} // namespace shell
