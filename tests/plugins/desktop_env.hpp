#pragma once
// A desktop of the test's own for the dialog, clipboard and notification tests: an X display
// (optionally managed by openbox), a session bus that activates no service by itself, and dunst,
// the real notification server, on that bus. Each ends with its owner.
#include "support/isolated_home.hpp"
#include "support/own_display.hpp"
#include "support/subprocess.hpp"

#include "base/process.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

namespace test_support {

// A session bus that lists no service folders, so no packaged notification server is activated
// behind the test's back.
class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        const auto socket = folder / "bus";
        const auto config = folder / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        auto daemon = base::process::spawn(
            {.program = "/usr/bin/dbus-daemon",
             .argv = {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()},
             .environment = {{"DISPLAY", std::nullopt}},
             .stdout_mode = base::process::Stdio::Null,
             .stderr_mode = base::process::Stdio::Null});
        if (!daemon)
            return;
        m_daemon = std::move(*daemon);
        for (int i = 0; i < 250 && ::access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::access(socket.c_str(), F_OK) == 0)
            m_address = "unix:path=" + socket.string();
    }
    const std::string& address() const { return m_address; }

  private:
    std::optional<base::process::Child> m_daemon;
    std::string m_address;
};

// dunst on `bus`, showing on `display`, with notifications that never time out (so only the
// test closes them); ready once it owns org.freedesktop.Notifications.
class Dunst {
  public:
    Dunst(const PrivateBus& bus, const std::string& display, const std::filesystem::path& home) : m_bus(bus) {
        const auto config = home / "dunstrc";
        std::ofstream(config) << "[urgency_low]\n    timeout = 0\n"
                                 "[urgency_normal]\n    timeout = 0\n"
                                 "[urgency_critical]\n    timeout = 0\n";
        auto server = base::process::spawn({.program = "/usr/bin/dunst",
                                            .argv = {"dunst", "-config", config.string()},
                                            .environment = test_support::IsolatedHome::env_for(
                                                home, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                       {"DISPLAY", display},
                                                       {"WAYLAND_DISPLAY", std::nullopt}}),
                                            .stdout_mode = base::process::Stdio::Null,
                                            .stderr_mode = base::process::Stdio::Null});
        if (!server)
            return;
        m_server = std::move(*server);
        for (int i = 0; i < 250 && !m_ready; ++i) {
            m_ready = owns_name();
            if (!m_ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool ready() const { return m_ready; }

    // dunstctl with the given arguments, on the test's bus.
    RunResult ctl(std::vector<std::string> args) const {
        args.insert(args.begin(), "/usr/bin/dunstctl");
        return run(args, {.env = {{"DBUS_SESSION_BUS_ADDRESS", m_bus.address()}}, .timeout_ms = 10000});
    }

  private:
    bool owns_name() const {
        auto r = run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                      "string:org.freedesktop.Notifications"},
                     {.env = {{"DBUS_SESSION_BUS_ADDRESS", m_bus.address()}}, .timeout_ms = 5000});
        return r.exit_code == 0 && r.out.find("boolean true") != std::string::npos;
    }

    const PrivateBus& m_bus;
    std::optional<base::process::Child> m_server;
    bool m_ready = false;
};

} // namespace test_support
