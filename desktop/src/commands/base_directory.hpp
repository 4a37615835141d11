#pragma once
// What every plugin module shares: the road's module form (commands/module.hpp) and the reader of
// the base folders named as the path module names them.

#include "commands/json_reader.hpp"
#include "commands/module.hpp"
#include "shell/paths.hpp"

namespace vantle::commands {

// "home", "appLocalData", "localData", "data", "document", "runtime", "cache", "config",
// "temp", "download", "desktop", "picture".
template <> struct Reader<shell::BaseDirectory> {
    static base::Result<shell::BaseDirectory> read(const Json& v);
};

} // namespace vantle::commands

namespace vantle::plugins {

using commands::add_module;
using commands::Module;

} // namespace vantle::plugins
