/*
 * Gives the enum values of a start request their text forms and defines when two requests are
 * equal. Requests that hold paths need their own equality, since a defaulted one would compare the
 * paths as plain text. Those members go through same_path, while the others compare exactly.
 */
#include "host/program_request.hpp"

#include "base/path.hpp"

namespace vantle::host {

std::string_view agent_name(AgentKind kind) {
    switch (kind) {
    case AgentKind::ClaudeCode:
        return "claude-code";
    case AgentKind::Codex:
        return "codex";
    case AgentKind::GeminiCli:
        return "gemini-cli";
    case AgentKind::Antigravity:
        return "antigravity";
    case AgentKind::Cursor:
        return "cursor";
    case AgentKind::GrokBuild:
        return "grok-build";
    }
    // Reached only by a value outside the enum. With no default label, a compiler can warn when a
    // new agent has no case.
    return {};
}

std::string_view agent_display_name(AgentKind kind) {
    switch (kind) {
    case AgentKind::ClaudeCode:
        return "Claude Code";
    case AgentKind::Codex:
        return "Codex";
    case AgentKind::GeminiCli:
        return "Gemini CLI";
    case AgentKind::Antigravity:
        return "Antigravity";
    case AgentKind::Cursor:
        return "Cursor";
    case AgentKind::GrokBuild:
        return "Grok Build";
    }
    return {};
}

std::string_view scope_name(McpScope scope) {
    return scope == McpScope::Document ? "document" : "selection";
}

bool same_path(std::string_view a, std::string_view b) {
    // "/a//b/./" and "/a/b" give the same components and so compare equal.
    return base::path::components(a) == base::path::components(b);
}

// Order and duplicates count: {"a", "b"} differs from {"b", "a"}, so the same disabled tools in
// another order make a different request.
bool same_string_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return a == b;
}

namespace request {

bool McpServer::operator==(const McpServer& other) const {
    return port == other.port && tokenless_clients == other.tokenless_clients &&
           same_path(root, other.root) && same_string_list(disabled_tools, other.disabled_tools) &&
           scope == other.scope;
}

bool Harness::operator==(const Harness& other) const {
    if (api_key != other.api_key || agent_dir.has_value() != other.agent_dir.has_value())
        return false;
    // Both folders are set or both unset by now, so testing one is enough before reading the two.
    return !agent_dir || same_path(*agent_dir, *other.agent_dir);
}

} // namespace request

} // namespace vantle::host
