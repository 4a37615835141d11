#include "base/environment.hpp"

#include <cstdlib>

namespace base::environment {

std::optional<std::string> process_lookup(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

} // namespace base::environment
