#pragma once
// The git remote tests' sandbox: a temporary folder per test beside the temporary HOME that
// the git test fixture sets up, and small scripts written into it.

#include "git/support/repo_fixture.hpp"

namespace git_remote_test {

namespace fs = std::filesystem;

inline void write_script(const fs::path& path, const std::string& body) {
    test_support::write_program(path, "#!/bin/sh\n" + body, 0700);
}

using test_support::read_file;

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

// A bare origin, a clone "work" holding the design folder a.vantle, and a second clone "other"
// that plays the colleague who pushes.
struct RemoteRepos {
    RemoteRepos() {
        sandbox.git(sandbox.root(), {"init", "-q", "--bare", "-b", "main", origin});
        git_test::init_repo(work);
        sandbox.git(work, {"remote", "add", "origin", origin});
        commit(work, "first");
        sandbox.git(work, {"push", "-q", "-u", "origin", "main"});
        sandbox.git(sandbox.root(), {"clone", "-q", origin, other});
    }

    void commit(const std::string& repo, const std::string& text) {
        git_test::write_file(repo + "/a.vantle/" + text + ".txt", text);
        git_test::commit_all(repo, text);
    }
    void commits_on_origin(int count) {
        for (int i = 0; i < count; ++i)
            commit(other, "theirs" + std::to_string(i));
        sandbox.git(other, {"push", "-q", "origin", "main"});
    }

    Sandbox sandbox;
    std::string origin = (sandbox.root() / "origin.git").string();
    std::string work = (sandbox.root() / "work").string();
    std::string other = (sandbox.root() / "other").string();
    std::string dir = work + "/a.vantle";
};

} // namespace git_remote_test
