/*
 * Checks that a base::Error becomes a GitError of kind Io, both when converted directly and when
 * TRY returns it early from a function whose result is a GitResult.
 */
#include "base/files.hpp"
#include "git/git_error.hpp"

#include <gtest/gtest.h>

using vantle::git::GitError;
using vantle::git::GitResult;

TEST(GitErrorFromBase, AFailureOfBaseBecomesIo) {
    // With an errno the text before the colon is dropped and the number, 2 for ENOENT, is
    // appended.
    EXPECT_EQ(GitError(base::Error{"Could not read x: No such file or directory", ENOENT}),
              GitError(GitError::Kind::Io, "No such file or directory (os error 2)"));
    EXPECT_EQ(GitError(base::Error{"/a is too large"}), GitError(GitError::Kind::Io, "/a is too large"));
}

namespace {
GitResult<std::string> read_through(const std::string& path) {
    std::string text = TRY(base::files::read_regular_file(path));
    return text;
}
} // namespace

TEST(GitErrorFromBase, TryPassesABaseFailureOn) {
    auto read = read_through("/nonexistent/vantle-git-error-test");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(),
              "Could not read or write the folder: No such file or directory (os error 2)");
}
