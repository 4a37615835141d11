/*
 * Checks how base::path::components splits a path, comparing whole part lists. A leading slash
 * becomes a part of its own, repeated and trailing slashes add nothing, a dot survives only in
 * first place, and ".." is kept, not resolved.
 */
#include "base/path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::string path;
    std::vector<std::string> parts;
};

TEST(PathComponents, Table) {
    const Case cases[] = {
        {"/usr/local/bin/", {"/", "usr", "local", "bin"}},
        {"//usr/./local/bin", {"/", "usr", "local", "bin"}},
        {"/a/../b", {"/", "a", "..", "b"}},
        {"./a/./b/.", {".", "a", "b"}},
        {"a//b", {"a", "b"}},
        {"/", {"/"}},
        {"", {}},
        {".", {"."}},
        {"..", {".."}},
        {"Korvelan.AppImage", {"Korvelan.AppImage"}},
    };
    for (const auto& c : cases) {
        auto parts = base::path::components(c.path);
        EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.end()), c.parts) << c.path;
    }
}

} // namespace
