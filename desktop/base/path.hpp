#pragma once
// Paths as the system reads them, taken apart without touching the file system.

#include <string_view>
#include <vector>

namespace base::path {

// The parts of a path: "/" first for an absolute path, then every name. Repeated "/" collapse,
// "." is dropped unless it leads a relative path, a trailing "/" is ignored, and ".." stays a
// name, since only the file system knows where it leads. The views point into `path`.
std::vector<std::string_view> components(std::string_view path);

} // namespace base::path
