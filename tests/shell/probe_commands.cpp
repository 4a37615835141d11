/*
 * Registers the commands through which a test page drives the application and reports what it saw,
 * and serves such pages from a folder. Handlers answer through the call's reply; marks and reports
 * gather in the ProbeLog under its mutex. The three page view commands share one static state and
 * must be called in order: probe_page_view takes the render lock, probe_page_view_eval works while
 * it is held, and probe_page_view_end gives it back.
 */
#include "probe_commands.hpp"

#include "commands/road.hpp"
#include "network/page/page_view.hpp"
#include "network/page/renders.hpp"
#include "shell/channel/page.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace vantle::commands;

namespace probe {

namespace {

ArgSpec arg(std::string_view key, std::string_view type, bool optional = false) {
    return {key, type, optional};
}

// An object a page holds by id.
struct Token {};

// Each entry declares a name that add_probe_commands binds to a handler, with the arguments in the
// order the handler takes them. Those marked optional arrive as std::optional. Commands with no
// arguments listed either need none or read the request payload themselves.
const CommandSpec PROBE_TABLE[] = {
    {"probe_add_resource", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_channel", {{arg("count", "u32"), arg("onMessage", "channel")}}, {}, Kind::Task, WindowRule::Any},
    {"probe_channel_bytes", {{arg("onMessage", "channel")}}, {}, Kind::Task, WindowRule::Any},
    {"probe_done", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_echo", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_echo_bytes", {}, {"x-probe-length"}, Kind::Raw, WindowRule::Any},
    {"probe_emit", {{arg("name", "string"), arg("payload", "any")}}, {}, Kind::Task, WindowRule::Any},
    {"probe_foreign_url", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_mark", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_marks", {}, {}, Kind::Now, WindowRule::Any},
    {"probe_reject", {{arg("value", "any")}}, {}, Kind::Task, WindowRule::Any},
    {"probe_report",
     {{arg("name", "string", true), arg("ok", "boolean", true), arg("detail", "string", true)}},
     {},
     Kind::Now,
     WindowRule::Any},
    {"probe_slow", {}, {}, Kind::Task, WindowRule::Any},
    {"probe_page_view",
     {{arg("url", "string"), arg("width", "f64"), arg("height", "f64"), arg("allowLoopback", "boolean")}},
     {},
     Kind::Task,
     WindowRule::Any},
    {"probe_page_view_eval", {{arg("script", "string")}}, {}, Kind::Task, WindowRule::Any},
    {"probe_page_view_end", {{arg("failReset", "boolean")}}, {}, Kind::Task, WindowRule::Any},
};

// The page view as a render uses it, steered by a page before the render commands exist: the
// lock is taken by probe_page_view and kept until probe_page_view_end.
struct PageViewProbe {
    // Held for the whole of each page view handler, waits included, so those commands run one at a
    // time.
    std::mutex mutex;
    // True from probe_page_view to probe_page_view_end, while the renders' view lock is taken.
    bool held = false;
};

PageViewProbe& page_view_probe() {
    static PageViewProbe probe;
    return probe;
}

} // namespace

// The handlers keep a reference to log, so it must outlive the dispatcher's use of them; on_done
// is copied.
void add_probe_commands(Dispatcher& dispatcher, ProbeLog& log, std::function<void()> on_done) {
    dispatcher.add_table(PROBE_TABLE);
    add(dispatcher, "probe_add_resource", [](Call& call) {
        call.reply().json(call.request.caller()->page()->resources.add(std::make_shared<Token>()));
    });
    // std::get throws if the payload is not JSON, so a raw body is no valid input here.
    add(dispatcher, "probe_echo",
        [](Call& call) { call.reply().json(std::get<shell::Json>(call.request.payload)); });
    add(dispatcher, "probe_echo_bytes", [](Call& call) {
        shell::CommandRequest& request = call.request;
        auto* raw = std::get_if<shell::RawBody>(&request.payload);
        if (!raw)
            return call.reply().error_text("probe_echo_bytes needs a raw request body");
        auto length = request.headers.find("x-probe-length");
        // The header must give the body's length in decimal, "4" for four bytes, which shows that
        // header and body arrived together.
        if (length == request.headers.end() || length->second != std::to_string(raw->bytes.size()))
            return call.reply().error_text("probe_echo_bytes did not get its x-probe-length header");
        call.reply().bytes(std::move(raw->bytes));
    });
    add(dispatcher, "probe_page_view",
        [](Call& call, std::string url, double width, double height, bool allow_loopback) {
            namespace page = vantle::network::page;
            auto& probe = page_view_probe();
            std::lock_guard lock(probe.mutex);
            auto& renders = call.state<page::PageRenders>();
            // A second probe_page_view before the end reuses the lock already held. The errors
            // below leave it held too, so the page still has to call probe_page_view_end after a
            // failure.
            if (!probe.held) {
                renders.view_lock().lock();
                probe.held = true;
            }
            auto& slot = renders.view_lock().slot();
            auto obtained =
                page::obtain_page_view(renders, slot, call.services.state.try_get<page::PageViewHost>());
            if (!obtained)
                return call.reply().error_text(obtained.error().message);
            auto load = page::prepare_page_view(
                renders, slot, allow_loopback ? page::Loopback::allowed : page::Loopback::refused, width,
                height, url);
            if (!load)
                return call.reply().error_text(load.error().message);
            // A load that does not finish within five seconds is answered with loaded false, not
            // with an error.
            bool loaded = load->recv_for(std::chrono::seconds(5)).has_value();
            call.reply().json({{"label", slot->label}, {"loaded", loaded}});
        });
    add(dispatcher, "probe_page_view_eval", [](Call& call, std::string script) {
        namespace page = vantle::network::page;
        auto& probe = page_view_probe();
        std::lock_guard lock(probe.mutex);
        auto& slot = call.state<page::PageRenders>().view_lock().slot();
        // The slot can be empty although the lock is held, when no view could be obtained.
        if (!probe.held || !slot)
            return call.reply().error_text("no page view is held");
        auto answer = page::evaluate_in_page_view(*slot, script).recv_for(std::chrono::seconds(20));
        // No answer within 20 seconds and an empty answer both reach the page as null.
        if (!answer || answer->empty())
            return call.reply().json(nullptr);
        call.reply().json(shell::Json::parse(*answer, nullptr, false));
    });
    add(dispatcher, "probe_page_view_end", [](Call& call, bool fail_reset) {
        namespace page = vantle::network::page;
        auto& probe = page_view_probe();
        std::lock_guard lock(probe.mutex);
        // Ending without a held view does nothing, so a page may call this more than once.
        if (!probe.held)
            return call.reply().json(nullptr);
        auto& renders = call.state<page::PageRenders>();
        auto& slot = renders.view_lock().slot();
        // A failed reset destroys the view, so the next render makes a new one.
        if (fail_reset)
            page::destroy_page_view(slot);
        else
            page::end_page_view_render(slot);
        // The slot is dealt with first and the lock released last, so that a render waiting for
        // the lock does not meet a view still being reset.
        probe.held = false;
        renders.view_lock().unlock();
        call.reply().json(nullptr);
    });
    add(dispatcher, "probe_reject", [](Call& call, shell::Json value) { call.reply().error(value); });
    // Messages are sent before the reply: a count of 3 sends index 0, 1 and 2 and then answers 3,
    // and a count of 0 only answers.
    add(dispatcher, "probe_channel", [](Call& call, uint32_t count, shell::Channel channel) {
        for (uint32_t i = 0; i < count; ++i)
            channel.send({{"index", i}});
        call.reply().json(count);
    });
    add(dispatcher, "probe_channel_bytes", [](Call& call, shell::Channel channel) {
        // The explicit length keeps the leading zero byte, and ff is never valid in UTF-8, so the
        // data survives only if it travels as bytes. The JSON message after it lets the page see
        // both kinds on one channel.
        channel.send_bytes(std::string("\x00\x01\x02\xff", 4));
        channel.send("end");
        call.reply().json(nullptr);
    });
    add(dispatcher, "probe_emit", [](Call& call, std::string name, shell::Json payload) {
        call.services.events.emit(name, payload);
        call.reply().json(nullptr);
    });
    add(dispatcher, "probe_mark", [&log](Call& call) {
        std::lock_guard lock(log.mutex);
        ++log.marks;
        call.reply().json(nullptr);
    });
    add(dispatcher, "probe_foreign_url", [](Call& call) {
        const char* url = std::getenv("VANTLE_PROBE_FOREIGN_URL");
        // Answers null when the variable is not set, so a page can tell that there is no foreign
        // site to try.
        call.reply().json(url ? shell::Json(url) : shell::Json());
    });
    // Answers after a while, for pages that leave before the answer; counts as a mark.
    add(dispatcher, "probe_slow", [&log](Call& call) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        call.reply().json(nullptr);
        // The lock is taken only after the sleep, so other commands can use the log meanwhile. The
        // mark follows the reply and shows that the handler ran to its end.
        std::lock_guard lock(log.mutex);
        ++log.marks;
    });
    add(dispatcher, "probe_marks", [&log](Call& call) {
        std::lock_guard lock(log.mutex);
        call.reply().json(log.marks);
    });
    add(dispatcher, "probe_report",
        [&log](Call& call, std::optional<std::string> name, std::optional<bool> ok,
               std::optional<std::string> detail) {
            // The arguments are declared optional so that a missing one gets this message.
            if (!name || !ok || !detail)
                return call.reply().error_text("probe_report needs name, ok and detail");
            // One line per report for whoever reads the output: name "links", true and "two
            // opened" print PROBE links ok two opened. The flush gets it out at once, even when
            // stdout is a pipe and would be buffered.
            std::printf("PROBE %s %s %s\n", name->c_str(), *ok ? "ok" : "FAILED", detail->c_str());
            std::fflush(stdout);
            std::lock_guard lock(log.mutex);
            log.reports.push_back({*name, *ok, *detail});
            call.reply().json(nullptr);
        });
    add(dispatcher, "probe_done", [on_done](Call& call) {
        // Answered before on_done runs, so the reply does not depend on what that callback does.
        call.reply().json(nullptr);
        on_done();
    });
}

namespace {

// Goes by the extension exactly as written, so ".HTML" counts as unknown and gets the octet-stream
// type.
std::string content_type(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".html")
        return "text/html";
    if (ext == ".js" || ext == ".mjs")
        return "text/javascript";
    if (ext == ".css")
        return "text/css";
    if (ext == ".json")
        return "application/json";
    return "application/octet-stream";
}

// The files of `folder` under /ext/; nothing outside it.
std::optional<vantle::app::ExtraPage> folder_page(const std::filesystem::path& folder,
                                                  std::string_view path) {
    constexpr std::string_view prefix = "/ext/";
    if (!path.starts_with(prefix))
        return std::nullopt;
    // Normalizing folds inner steps, so "a/../b.js" becomes "b.js" and any ".." left over stands
    // at the front, where the next check finds it.
    std::filesystem::path relative =
        std::filesystem::path(std::string(path.substr(prefix.size()))).lexically_normal();
    // An absolute path has to be refused as well, because joining it to the folder would replace
    // the folder.
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..")
        return std::nullopt;
    std::ifstream file(folder / relative, std::ios::binary);
    if (!file)
        return std::nullopt;
    // Read from disk on every request, and in binary mode so the bytes go out unchanged.
    std::stringstream body;
    body << file.rdbuf();
    return vantle::app::ExtraPage{body.str(), content_type(relative)};
}

} // namespace

void serve_probe_pages(vantle::app::RunHooks& hooks) {
    const char* pages = std::getenv("VANTLE_PROBE_PAGES");
    // Unset or empty leaves the hooks as they were.
    if (!pages || !*pages)
        return;
    // The closure owns its copy of the folder path and does not depend on the environment string
    // later.
    hooks.extra_pages = [folder = std::filesystem::path(pages)](std::string_view path) {
        return folder_page(folder, path);
    };
    // The main window's page now comes from the folder, which therefore needs an index.html.
    hooks.main_page = "ext/index.html";
}

} // namespace probe
