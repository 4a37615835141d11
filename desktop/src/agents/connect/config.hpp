#pragma once
// The two client configurations the program adds its MCP server entry to, where their files
// live, how such a file is read, how the program names itself in an entry, and the one error
// type of that work with its fixed messages.

#include "base/environment.hpp"
#include "base/error.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::agents::connect {

enum class AgentConfigTarget { ClaudeDesktop, Codex };
enum class ConfigFormat { Json, Toml };

// "claude-desktop" or "codex"; nothing for any other text.
std::optional<AgentConfigTarget> target_from_text(std::string_view text);
std::string_view target_text(AgentConfigTarget target);
ConfigFormat format_of(AgentConfigTarget target);
// "JSON" or "TOML", as the errors name the format.
std::string_view format_name(ConfigFormat format);

// The kinds of failure of the configuration edits, carried by base::Error.
enum class AgentConfigError { HomeMissing, OwnProgram, TooLarge, Changed, NotValid, OnlyOwnEntry, Io };

// The failure of that kind with the sentence a command rejects with. `detail` is the system's
// text (OwnProgram, Io), the format's word (NotValid) or the reason (OnlyOwnEntry).
base::Error agent_config_error(AgentConfigError kind, std::string_view detail = {});
std::unexpected<base::Error> agent_config_failure(AgentConfigError kind, std::string_view detail = {});

inline constexpr std::string_view launcher_reason = "the server entry must start this Vantle's own launcher.";
inline constexpr std::string_view other_settings_reason = "other settings in the file would change.";

inline constexpr size_t config_text_limit = 1'048'576;

// What the lookups of home and folders read: the environment and the account database, both
// replaceable so that tests need not change the process.
struct Surroundings {
    base::environment::Lookup variable = base::environment::process_lookup;
    std::function<std::optional<std::string>()> account_home;
};

// HOME when set and not empty, else the account database's home of this user, else nothing.
std::optional<std::string> home_folder(const Surroundings& around = {});

// A variable that relocates another client's files counts only when it is valid UTF-8, not
// empty and absolute; anything else reads as unset.
std::optional<std::string> folder_variable(const char* name, const Surroundings& around = {});

// The target's file. The home folder is required first, even when a folder variable is set.
base::Result<std::string> config_path(AgentConfigTarget target, const Surroundings& around = {});

// The file's text byte for byte, nothing when it does not exist, or Io, TooLarge or NotValid
// "text". A final link is followed; a FIFO or device fails at once instead of blocking.
base::Result<std::optional<std::string>> read_config_text(const std::string& path);

// The running program's path as text (invalid UTF-8 replaced). Inside an AppImage, the image
// itself: the mount /proc/self/exe points into vanishes when the program exits. A failure is
// of kind OwnProgram and carries the system's errno.
base::Result<std::string> own_executable(const Surroundings& around = {});

// ["mcp"], or ["mcp", "--port", port] for a port other than 0.
std::vector<std::string> launcher_args(std::optional<uint16_t> port);

} // namespace vantle::agents::connect
