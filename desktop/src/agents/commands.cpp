/*
 * Registers the agents area's commands with the dispatcher and turns their results into replies.
 * Work on the client configurations is posted to one shared worker: the handler moves its reply
 * into the job and returns, and the job answers later. The skill and lookup commands answer inside
 * their own handler, and some of them also carry a failure hook with a fixed sentence. The worker
 * is placed in the managed state before the commands that take it as a parameter are added.
 */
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

// Turns a command's JSON argument into a target. The two failures stay apart: 5 is an invalid
// type, while "cursor" is a string that target_from_text does not know and is reported with the
// accepted names. That list is written out by hand, so a new target must be added here as well as
// in target_from_text.
template <> struct Reader<agents::connect::AgentConfigTarget> {
    static base::Result<agents::connect::AgentConfigTarget> read(const Json& v) {
        if (!v.is_string())
            return std::unexpected(invalid_type(v, "enum AgentConfigTarget"));
        // Reached only for a string, because get_ref throws when the value holds another type.
        const auto& tag = v.get_ref<const std::string&>();
        if (auto target = agents::connect::target_from_text(tag))
            return *target;
        return std::unexpected(unknown_variant(tag, {"claude-desktop", "codex"}));
    }
};

} // namespace vantle::commands

namespace vantle::agents {

using commands::Call;
using connect::AgentConfigTarget;
// Shared by the two failure paths of agent_lookup, so both give the same sentence.
constexpr std::string_view lookup_failed = "Could not discover local agents.";
using Worker = commands::State<connect::ConfigWorker, "agent configuration worker">;

namespace {

// A skill command whose disk work breaks off answers its own sentence, not the runtime's text.
commands::AddOptions answering(skills::SkillError kind) {
    // The kind is captured by value because the hook runs long after this function has returned.
    // The runtime's own text arrives as the second argument and is ignored.
    return {.on_failure = [kind](shell::Responder& reply, const std::string&) {
        reply.error_text(skills::skill_error(kind).message);
    }};
}

// The edits read, copy, flush and rename: they run on the configuration worker, one at a time
// in arrival order, so two writes of this process never interleave and the main thread never
// waits on the disk.
void install_config_edit(commands::Dispatcher& dispatcher) {
    commands::add(dispatcher, "agent_config_preview",
                  [](Call& call, AgentConfigTarget target, std::optional<uint16_t> port, Worker worker) {
                      // The job may run after the handler has returned, so it captures copies and
                      // owns the reply instead of referring to the call. It is mutable because a
                      // captured reply would otherwise be const. Each path through the job must
                      // answer once: the error branch returns before the success reply.
                      worker->serial.post([reply = call.reply(), target, port]() mutable {
                          auto preview = connect::preview_agent_config(target, port);
                          if (!preview)
                              return reply.error_text(preview.error().message);
                          reply.json_text(preview->dump());
                      });
                  });
    commands::add(dispatcher, "agent_config_write",
                  [](Call& call, AgentConfigTarget target, std::optional<uint16_t> port, bool approve,
                     std::string digest, Worker worker) {
                      // Approval and digest travel with the job, so the write is judged by what
                      // the caller sent and not by anything read when the job was queued.
                      worker->serial.post([reply = call.reply(), target, port, approve, digest]() mutable {
                          auto written = connect::write_agent_config(target, port, approve, digest);
                          if (!written)
                              return reply.error_text(written.error().message);
                          reply.json_text(written->to_json().dump());
                      });
                  });
    commands::add(dispatcher, "open_cursor_install",
                  [](Call& call, std::optional<uint16_t> port, Worker worker) {
                      worker->serial.post([reply = call.reply(), port]() mutable {
                          auto opened = connect::open_cursor_install(port);
                          if (!opened)
                              return reply.error_text(opened.error().message);
                          // Success has nothing to report, so the answer is a JSON null.
                          reply.json(nullptr);
                      });
                  });
}

void install_skills(commands::Dispatcher& dispatcher) {
    using Kind = skills::SkillError;
    commands::add(
        dispatcher, "skill_folders",
        [](Call& call, std::string root) {
            call.reply().json_text(skills::skill_folders_json(skills::skill_folders_task(root)));
        },
        answering(Kind::FolderListFailed));
    commands::add(
        dispatcher, "project_skill_folders",
        [](Call& call, std::string dir) {
            // Two failures are possible here: a path list that cannot be written as JSON is
            // answered below with a prefix, while a task that breaks off goes to the hook with its
            // own sentence.
            auto text = skills::json_path_list(skills::project_skill_folders_task(dir));
            if (!text)
                return call.reply().error_text("JSON error: " + text.error().message);
            call.reply().json_text(std::move(*text));
        },
        answering(Kind::ProjectLookupFailed));
    commands::add(
        dispatcher, "skill_folder_file",
        [](Call& call, std::string dir, std::string path) {
            auto text = skills::skill_folder_file_task(dir, path);
            if (!text)
                return call.reply().error_text(text.error().message);
            // The file's text goes out as a JSON value, unlike the two commands above, which hand
            // over text that already is JSON.
            call.reply().json(*text);
        },
        answering(Kind::FileReadFailed));
}

} // namespace

void install(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    install_skills(dispatcher);
    state.emplace<connect::ConfigWorker>(dispatcher.services().runtime);
    install_config_edit(dispatcher);
    // The file may be 64 MiB: it is read on the configuration worker, not on the main thread.
    commands::add(dispatcher, "claude_code_old_entries", [](Call& call, Worker worker) {
        worker->serial.post(
            [reply = call.reply()]() mutable { reply.json(connect::read_claude_code_entries()); });
    });
    // The pass runs on the blocking pool; a pass that fails has its own sentence, not the
    // runtime's panic text.
    commands::add(dispatcher, "agent_lookup",
                  [](Call& call) {
                      // The catch covers both the pass and turning its report into JSON; the hook
                      // below gives the same answer when the failure is reported to it instead.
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
            call.reply().error_text(answer.error().message);
    });
}

} // namespace vantle::agents
