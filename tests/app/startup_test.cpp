// Start-up decisions: the capability flags, the graphics work-around and the sharing switch.
#include "commands/capabilities.hpp"
#include "shell/platform/engine.hpp"
#include "system/environment.hpp"
#include "system/graphics.hpp"

#include <gtest/gtest.h>
#include <map>
#include <regex>

using namespace vantle;

namespace {

// Feeds made-up environments and machine facts to the start-up decisions and compares the answers,
// and for the flags also the text logged to standard error. The lookup built here stands in for
// the process environment: it holds its own copy of the map, so it may outlive the caller's, and
// it keeps an unset variable (nothing) apart from an empty one. Most tests are tables whose rows
// run through one loop, so a new rule is usually one more row.
base::environment::Lookup env(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

} // namespace

TEST(EnvFlag, WordsCaseSpaceAndLogLines) {
    // Unset and blank both mean on, while an unknown word means off and is logged. The logged
    // value keeps its outer spaces, as in " y ", and a byte that is not valid UTF-8 appears as
    // \xFF. The last row wraps "on" in ideographic spaces, which are trimmed like ordinary ones.
    struct Case {
        std::optional<std::string> value;
        bool on;
        std::string log;
    } cases[] = {
        {std::nullopt, true, ""},
        {"", true, ""},
        {"   ", true, ""},
        {" TRUE ", true, ""},
        {"Yes", true, ""},
        {"1", true, ""},
        {"on", true, ""},
        {"Off", false, ""},
        {"0", false, ""},
        {"no", false, ""},
        {"FALSE\t", false, ""},
        {"disabled", false,
         "[capabilities] unrecognized KORVELAN_HOST_PROCESSES=\"disabled\"; turning it off\n"},
        {"2", false, "[capabilities] unrecognized KORVELAN_HOST_PROCESSES=\"2\"; turning it off\n"},
        {" y ", false, "[capabilities] unrecognized KORVELAN_HOST_PROCESSES=\" y \"; turning it off\n"},
        {"o\xFFn", false,
         "[capabilities] unrecognized KORVELAN_HOST_PROCESSES=\"o\\xFFn\"; turning it off\n"},
        {"\xE3\x80\x80on\xE3\x80\x80", true, ""},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> vars;
        // An unset row must leave the key out of the map; storing an empty string would test the
        // other case.
        if (c.value)
            vars["KORVELAN_HOST_PROCESSES"] = *c.value;
        // The capture surrounds the one call, so the comparison below also proves that the
        // accepted words log nothing.
        testing::internal::CaptureStderr();
        // The flag is named without its prefix, while the map and the log line use the full
        // variable name.
        bool on = commands::env_flag("HOST_PROCESSES", env(vars));
        std::string log = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EXPECT_EQ(on, c.on);
        EXPECT_EQ(log, c.log);
    }
}

TEST(DesktopCapabilities, SelfUpdateNeedsTheBuildValuesAndFlagsAreReadInOrder) {
    // Both values are unrecognized, so each flag logs a line and the order of the lines shows the
    // order of reading.
    auto lookup = env({{"KORVELAN_SELF_UPDATE", "maybe"}, {"KORVELAN_HOST_PROCESSES", "sure"}});
    testing::internal::CaptureStderr();
    auto caps = commands::from_environment(lookup, {"https://x/download/latest.json", "key"});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[capabilities] unrecognized KORVELAN_SELF_UPDATE=\"maybe\"; turning it off\n"
                   "[capabilities] unrecognized KORVELAN_HOST_PROCESSES=\"sure\"; turning it off\n");
    EXPECT_EQ(caps.to_json(), R"({"selfUpdate":false,"hostProcesses":false})");

    auto on = env({{"KORVELAN_SELF_UPDATE", "1"}});
    // Asking for self-update is not enough: an empty address or a blank key keeps it off, even
    // with the flag set to 1.
    EXPECT_FALSE(commands::from_environment(on, {"", "key"}).self_update);
    EXPECT_FALSE(commands::from_environment(on, {"https://x", "  "}).self_update);
    EXPECT_TRUE(commands::from_environment(on, {"https://x", "key"}).self_update);
    // The host flag is absent from this environment and still comes out true, since an unset flag
    // is on.
    EXPECT_EQ(commands::from_environment(on, {"https://x", "key"}).to_json(),
              R"({"selfUpdate":true,"hostProcesses":true})");
}

TEST(GraphicsWorkaround, DecisionTable) {
    // The work-around needs the driver, an engine older than 2.54.2 and a Wayland session, and a
    // variable that is already set, even to nothing, leaves it off. Versions compare part by part:
    // 2.54.1 gives true, 2.54.2 and 3.0.0 give false. The first usable backend in the list
    // decides, so "x11,wayland" with both displays present gives false.
    struct Case {
        const char* what;
        bool nvidia;
        std::map<std::string, std::string> vars;
        bool wayland_socket;
        system::EngineVersion engine;
        bool expected;
    } cases[] = {
        {"no driver", false, {{"WAYLAND_DISPLAY", "wayland-0"}}, false, {2, 50, 0}, false},
        {"old engine on wayland", true, {{"WAYLAND_DISPLAY", "wayland-0"}}, false, {2, 50, 0}, true},
        {"2.54.1", true, {{"WAYLAND_DISPLAY", "w"}}, false, {2, 54, 1}, true},
        {"2.54.2", true, {{"WAYLAND_DISPLAY", "w"}}, false, {2, 54, 2}, false},
        {"2.60.0", true, {{"WAYLAND_DISPLAY", "w"}}, false, {2, 60, 0}, false},
        {"3.0.0", true, {{"WAYLAND_DISPLAY", "w"}}, false, {3, 0, 0}, false},
        {"already 0",
         true,
         {{"WAYLAND_DISPLAY", "w"}, {"__NV_DISABLE_EXPLICIT_SYNC", "0"}},
         false,
         {2, 50, 0},
         false},
        {"already empty",
         true,
         {{"WAYLAND_DISPLAY", "w"}, {"__NV_DISABLE_EXPLICIT_SYNC", ""}},
         false,
         {2, 50, 0},
         false},
        {"x11 first",
         true,
         {{"GDK_BACKEND", "x11,wayland"}, {"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}},
         false,
         {2, 50, 0},
         false},
        {"wayland alone without display",
         true,
         {{"GDK_BACKEND", "wayland"}, {"DISPLAY", ":0"}},
         false,
         {2, 50, 0},
         true},
        {"wayland,x11 with only x11",
         true,
         {{"GDK_BACKEND", " wayland , x11 "}, {"DISPLAY", ":0"}},
         false,
         {2, 50, 0},
         false},
        {"broadway", true, {{"GDK_BACKEND", "broadway"}, {"WAYLAND_DISPLAY", "w"}}, false, {2, 50, 0}, false},
        {"socket in runtime dir", true, {{"XDG_RUNTIME_DIR", "/run/user/1"}}, true, {2, 50, 0}, true},
        {"nothing available, last entry x11", true, {}, false, {2, 50, 0}, false},
        {"empty WAYLAND_DISPLAY",
         true,
         {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":1"}},
         false,
         {2, 50, 0},
         false},
        {"blank GDK_BACKEND means *",
         true,
         {{"GDK_BACKEND", "  "}, {"WAYLAND_DISPLAY", "w"}},
         false,
         {2, 50, 0},
         true},
    };
    for (const auto& c : cases) {
        // The facts are built anew for each row and answer from the row alone, so the result does
        // not depend on the graphics or display of the machine running the tests.
        system::GraphicsFacts facts;
        facts.lookup = env(c.vars);
        facts.is_regular_file = [&](const std::string& p) {
            return c.nvidia && p == "/proc/driver/nvidia/version";
        };
        // With WAYLAND_DISPLAY unset, the session can still be found by the default socket name in
        // the runtime directory; only this exact path answers yes.
        facts.exists = [&](const std::string& p) { return c.wayland_socket && p == "/run/user/1/wayland-0"; };
        facts.engine = c.engine;
        EXPECT_EQ(system::needs_graphics_workaround(facts), c.expected) << c.what;
    }
}

TEST(GraphicsWorkaround, BackendEntries) {
    EXPECT_EQ(system::gdk_backend_entries(env({})), (std::vector<std::string>{"wayland", "x11"}));
    // The star expands in place to wayland and x11, and nothing is merged or dropped: x11 appears
    // twice, and the empty and unknown entries stay.
    EXPECT_EQ(system::gdk_backend_entries(env({{"GDK_BACKEND", "x11,*,,foo"}})),
              (std::vector<std::string>{"x11", "wayland", "x11", "", "foo"}));
    // A value that is not valid UTF-8 gives the same list as an unset one.
    EXPECT_EQ(system::gdk_backend_entries(env({{"GDK_BACKEND", "\xFF"}})),
              (std::vector<std::string>{"wayland", "x11"}));
}

TEST(SharingDisabledByEnv, Table) {
    // The two variables read words differently. "no" in the first disables sharing but "off" does
    // not, unlike the capability flags. The second disables it for "1" and even "no", but not for
    // "0", "false" or blank, and it wins over a first variable set to "true". Invalid UTF-8
    // disables nothing in either.
    struct Case {
        std::map<std::string, std::string> vars;
        bool disabled;
    } cases[] = {
        {{}, false},
        {{{"KORVELAN_TELEMETRY", " False "}}, true},
        {{{"KORVELAN_TELEMETRY", "off"}}, false},
        {{{"KORVELAN_TELEMETRY", ""}}, false},
        {{{"KORVELAN_TELEMETRY", "no"}}, true},
        {{{"KORVELAN_TELEMETRY", "true"}, {"DO_NOT_TRACK", "1"}}, true},
        {{{"DO_NOT_TRACK", "0"}}, false},
        {{{"DO_NOT_TRACK", "false"}}, false},
        {{{"DO_NOT_TRACK", "  "}}, false},
        {{{"DO_NOT_TRACK", "no"}}, true},
        {{{"DO_NOT_TRACK", "\xFF"}}, false},
        {{{"KORVELAN_TELEMETRY", "0\xFF"}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vantle::system::sharing_disabled_by_env(env(c.vars)), c.disabled)
            << testing::PrintToString(c.vars);
}

TEST(WebviewVersion, ThreeDecimalNumbers) {
    // The match covers the whole text, so "2.50.0" passes while "2.50" or a version with a suffix
    // fails.
    EXPECT_TRUE(std::regex_match(shell::engine_version_text(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
}
