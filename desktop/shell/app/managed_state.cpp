/*
 * Ends the lookup of an unregistered type with a panic that names it readably: "N5shell6WindowE"
 * becomes "shell::Window".
 */
#include "shell/app/managed_state.hpp"

#include "base/panic.hpp"
#include "base/unique_handle.hpp"

#include <cstdlib>
#include <cxxabi.h>

namespace shell {

void ManagedState::missing(const std::type_info& type) {
    int status = 0;
    // The demangler allocates with malloc, hence ::free; when it fails, the raw name is shown.
    base::UniquePtr<char, ::free> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status));
    base::panic(std::string("state not managed: ") +
                (status == 0 && readable ? readable.get() : type.name()));
}

} // namespace shell
