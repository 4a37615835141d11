/*
 * Finds which old server names in Claude Code's settings still belong to this program. Each step
 * needs the one before it, and a failure at any of them gives an empty list, so a caller cannot
 * tell an unreadable file from one without old entries.
 */
#include "agents/connect/claude_code.hpp"

#include "agents/connect/check.hpp"
#include "agents/connect/recognition.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"

namespace vantle::agents::connect {

std::vector<std::string> read_claude_code_entries(const Surroundings& around) {
    auto home = home_folder(around);
    auto own = own_executable(around);
    if (!home || !own)
        return {};
    // The fallback is the home folder itself: with home /home/u the file is /home/u/.claude.json.
    std::string folder = folder_variable("CLAUDE_CONFIG_DIR", around).value_or(*home);
    if (!folder.ends_with('/'))
        folder += '/';
    auto text = base::files::read_regular_file(
        folder + ".claude.json",
        {.limit = claude_code_file_limit, .final_link = base::files::FinalLink::Follow});
    if (!text || !base::text::is_valid_utf8(*text))
        return {};
    auto document = parse_json_object(*text);
    if (!document)
        return {};
    auto servers = document->find(json_container);
    if (servers == document->end() || !servers->is_object())
        return {};
    ServerEntry launcher{std::move(*own), {}};
    std::vector<std::string> names;
    // The result follows the order of old_entry_names, not the order in the file.
    for (std::string_view name : old_entry_names) {
        auto entry = servers->find(name);
        if (entry != servers->end() && is_own_json_entry(*entry, launcher))
            names.emplace_back(name);
    }
    return names;
}

} // namespace vantle::agents::connect
