#include "agents/commands.hpp"

#include "agents/connect/claude_code.hpp"
#include "agents/connect/config_edit.hpp"
#include "agents/connect/config_worker.hpp"
#include "agents/connect/cursor.hpp"
#include "agents/lookup/discover.hpp"
#include "agents/lookup/sidecar.hpp"
#include "agents/skills/skills.hpp"
#include "commands/road.hpp"

namespace vantle::commands {

template <> struct Reader<agents::connect::AgentConfigTarget> {
    static base::Result<agents::connect::AgentConfigTarget> read(const Json& v) {
        if (!v.is_string())
            return std::unexpected(invalid_type(v, "enum AgentConfigTarget"));
        const auto& tag = v.get_ref<const std::string&>();
        if (auto target = agents::connect::target_from_text(tag))
            return *target;
        return std::unexpected(unknown_variant(tag, {"claude-desktop", "codex"}));
    }
};

} // namespace vantle::commands

namespace vantle::agents {

using commands::Call;
using commands::JsonText;
using connect::AgentConfigTarget;
constexpr std::string_view lookup_failed = "Could not discover local agents.";

namespace {

// A skill command whose disk work breaks off answers its own sentence, not the runtime's text.
commands::AddOptions answering(skills::SkillError kind) {
    return {.on_failure = [kind](shell::Responder& reply, const std::string&) {
        commands::send_error(reply, skills::skill_error(kind), nullptr);
    }};
}

// The edits read, copy, flush and rename: their rows run on the configuration worker, one at a
// time in arrival order, so two writes of this process never interleave and the main thread
// never waits on the disk.
void install_config_edit(commands::Dispatcher& dispatcher) {
    commands::add(
        dispatcher, "agent_config_preview",
        [](Call&, AgentConfigTarget target, std::optional<uint16_t> port) -> base::Result<JsonText> {
            return JsonText{TRY(connect::preview_agent_config(target, port)).dump()};
        });
    commands::add(dispatcher, "agent_config_write",
                  [](Call&, AgentConfigTarget target, std::optional<uint16_t> port, bool approve,
                     std::string digest) -> base::Result<JsonText> {
                      return JsonText{
                          TRY(connect::write_agent_config(target, port,
                                                          approve ? connect::merge::ApproveTools::yes
                                                                  : connect::merge::ApproveTools::no,
                                                          digest))
                              .to_json()
                              .dump()};
                  });
    commands::add(dispatcher, "open_cursor_install",
                  [](Call&, std::optional<uint16_t> port) { return connect::open_cursor_install(port); });
}

void install_skills(commands::Dispatcher& dispatcher) {
    using Kind = skills::SkillError;
    commands::add(
        dispatcher, "skill_folders",
        [](Call&, std::string root) {
            return JsonText{skills::skill_folders_json(skills::skill_folders_task(root))};
        },
        answering(Kind::FolderListFailed));
    commands::add(
        dispatcher, "project_skill_folders",
        [](Call&, std::string dir) -> base::Result<JsonText> {
            auto text = skills::json_path_list(skills::project_skill_folders_task(dir));
            if (!text)
                return base::fail("JSON error: " + text.error().message);
            return JsonText{std::move(*text)};
        },
        answering(Kind::ProjectLookupFailed));
    commands::add(
        dispatcher, "skill_folder_file",
        [](Call&, std::string dir, std::string path) { return skills::skill_folder_file_task(dir, path); },
        answering(Kind::FileReadFailed));
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    // npm's global program folder, shared with the agent host's program search paths.
    state.emplace<lookup::NpmBinCache>();
    install_skills(dispatcher);
    auto& worker = state.emplace<connect::ConfigWorker>(dispatcher.services().runtime);
    dispatcher.add_worker("agent configuration", worker.serial);
    install_config_edit(dispatcher);
    // The file may be 64 MiB: its row runs on the configuration worker, not on the main thread.
    commands::add(dispatcher, "claude_code_old_entries",
                  [](Call&) { return connect::read_claude_code_entries(); });
    // The pass runs on the blocking pool; a pass that fails has its own sentence, not the
    // runtime's panic text.
    commands::add(dispatcher, "agent_lookup",
                  [](Call& call) {
                      return JsonText{
                          lookup::discover_agents_task(call.state<lookup::NpmBinCache>()).to_json()};
                  },
                  {.on_failure = [](shell::Responder& reply, const std::string&) {
                      commands::send_error(reply, base::Error{std::string(lookup_failed)}, nullptr);
                  }});
    commands::add(dispatcher, "mcp_lookup", [](Call&) { return JsonText{lookup::mcp_lookup()}; });
    commands::add(dispatcher, "mcp_launcher",
                  [](Call&) -> base::Result<JsonText> { return JsonText{TRY(lookup::mcp_launcher())}; });
}

} // namespace vantle::agents
