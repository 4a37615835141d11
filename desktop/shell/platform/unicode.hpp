#pragma once
// Unicode case rules from the platform's text library.

#include <string>
#include <string_view>

namespace shell {

// `text`, which must be valid UTF-8, lower-cased by Unicode rules.
std::string utf8_lowercase(std::string_view text);

} // namespace shell
