#pragma once
// What the editor asks the host to start: the record host_start's `program` argument is read
// into. Reading checks form and types only; whether a request can start is decided when its launch
// plan is made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle::host {

// The coding agents the host can start, in the order their tables are indexed by.
enum class AgentKind { ClaudeCode, Codex, GeminiCli, Antigravity, Cursor, GrokBuild };
inline constexpr AgentKind all_agent_kinds[] = {AgentKind::ClaudeCode, AgentKind::Codex,
                                                AgentKind::GeminiCli,  AgentKind::Antigravity,
                                                AgentKind::Cursor,     AgentKind::GrokBuild};

// "claude-code", "codex", ...: the name the editor sends.
std::string_view agent_name(AgentKind kind);
// "Claude Code", "Codex", ...: the name messages and questions show.
std::string_view agent_display_name(AgentKind kind);

enum class McpScope { Document, Selection };
// "document" or "selection".
std::string_view scope_name(McpScope scope);

// The one kind of package there is: an agent's protocol adapter.
struct Package {
    AgentKind agent = AgentKind::ClaudeCode;
    bool operator==(const Package&) const = default;
};

// Two paths naming the same place by their components: repeated and trailing separators and
// inner "." make no difference, letter case does.
bool same_path(std::string_view a, std::string_view b);
bool same_string_list(const std::vector<std::string>& a, const std::vector<std::string>& b);

namespace request {

struct Agent {
    AgentKind agent = AgentKind::ClaudeCode;
    bool refuses_tools = false;
    bool operator==(const Agent&) const = default;
};
struct SignIn {
    AgentKind agent = AgentKind::ClaudeCode;
    bool operator==(const SignIn&) const = default;
};
struct Install {
    Package package;
    bool operator==(const Install&) const = default;
};
struct McpServer {
    uint16_t port = 0;
    bool tokenless_clients = false;
    std::string root;
    std::vector<std::string> disabled_tools;
    McpScope scope = McpScope::Document;
    bool operator==(const McpServer& other) const;
};
struct Harness {
    std::optional<std::string> api_key;
    std::optional<std::string> agent_dir;
    bool operator==(const Harness& other) const;
};
struct AddToClaudeCode {
    std::optional<uint16_t> port;
    bool operator==(const AddToClaudeCode&) const = default;
};
struct RemoveFromClaudeCode {
    std::string name;
    bool operator==(const RemoveFromClaudeCode&) const = default;
};
struct McpStdio {
    std::string server;
    bool operator==(const McpStdio&) const = default;
};

} // namespace request

// In this order; the editor's "kind" names are kind_names[index].
using ProgramRequest =
    std::variant<request::Agent, request::SignIn, request::Install, request::McpServer, request::Harness,
                 request::AddToClaudeCode, request::RemoveFromClaudeCode, request::McpStdio>;

inline constexpr std::string_view kind_names[] = {
    "agent",   "signIn", "install", "mcpServer", "harness", "addToClaudeCode", "removeFromClaudeCode",
    "mcpStdio"};

} // namespace vantle::host
