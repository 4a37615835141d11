#pragma once
// Reading the request header fields of the raw-body commands. A value counts only when every
// byte is visible ASCII or a tab; numbers are decimal digits with an optional sign and nothing
// else, range-checked for their type.

#include "shell/channel/command.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::commands {

// The field's value (names are lower case), or nothing when absent or not plain text.
std::optional<std::string_view> header_text(const shell::CommandRequest& request, std::string_view name);

// "+" allowed, digits only.
std::optional<uint64_t> parse_header_u64(std::string_view text);
std::optional<uint32_t> parse_header_u32(std::string_view text);
// "+" or "-" allowed, digits only.
std::optional<int32_t> parse_header_i32(std::string_view text);
// "-" allowed, digits only.
std::optional<int64_t> parse_header_i64(std::string_view text);

} // namespace vantle::commands
