#pragma once
// A per-test sandbox for the git remote tests: a temporary folder used as HOME (with its own
// git configuration), helpers to run the real git program and to write small scripts.

#include "support/subprocess.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace git_remote_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

class Sandbox {
  public:
    Sandbox() {
        char pattern[] = "/tmp/vantle-git-remote-XXXXXX";
        m_root = ::mkdtemp(pattern);
        m_home = m_root / "home";
        fs::create_directories(m_home);
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_home / ".config").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        write_file(m_home / ".gitconfig", "[user]\n\tname = Test\n\temail = test@example.com\n"
                                          "[init]\n\tdefaultBranch = main\n");
    }
    ~Sandbox() { fs::remove_all(m_root); }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const fs::path& root() const { return m_root; }
    const fs::path& home() const { return m_home; }

    // Runs the real git; fails the test when it does not succeed.
    std::string git(const fs::path& dir, std::vector<std::string> args) const {
        std::vector<std::string> argv{"/usr/bin/git", "-C", dir.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto result = test_support::run(argv, {.input = {}, .env = {}, .timeout_ms = 60000});
        EXPECT_EQ(result.exit_code, 0) << "git " << args.front() << ": " << result.err;
        return result.out;
    }

    // A bare origin and a clone of it with one commit on main pushed, its upstream set.
    fs::path make_origin_and_clone(const std::string& name = "work") const {
        fs::path origin = m_root / (name + "-origin.git");
        fs::path work = m_root / name;
        git(m_root, {"init", "-q", "--bare", origin.string()});
        git(m_root, {"init", "-q", work.string()});
        git(work, {"remote", "add", "origin", origin.string()});
        commit(work, "a.vantle/file.txt", "one");
        git(work, {"push", "-q", "-u", "origin", "main"});
        return work;
    }

    void commit(const fs::path& work, const std::string& file, const std::string& text) const {
        write_file(work / file, text);
        git(work, {"add", "-A"});
        git(work, {"commit", "-q", "-m", text});
    }

  private:
    fs::path m_root, m_home;
};

} // namespace git_remote_test
