#pragma once
// The reader of the base folders as the plugin modules name them (the path module, the fs
// plugin's baseDir).

#include "commands/json_reader.hpp"
#include "shell/files/paths.hpp"

namespace vantle::commands {

// "home", "appLocalData", "localData", "data", "document", "runtime", "cache", "config",
// "temp", "download", "desktop", "picture".
template <> struct Reader<shell::BaseDirectory> {
    static base::Result<shell::BaseDirectory> read(const Json& v);
};

} // namespace vantle::commands
