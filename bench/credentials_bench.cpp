// 200 credential write/read pairs through the key-ring access (one Secret Service session kept
// for the process) beside 200 `secret-tool store`/`lookup` pairs (a process and a session per
// call), in one run against the same gnome-keyring. Run inside tests/env/with-test-env.sh.

#include "credentials/access.hpp"
#include "support/subprocess.hpp"

#include <chrono>
#include <cstdio>

using Clock = std::chrono::steady_clock;
using namespace vantle::credentials;

namespace {

// Runs the two ways one after the other, each with its own clock, and prints total and average
// times. Each pair is checked by comparing the value read with the one just written, and the first
// failure ends the program with status 1. A missed goal is only printed and leaves the status at
// 0.
constexpr int PAIRS = 200;
constexpr const char* SERVICE = "com.meadowfern.glassriver.credentials";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    KeyRingAccess access(make_secret_service_key_ring());
    CredentialRef reference{"bench", "default", "token"};
    // Probed before the clock starts, so whatever this first contact costs isn't part of the
    // measured pairs.
    if (access.probe_availability_task() != StoreAvailability::Available) {
        std::fprintf(stderr, "the key ring is not available: run inside tests/env/with-test-env.sh\n");
        return 1;
    }

    auto start = Clock::now();
    for (int i = 0; i < PAIRS; ++i) {
        // The value changes in each round, so a stale read shows up: round 5 must return
        // "secret-5", not "secret-4".
        std::string value = "secret-" + std::to_string(i);
        // The read runs only if the write succeeded. A missing value becomes an empty string,
        // which never equals the expected one.
        if (!access.write_entry_task(reference, value) ||
            access.read_entry_task(reference).value_or("") != value) {
            std::fprintf(stderr, "write/read pair %d failed\n", i);
            return 1;
        }
    }
    double ours = seconds_since(start);

    start = Clock::now();
    for (int i = 0; i < PAIRS; ++i) {
        std::string value = "secret-" + std::to_string(i);
        // The secret goes in through standard input, where secret-tool store reads it.
        auto stored = test_support::run({"/usr/bin/secret-tool", "store", "--label=bench", "service", SERVICE,
                                         "username", "v1:bench:default:peer"},
                                        {.input = value});
        auto looked_up = test_support::run(
            {"/usr/bin/secret-tool", "lookup", "service", SERVICE, "username", "v1:bench:default:peer"});
        // The output must match the value exactly, so a lookup that finds nothing fails here too.
        if (stored.exit_code != 0 || looked_up.out != value) {
            std::fprintf(stderr, "secret-tool pair %d failed\n", i);
            return 1;
        }
    }
    // Taken before the entries are removed, so cleaning up counts for neither side.
    double peer = seconds_since(start);
    (void)access.remove_entry_task(reference);
    test_support::run(
        {"/usr/bin/secret-tool", "clear", "service", SERVICE, "username", "v1:bench:default:peer"});

    // For example, 0.5 s over 200 pairs is 2.50 ms a pair.
    std::printf("credentials: %d write/read pairs %.3f s (%.2f ms a pair)\n", PAIRS, ours,
                ours * 1000 / PAIRS);
    std::printf("secret-tool: %d store/lookup pairs %.3f s (%.2f ms a pair)\n", PAIRS, peer,
                peer * 1000 / PAIRS);
    std::printf("goal (at most the secret-tool time): %s\n", ours <= peer ? "met" : "missed");
    return 0;
}
