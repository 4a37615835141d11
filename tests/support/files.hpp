#pragma once
// Small file helpers for tests: a whole file's bytes in and out, and a script made executable.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes `text` as the whole file, creating or truncating it.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Writes a script and makes it executable by its owner (read, write, execute).
inline void write_program(const std::filesystem::path& path, const std::string& text,
                          std::filesystem::perms mode = std::filesystem::perms::owner_all) {
    write_file(path, text);
    std::filesystem::permissions(path, mode);
}

} // namespace test_support
