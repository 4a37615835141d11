#pragma once
// A person's own stdio MCP server, and the checks every such server passes before it is
// approved and again before every start: the command names the server's own program (a full
// path or a known package launcher, never a shell), no interpreter is handed code on its
// command line, the environment cannot change how programs start, and every part is bounded.
// The checks read only the text; whether the program exists is found out when it starts.

#include "base/error.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::host::user_mcp {

struct UserMcpServer {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env; // values never go back to the editor
    bool operator==(const UserMcpServer&) const = default;
};

// The only commands taken without a path, in the order the refusal lists them.
inline constexpr std::string_view KNOWN_LAUNCHERS[] = {"npx", "bunx", "bun",     "node",   "deno",  "uvx",
                                                       "uv",  "pipx", "python3", "python", "docker"};

// The name a command is judged by: its last path component (the whole command when that is
// ".." or missing), ASCII lower case, without a final ".exe", ".cmd" or ".bat".
std::string program_name(std::string_view command);

// The argument that makes `program` run code written on its command line, or nothing.
std::optional<std::string> runs_inline_code(std::string_view program, const std::vector<std::string>& args);

// Nothing, or the sentence that refuses the server.
base::Result<void> validate_server(const UserMcpServer& server);

} // namespace vantle::host::user_mcp
