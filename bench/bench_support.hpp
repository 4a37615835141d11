#pragma once
// What several benchmarks set up the same way: a display to run on, and incompressible data.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

namespace bench {

#ifdef VANTLE_SOURCE_DIR
// Without a display, runs this program again inside the test environment (Xvfb, a session bus
// and a key ring); returns only when there is a display, or when that could not start.
inline void ensure_display(const char* self, const char* name) {
    if (std::getenv("DISPLAY"))
        return;
    std::string env = std::string(VANTLE_SOURCE_DIR) + "/tests/env/with-test-env.sh";
    ::execl(env.c_str(), env.c_str(), "--", self, static_cast<char*>(nullptr));
    std::fprintf(stderr, "%s: cannot start the test environment: %s\n", name, std::strerror(errno));
    std::exit(1);
}
#endif

// `size` bytes from a seeded generator: the same in every run, and nothing a compressor or a
// cache of equal pages could shorten.
inline std::string random_bytes(size_t size, uint64_t seed = 7) {
    std::string bytes(size, '\0');
    std::mt19937_64 random(seed);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

} // namespace bench
