#pragma once
// Failures are values. `Result<T>` carries either the value or an `Error`: one sentence, the
// one the user (or the editor) sees, and the kind of failure as a value of the area's own enum,
// so that an area that answers some kinds in a shape of its own can tell them apart.
//
//     enum class GitError { NotFound, Conflict, ... };
//     return base::fail(GitError::NotFound, "no such design folder");
//     if (result.error().kind == GitError::NotFound) ...

#include <cerrno>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace base {

// A value of some area's enum, or none. Kinds of two enums never compare equal, whatever their
// numbers: each enum type has an address of its own to tell it by.
class ErrorKind {
  public:
    constexpr ErrorKind() = default;
    template <class E>
    requires std::is_enum_v<E>
    constexpr ErrorKind(E value) : m_domain(&domain<E>), m_value(static_cast<int>(value)) {}

    // The kind as a value of E, or nothing when it is of another enum (or none).
    template <class E>
    requires std::is_enum_v<E>
    constexpr std::optional<E> as() const {
        if (m_domain != &domain<E>)
            return std::nullopt;
        return static_cast<E>(m_value);
    }
    constexpr explicit operator bool() const { return m_domain != nullptr; }
    constexpr bool operator==(const ErrorKind&) const = default;

  private:
    template <class E> static constexpr char domain = 0;
    const char* m_domain = nullptr;
    int m_value = 0;
};

struct Error {
    std::string message;
    int sys_errno = 0; // the errno behind it, when a system call failed
    ErrorKind kind;
    int detail = 0; // an area's number beside its kind (libgit2's error class)

    static Error from_errno(std::string what, int err = errno);
    template <class E>
    requires std::is_enum_v<E>
    static Error of(E kind, std::string message) { return Error{std::move(message), 0, kind}; }

    bool operator==(const Error&) const = default;
    // An error equals a sentence when its sentence is that one, whatever its kind.
    bool operator==(std::string_view sentence) const { return message == sentence; }
};

// Prints the sentence (test failures show it).
std::ostream& operator<<(std::ostream& out, const Error& error);

// std::expected that must not be dropped: GCC 12's std::expected is not [[nodiscard]], so a
// call whose failure nobody looks at would compile silently.
template <class T = void> class [[nodiscard]] Result : public std::expected<T, Error> {
  public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error> plain) : std::expected<T, Error>(std::move(plain)) {}
};

// Results compare as the std::expected they are. Without these, std::expected's comparison
// with a plain value would take a second result (or an unexpected) for that value.
template <class T1, class T2> bool operator==(const Result<T1>& a, const Result<T2>& b) {
    return static_cast<const std::expected<T1, Error>&>(a) == static_cast<const std::expected<T2, Error>&>(b);
}

template <class T, class E2> bool operator==(const Result<T>& a, const std::unexpected<E2>& b) {
    return static_cast<const std::expected<T, Error>&>(a) == b;
}

namespace detail {
template <class X> constexpr bool is_result = false;
template <class T> constexpr bool is_result<Result<T>> = true;
template <class X> constexpr bool is_unexpected = false;
template <class E> constexpr bool is_unexpected<std::unexpected<E>> = true;
template <class X>
concept PlainValue = !is_result<X> && !is_unexpected<X>;
} // namespace detail

// A plain value on the left: `"text" == result`.
template <detail::PlainValue U, class T> bool operator==(const U& a, const Result<T>& b) {
    return static_cast<const std::expected<T, Error>&>(b) == a;
}

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

template <class E>
requires std::is_enum_v<E> std::unexpected<Error> fail(E kind, std::string message) {
    return std::unexpected(Error::of(kind, std::move(message)));
}

} // namespace base

// Propagates the error of an expression yielding a Result, else yields its
// value; with Result<void> it is a statement of its own. A GNU statement expression: g++
// accepts it and it keeps call sites short.
#define TRY(expr)                                                                                            \
    ({                                                                                                       \
        auto&& _try_result = (expr);                                                                         \
        if (!_try_result.has_value())                                                                        \
            return std::unexpected(std::move(_try_result).error());                                          \
        std::move(_try_result).value();                                                                      \
    })
