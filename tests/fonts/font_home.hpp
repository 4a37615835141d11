#pragma once
// A temporary home with a font configuration of its own: the folder F holds copies of DejaVu in
// F/a/ and F/a-b/ (one file name holding the byte 0xFF); fontconfig also reads the folder the
// watcher knows as $XDG_DATA_HOME/fonts, where the harness puts XDG_DATA_HOME.

#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace fonts_test {

namespace fs = std::filesystem;

inline const fs::path dejavu_folder = "/usr/share/fonts/truetype/dejavu";

struct FontHome {
    test_support::TempDir dir{"vantle-fonts"};
    fs::path home = dir.path;
    fs::path f = home / "F";
    fs::path sans = f / "a/DejaVuSans.ttf";
    fs::path odd = f / "a/odd\xFF.ttf";
    fs::path bold = f / "a-b/DejaVuSans-Bold.ttf";

    FontHome() {
        fs::create_directories(f / "a");
        fs::create_directories(f / "a-b");
        fs::copy_file(dejavu_folder / "DejaVuSans.ttf", sans);
        fs::copy_file(dejavu_folder / "DejaVuSans-Oblique.ttf", odd);
        fs::copy_file(dejavu_folder / "DejaVuSans-Bold.ttf", bold);
        std::ofstream(home / "fonts.conf")
            << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << f.string() << "</dir>\n  <dir>"
            << (home / "data/fonts").string() << "</dir>\n  <cachedir>" << (home / "fc-cache").string()
            << "</cachedir>\n</fontconfig>\n";
    }

    std::map<std::string, std::optional<std::string>> env() const {
        return {{"FONTCONFIG_FILE", (home / "fonts.conf").string()}};
    }
};

} // namespace fonts_test
