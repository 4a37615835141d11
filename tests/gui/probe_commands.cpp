/*
 * Registers a set of small commands with a dispatcher so that a page can try each way a call
 * travels: JSON and raw bodies, channels, events, errors, resources and late answers. A table
 * declares each command's arguments, kind and window rule, and a handler is then attached under
 * the same name. Handlers answer through the call's reply, while marks and reports collect in a
 * log shared under its mutex.
 */
#include "probe_commands.hpp"

#include "commands/road.hpp"
#include "shell/page.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vantle::commands;

namespace probe {

namespace {

ArgSpec arg(std::string_view key, std::string_view type, bool optional = false) {
    return {key, type, optional};
}

// An object a page holds by id.
struct Token {};

// Keys, types and order here mirror the parameters of the handlers below, so a change to one side
// needs the same change on the other.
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
};

} // namespace

// The handlers keep a reference to the log, so it must outlive them; `on_done` is copied instead
// and must not be empty, since calling an empty std::function throws.
void add_probe_commands(Dispatcher& dispatcher, ProbeLog& log, std::function<void()> on_done) {
    dispatcher.add_table(PROBE_TABLE);
    add(dispatcher, "probe_add_resource", [](Call& call) {
        call.reply().json(call.request.caller()->page()->resources.add(std::make_shared<Token>()));
    });
    add(dispatcher, "probe_echo",
        [](Call& call) { call.reply().json(std::get<shell::Json>(call.request.payload)); });
    add(dispatcher, "probe_echo_bytes", [](Call& call) {
        shell::CommandRequest& request = call.request;
        auto* raw = std::get_if<shell::RawBody>(&request.payload);
        if (!raw)
            return call.reply().error_text("probe_echo_bytes needs a raw request body");
        auto length = request.headers.find("x-probe-length");
        // The length is compared as decimal text: four bytes need exactly "4", and "04" is
        // refused.
        if (length == request.headers.end() || length->second != std::to_string(raw->bytes.size()))
            return call.reply().error_text("probe_echo_bytes did not get its x-probe-length header");
        call.reply().bytes(std::move(raw->bytes));
    });
    add(dispatcher, "probe_reject", [](Call& call, shell::Json value) { call.reply().error(value); });
    add(dispatcher, "probe_channel", [](Call& call, uint32_t count, shell::Channel channel) {
        // A count of 3 sends indexes 0, 1 and 2 and then answers 3; a count of 0 sends nothing.
        for (uint32_t i = 0; i < count; ++i)
            channel.send({{"index", i}});
        call.reply().json(count);
    });
    add(dispatcher, "probe_channel_bytes", [](Call& call, shell::Channel channel) {
        // The explicit length matters: the literal starts with a zero byte, so without it the
        // string would be empty.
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
        // An unset variable gives a null pointer, which cannot become a string, so an empty Json
        // is sent instead.
        call.reply().json(url ? shell::Json(url) : shell::Json());
    });
    // Answers after a while, for pages that leave before the answer; counts as a mark.
    add(dispatcher, "probe_slow", [&log](Call& call) {
        // Sleeps before taking the lock, so other commands can use the log meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        call.reply().json(nullptr);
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
            // Tests presence, not value: an `ok` of false passes and is recorded as a failure.
            if (!name || !ok || !detail)
                return call.reply().error_text("probe_report needs name, ok and detail");
            std::printf("PROBE %s %s %s\n", name->c_str(), *ok ? "ok" : "FAILED", detail->c_str());
            // Piped output is usually buffered, so without the flush a line could be lost if the
            // process ended abruptly.
            std::fflush(stdout);
            std::lock_guard lock(log.mutex);
            log.reports.push_back({*name, *ok, *detail});
            call.reply().json(nullptr);
        });
    add(dispatcher, "probe_done", [on_done](Call& call) {
        // The answer is given before `on_done` runs, in case the callback ends what the reply
        // depends on.
        call.reply().json(nullptr);
        on_done();
    });
}

} // namespace probe
