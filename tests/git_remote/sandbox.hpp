#pragma once
// The git remote tests' sandbox: a temporary folder per test beside the temporary HOME that
// the git test fixture sets up, and small scripts written into it.

#include "git/support/repo_fixture.hpp"

namespace git_remote_test {

namespace fs = std::filesystem;

inline void write_script(const fs::path& path, const std::string& body) {
    git_test::write_file(path.string(), "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

inline std::string read_file(const fs::path& path) {
    return git_test::read_file(path.string());
}

class Sandbox {
  public:
    fs::path root() const { return m_dir.path(); }
    fs::path home() const { return git_test::GitHome::home(); }
    std::string git(const fs::path& dir, const std::vector<std::string>& args) const {
        return git_test::git(dir.string(), args);
    }

  private:
    git_test::TempDir m_dir{"vantle-git-remote"};
};

} // namespace git_remote_test
