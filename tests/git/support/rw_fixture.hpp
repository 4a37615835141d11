#pragma once
// A granted repository with a design folder path in it, and the reading and writing calls.

#include "git/support/repo_fixture.hpp"

#include <mutex>
#include <sys/stat.h>

namespace git_test {

// A file's modification time, without following a link.
inline struct timespec mtime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

inline bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct RwRepo : DesignRepo {
    RwRepo() : DesignRepo("d.vantle") {}

    Reply read() { return driver.call("git_read_folder", Json{{"dir", dir}}); }
    Reply write(const Json& files) {
        return driver.call("git_write_folder", Json{{"dir", dir}, {"files", files}});
    }
    // The folder's kept snapshot, taken under its lock.
    vantle::git::folder::FolderSnapshot snapshot() {
        auto state = driver.folders().entry(dir);
        std::lock_guard guard(state->lock);
        return state->snapshot;
    }
};

} // namespace git_test
