#pragma once
// The permission requests the host answers without asking the user: a tool call that goes to
// the application's own MCP server (recognised in the request, or from the agent's earlier
// report of the same tool call in the same session) is allowed once; an agent started to refuse
// tools gets its first reject option. These read only: no lock, no I/O.

#include "base/json_text.hpp"
#include "host/agent/records.hpp"
#include "host/host_processes.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vantle::host {

// The names the application's own MCP server goes by, in the order they are tried.
inline constexpr std::string_view own_server_names[] = {"vantle", "korvelan"};

// The member of a tool call's "_meta" under which the grok-build agent marks a call through its
// MCP bridge, {"name":"use_tool"}, with the tool as "server__tool" in rawInput's "tool_name".
inline constexpr std::string_view provider_tool_key = "x.ai/tool";

// True when the tool call (a permission request's tool call, or a session update's update) goes
// to a tool of the application's own MCP server.
bool is_own_mcp_tool(const base::json::Json& tool_call);

// The option to allow the request with at once: the first "allow_once" option, when the tool
// call was reported as an own call in the request's session or is one by itself.
std::optional<std::string> auto_answer_permission(const AgentSessionContext& context,
                                                  const PermissionRequest& request);

// The first option, in the agent's order, whose kind begins with "reject".
std::optional<std::string> reject_option(std::span<const PermissionOption> options);

// Records an own tool call of a session; a pair already there stays once.
void add_own_tool_call(std::set<std::pair<std::string, std::string>>& own_tool_calls,
                       std::pair<std::string, std::string> call);

// A session update: records its tool call when it is a "tool_call" or "tool_call_update" that
// goes to the own MCP server.
void track_tool_call(AgentSessionContext& context, const base::json::Json& params);

} // namespace vantle::host
