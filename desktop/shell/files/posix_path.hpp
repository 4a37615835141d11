#pragma once
// Path text functions with the POSIX rules that web content knows from Node's `path.posix`:
// pure text work on "/"-separated paths, nothing is looked up on disk (resolve only reads the
// current folder it is given).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell::posix_path {

// The last portion; with `ext`, without that ending unless it is the whole portion.
std::string basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
std::string dirname(std::string_view path);
// From the last "." of the last portion; "" when it has none or begins with its only dot.
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// Resolves "." and ".." and repeated separators; keeps one trailing separator; "" is ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/", then normalised; nothing is ".".
std::string join(std::span<const std::string> parts);
// From right to left until a part is absolute, then from `cwd`; normalised, no trailing "/".
std::string resolve(std::span<const std::string> parts, std::string_view cwd);

} // namespace shell::posix_path
