/*
 * Logs one line, then ends the process with status 1.
 */
#include "lib.hpp"

#include "base/log.hpp"

#include <cstdlib>

namespace vantle::lib {

void run(int, char**) {
    base::log("app", "the desktop application is not part of this build yet");
    std::exit(1);
}

} // namespace vantle::lib
