/*
 * Decides from two environment variables whether sharing is off; either one is enough. Values are
 * compared trimmed and in lower case, so " FALSE " counts as "false".
 */
#include "system/environment.hpp"

#include "base/text.hpp"

namespace vantle::system {

namespace {

// The trimmed, ASCII-lower-cased value; nullopt when unset or not UTF-8.
std::optional<std::string> normalised(const base::environment::Lookup& lookup, const char* name) {
    auto value = lookup(name);
    if (!value || !base::text::is_valid_utf8(*value))
        return std::nullopt;
    return base::text::ascii_lower(base::text::trim(*value));
}

} // namespace

bool sharing_disabled_by_env(const base::environment::Lookup& lookup) {
    bool telemetry_off = false;
    if (auto v = normalised(lookup, "KORVELAN_TELEMETRY"))
        telemetry_off = *v == "false" || *v == "no" || *v == "0";
    bool do_not_track = false;
    // Unlike the variable above, any non-empty value except "false" and "0" switches sharing off,
    // even "no".
    if (auto v = normalised(lookup, "DO_NOT_TRACK"); v && !v->empty())
        do_not_track = *v != "false" && *v != "0";
    return telemetry_off || do_not_track;
}

} // namespace vantle::system
