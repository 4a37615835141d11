#include "base/log.hpp"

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
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return; // standard error is gone: nothing better to do
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace base
