#pragma once
// How a design folder's repository stands against its remote named origin, read locally
// through libgit2: nothing here starts git or touches the network, so the counts are as fresh
// as the last fetch.

#include "git/git_call.hpp"
#include "git/git_error.hpp"
#include "git/remote/runner.hpp"

#include <git2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::git::remote {

struct GitRemoteState {
    std::optional<std::string> url;      // origin's fetch URL without user information
    std::optional<std::string> branch;   // HEAD's local branch, short name
    std::optional<std::string> upstream; // its upstream's short name, e.g. origin/main
    size_t ahead = 0;
    size_t behind = 0;
    bool git = false; // whether the git program is found
};

// Succeeds when a remote named origin can be looked up; every failure gives the one message.
base::Result<void> find_origin(git_repository* repository);

// Reads the state. Only a failed ahead/behind count fails the read (GitError::Git); anything
// else that cannot be read is null or 0.
base::Result<GitRemoteState> remote_state(git_repository* repository, const RunnerSettings& runner);

// {"url","branch","upstream","ahead","behind","git"} in this order, null for an absent text.
OrderedJson write_remote_state(const GitRemoteState& state);

// Drops the user information (a user name, a password or a token) from a URL's authority:
// the text after "://" up to the first "/", "?" or "#", up to and including its last "@".
// A URL without "://" (the scp-like form) is unchanged.
std::string strip_user_info(std::string_view url);

} // namespace vantle::git::remote
