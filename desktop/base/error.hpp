#pragma once
// Failures are values. `Result<T>` carries either the value or an `Error` whose message is
// the sentence the user (or the editor) sees; `Result<T, E>` carries a subsystem's own error
// type instead (the git commands' kinds, the argument decoder's reasons).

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

// std::expected that must not be dropped: GCC 12's std::expected is not [[nodiscard]], so a
// call whose failure nobody looks at would compile silently.
template <class T = void, class E = Error> class [[nodiscard]] Result : public std::expected<T, E> {
  public:
    using std::expected<T, E>::expected;
    Result(std::expected<T, E> plain) : std::expected<T, E>(std::move(plain)) {}
};

// Results compare as the std::expected they are. Without these, std::expected's comparison
// with a plain value would take a second result (or an unexpected) for that value.
template <class T1, class E1, class T2, class E2>
bool operator==(const Result<T1, E1>& a, const Result<T2, E2>& b) {
    return static_cast<const std::expected<T1, E1>&>(a) == static_cast<const std::expected<T2, E2>&>(b);
}

template <class T, class E, class E2> bool operator==(const Result<T, E>& a, const std::unexpected<E2>& b) {
    return static_cast<const std::expected<T, E>&>(a) == b;
}

namespace detail {
template <class X> constexpr bool is_result = false;
template <class T, class E> constexpr bool is_result<Result<T, E>> = true;
template <class X> constexpr bool is_unexpected = false;
template <class E> constexpr bool is_unexpected<std::unexpected<E>> = true;
template <class X>
concept PlainValue = !is_result<X> && !is_unexpected<X>;
} // namespace detail

// A plain value on the left: `"text" == result`.
template <detail::PlainValue U, class T, class E> bool operator==(const U& a, const Result<T, E>& b) {
    return static_cast<const std::expected<T, E>&>(b) == a;
}

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

} // namespace base

// Propagates the error of an expression yielding a Result (or std::expected), else yields its
// value; with Result<void> it is a statement of its own. A GNU statement expression: g++
// accepts it and it keeps call sites short.
#define TRY(expr)                                                                                            \
    ({                                                                                                       \
        auto&& _try_result = (expr);                                                                         \
        if (!_try_result.has_value())                                                                        \
            return std::unexpected(std::move(_try_result).error());                                          \
        std::move(_try_result).value();                                                                      \
    })

// The older spelling of TRY for Result<void>.
#define TRY_VOID(expr) TRY(expr)
