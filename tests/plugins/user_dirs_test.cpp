// The user folders the desktop's user-dirs.dirs names.
#include "shell/files/paths.hpp"

#include <gtest/gtest.h>

TEST(UserDirs, EntriesOfTheFile) {
    // Once C++ has unescaped it, the DOCUMENTS value reads "$HOME/My \"Docs\"/". The parser puts
    // in the home folder, drops the backslashes and cuts the trailing slash, which gives
    // /home/u/My "Docs".
    const std::string text = "# written by xdg-user-dirs-update\n"
                             "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                             "XDG_DOWNLOAD_DIR=\"$HOME\"\n"
                             "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"/\"\n"
                             "  XDG_MUSIC_DIR=\"/srv/music\"\n"
                             "XDG_PICTURES_DIR=\"Pictures\"\n"
                             "XDG_VIDEOS_DIR=$HOME/Videos\n"
                             "XDG_TEMPLATES_DIR=\"$HOME/Old\"\n"
                             "XDG_TEMPLATES_DIR=\"$HOME/New\"\n";
    // An empty optional means that the text gives no usable folder for the name.
    struct Case {
        const char* name;
        std::optional<std::string> folder;
    } cases[] = {
        {"DESKTOP", "/home/u/Desktop"}, {"DOWNLOAD", "/home/u"},       {"DOCUMENTS", "/home/u/My \"Docs\""},
        {"MUSIC", "/srv/music"},        {"PICTURES", std::nullopt}, // relative: names nothing
        {"VIDEOS", std::nullopt},                                   // not quoted
        {"TEMPLATES", "/home/u/New"},   {"PUBLICSHARE", std::nullopt},
    };
    // TEMPLATES stands twice and the later line wins; PUBLICSHARE has no line at all, and the
    // spaces before the MUSIC entry do not matter.
    for (const auto& c : cases)
        EXPECT_EQ(shell::parse_user_dirs(text, c.name, "/home/u"), c.folder) << c.name;
}
