#include "base/log.hpp"

#include "base/files.hpp"

#include <string>
#include <unistd.h>

namespace base {

void log_line(std::string_view area, std::string_view text) {
    std::string line;
    line.reserve(area.size() + text.size() + 4);
    line += '[';
    line += area;
    line += "] ";
    line += text;
    line += '\n';
    // When standard error is gone there is nothing better to do.
    files::write_all(STDERR_FILENO, line);
}

} // namespace base
