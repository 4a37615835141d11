// The launch probe: the real application (start-up, setup, single instance, deep links) with a
// blank page embedded in place of web/. It reports on standard output, one line each:
//   FIRST_SCRIPT                   the page's first script has run
//   READY                          setup has finished and the loop runs
//   EVENT <name> <payload>         a launch event reached the application's own listeners
//   TAKE <command> <answer>        the answer of the take_pending_* command run at that event
//   PATH <value>                   the search path the programs it starts get
// Its window's class is the program's name, so tests that count the product's windows do not
// see it. VANTLE_PROBE_SHELL_LIMIT_MS shortens the login shell's limit.
#include "app/run.hpp"
#include "commands/dispatcher.hpp"
#include "commands/road.hpp"
#include "launch/search_path.hpp"
#include "shell/app/app.hpp"
#include "shell/app/main_queue.hpp"
#include "support/probe_say.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace {

using test_support::probe_say;

// Prints each answer with the name of the command it answers.
class PrintingCaller final : public shell::Caller {
  public:
    const std::string& label() const override { return m_label; }
    void answer(uint64_t call_id, shell::CommandReply reply) override {
        std::string name;
        {
            std::lock_guard lock(m_mutex);
            name = m_names[call_id];
        }
        probe_say("TAKE " + name + " " + reply.body);
    }
    void channel_send(uint32_t, shell::ChannelMessage) override {}
    uint64_t start(const std::string& name) {
        std::lock_guard lock(m_mutex);
        m_names[++m_next] = name;
        return m_next;
    }

  private:
    std::string m_label = "main";
    std::mutex m_mutex;
    std::map<uint64_t, std::string> m_names;
    uint64_t m_next = 0;
};

} // namespace

int main(int argc, char** argv) {
    vantle::app::RunHooks hooks;
    if (const char* limit = std::getenv("VANTLE_PROBE_SHELL_LIMIT_MS"))
        hooks.login_shell_limit = std::chrono::milliseconds(std::atoll(limit));
    hooks.add_commands = [](vantle::commands::Dispatcher& dispatcher, shell::App& app) {
        using namespace vantle::commands;
        static const CommandSpec probe_rows[] = {{"probe_first_script", {}, {}, Kind::Now, WindowRule::Any}};
        dispatcher.add_table(probe_rows);
        add(dispatcher, "probe_first_script", [](Call& call) {
            probe_say("FIRST_SCRIPT");
            call.reply().json(nullptr);
        });
        static auto caller = std::make_shared<PrintingCaller>();
        const std::pair<const char*, const char*> events[] = {
            {"open-associated-files", "take_pending_open"},
            {"open-room-links", "take_pending_rooms"},
            {"open-cloud-links", "take_pending_cloud_links"},
            {"oauth-callback", nullptr},
        };
        for (auto [event, take] : events) {
            app.listen(event, [&dispatcher, event, take](const shell::Json& payload) {
                probe_say(std::string("EVENT ") + event + " " + payload.dump());
                if (!take)
                    return;
                shell::CommandRequest request;
                request.name = take;
                request.payload = shell::Json::object();
                request.reply = shell::Responder(caller, caller->start(take));
                dispatcher.dispatch(std::move(request));
            });
        }
        // Setup runs before the loop turns, so this comes after it. The search path may wait for
        // the login shell, so it is read off the main thread.
        shell::post_to_main([] {
            std::thread([] {
                std::string path = vantle::launch::search_path();
                shell::post_to_main([path] {
                    probe_say("PATH " + path);
                    probe_say("READY");
                });
            }).detach();
        });
    };
    vantle::app::run(argc, argv, hooks);
}
