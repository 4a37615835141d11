#pragma once
// What a hosted program asks the user, and what the user (or time, or the program's end) answers.
// A question is written for the windows as one compact JSON object: "id" first, then "kind", then
// the kind's own members in their declared order.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vantle::host::permission {

namespace question {
// An agent's request to run a tool call.
struct Tool {
    std::string agent;     // the asking program's display name
    nlohmann::json params; // the agent's whole params object, written with its members sorted
};
// The editor's switch of an agent session into a mode that no longer asks.
struct Mode {
    std::string agent;
    std::string mode;
};
// The MCP server sidecar's request to reach a file.
struct File {
    std::string client;
    std::string tool;
    bool write = false;
    std::string path;
};
// The MCP server sidecar's request to do a piece of work.
struct Work {
    std::string agent;
    std::string action;
    std::vector<std::string> detail;
};
} // namespace question

using PermissionQuestion = std::variant<question::Tool, question::Mode, question::File, question::Work>;

namespace answer {
// The option the user chose: an option id of the agent's request, "allow", or whatever the
// permission window sent.
struct Chosen {
    std::string option;
    bool operator==(const Chosen&) const = default;
};
// The user declined, or nobody answered in time.
struct Refused {
    bool operator==(const Refused&) const = default;
};
// The question lost its reason: its program ended, its session was cancelled.
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
} // namespace answer

using PermissionAnswer = std::variant<answer::Chosen, answer::Refused, answer::Cancelled>;

// "tool", "mode", "file" or "work".
std::string_view kind_name(const PermissionQuestion& question);

// The question's JSON form: {"id":ID,"kind":KIND,...the kind's members}. Members are kept in this
// order; "params" has its own members sorted.
nlohmann::ordered_json question_json(uint64_t id, const PermissionQuestion& question);

// True when `option` is one of the question's own answers: for a tool call, an "optionId" among
// the agent's "options"; for every other kind, exactly "allow".
bool offers_option(const PermissionQuestion& question, std::string_view option);

} // namespace vantle::host::permission
