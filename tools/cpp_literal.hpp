#pragma once
// Helpers of the build-time generators: C++ literals for arbitrary bytes, and writing an output
// only when its content changed (so an unchanged configuration rebuilds nothing).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tools {

// `std::string_view{"…", N}`: any bytes, NUL included; long texts are split across lines.
inline std::string literal(std::string_view bytes) {
    std::string out = "std::string_view{\"";
    size_t line = 0;
    for (unsigned char c : bytes) {
        if (line >= 100) {
            out += "\"\n    \"";
            line = 0;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            line += 2;
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++line;
        } else {
            // Three octal digits always, so a following digit cannot join the escape.
            out += '\\';
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
            line += 4;
        }
    }
    out += "\", " + std::to_string(bytes.size()) + "}";
    return out;
}

inline void write_if_changed(const std::filesystem::path& path, std::string_view content) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == content)
                return;
        }
    }
    std::filesystem::create_directories(path.parent_path());
    const auto temporary = path.string() + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush())
            throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, path);
}

} // namespace tools
