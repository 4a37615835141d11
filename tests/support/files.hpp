#pragma once
// Small file helpers for tests: a whole file's bytes in and out, a tree of files, and a script
// made executable.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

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

// Writes each file (a path below `dir`, "/"-separated) with its text, making the folders it
// needs and keeping the permission bits of a file that is there; the test fails when one cannot
// be written.
inline void write_tree(const std::filesystem::path& dir,
                       const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) {
        std::filesystem::path target = dir / path;
        std::error_code ignored;
        std::filesystem::create_directories(target.parent_path(), ignored);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << text;
        EXPECT_TRUE(out.good()) << "cannot write " << target;
    }
}

// A script others may run (or only the owner, with a narrower `mode`).
inline void write_program(const std::filesystem::path& path, const std::string& text = "#!/bin/sh\nexit 0\n",
                          mode_t mode = 0755) {
    write_file(path, text, mode);
}

} // namespace test_support
