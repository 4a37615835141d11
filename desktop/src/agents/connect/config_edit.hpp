#pragma once
// Adding the own server entry to a client's configuration in two steps: a preview that shows
// the masked change and the file's digest, and a write that happens only while the file still
// has that digest, keeps a backup, and replaces the file so that a crash leaves the old text or
// the new one, never a mix.

#include "agents/connect/config.hpp"
#include "agents/connect/merge.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::agents::connect {

// SHA-256 of the bytes as 64 lower-case hex digits; "" for a file that does not exist.
std::string config_digest(const std::optional<std::string>& text);

// The file's text with the own entry added, or why the edit is declined: the merge's own
// refusal, or the entry check's verdict on the result.
base::Result<std::string> merged_config(AgentConfigTarget target, std::optional<std::string_view> current,
                                        std::string_view own_executable, std::optional<uint16_t> port,
                                        merge::ApproveTools approve);

// {"path","exists","digest","outcome"}; nothing is written.
base::Result<nlohmann::ordered_json>
preview_agent_config(AgentConfigTarget target, std::optional<uint16_t> port, const Surroundings& around = {});

struct AgentConfigWriteResult {
    std::string path;
    std::optional<std::string> backup;
    nlohmann::ordered_json to_json() const;
};

base::Result<AgentConfigWriteResult>
write_agent_config(AgentConfigTarget target, std::optional<uint16_t> port, merge::ApproveTools approve,
                   std::string_view digest, const Surroundings& around = {},
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// YYYYMMDD-HHMMSS in UTC; a clock before 1970 counts as 1970-01-01 00:00:00.
std::string utc_timestamp(std::chrono::system_clock::time_point time);

// `path` with its last component followed by `suffix`, or by `suffix` "-2", "-3", … : the first
// of them where nothing stands, not even a dangling link.
std::string free_sibling_path(const std::string& path, std::string_view suffix);

// Writes `text` to `temporary` (which must not exist), flushes it, gives it the target's
// permission bits (0666 less the umask for a new file), renames it over `target` and flushes the
// folder. On failure the temporary is gone and the target as it was.
base::Result<void> replace_file(const std::string& temporary, std::string_view text,
                                const std::string& target);

} // namespace vantle::agents::connect
