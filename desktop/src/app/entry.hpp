#pragma once
// The process entry: the first argument "mcp" makes the process the MCP stdio bridge,
// anything else makes it the desktop application.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle::app {

struct RunBridge {
    std::optional<uint16_t> port;
};
struct ShowHelp {};
struct Refuse {
    std::string message;
};
using BridgeCommand = std::variant<RunBridge, ShowHelp, Refuse>;

extern const std::string_view USAGE_TEXT;

// True when the first argument after the program name is exactly "mcp".
bool is_bridge_mode(int argc, char** argv);

// Reads the options that follow "mcp" (already converted to text).
BridgeCommand parse_bridge_options(const std::vector<std::string>& args);

// Never returns: exits with the bridge's code, or runs the application.
[[noreturn]] void process_main(int argc, char** argv);

} // namespace vantle::app
