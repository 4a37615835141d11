#include "probe_commands.hpp"

#include "commands/args.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using vantle::commands::answer_decode_error;
using vantle::commands::Args;
using vantle::commands::Kind;
using vantle::commands::Services;

namespace probe {

void add_probe_commands(vantle::commands::Dispatcher& dispatcher, ProbeLog& log,
                        std::function<void()> on_done) {
    dispatcher.add("probe_echo", Kind::Now, [](shell::CommandRequest& request, Services&) {
        request.reply.json(std::get<shell::Json>(request.payload));
    });
    dispatcher.add("probe_echo_bytes", Kind::Raw, [](shell::CommandRequest& request, Services&) {
        auto* raw = std::get_if<shell::RawBody>(&request.payload);
        if (!raw)
            return request.reply.error_text("probe_echo_bytes needs a raw request body");
        auto length = request.headers.find("x-probe-length");
        if (length == request.headers.end() || length->second != std::to_string(raw->bytes.size()))
            return request.reply.error_text("probe_echo_bytes did not get its x-probe-length header");
        request.reply.bytes(std::move(raw->bytes));
    });
    dispatcher.add("probe_reject", Kind::Task, [](shell::CommandRequest& request, Services&) {
        auto value = Args(request).required<shell::Json>("value");
        if (!value)
            return answer_decode_error(request, value.error());
        request.reply.error(*value);
    });
    dispatcher.add("probe_channel", Kind::Task, [](shell::CommandRequest& request, Services&) {
        Args args(request);
        auto count = args.required<uint32_t>("count");
        if (!count)
            return answer_decode_error(request, count.error());
        auto channel = args.channel("onMessage");
        if (!channel)
            return answer_decode_error(request, channel.error());
        for (uint32_t i = 0; i < *count; ++i)
            channel->send({{"index", i}});
        request.reply.json(*count);
    });
    dispatcher.add("probe_channel_bytes", Kind::Task, [](shell::CommandRequest& request, Services&) {
        auto channel = Args(request).channel("onMessage");
        if (!channel)
            return answer_decode_error(request, channel.error());
        channel->send_bytes(std::string("\x00\x01\x02\xff", 4));
        channel->send("end");
        request.reply.json(nullptr);
    });
    dispatcher.add("probe_emit", Kind::Task, [](shell::CommandRequest& request, Services& services) {
        Args args(request);
        auto name = args.required<std::string>("name");
        if (!name)
            return answer_decode_error(request, name.error());
        auto payload = args.required<shell::Json>("payload");
        if (!payload)
            return answer_decode_error(request, payload.error());
        services.events.emit(*name, *payload);
        request.reply.json(nullptr);
    });
    dispatcher.add("probe_mark", Kind::Now, [&log](shell::CommandRequest& request, Services&) {
        std::lock_guard lock(log.mutex);
        ++log.marks;
        request.reply.json(nullptr);
    });
    dispatcher.add("probe_foreign_url", Kind::Now, [](shell::CommandRequest& request, Services&) {
        const char* url = std::getenv("VANTLE_PROBE_FOREIGN_URL");
        request.reply.json(url ? shell::Json(url) : shell::Json());
    });
    // Answers after a while, for pages that leave before the answer; counts as a mark.
    dispatcher.add("probe_slow", Kind::Task, [&log](shell::CommandRequest& request, Services&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        request.reply.json(nullptr);
        std::lock_guard lock(log.mutex);
        ++log.marks;
    });
    dispatcher.add("probe_marks", Kind::Now, [&log](shell::CommandRequest& request, Services&) {
        std::lock_guard lock(log.mutex);
        request.reply.json(log.marks);
    });
    dispatcher.add("probe_report", Kind::Now, [&log](shell::CommandRequest& request, Services&) {
        Args args(request);
        auto name = args.required<std::string>("name");
        auto ok = args.required<bool>("ok");
        auto detail = args.required<std::string>("detail");
        if (!name || !ok || !detail)
            return request.reply.error_text("probe_report needs name, ok and detail");
        std::printf("PROBE %s %s %s\n", name->c_str(), *ok ? "ok" : "FAILED", detail->c_str());
        std::fflush(stdout);
        std::lock_guard lock(log.mutex);
        log.reports.push_back({*name, *ok, *detail});
        request.reply.json(nullptr);
    });
    dispatcher.add("probe_done", Kind::Now, [on_done](shell::CommandRequest& request, Services&) {
        request.reply.json(nullptr);
        on_done();
    });
}

} // namespace probe
