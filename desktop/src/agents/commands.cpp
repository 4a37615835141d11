#include "agents/commands.hpp"

#include "agents/connect/claude_code.hpp"
#include "agents/connect/config_worker.hpp"
#include "agents/lookup/discover.hpp"
#include "agents/lookup/sidecar.hpp"
#include "agents/skills/skills.hpp"
#include "commands/road.hpp"

namespace vantle::agents {

using commands::Call;
constexpr std::string_view lookup_failed = "Could not discover local agents.";
using Worker = commands::State<connect::ConfigWorker, "agent configuration worker">;

namespace {

// A skill command whose disk work breaks off answers its own sentence, not the runtime's text.
commands::AddOptions answering(skills::SkillError::Kind kind) {
    return {.on_failure = [kind](shell::Responder& reply, const std::string&) {
        reply.error_text(skills::SkillError{kind}.text());
    }};
}

void install_skills(commands::Dispatcher& dispatcher) {
    using Kind = skills::SkillError::Kind;
    commands::add(
        dispatcher, "skill_folders",
        [](Call& call, std::string root) {
            call.reply().json_text(skills::skill_folders_json(skills::skill_folders_task(root)));
        },
        answering(Kind::FolderListFailed));
    commands::add(
        dispatcher, "project_skill_folders",
        [](Call& call, std::string dir) {
            auto text = skills::json_path_list(skills::project_skill_folders_task(dir));
            if (!text)
                return call.reply().error_text("JSON error: " + text.error());
            call.reply().json_text(std::move(*text));
        },
        answering(Kind::ProjectLookupFailed));
    commands::add(
        dispatcher, "skill_folder_file",
        [](Call& call, std::string dir, std::string path) {
            auto text = skills::skill_folder_file_task(dir, path);
            if (!text)
                return call.reply().error_text(text.error().text());
            call.reply().json(*text);
        },
        answering(Kind::FileReadFailed));
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    install_skills(dispatcher);
    state.emplace<connect::ConfigWorker>(dispatcher.services().runtime);
    // The file may be 64 MiB: it is read on the configuration worker, not on the main thread.
    commands::add(dispatcher, "claude_code_old_entries", [](Call& call, Worker worker) {
        worker->serial.post(
            [reply = call.reply()]() mutable { reply.json(connect::read_claude_code_entries()); });
    });
    // The pass runs on the blocking pool; a pass that fails has its own sentence, not the
    // runtime's panic text.
    commands::add(dispatcher, "agent_lookup",
                  [](Call& call) {
                      try {
                          call.reply().json_text(lookup::discover_agents_task().to_json());
                      } catch (...) {
                          call.reply().error_text(std::string(lookup_failed));
                      }
                  },
                  {.on_failure = [](shell::Responder& reply, const std::string&) {
                      reply.error_text(std::string(lookup_failed));
                  }});
    commands::add(dispatcher, "mcp_lookup", [](Call& call) { call.reply().json_text(lookup::mcp_lookup()); });
    commands::add(dispatcher, "mcp_launcher", [](Call& call) {
        auto answer = lookup::mcp_launcher();
        if (answer)
            call.reply().json_text(std::move(*answer));
        else
            call.reply().error_text(answer.error());
    });
}

} // namespace vantle::agents
