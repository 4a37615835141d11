#pragma once
// The two-host mDNS environment the daemon tests run in (tests/env/mdns-env.sh): host A is
// this machine, host B a peer, each with its own system bus and avahi-daemon, on a private link.
// Inside `with-test-env.sh --mdns` the exported one is used; otherwise the test program starts a
// private one and ends it when the test suite ends (the script has a lifetime watchdog of its own,
// and it also ends when this process does, because its standard input closes).

#include "network/nearby/live_child.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace nearby_test {

struct MdnsHosts {
    std::string netns_a, netns_b; // network namespace names (ip netns)
    std::string bus_a, bus_b;     // system bus addresses
    pid_t avahi_a = 0;            // host A's daemon, known only in a private environment
};

// `ip` is in /usr/sbin on Debian 12; a PATH without sbin must still find it.
inline std::string ip_program() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0)
            return path;
    return "/usr/sbin/ip";
}

class MdnsEnvironment {
  public:
    enum class Sharing { Exported, Private, PrivateWithTwoLinks };

    // Finds the exported environment or starts a private one (always a private one for a test
    // that stops a daemon); throws when it cannot start.
    static std::unique_ptr<MdnsEnvironment> open(Sharing sharing = Sharing::Exported) {
        auto env = std::unique_ptr<MdnsEnvironment>(new MdnsEnvironment());
        const char* a = std::getenv("VANTLE_TEST_NETNS_A");
        const char* b = std::getenv("VANTLE_TEST_NETNS_B");
        const char* bus_a = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        const char* bus_b = std::getenv("PEER_DBUS_SYSTEM_BUS_ADDRESS");
        if (sharing == Sharing::Exported && a && b && bus_a && bus_b) {
            env->m_hosts = {a, b, bus_a, bus_b};
            return env;
        }
        env->m_served.emplace(LiveChild::start(
            {.argv = {"/bin/bash", std::string(VANTLE_SOURCE_DIR) + "/tests/env/mdns-env.sh", "--serve"},
             .environment = {
                 {"VANTLE_MDNS_LIFETIME", "600"},
                 {"VANTLE_MDNS_SECOND_LINK", sharing == Sharing::PrivateWithTwoLinks ? "1" : "0"}}}));
        for (;;) {
            auto line = env->m_served->read_line(std::chrono::seconds(60));
            if (!line)
                throw std::runtime_error("the mDNS environment did not start");
            if (*line == "ready")
                break;
            auto eq = line->find('=');
            if (eq == std::string::npos)
                continue;
            std::string name = line->substr(0, eq), value = line->substr(eq + 1);
            if (name == "VANTLE_TEST_NETNS_A")
                env->m_hosts.netns_a = value;
            else if (name == "VANTLE_TEST_NETNS_B")
                env->m_hosts.netns_b = value;
            else if (name == "DBUS_SYSTEM_BUS_ADDRESS")
                env->m_hosts.bus_a = value;
            else if (name == "PEER_DBUS_SYSTEM_BUS_ADDRESS")
                env->m_hosts.bus_b = value;
            else if (name == "AVAHI_PID_A")
                env->m_hosts.avahi_a = static_cast<pid_t>(std::stol(value));
        }
        return env;
    }

    ~MdnsEnvironment() {
        if (!m_served)
            return;
        m_served->close_stdin();
        m_served->wait(std::chrono::seconds(30));
    }

    const MdnsHosts& hosts() const { return m_hosts; }

    // argv that runs `program args...` in host A's or B's network namespace.
    std::vector<std::string> in_a(std::vector<std::string> command) const {
        return in(m_hosts.netns_a, command);
    }
    std::vector<std::string> in_b(std::vector<std::string> command) const {
        return in(m_hosts.netns_b, command);
    }

    // Moves the calling thread (and the threads it starts from now on) into host A's network.
    bool enter_a() const {
        int fd = ::open(("/run/netns/" + m_hosts.netns_a).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return entered;
    }

  private:
    MdnsEnvironment() = default;

    static std::vector<std::string> in(const std::string& netns, const std::vector<std::string>& command) {
        std::vector<std::string> argv = {ip_program(), "netns", "exec", netns};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    MdnsHosts m_hosts;
    std::optional<LiveChild> m_served;
};

} // namespace nearby_test
