/*
 * Checks how failures of base and of libgit2 become git errors. A base error goes through
 * io_error, directly and inside a small reader; a libgit2 return code goes through check after an
 * attempt to open a missing path.
 */
#include "base/files.hpp"
#include "git/git_error.hpp"
#include "git/libgit2.hpp"

#include <gtest/gtest.h>

using vantle::git::git_error_of;
using vantle::git::GitError;
using vantle::git::io_error;

TEST(GitErrorFromBase, AFailureOfBaseBecomesIo) {
    EXPECT_EQ(io_error(base::Error{"Could not read x: No such file or directory", ENOENT}),
              git_error_of(GitError::Io, "No such file or directory (os error 2)"));
    EXPECT_EQ(io_error(base::Error{"/a is too large"}), git_error_of(GitError::Io, "/a is too large"));
}

namespace {
base::Result<std::string> read_through(const std::string& path) {
    auto read = base::files::read_regular_file(path);
    // Converted before TRY, which would otherwise pass the error on in base's own wording. Past
    // this point read holds a value, so TRY only unwraps it.
    if (!read)
        return std::unexpected(io_error(read.error()));
    std::string text = TRY(std::move(read));
    return text;
}
} // namespace

TEST(GitErrorFromBase, TryPassesABaseFailureOn) {
    auto read = read_through("/nonexistent/vantle-git-error-test");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "Could not read or write the folder: No such file or directory (os error 2)");
}

TEST(GitErrorFromLibgit2, CarriesTheMessageAndTheErrorClass) {
    vantle::git::ensure_libgit2();
    vantle::git::Repository repository;
    auto opened = vantle::git::check(
        git_repository_open(vantle::git::out(repository), "/nonexistent/vantle-git-error-test"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, GitError::Git);
    // The detail is libgit2's error class, not the code that git_repository_open returned.
    EXPECT_EQ(opened.error().detail, GIT_ERROR_OS);
    EXPECT_EQ(
        opened.error().message,
        "Git could not do it: failed to resolve path '/nonexistent/vantle-git-error-test': No such file or "
        "directory");
}
