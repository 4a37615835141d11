#pragma once
// The desktop's file manager, asked over the session bus to show items in their folders.

#include "base/error.hpp"

#include <string>
#include <vector>

namespace shell {

// Calls org.freedesktop.FileManager1.ShowItems with `uris` (file URIs). An error when there is
// no session bus or no file manager answers.
base::Result<void> show_items_in_file_manager(const std::vector<std::string>& uris);

} // namespace shell
