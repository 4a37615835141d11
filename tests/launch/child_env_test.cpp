#include "launch/child_env.hpp"

#include <gtest/gtest.h>

using vantle::launch::appimage_clean_environment;
using Map = std::map<std::string, std::string>;

TEST(ChildEnvironment, AppImageEntriesAreTakenOut) {
    struct Case {
        std::vector<std::string> environment;
        Map expected;
    } cases[] = {
        // Not inside an AppImage: nothing changes.
        {{"PATH=/tmp/.mount_x/usr/bin:/usr/bin"}, {}},
        {{"APPDIR=", "PATH=/usr/bin"}, {}},
        {{"APPDIR=relative/dir", "PATH=relative/dir/bin:/usr/bin"}, {}},
        // Entries under APPDIR go; a variable left with none is removed (APPDIR itself too).
        {{"APPDIR=/tmp/.mount_x", "PATH=/tmp/.mount_x/usr/bin:/usr/bin",
          "LD_LIBRARY_PATH=/tmp/.mount_x/usr/lib", "HOME=/home/u"},
         {{"APPDIR", ""}, {"PATH", "/usr/bin"}, {"LD_LIBRARY_PATH", ""}}},
        // Compared by components: a sibling sharing a prefix stays; "//", "." and a trailing
        // "/" make no difference; relative and empty entries are never under it.
        {{"APPDIR=/tmp/.mount_ab/",
          "XDG_DATA_DIRS=/tmp/.mount_abc/share:/tmp//.mount_ab/./share::rel:/usr/share"},
         {{"APPDIR", ""}, {"XDG_DATA_DIRS", "/tmp/.mount_abc/share::rel:/usr/share"}}},
        // Values that are not UTF-8 are never touched.
        {{"APPDIR=/a", "BAD=/a/x:\xff"}, {{"APPDIR", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(appimage_clean_environment(c.environment), c.expected) << c.environment.front();
}

TEST(ChildEnvironment, AppliedToSpawnOptions) {
    ::setenv("APPDIR", "/tmp/.mount_test", 1);
    ::setenv("VANTLE_CHILD_ENV_PATHS", "/tmp/.mount_test/bin:/usr/bin", 1);
    base::process::SpawnOptions options;
    vantle::launch::apply_clean_child_environment(options);
    ::unsetenv("APPDIR");
    ::unsetenv("VANTLE_CHILD_ENV_PATHS");
    EXPECT_EQ(options.environment.at("APPDIR"), std::nullopt);
    EXPECT_EQ(options.environment.at("VANTLE_CHILD_ENV_PATHS"), std::optional<std::string>("/usr/bin"));
}
