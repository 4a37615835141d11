#include "base/error.hpp"

#include <cstring>

namespace base {

Error Error::from_errno(std::string what, int err) {
    return Error{std::move(what) + ": " + std::strerror(err), err};
}

} // namespace base
