/*
 * Builds errors from errno values, as "what: system text" plus the number, and prints their
 * sentence.
 */
#include "base/error.hpp"

#include <cstring>
#include <ostream>

namespace base {

Error Error::from_errno(std::string what, int err) {
    return Error{std::move(what) + ": " + std::strerror(err), err};
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
    return out << error.message;
}

} // namespace base
