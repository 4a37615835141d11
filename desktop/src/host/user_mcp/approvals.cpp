/*
 * Reads, changes and writes the JSON file of approved MCP servers, and turns one approved server
 * into a program to launch. Reading goes from text through a parse that watches for repeated
 * members to typed records, and a fault at any stage makes the whole file count as unreadable. The
 * store's three operations run under one mutex, because a change is a read, an edit in memory and
 * a full rewrite. The free functions that read and write the file take no lock themselves, so a
 * caller that changes the file has to go through the store.
 */
#include "host/user_mcp/approvals.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/read_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stdio.h>

namespace vantle::host::user_mcp {

namespace {

using Json = nlohmann::json;

// The file holds a person's handful of servers; anything far larger is not ours.
constexpr size_t file_limit = 16 * 1024 * 1024;

bool is_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Parses the file's text, refusing a repeated "servers" member and a repeated member of a
// server record; a repeated id or variable name counts once, with the later value.
std::optional<Json> parse_file_text(const std::string& text) {
    // One entry per open object or array, innermost last. The keys seen so far are kept here
    // because the JSON reader itself lets a later duplicate replace the earlier one without an
    // error.
    struct Level {
        bool object = false;
        std::string key;
        std::vector<std::string> keys;
    };
    std::vector<Level> stack;
    bool repeated = false;
    // The callback only observes: it returns true for every event, so no value is dropped from the
    // result.
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            stack.push_back(Level{true, {}, {}});
            break;
        case Json::parse_event_t::array_start:
            stack.push_back(Level{false, {}, {}});
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!stack.empty())
                stack.pop_back();
            break;
        case Json::parse_event_t::key: {
            Level& level = stack.back();
            level.key = parsed.get<std::string>();
            // Depth tells where a key belongs. In {"servers":{"mcps-a":{"command":"x"}}} the stack
            // holds one level at "servers" and three at "command". Variable names sit at depth
            // four, so a variable called "args" is not mistaken for the record's member.
            bool watched = (stack.size() == 1 && level.key == "servers") ||
                           (stack.size() == 3 && stack[0].key == "servers" && stack[1].object &&
                            (level.key == "command" || level.key == "args" || level.key == "env"));
            if (watched && std::find(level.keys.begin(), level.keys.end(), level.key) != level.keys.end())
                repeated = true;
            level.keys.push_back(level.key);
            break;
        }
        default:
            break;
        }
        return true;
    };
    // The final false turns exceptions off: a syntax error gives a discarded value, tested next.
    Json value = Json::parse(text, callback, false);
    if (value.is_discarded() || repeated)
        return std::nullopt;
    return value;
}

// An object without "servers" is a good file with no approvals. One malformed record refuses the
// whole file, so a caller never gets a partial list that looks complete.
std::optional<Approvals> approvals_from_json(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    Approvals approvals;
    auto servers = value.find("servers");
    if (servers == value.end())
        return approvals;
    if (!servers->is_object())
        return std::nullopt;
    for (const auto& [id, entry] : servers->items()) {
        auto server = server_from_json(entry);
        if (!server)
            return std::nullopt;
        approvals.servers[id] = std::move(*server);
    }
    return approvals;
}

} // namespace

base::Result<void> check_server_id(std::string_view id) {
    // Stays empty without the prefix, so substr(5) is never asked to start beyond a shorter id.
    // "mcps-a.b" passes; "mcps-" fails for its empty rest and "mcps-A" for its capital.
    std::string_view rest = id.starts_with("mcps-") ? id.substr(5) : std::string_view();
    bool ok = id.starts_with("mcps-") && !rest.empty() && rest.size() <= 60 &&
              std::all_of(rest.begin(), rest.end(), is_id_character);
    if (!ok)
        return base::fail(fmt::format("{} is not an MCP server id.", id));
    return {};
}

base::Result<std::string> servers_file_path(std::string_view data_dir) {
    if (data_dir.empty())
        return base::fail("Could not find the app data folder: no home folder is known");
    std::error_code error;
    // A folder that already exists is not an error here, so the call can be repeated before each
    // operation.
    std::filesystem::create_directories(std::string(data_dir), error);
    if (error)
        return std::unexpected(base::Error{"Could not create the app data folder: " +
                                               base::process::os_error_text(error.value()),
                                           error.value()});
    return std::string(data_dir) + "/" + std::string(servers_file_name);
}

std::optional<UserMcpServer> server_from_json(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    auto command = value.find("command");
    if (command == value.end() || !command->is_string())
        return std::nullopt;
    UserMcpServer server;
    server.command = command->get<std::string>();
    // Only an absent member counts as none; "args": null is present but not an array, so it
    // refuses the record. "env" follows the same rule.
    if (auto args = value.find("args"); args != value.end()) {
        if (!args->is_array())
            return std::nullopt;
        for (const auto& argument : *args) {
            if (!argument.is_string())
                return std::nullopt;
            server.args.push_back(argument.get<std::string>());
        }
    }
    if (auto env = value.find("env"); env != value.end()) {
        if (!env->is_object())
            return std::nullopt;
        for (const auto& [name, variable] : env->items()) {
            if (!variable.is_string())
                return std::nullopt;
            server.env[name] = variable.get<std::string>();
        }
    }
    return server;
}

ReadOutcome read_approvals_file(const std::string& path) {
    auto text = base::files::read_regular_file(path, base::files::ReadOptions{.limit = file_limit});
    // Only ENOENT means there is no file yet. Other failures, such as denied access, are
    // Unreadable, so a caller can tell an empty start from a file that may hold approvals.
    if (!text)
        return ReadOutcome{text.error().sys_errno == ENOENT ? FileState::Missing : FileState::Unreadable, {}};
    // The JSON reader refuses bytes that are not UTF-8.
    auto value = parse_file_text(*text);
    if (!value)
        return ReadOutcome{FileState::Unreadable, {}};
    auto approvals = approvals_from_json(*value);
    if (!approvals)
        return ReadOutcome{FileState::Unreadable, {}};
    return ReadOutcome{FileState::Read, std::move(*approvals)};
}

Approvals read_approvals(const std::string& path) {
    // Missing and Unreadable outcomes carry an empty list, so the state can be dropped here.
    return read_approvals_file(path).approvals;
}

std::optional<UserMcpServer> approvals_remove(Approvals& approvals, const std::string& id) {
    // extract unlinks the node from the map, so the server can be moved out without a copy.
    auto node = approvals.servers.extract(id);
    if (node.empty())
        return std::nullopt;
    return std::move(node.mapped());
}

std::optional<UserMcpServer> approvals_insert(Approvals& approvals, const std::string& id,
                                              UserMcpServer server) {
    // The old entry has to go first: emplace leaves an existing key alone, so the new server would
    // be lost.
    auto old = approvals_remove(approvals, id);
    approvals.servers.emplace(id, std::move(server));
    return old;
}

std::string approvals_text(const Approvals& approvals) {
    // Starts as an object so that an empty list is written as {} and not null, which
    // approvals_from_json would refuse. The same holds for each server's env below.
    nlohmann::ordered_json servers = nlohmann::ordered_json::object();
    for (const auto& [id, server] : approvals.servers) {
        nlohmann::ordered_json entry;
        entry["command"] = server.command;
        entry["args"] = server.args;
        nlohmann::ordered_json env = nlohmann::ordered_json::object();
        for (const auto& [name, value] : server.env)
            env[name] = value;
        entry["env"] = std::move(env);
        servers[id] = std::move(entry);
    }
    nlohmann::ordered_json file;
    file["servers"] = std::move(servers);
    return file.dump(2);
}

base::Result<void> write_approvals(const std::string& path, const Approvals& approvals) {
    // The text includes the variables' values, so the mode keeps other users from reading them.
    auto written = base::files::replace_file(path, approvals_text(approvals),
                                             base::files::ReplaceOptions{.mode = 0600, .sync_folder = true});
    if (!written)
        return std::unexpected(base::Error{"Could not save the approval: " + written.error().message,
                                           written.error().sys_errno});
    return {};
}

// The first try is ".unreadable", the second ".unreadable-2", the last ".unreadable-999".
// RENAME_NOREPLACE makes the check for a free name and the rename one step, so a file appearing in
// between is not replaced. Only a taken name leads to another try; any other error ends the
// search.
std::optional<std::string> set_aside(const std::string& path) {
    for (int n = 1; n < 1000; ++n) {
        std::string aside = path + ".unreadable" + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

base::Result<void> ApprovalStore::approve(const std::string& data_dir, const std::string& id,
                                          UserMcpServer server, KeepEnv keep_env) {
    std::string path = TRY(servers_file_path(data_dir));
    TRY(check_server_id(id));
    // Held from the read to the end of the write; otherwise two approvals could start from the
    // same list and the later write would drop the earlier one.
    std::lock_guard lock(m_lock);
    ReadOutcome read = read_approvals_file(path);
    // The variables passed in are discarded here. An id that is not stored, or a file that is
    // missing or unreadable, gives an empty set. This comes before validation so that what is
    // checked is exactly what gets stored.
    if (keep_env == KeepEnv::yes) {
        auto stored = read.approvals.servers.find(id);
        server.env = stored == read.approvals.servers.end() ? std::map<std::string, std::string>{}
                                                            : stored->second.env;
    }
    // Checked before the file is touched, so a refused server leaves it as it was.
    TRY(validate_server(server));
    // A file that cannot be read may still hold approvals the person wants back: it is moved
    // aside rather than overwritten.
    if (read.state == FileState::Unreadable) {
        if (auto aside = set_aside(path))
            base::log("mcp", "set aside an unreadable user-mcp-servers.json as {}", *aside);
    }
    approvals_insert(read.approvals, id, std::move(server));
    return write_approvals(path, read.approvals);
}

base::Result<void> ApprovalStore::forget(const std::string& data_dir, const std::string& id) {
    std::string path = TRY(servers_file_path(data_dir));
    TRY(check_server_id(id));
    std::lock_guard lock(m_lock);
    ReadOutcome read = read_approvals_file(path);
    // An id that is not stored counts as success, so forgetting twice is harmless. An unreadable
    // file reads as empty and ends here too, without being rewritten.
    if (!approvals_remove(read.approvals, id))
        return {};
    return write_approvals(path, read.approvals);
}

std::optional<UserMcpServer> ApprovalStore::find(const std::string& path, const std::string& id) {
    std::lock_guard lock(m_lock);
    Approvals approvals = read_approvals(path);
    // Takes the server out of the local list only; the file keeps it.
    return approvals_remove(approvals, id);
}

std::string approval_view_text(const UserMcpServer& server) {
    nlohmann::ordered_json view;
    view["command"] = server.command;
    view["args"] = server.args;
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (const auto& [name, value] : server.env)
        keys.push_back(name);
    view["envKeys"] = std::move(keys);
    return view.dump();
}

} // namespace vantle::host::user_mcp

namespace vantle::host {

// Checks the id, fetches the stored server and copies it into a launch spec. The store's lock is
// released when find returns, so a later change to the file does not affect this spec.
base::Result<ProgramSpec> user_mcp_program_spec(user_mcp::ApprovalStore& store,
                                                const std::string& servers_file, const std::string& id,
                                                const std::string& workspace) {
    TRY(user_mcp::check_server_id(id));
    auto server = store.find(servers_file, id);
    // An id that was never approved, a missing file and an unreadable file all end in this one
    // message.
    if (!server)
        return base::fail("Approve this MCP server in Settings › MCP before an agent uses it.");
    // Validated again because the file can be edited outside the application after the approval.
    TRY(user_mcp::validate_server(*server));
    ProgramSpec spec;
    spec.program = server->command;
    spec.arguments = server->args;
    spec.working_folder = workspace;
    spec.server_variables = server->env;
    spec.kind = ProgramKind::Plain;
    spec.base_environment_only = true;
    return spec;
}

} // namespace vantle::host
