/*
 * Ends in base::panic with a message naming the type whose state is not managed, in readable form
 * where the name can be demangled.
 */
#include "shell/managed_state.hpp"

#include "base/panic.hpp"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace shell {

void ManagedState::missing(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates with malloc, so the result must go to free, not delete.
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    base::panic(std::string("state not managed: ") +
                (status == 0 && readable ? readable.get() : type.name()));
}

} // namespace shell
