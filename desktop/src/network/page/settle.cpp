#include "network/page/settle.hpp"

#include "network/page/script.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <set>

namespace vantle::network::page {

namespace {

class SteadyClock final : public Clock {
  public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    bool pause_until(TimePoint until, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_until(lock, stop, until, [] { return false; });
        return !cancel_wins(std::chrono::steady_clock::now() >= until, stop.stop_requested());
    }
};

std::optional<Settling> from_values(const Json& ready, const Json& changes, const Json& document) {
    if (!ready.is_boolean() || !changes.is_number_unsigned() || !document.is_number())
        return std::nullopt;
    return Settling{ready.get<bool>(), changes.get<uint64_t>(), document.get<double>()};
}

} // namespace

Clock& steady_clock() {
    // Holds nothing: one for every render.
    static SteadyClock clock;
    return clock;
}

std::optional<Settling> read_settling(std::string_view text) {
    auto answer = read_answer(text);
    if (!answer)
        return std::nullopt;
    const Json& value = *answer;
    if (value.is_array()) {
        if (value.size() != 3)
            return std::nullopt;
        return from_values(value[0], value[1], value[2]);
    }
    if (!value.is_object())
        return std::nullopt;
    // The parsed object keeps the last of two equal keys; a repeated one of ours does not read.
    std::set<std::string> seen;
    bool repeated = false;
    auto watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
            auto key = parsed.get<std::string>();
            if ((key == "ready" || key == "changes" || key == "document") && !seen.insert(key).second)
                repeated = true;
        }
        return true;
    };
    [[maybe_unused]] Json reread = Json::parse(text, watch_keys, /*allow_exceptions=*/false);
    if (repeated || !value.contains("ready") || !value.contains("changes") || !value.contains("document"))
        return std::nullopt;
    return from_values(value["ready"], value["changes"], value["document"]);
}

base::Result<void> settle_page(const SettleRun& run, Clock& clock, TimePoint deadline,
                               const RenderTimes& times, std::stop_token stop) {
    struct Record {
        double document;
        uint64_t changes;
        TimePoint since;
    };
    std::optional<Record> record;
    for (;;) {
        TimePoint now = clock.now();
        Duration remaining = deadline > now ? deadline - now : Duration::zero();
        if (remaining == Duration::zero())
            return {};
        auto text = run(std::min(remaining, times.settle_run_limit));
        if (!text) {
            if (text.error().kind == PageRenderError::Cancelled)
                return std::unexpected(text.error());
            return {};
        }
        auto settling = read_settling(*text);
        if (!settling)
            return {};
        now = clock.now();
        if (record && record->document == settling->document && record->changes == settling->changes) {
            if (settling->ready && now - record->since >= times.quiet_period)
                return {};
        } else {
            record = Record{settling->document, settling->changes, now};
        }
        if (!clock.pause_until(std::min(clock.now() + times.settle_pause, deadline), stop))
            return std::unexpected(render_error(PageRenderError::Cancelled));
    }
}

} // namespace vantle::network::page
