#pragma once
// A probe program's report line: whole lines on stdout, flushed at once, never interleaved, so the
// test reading the pipe sees each line as soon as it is said.

#include <cstdio>
#include <mutex>
#include <string>

namespace test_support {

inline void probe_say(const std::string& line) {
    static std::mutex output;
    std::lock_guard lock(output);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace test_support
