#pragma once
// JSON as the bridge reads and writes it: the foundation's reader and compact writer.

#include "base/json_text.hpp"

namespace vantle::mcp_stdio {

using base::json::Json;
using base::json::parse_json;
using base::json::to_compact;

} // namespace vantle::mcp_stdio
