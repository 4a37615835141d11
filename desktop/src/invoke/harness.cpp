/*
 * Runs the application's commands without a window, taking calls as JSON lines on standard input
 * and printing answers, channel sends and events on standard output. A reader thread posts each
 * line to MainQueue, and the main thread hands it to Harness::handle_line, which numbers the call,
 * builds a request and passes it to a plugin or the core's dispatcher. Replies come back through a
 * LabelledCaller to Output, which holds them until all earlier calls are answered. Each number
 * issued therefore needs an answer, or later ones stay held and the process does not end.
 */
#include "invoke/harness.hpp"

#include "fonts/watcher.hpp"

#include "app/plugins.hpp"
#include "app/setup.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "commands/capabilities.hpp"
#include "context/generate_context.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fmt/format.h>
#include <iostream>
#include <thread>

namespace vantle::invoke {

using Json = nlohmann::json;

// Has to stay a string literal, since run hands data() to fputs, which needs the closing NUL. The
// first two lines must remain the option summary, because run cuts them out to print after a bad
// option.
const std::string_view USAGE_TEXT =
    "usage: vantle-invoke [--label LABEL] [--grant PATH] [--grant-folder PATH] [--grant-recursive PATH]\n"
    "                     [--host-processes on|off] [--self-update on|off] [--page-url URL]\n"
    "The grant options (repeatable) add a file, a folder's direct content, or a folder with\n"
    "everything below it to the file-access scope. --page-url is the address the calling web view\n"
    "shows (vantle-app://localhost/index.html when not given); a probe build also takes\n"
    "--page-url-delay MS, the time that address takes to be read, on the reading thread.\n"
    "Reads one JSON object per line on standard input:\n"
    "  {\"cmd\": NAME, \"args\": VALUE}  or  {\"cmd\": NAME, \"bytes\": BASE64, \"headers\": {NAME: VALUE}}\n"
    "with an optional \"label\" member that overrides the label for that call. Writes one line per\n"
    "answer in call order ({\"ok\": VALUE}, {\"bytes\": BASE64} or {\"error\": VALUE}), and channel\n"
    "sends ({\"channel\": ID, \"data\": VALUE}) and events ({\"event\": NAME, \"payload\": VALUE}, with\n"
    "\"target\": LABEL when sent to one web view) when they happen. Plugin commands\n"
    "(\"plugin:NAME|COMMAND\") pass the application's permission table as the call's label; each\n"
    "label is one web view with its own page (objects held by id, event listeners).\n";

namespace {

// The kind separates a wrong option from a request for help: run exits with 2 for this one and
// with 0 for HelpAsked.
std::unexpected<base::Error> invalid(std::string sentence) {
    return base::fail(OptionError::NotValid, std::move(sentence));
}

base::Result<bool> on_off(std::string_view option, std::string_view value) {
    if (value == "on")
        return true;
    if (value == "off")
        return false;
    return invalid(fmt::format("{} takes on or off, not {}", option, base::text::quote(value)));
}

// Indent -1 keeps the value on one line, as a line-based protocol needs. Invalid UTF-8 is
// replaced, where the library's default handler would throw.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Going through Json quotes the sentence and escapes quotes and line breaks in it.
std::string error_line(const std::string& sentence) {
    return "{\"error\":" + dump(Json(sentence)) + "}";
}

// A bytes answer's Base64 goes out as it is encoded, in pieces of whole three-byte groups (which
// join into the Base64 of the whole), so that the encoded answer never exists at once.
constexpr size_t BASE64_PIECE = 3 * 16 * 1024;

// Writes one line through several sink calls, so the caller must hold Output's mutex or another
// thread's line could land in the middle. Json and Error bodies are copied as they are and must
// already be JSON text.
void write_reply(const Output::Sink& sink, const shell::CommandReply& reply) {
    switch (reply.kind) {
    case shell::CommandReply::Kind::Json:
        sink("{\"ok\":");
        sink(reply.body);
        break;
    case shell::CommandReply::Kind::Bytes: {
        sink("{\"bytes\":\"");
        const std::string_view bytes = reply.body;
        // A body of 100000 bytes goes out as 49152, 49152 and 1696 bytes; only the last piece can
        // end in padding, because the others divide by three.
        for (size_t at = 0; at < bytes.size(); at += BASE64_PIECE)
            sink(base::crypto::base64_encode(bytes.substr(at, BASE64_PIECE)));
        sink("\"");
        break;
    }
    case shell::CommandReply::Kind::Error:
        sink("{\"error\":");
        sink(reply.body);
        break;
    }
    sink("}\n");
}

} // namespace

// Options come in pairs of name and value. A repeated option replaces its earlier value, except
// for the grants, which add up in the order given.
base::Result<HarnessOptions> parse_options(const std::vector<std::string>& args, Build build) {
    HarnessOptions options;
    options.build = build;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h")
            return base::fail(OptionError::HelpAsked, "");
        // Judged before its value is looked for, so that a bare unknown option is named as such.
        static constexpr std::string_view known[] = {
            "--label",          "--grant",       "--grant-folder", "--grant-recursive",
            "--host-processes", "--self-update", "--page-url"};
        // In any other build these names fall through to the unknown option error.
        const bool probe_option =
            build == Build::Probe &&
            (option == "--update-endpoint" || option == "--update-pubkey" || option == "--page-url-delay");
        if (!probe_option && std::find(std::begin(known), std::end(known), option) == std::end(known)) {
            if (!option.starts_with("-"))
                return invalid(fmt::format("unexpected argument {}", base::text::quote(option)));
            return invalid(fmt::format("unknown option {}", base::text::quote(option)));
        }
        if (i + 1 >= args.size())
            return invalid(fmt::format("{} needs a value", base::text::quote(option)));
        // The next argument is taken whatever it looks like, so "--label --grant" sets the label
        // to "--grant". Advancing i here keeps the loop from reading the value as an option.
        const std::string& value = args[++i];
        if (option == "--label") {
            options.label = value;
        } else if (option == "--grant") {
            options.grants.push_back({GrantKind::File, value});
        } else if (option == "--grant-folder") {
            options.grants.push_back({GrantKind::Folder, value});
        } else if (option == "--grant-recursive") {
            options.grants.push_back({GrantKind::FolderRecursive, value});
        } else if (option == "--update-endpoint") {
            options.update_endpoint = value;
        } else if (option == "--update-pubkey") {
            options.update_pubkey = value;
        } else if (option == "--page-url") {
            options.page_url = value;
        } else if (option == "--page-url-delay") {
            char* end = nullptr;
            unsigned long ms = std::strtoul(value.c_str(), &end, 10);
            // The empty text needs its own test, since strtoul stops at its end just as it does
            // after a full number. "250ms" stops at the m and is refused, and so is anything above
            // 600000, ten minutes.
            if (value.empty() || *end != '\0' || ms > 600000)
                return invalid(
                    fmt::format("--page-url-delay takes milliseconds, not {}", base::text::quote(value)));
            options.page_url_delay_ms = static_cast<uint32_t>(ms);
        } else if (option == "--host-processes" || option == "--self-update") {
            // TRY leaves the function with the error of on_off. An option that is not given stays
            // unset, which lets the constructor keep the value from the environment.
            const bool flag = TRY(on_off(option, value));
            (option == "--host-processes" ? options.host_processes : options.self_update) = flag;
        }
    }
    return options;
}

// Numbers follow call order and decide the order of the answers, so take one per call and answer
// it exactly once.
uint64_t Output::next_call() {
    return ++m_issued;
}

// Calls numbered but not yet written. As an answer is counted after its text has gone to the sink,
// zero means that no output of a numbered call is outstanding.
uint64_t Output::pending() const {
    return m_issued.load() - m_written.load();
}

void Output::answer(uint64_t seq, std::string line) {
    enqueue(seq, std::move(line));
}

// Keeps the reply unencoded while it waits for its turn; the Base64 of a bytes reply is made when
// it is written.
void Output::answer(uint64_t seq, shell::CommandReply reply) {
    enqueue(seq, std::move(reply));
}

// If the answers to calls 2 and 3 arrive first, both wait; when 1 arrives, the loop writes 1, 2
// and 3 in one go and m_written becomes 3. Writing under the lock keeps lines whole when answers
// come from several threads.
void Output::enqueue(uint64_t seq, Waiting answer) {
    {
        std::lock_guard lock(m_mutex);
        m_waiting.emplace(seq, std::move(answer));
        // Write every answer whose predecessors are all written; count it once it is out.
        for (auto it = m_waiting.begin(); it != m_waiting.end() && it->first == m_written + 1;) {
            if (const auto* line = std::get_if<std::string>(&it->second))
                write_line(*line);
            else
                write_reply(m_sink, std::get<shell::CommandReply>(it->second));
            it = m_waiting.erase(it);
            ++m_written;
        }
    }
    // Called after the lock is released, because the callback that run supplies takes the main
    // queue's own mutex. It also runs when the answer is still waiting, so it means "look again",
    // not "something was written".
    if (m_on_answered)
        m_on_answered();
}

// For output outside the numbering: it can appear ahead of the answers to earlier calls, but the
// shared mutex keeps it from splitting one of them.
void Output::write_now(std::string line) {
    std::lock_guard lock(m_mutex);
    write_line(line);
}

// The caller must hold m_mutex, as the text and its line break are two sink calls.
void Output::write_line(std::string_view line) {
    m_sink(line);
    m_sink("\n");
}

// Creates the page at the first use of a label and returns the same one afterwards, so listeners
// and held objects last from call to call.
std::shared_ptr<shell::PageState> Harness::Pages::of(const std::string& label) {
    std::lock_guard lock(m_mutex);
    auto& page = m_pages[label];
    if (!page)
        page = std::make_shared<shell::PageState>();
    return page;
}

// No label selects every page; a label not used so far gives an empty list and creates nothing.
// The shared pointers are copied so that callers can work on the pages after the lock is gone.
std::vector<std::shared_ptr<shell::PageState>>
Harness::Pages::select(std::optional<std::string_view> label) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<shell::PageState>> pages;
    for (const auto& [name, page] : m_pages)
        if (!label || name == *label)
            pages.push_back(page);
    return pages;
}

// Prints every event, then sends it to the listeners of the labels it reaches, as the
// application sends it to its pages.
class Harness::Events : public shell::EventEmitter {
  public:
    Events(Output& output, Pages& pages) : m_output(output), m_pages(pages) {}
    void emit(std::string_view name, const nlohmann::json& payload) override {
        send(std::nullopt, name, payload);
    }
    void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload) override {
        send(label, name, payload);
    }

  private:
    void send(std::optional<std::string_view> target, std::string_view name, const nlohmann::json& payload) {
        // A refused name drops the event completely, with neither a printed line nor a send to
        // listeners.
        if (shell::refuse_event_name(name))
            return;
        Json line{{"event", name}, {"payload", payload}};
        if (target)
            line["target"] = *target;
        // Printed even when no page listens, and before the sends, so the event's line precedes
        // what those sends print from this thread.
        m_output.write_now(dump(line));
        for (const auto& page : m_pages.select(target))
            for (const shell::Channel& listener : page->listeners.of(name))
                listener.send(payload);
    }

    // Held by reference, so the output and the pages must outlive this object.
    Output& m_output;
    Pages& m_pages;
};

// The calling web view of the calls made under one label; the call id is the call's number.
class Harness::LabelledCaller : public shell::Caller {
  public:
    LabelledCaller(std::string label, Output& output, std::shared_ptr<shell::PageState> page, std::string url,
                   uint32_t url_delay_ms)
        : m_label(std::move(label)), m_output(output), m_page(std::move(page)), m_url(std::move(url)),
          m_url_delay_ms(url_delay_ms) {}
    const std::string& label() const override { return m_label; }
    // The pointer is borrowed: the page lives at least as long as this caller, which shares its
    // ownership.
    shell::PageState* page() override { return m_page.get(); }
    // The harness has no web view: the read is answered with the configured address, after the
    // configured delay on the reading thread, so the main thread stays free meanwhile.
    base::Result<std::string> current_url() override {
        if (m_url_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_url_delay_ms));
        return m_url;
    }
    void answer(uint64_t call_id, shell::CommandReply reply) override {
        m_output.answer(call_id, std::move(reply));
    }
    // Bytes are encoded into a Base64 string; any other body is pasted in unchanged and must
    // already be valid JSON on one line.
    void channel_send(uint32_t channel_id, shell::ChannelMessage message) override {
        if (message.is_bytes)
            m_output.write_now(fmt::format("{{\"channel\":{},\"bytes\":\"{}\"}}", channel_id,
                                           base::crypto::base64_encode(message.body)));
        else
            m_output.write_now(fmt::format("{{\"channel\":{},\"data\":{}}}", channel_id, message.body));
    }
    void channel_end(uint32_t channel_id) override {
        m_output.write_now(fmt::format("{{\"channel\":{},\"end\":true}}", channel_id));
    }

  private:
    std::string m_label;
    Output& m_output;
    std::shared_ptr<shell::PageState> m_page;
    std::string m_url;
    uint32_t m_url_delay_ms;
};

class Harness::Plugins : public shell::PluginRegistry {
  public:
    // A second plugin under the same name replaces the first.
    void add_plugin(std::string name, shell::PluginHandler handler) override {
        m_handlers[std::move(name)] = std::move(handler);
    }
    // Returns null for an unknown name. The pointer stays valid while other plugins are added,
    // because map nodes do not move, and std::less<> allows the lookup without building a string.
    const shell::PluginHandler* find(std::string_view name) const {
        auto it = m_handlers.find(name);
        return it == m_handlers.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::string, shell::PluginHandler, std::less<>> m_handlers;
};

// The order matters: the event emitter exists before the core that receives its address, and the
// core before the plugins, which are given its services.
Harness::Harness(const HarnessOptions& options, Io io, const AddCommands& add_commands, ControlVerbs verbs)
    : m_output(std::move(io.sink), std::move(io.on_answered)), m_label(options.label),
      m_events(std::make_unique<Events>(m_output, m_pages)), m_plugins(std::make_unique<Plugins>()),
      m_permissions(context::permission_table()), m_verbs(std::move(verbs)), m_page_url(options.page_url),
      m_page_url_delay_ms(options.page_url_delay_ms) {
    // The environment gives the starting values and the options override them. This has to be
    // finished before the core is built, because the core is handed the result.
    auto caps = commands::from_environment();
    if (options.host_processes)
        caps.host_processes = *options.host_processes;
    if (options.self_update)
        caps.self_update = *options.self_update;
    m_core = std::make_unique<app::AppCore>(app::AppCoreOptions{
        .capabilities = caps,
        .events = m_events.get(),
        .run_on_main = std::move(io.run_on_main),
    });
    // The same plugins as the application's, less those that need a display.
    const auto package = context::package_information();
    app::install_plugins(*m_plugins, m_core->services(),
                         {.app = {.identifier = context::application_configuration().identifier,
                                  .name = package.name,
                                  .version = package.version.text()},
                          .display = false,
                          .probe = options.build == Build::Probe,
                          .update_endpoint = options.update_endpoint,
                          .update_pubkey = options.update_pubkey});
    // An empty function is allowed and means no extra commands.
    if (add_commands)
        add_commands(m_core->dispatcher());
    // As the application's setup does: earlier grants come back, later ones are kept, and a
    // panic leaves its record for take_last_panic.
    app::admit_discovery_files(m_core->file_scope(), caps.host_processes);
    app::restore_file_grants(m_core->state(), m_core->paths());
    app::install_panic_hook(m_core->paths(), app::build_version());
    // The callback keeps a pointer to the core's event emitter, so the core must be alive whenever
    // the watcher calls. The events carry a null payload; the name is the whole message.
    m_core->state().get<fonts::FontWatcher>().start(
        [events = &m_core->services().events](const std::string& name) { events->emit(name, nullptr); });
}

// Defined here because destroying the emitter and the plugin registry needs their complete types,
// which this file defines.
Harness::~Harness() = default;

// Stops at the first path the scope refuses and returns that error; the grants before it stay in
// force.
base::Result<void> Harness::apply_grants(const std::vector<Grant>& grants) {
    shell::FileScope& scope = m_core->file_scope();
    for (const Grant& grant : grants) {
        switch (grant.kind) {
        case GrantKind::File:
            TRY(scope.allow_file(grant.path));
            break;
        case GrantKind::Folder:
            TRY(scope.allow_directory(grant.path, shell::Recursive::no));
            break;
        case GrantKind::FolderRecursive:
            TRY(scope.allow_directory(grant.path, shell::Recursive::yes));
            break;
        }
    }
    return {};
}

// One caller per label, made on first use and tied to that label's page. m_callers has no lock, so
// call this on the main thread only, as handle_line does when run posts it.
std::shared_ptr<Harness::LabelledCaller> Harness::caller_for(const std::string& label) {
    auto& caller = m_callers[label];
    if (!caller)
        caller = std::make_shared<LabelledCaller>(label, m_output, m_pages.of(label), m_page_url,
                                                  m_page_url_delay_ms);
    return caller;
}

// The line must have a "harness" member, which handle_line checks, as reading a missing key from a
// const Json is undefined. A verb that is not a string is treated like an unknown one.
void Harness::run_control(uint64_t seq, const Json& line) {
    const Json& verb = line["harness"];
    auto found = verb.is_string() ? m_verbs.find(verb.get_ref<const std::string&>()) : m_verbs.end();
    if (found == m_verbs.end())
        return m_output.answer(seq, error_line("invalid input line: unknown harness verb " + dump(verb)));
    // The verb runs to its end on this thread, so the calls after it are not started until it
    // returns.
    auto answer = found->second(line, *m_core);
    if (!answer)
        return m_output.answer(seq, error_line(answer.error().message));
    m_output.answer(seq, "{\"ok\":" + dump(*answer) + "}");
}

// As the application's shell does: the permission table decides with the label as window and
// web view and the content as our own, before any plugin runs.
void Harness::dispatch_plugin(shell::CommandRequest&& request) {
    auto registered = [this](std::string_view plugin) { return m_plugins->find(plugin) != nullptr; };
    // A reference into the request, so it must not be used once the request has been moved to the
    // handler.
    const std::string& label = request.label();
    auto admitted = shell::check_command(
        m_permissions, request.name, {.window = label, .webview = label, .own_content = true}, registered);
    if (!admitted)
        return request.reply.error_text(admitted.error().message);
    std::string plugin(shell::plugin_of(request.name));
    const shell::PluginHandler* handler = m_plugins->find(plugin);
    if (!handler)
        return request.reply.error_text(fmt::format("plugin {} not found", plugin));
    // The scopes come from the permission that admitted the call, and must be set before the
    // handler takes the request over.
    request.scopes = shell::plugin_scopes_of(m_permissions, request.name, *admitted);
    (*handler)(std::move(request));
}

void Harness::handle_line(std::string_view line) {
    if (base::text::trim(line).empty())
        return;
    // Taken after the blank-line test, so blank lines get no answer, but before parsing, so a
    // malformed line is answered in its proper place.
    uint64_t seq = m_output.next_call();
    auto refuse = [&](const std::string& why) {
        m_output.answer(seq, error_line("invalid input line: " + why));
    };

    // Read as the application's shell reads a call's arguments.
    auto parsed = shell::read_payload(line);
    if (!parsed || !parsed->value.is_object())
        return refuse("not a JSON object");
    Json& input = parsed->value;
    // Without verbs the member has no meaning, and a line that has only "harness" is refused below
    // for its missing "cmd".
    if (!m_verbs.empty() && input.contains("harness")) {
        shell::unpack_bytes(input);
        return run_control(seq, input);
    }
    auto cmd = input.find("cmd");
    if (cmd == input.end() || !cmd->is_string())
        return refuse("\"cmd\" must be a string");
    std::string label = m_label;
    if (auto it = input.find("label"); it != input.end()) {
        if (!it->is_string())
            return refuse("\"label\" must be a string");
        label = it->get<std::string>();
    }

    shell::CommandRequest request;
    request.name = cmd->get<std::string>();
    // When a line has both "bytes" and "args", the bytes win and the args are ignored.
    if (auto bytes = input.find("bytes"); bytes != input.end()) {
        if (!bytes->is_string())
            return refuse("\"bytes\" must be a Base64 string");
        auto decoded = base::crypto::base64_decode_strict(bytes->get<std::string>());
        if (!decoded)
            return refuse("\"bytes\" is not valid Base64");
        request.payload = shell::RawBody{std::move(*decoded)};
    } else if (auto args = input.find("args"); args != input.end()) {
        request.payload = std::move(*args);
    }
    if (auto headers = input.find("headers"); headers != input.end()) {
        if (!headers->is_object())
            return refuse("\"headers\" must be an object of strings");
        for (const auto& [name, value] : headers->items()) {
            if (!value.is_string())
                return refuse("\"headers\" must be an object of strings");
            // Names are stored in lower case, so "X-Id" is found as "x-id"; of two names that
            // differ only in case, the one visited later stays.
            request.headers[base::text::ascii_lower(name)] = value.get<std::string>();
        }
    }
    if (std::holds_alternative<Json>(request.payload)) {
        // The rest of the line stays with the notes, which know its objects by their storage.
        parsed->notes->kept.push_back(std::move(input));
        // Must follow the push above, which still reaches the notes through this pointer.
        request.notes = std::move(parsed->notes);
    }
    // Ties the answer to this call's number, whichever thread gives it.
    request.reply = shell::Responder(caller_for(label), seq);

    if (request.name.starts_with("plugin:"))
        return dispatch_plugin(std::move(request));
    // Name and responder are copied first because the request is moved into dispatch, and both are
    // needed if no command has that name.
    std::string name = request.name;
    shell::Responder reply = request.reply;
    if (!m_core->dispatch(std::move(request)))
        reply.error_text(fmt::format("Command {} not found", name));
}

namespace {

// The harness's main thread: work posted by bodies and input lines, run in order.
class MainQueue {
  public:
    void post(std::function<void()> work) {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        m_changed.notify_one();
    }

    // Call after any change that `done` may observe.
    void wake() {
        // The lock is needed although nothing is changed here: without it the notification could
        // fall between the waiter's test of done and its sleep, and be lost.
        std::lock_guard lock(m_mutex);
        m_changed.notify_one();
    }

    // Meant for a single thread, since each change notifies one waiter. The condition is tested
    // with the mutex held, so done must not call post or wake.
    void run_until(const std::function<bool()>& done) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return !m_work.empty() || done(); });
            // Queued work goes before the end condition: the loop leaves only when the queue is
            // empty, which after the wait means that done was true.
            if (m_work.empty())
                return;
            auto work = std::move(m_work.front());
            m_work.pop_front();
            // Work runs unlocked because it may post more work or answer a call, and both take
            // this mutex again.
            lock.unlock();
            work();
            lock.lock();
        }
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;
};

} // namespace

int run(int argc, char** argv, const AddCommands& add_commands, ControlVerbs verbs, Build build) {
    // With the signal ignored, writing to a closed pipe returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc), build);
    if (!options) {
        if (options.error().kind == OptionError::HelpAsked) {
            std::fputs(USAGE_TEXT.data(), stdout);
            return 0;
        }
        // The two usage lines; --help shows the rest.
        std::string_view usage = USAGE_TEXT.substr(0, USAGE_TEXT.find('\n', USAGE_TEXT.find('\n') + 1) + 1);
        std::fprintf(stderr, "vantle-invoke: %s\n%.*s", options.error().message.c_str(),
                     static_cast<int>(usage.size()), usage.data());
        return 2;
    }

    MainQueue main_queue;
    std::atomic<bool> input_ended = false;
    // Flushes at line ends only, so a reply written in pieces is flushed as a finished line.
    // Output calls this with its mutex held.
    auto sink = [&](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (text.ends_with('\n'))
            std::fflush(stdout);
    };
    // Kept alive to the end of the process: tasks may still be finishing after their answers.
    auto* harness =
        new Harness(*options,
                    {.sink = sink,
                     .on_answered = [&] { main_queue.wake(); },
                     .run_on_main = [&](std::function<void()> work) { main_queue.post(std::move(work)); }},
                    add_commands, std::move(verbs));
    // Done before the reader starts, so the first call already sees the granted paths.
    if (auto granted = harness->apply_grants(options->grants); !granted) {
        std::fprintf(stderr, "vantle-invoke: %s\n", granted.error().message.c_str());
        return 2;
    }

    // Reading has its own thread because getline blocks, while the main thread must stay free for
    // work posted by running commands.
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line))
            main_queue.post([harness, line = std::move(line)] { harness->handle_line(line); });
        // Set after the last post. Once it reads true, every line is in the queue, and as the
        // queue is emptied first, each has its number before pending is trusted.
        input_ended = true;
        main_queue.wake();
    });
    // Both parts are needed: input can end while answers are still due, and between two lines
    // pending can be zero for a moment.
    main_queue.run_until([&] { return input_ended.load() && harness->pending() == 0; });
    reader.join();
    // std::_Exit does not flush the standard streams, so it has to be done here.
    std::fflush(stdout);
    // Skip static destruction: a task that has answered may still be running on the pool.
    std::_Exit(0);
}

} // namespace vantle::invoke
