#pragma once
// The command harness: runs the editor's commands through the real dispatcher, without a
// display, as a chosen window label with chosen grants and capabilities. One JSON object per
// input line; one JSON line per answer, written in the order of the calls; channel sends and
// events written when they happen. The program `vantle-invoke` is a thin loop over this.

#include "app/core.hpp"
#include "base/error.hpp"
#include "shell/channel/command.hpp"
#include "shell/channel/page.hpp"
#include "shell/channel/permission_table.hpp"
#include "shell/channel/plugin.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle::invoke {

using AddCommands = std::function<void(commands::Dispatcher&)>;

// A test build's control line, {"harness": VERB, ...}: run on the main thread when the line is
// read, answered in the line's turn with {"ok": VALUE} or {"error": SENTENCE}. A build without
// verbs reads such a line as a malformed call.
using ControlVerb =
    std::function<base::Result<nlohmann::json>(const nlohmann::json& line, app::AppCore& core)>;
using ControlVerbs = std::map<std::string, ControlVerb, std::less<>>;

enum class GrantKind { File, Folder, FolderRecursive };

struct Grant {
    GrantKind kind;
    std::string path;
};

// A probe build of the harness also takes --update-endpoint, --update-pubkey and
// --page-url-delay, and may fetch an update feed over plain HTTP from 127.0.0.1.
enum class Build { Product, Probe };

struct HarnessOptions {
    std::string label = "main";
    std::vector<Grant> grants;
    std::optional<bool> host_processes; // nullopt: from the environment, as the program does
    std::optional<bool> self_update;
    Build build = Build::Product;
    std::optional<std::string> update_endpoint; // probe builds only
    std::optional<std::string> update_pubkey;
    // The address every label's web view shows, as host_start reads it.
    std::string page_url = "vantle-app://localhost/index.html";
    // Probe builds only: how long that read takes, on the reading thread.
    uint32_t page_url_delay_ms = 0;
};

extern const std::string_view USAGE_TEXT;

// Why the command line gives no options: help was asked for, or the sentence for standard error.
enum class OptionError { HelpAsked, NotValid };

// Reads the command line (without the program name).
base::Result<HarnessOptions> parse_options(const std::vector<std::string>& args,
                                           Build build = Build::Product);

// The ordered output: answers wait for the answers of earlier calls, everything else is written
// at once. The text reaches the sink in pieces, in order; each line ends with a "\n" piece.
class Output {
  public:
    using Sink = std::function<void(std::string_view text)>;
    // `on_answered` runs after answers were written and counted, outside the lock.
    explicit Output(Sink sink, std::function<void()> on_answered = {})
        : m_sink(std::move(sink)), m_on_answered(std::move(on_answered)) {}

    // Any thread. `seq` numbers the calls from 1 in input order. A line made by the harness, or
    // a command's answer, held as it came until its turn: a bytes answer is encoded only as it
    // is written.
    void answer(uint64_t seq, std::string line);
    void answer(uint64_t seq, shell::CommandReply reply);
    void write_now(std::string line);

    // Calls whose answers have not been written yet.
    uint64_t pending() const;
    // Claims the next call number.
    uint64_t next_call();

  private:
    using Waiting = std::variant<std::string, shell::CommandReply>;
    void enqueue(uint64_t seq, Waiting answer);
    void write_line(std::string_view line); // under m_mutex

    mutable std::mutex m_mutex;
    Sink m_sink;
    std::function<void()> m_on_answered;
    // Atomic so that the main loop may read pending() while a sink call holds the lock.
    std::atomic<uint64_t> m_issued = 0;
    std::atomic<uint64_t> m_written = 0; // every call up to this one has its answer written
    std::map<uint64_t, Waiting> m_waiting;
};

class Harness {
  public:
    struct Io {
        Output::Sink sink;
        std::function<void()> on_answered;
        // Posts work to the thread that calls handle_line.
        std::function<void(std::function<void()>)> run_on_main;
    };
    // `add_commands` installs extra bodies (test builds' probe commands) after the build's own.
    Harness(const HarnessOptions& options, Io io, const AddCommands& add_commands = {},
            ControlVerbs verbs = {});
    ~Harness();

    // Main thread: one input line. Blank lines are skipped; a malformed line is answered with an
    // error in its turn.
    void handle_line(std::string_view line);

    // Calls not yet answered.
    uint64_t pending() const { return m_output.pending(); }

    // Adds the grants to the file-access scope; fails on a relative path.
    base::Result<void> apply_grants(const std::vector<Grant>& grants);

    app::AppCore& core() { return *m_core; }

  private:
    class Events;
    class LabelledCaller;
    class Plugins;

    // One page per label, as if each label were one web view that never reloads.
    class Pages {
      public:
        std::shared_ptr<shell::PageState> of(const std::string& label);
        // The pages of every label, or of `label` alone.
        std::vector<std::shared_ptr<shell::PageState>> select(std::optional<std::string_view> label) const;

      private:
        mutable std::mutex m_mutex;
        std::map<std::string, std::shared_ptr<shell::PageState>, std::less<>> m_pages;
    };

    std::shared_ptr<LabelledCaller> caller_for(const std::string& label);
    void run_control(uint64_t seq, const nlohmann::json& line);
    void dispatch_plugin(shell::CommandRequest&& request);

    Output m_output;
    std::string m_label;
    Pages m_pages;
    std::unique_ptr<Events> m_events;
    std::unique_ptr<app::AppCore> m_core;
    std::unique_ptr<Plugins> m_plugins;
    shell::PermissionTable m_permissions;
    std::map<std::string, std::shared_ptr<LabelledCaller>> m_callers;
    ControlVerbs m_verbs;
    std::string m_page_url;
    uint32_t m_page_url_delay_ms;
};

// The program: reads standard input on a thread of its own, runs calls on the calling thread,
// and returns the exit code once input has ended and every call is answered.
int run(int argc, char** argv, const AddCommands& add_commands = {}, ControlVerbs verbs = {},
        Build build = Build::Product);

} // namespace vantle::invoke
