#pragma once
// A home of its own for one test: a fresh folder with HOME and the XDG data, config and cache
// folders inside it, so that nothing the test runs reads or writes the real user's files.

#include "support/temp_dir.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace test_support {

struct IsolatedHome {
    TempDir dir;
    explicit IsolatedHome(const std::string& prefix = "vantle-home") : dir(prefix) {}

    const std::filesystem::path& path() const { return dir.path; }
    std::filesystem::path data() const { return dir.path / "data"; }
    std::filesystem::path config() const { return dir.path / "config"; }
    std::filesystem::path cache() const { return dir.path / "cache"; }

    // The variables for a child process, on top of the rest of the parent's environment.
    std::map<std::string, std::optional<std::string>> env() const { return env_for(dir.path); }

    // The same variables for a home folder the test already has.
    static std::map<std::string, std::optional<std::string>> env_for(const std::filesystem::path& home) {
        return {{"HOME", home.string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"XDG_CACHE_HOME", (home / "cache").string()}};
    }
};

} // namespace test_support
