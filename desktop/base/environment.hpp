#pragma once
// Reading the process environment through one lookup interface, so that decisions taken from
// it are tested with a table instead of a mutated process environment.

#include <functional>
#include <optional>
#include <string>

namespace base::environment {

// Returns the raw bytes of a variable, or nullopt when it is not set.
using Lookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_lookup(const char* name);

} // namespace base::environment
