#pragma once
// A granted repository with a design folder path in it, and the reading and writing calls.

#include "git/support/repo_fixture.hpp"

#include <mutex>

namespace git_test {

struct RwRepo : DesignRepo {
    RwRepo() : DesignRepo("d.vantle") {}

    Reply read() { return driver.call("git_read_folder", Json{{"dir", dir}}); }
    Reply write(const Json& files) { return driver.call("git_write_folder", Json{{"dir", dir}, {"files", files}}); }
    // The folder's kept snapshot, taken under its lock.
    vantle::git::folder::FolderSnapshot snapshot() {
        auto state = driver.folders().entry(dir);
        std::lock_guard guard(state->lock);
        return state->snapshot;
    }
};

} // namespace git_test
