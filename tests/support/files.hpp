#pragma once
// Small file helpers for tests: a whole file's bytes in and out, and a script made executable.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace test_support {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes `text` as the whole file, creating or truncating it and the folders above it, and sets
// its permission bits to `mode`.
inline void write_file(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// A script others may run (or only the owner, with a narrower `mode`).
inline void write_program(const std::filesystem::path& path, const std::string& text = "#!/bin/sh\nexit 0\n",
                          mode_t mode = 0755) {
    write_file(path, text, mode);
}

} // namespace test_support
