#pragma once
// Failures are values. `Result<T>` carries either the value or an `Error` whose message is
// the sentence the user (or the editor) sees. Typed errors of a subsystem (such as the git
// commands' error kinds) use std::expected with their own error type instead.

#include <cerrno>
#include <expected>
#include <string>
#include <utility>

namespace base {

struct Error {
    std::string message;
    int sys_errno = 0; // the errno behind it, when a system call failed

    static Error from_errno(std::string what, int err = errno);
};

template <class T = void> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

} // namespace base

// Propagates the error of an expression yielding std::expected, else yields its value.
// A GNU statement expression: g++ accepts it and it keeps call sites short.
#define TRY(expr)                                                                                            \
    ({                                                                                                       \
        auto&& _try_result = (expr);                                                                         \
        if (!_try_result.has_value())                                                                        \
            return std::unexpected(std::move(_try_result).error());                                          \
        std::move(_try_result).value();                                                                      \
    })

// The same for std::expected<void, E>.
#define TRY_VOID(expr)                                                                                       \
    do {                                                                                                     \
        auto&& _try_result = (expr);                                                                         \
        if (!_try_result.has_value())                                                                        \
            return std::unexpected(std::move(_try_result).error());                                          \
    } while (0)
