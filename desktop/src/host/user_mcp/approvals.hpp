#pragma once
// A person's approved stdio MCP servers, kept by server id in user-mcp-servers.json in the
// application data folder, readable by its owner only. Nothing is cached: every operation reads
// the file anew, and every read-change-write holds the approval store's lock from the read to
// the end of the write, so two changes never lose each other and a launch sees the list before
// or after a change, never half of it.

#include "host/launch_plan.hpp"
#include "host/user_mcp/server.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::host::user_mcp {

struct Approvals {
    std::map<std::string, UserMcpServer> servers; // by id, in byte order
    bool operator==(const Approvals&) const = default;
};

inline constexpr std::string_view servers_file_name = "user-mcp-servers.json";

// "mcps-" and 1 to 60 of a-z, 0-9, ".", "_", "-"; else "{id} is not an MCP server id.".
base::Result<void> check_server_id(std::string_view id);

// The file's path in `data_dir`, which is created with its parents when missing.
base::Result<std::string> servers_file_path(std::string_view data_dir);

// The server of the JSON form: "command" a string, "args" strings (absent: none), "env" string
// values (absent: none), other members ignored; nothing for any other shape.
std::optional<UserMcpServer> server_from_json(const nlohmann::json& value);

enum class FileState { Missing, Read, Unreadable };
struct ReadOutcome {
    FileState state = FileState::Missing;
    Approvals approvals;
};
// The file's approvals, telling a missing file from one that cannot be read, is not UTF-8 or
// is malformed (a repeated "servers", "command", "args" or "env" member included).
ReadOutcome read_approvals_file(const std::string& path);
// The approvals; anything but a good file reads as none.
Approvals read_approvals(const std::string& path);

std::optional<UserMcpServer> approvals_remove(Approvals& approvals, const std::string& id);
std::optional<UserMcpServer> approvals_insert(Approvals& approvals, const std::string& id,
                                              UserMcpServer server);

// The file's text: two-space indents, members "command", "args", "env" in that order, no final
// line feed.
std::string approvals_text(const Approvals& approvals);

// Replaces the file (mode 600 from its creation, flushed, renamed, the folder flushed), or
// "Could not save the approval: {}".
base::Result<void> write_approvals(const std::string& path, const Approvals& approvals);

// Renames an unreadable file to "<name>.unreadable", "-2", "-3", ... whichever is free, so
// approvals that may still be in it are never overwritten. The new path, or nothing.
std::optional<std::string> set_aside(const std::string& path);

// The operations on the file that hold its lock; the host area owns the one store.
// Whether an approval keeps the variables already stored for the server instead of its own.
enum class KeepEnv : bool { no, yes };

class ApprovalStore {
  public:
    ApprovalStore() = default;
    ApprovalStore(const ApprovalStore&) = delete;
    ApprovalStore& operator=(const ApprovalStore&) = delete;

    // Stores `server` under `id` in the file of `data_dir` (with the stored variables instead of
    // its own with KeepEnv::yes); an unreadable file is set aside first.
    base::Result<void> approve(const std::string& data_dir, const std::string& id, UserMcpServer server,
                               KeepEnv keep_env);
    // Removes `id`; the file is left untouched when it does not hold it.
    base::Result<void> forget(const std::string& data_dir, const std::string& id);
    // The server stored under `id` in the file at `path`, exactly as stored, or nothing.
    std::optional<UserMcpServer> find(const std::string& path, const std::string& id);

  private:
    std::mutex m_lock;
};

// The view the editor gets: command, args and the variables' names, never their values.
std::string approval_view_text(const UserMcpServer& server);

} // namespace vantle::host::user_mcp

namespace vantle::host {

// The program of the approved server `id`: checked, found and validated again, started in the
// agent workspace with only the base variables, PATH and its own.
base::Result<ProgramSpec> user_mcp_program_spec(user_mcp::ApprovalStore& store,
                                                const std::string& servers_file, const std::string& id,
                                                const std::string& workspace);

} // namespace vantle::host
