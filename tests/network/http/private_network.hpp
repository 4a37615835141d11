#pragma once
// A network of the test's own: the test process moves into new network and mount namespaces
// (as root), brings loopback up, adds 11.22.33.44 (standing in for a public host) and 10.0.0.5
// (a private one) to it, and bind-mounts a hosts file naming public.test, private.test and
// mixed.test (10.0.0.5 first, then 11.22.33.44, with "multi on"). Nothing leaves the machine:
// every address lives on this namespace's loopback device. Children started afterwards
// (vantle-invoke) share it. Call it first in a test, before any thread starts.

#include "base/process.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace http_test {

inline std::string ip_program() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0)
            return path;
    return "/usr/sbin/ip";
}

inline bool run_ip(std::vector<std::string> args) {
    base::process::SpawnOptions options;
    options.program = ip_program();
    options.argv = {options.program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto done = base::process::run_collect(options, std::chrono::seconds(20), 1 << 16);
    return done && done->status.code == 0;
}

// Empty when the test now runs in its own network; else why not (the caller skips).
inline std::string enter_private_network(const test_support::TempDir& folder) {
    if (::geteuid() != 0)
        return "needs root for network namespaces";
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return "unshare failed";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "could not make the mounts private";
    if (!run_ip({"link", "set", "lo", "up"}) || !run_ip({"addr", "add", "11.22.33.44/32", "dev", "lo"}) ||
        !run_ip({"addr", "add", "10.0.0.5/32", "dev", "lo"}))
        return "could not set up loopback";
    auto hosts = folder.path / "hosts";
    auto host_conf = folder.path / "host.conf";
    std::ofstream(hosts)
        << "127.0.0.1 localhost\n::1 localhost\n11.22.33.44 public.test\n10.0.0.5 private.test\n"
           "10.0.0.5 mixed.test\n11.22.33.44 mixed.test\n";
    std::ofstream(host_conf) << "multi on\n";
    // An earlier test of this process may have bound files that are gone by now.
    ::umount2("/etc/hosts", MNT_DETACH);
    ::umount2("/etc/host.conf", MNT_DETACH);
    if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(host_conf.c_str(), "/etc/host.conf", nullptr, MS_BIND, nullptr) != 0)
        return "could not bind the hosts file";
    return {};
}

} // namespace http_test
