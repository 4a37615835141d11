#pragma once
// A home of its own for one test: a fresh folder with HOME and the XDG data, config and cache
// folders inside it, so that nothing the test runs reads or writes the real user's files. The
// variables go to the children a test starts (env()), or are set in this process as well for a
// test that runs the window or other code reading them here:
//
//     test_support::IsolatedHome home{test_support::HomeIn::this_process};

#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace test_support {

// Where a home's variables are set when it is made: only where the test passes them on, or in
// this process's own environment too (with the runtime folder), as apply(true) does.
enum class HomeIn { children, this_process };

struct IsolatedHome {
    TempDir dir;
    explicit IsolatedHome(const std::string& prefix = "vantle-home") : dir(prefix) {}
    explicit IsolatedHome(HomeIn in, const std::string& prefix = "vantle-home") : dir(prefix) {
        if (in == HomeIn::this_process)
            apply(true);
    }

    const std::filesystem::path& path() const { return dir.path; }
    std::filesystem::path data() const { return dir.path / "data"; }
    std::filesystem::path config() const { return dir.path / "config"; }
    std::filesystem::path cache() const { return dir.path / "cache"; }
    std::filesystem::path runtime() const { return dir.path / "runtime"; }

    // The variables for a child process, on top of the rest of the parent's environment.
    std::map<std::string, std::optional<std::string>> env() const { return env_for(dir.path); }

    // The variables with XDG_RUNTIME_DIR too, its folder made private as a session's is.
    std::map<std::string, std::optional<std::string>> env_with_runtime() const {
        std::filesystem::create_directories(runtime());
        std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
        auto variables = env();
        variables["XDG_RUNTIME_DIR"] = runtime().string();
        return variables;
    }

    // Sets the variables (and XDG_RUNTIME_DIR with `runtime`) in this process's own environment,
    // for code under test that reads them in this process; the folders are made.
    void apply(bool runtime = false) const {
        for (const auto& folder : {data(), cache(), config()})
            std::filesystem::create_directories(folder);
        for (const auto& [name, value] : runtime ? env_with_runtime() : env())
            ::setenv(name.c_str(), value->c_str(), 1);
    }

    // The same variables for a home folder the test already has, with `more` set on top.
    static std::map<std::string, std::optional<std::string>>
    env_for(const std::filesystem::path& home,
            const std::map<std::string, std::optional<std::string>>& more = {}) {
        std::map<std::string, std::optional<std::string>> variables = {
            {"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()}};
        for (const auto& [name, value] : more)
            variables[name] = value;
        return variables;
    }
};

} // namespace test_support
