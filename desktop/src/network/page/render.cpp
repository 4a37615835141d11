#include "network/page/render.hpp"

#include "base/runtime.hpp"
#include "network/page/cancels.hpp"
#include "network/page/script.hpp"
#include "shell/app/main_queue.hpp"
#include "shell/window/page_view.hpp"

#include <algorithm>
#include <variant>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vantle::network::page {

namespace {

using Kind = PageRenderError;

base::Error error(Kind kind, std::string_view detail = {}) {
    return render_error(kind, detail);
}

// Holds PAGE_VIEW for the phase; released on every way out.
class HeldPageView {
  public:
    explicit HeldPageView(PageViewLock& lock) : m_lock(lock) {}
    HeldPageView(const HeldPageView&) = delete;
    HeldPageView& operator=(const HeldPageView&) = delete;
    ~HeldPageView() { m_lock.unlock(); }

  private:
    PageViewLock& m_lock;
};

// Scripts go to the view's web view on the main thread; the answer callback comes back there.
Evaluate evaluate_in(const PageView& page) {
    return [view = page.view](const std::string& script, AnswerCallback on_answer) -> base::Result<void> {
        shell::post_to_main([view, script, on_answer = std::move(on_answer)]() mutable {
            view->evaluate(script, std::move(on_answer));
        });
        return {};
    };
}

// The load wait: ends at the load signal, when its channel closes, when `wait` passes (none of
// them an error) or when the render is cancelled (false). The load receiver is waited on by a
// blocking-pool job, so that this wait can also end at the cancellation.
bool wait_for_load(base::runtime::Runtime& runtime, LoadReceiver load, Duration wait, std::stop_token stop) {
    struct Done {
        std::mutex mutex;
        std::condition_variable_any ended;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    auto receiver = std::make_shared<LoadReceiver>(std::move(load));
    runtime.spawn_blocking([receiver, wait, done] {
        (void)receiver->recv_for(wait);
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->ended.notify_all();
    });
    const auto until = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(done->mutex);
    bool ended = done->ended.wait_until(lock, stop, until, [&] { return done->done; });
    return !cancel_wins(ended || std::chrono::steady_clock::now() >= until, stop.stop_requested());
}

// Whether the host lookup lets the render go on: a failed lookup gives no verdict (the
// navigation policy looks the name up again); otherwise one acceptable address is enough.
bool lookup_allows(const std::string& host, Loopback loopback) {
    if (auto literal = address::parse_ip_literal(host);
        literal && std::holds_alternative<address::Ipv4>(*literal))
        return is_allowed_page_address(loopback, *literal);
    auto addresses = address::resolve_host(host);
    if (!addresses)
        return true;
    return std::any_of(addresses->begin(), addresses->end(),
                       [&](const address::IpAddress& ip) { return is_allowed_page_address(loopback, ip); });
}

// Step 10: reset a free view; a view that another render holds or waits for is left to it.
void tidy_page_view(PageViewLock& lock) {
    if (!lock.try_lock())
        return;
    // A local view that a cancelled or failed render left in place goes, with its guard.
    end_page_view_render(lock.slot(), RenderEnd::cut_short);
    lock.unlock();
}

} // namespace

base::Result<Json> check_snapshot(Json value, Loopback loopback) {
    if (!value.is_object())
        return std::unexpected(error(Kind::NotAWebPage));
    auto url = value.find("url");
    if (url == value.end() || !url->is_string())
        return std::unexpected(error(Kind::NotAWebPage));
    auto parsed = base::url::Url::parse_with_reason(url->get<std::string>());
    if (!parsed)
        return std::unexpected(error(Kind::NotAWebAddress, parsed.error().message));
    if (!check_page_url(*parsed, loopback))
        return std::unexpected(error(Kind::NotPublic));
    return value;
}

base::Result<Json> run_page_view_phase(PageRenders& renders, const PageViewHost* host,
                                       const RenderRequest& request, Loopback loopback,
                                       const RenderTimes& times, std::stop_token stop) {
    auto cancelled = [] { return std::unexpected(error(Kind::Cancelled)); };
    PageViewLock& lock = renders.view_lock();
    if (!lock.lock(stop))
        return cancelled();
    HeldPageView held(lock);
    auto& slot = lock.slot();
    TRY(obtain_page_view(renders, slot, host));
    if (!slot)
        return std::unexpected(error(Kind::NoPageView));
    if (stop.stop_requested())
        return cancelled();
    auto load = TRY(prepare_page_view(renders, slot, loopback, request.width, request.height, request.url));
    const TimePoint deadline = steady_clock().now() + times.render_deadline;
    if (!wait_for_load(renders.runtime(), std::move(load), times.load_wait, stop))
        return cancelled();

    Evaluate evaluate = evaluate_in(*slot);
    auto settle_run = [&](Duration wait) {
        return run_script_text(evaluate, request.settle_script, wait, stop);
    };
    auto settled = settle_page(settle_run, steady_clock(), deadline, times, stop);
    if (!settled)
        return std::unexpected(settled.error());

    auto outcome = run_script_with_deadline(evaluate, request.snapshot_script, times.snapshot_limit, stop);
    if (!outcome && outcome.error().kind == Kind::Cancelled)
        return outcome;
    if (outcome)
        outcome = check_snapshot(std::move(*outcome), loopback);
    end_page_view_render(slot);
    return outcome;
}

base::Result<Json> render_page(PageRenders& renders, const PageViewHost* host, const RenderRequest& request,
                               const RenderTimes& times) {
    auto parsed = base::url::Url::parse_with_reason(request.url);
    if (!parsed)
        return std::unexpected(error(Kind::NotAWebAddress, parsed.error().message));
    const base::url::Url& url = *parsed;
    if (url.scheme() != "http" && url.scheme() != "https")
        return std::unexpected(error(Kind::NotAWebPage));
    const Loopback loopback = allow_loopback_for(request, url);
    if (!check_page_url(url, loopback))
        return std::unexpected(error(Kind::NotPublic));
    if (!url.host() || url.host()->empty())
        return std::unexpected(error(Kind::NotAWebPage));
    if (!lookup_allows(*url.host(), loopback))
        return std::unexpected(error(Kind::NotPublic));

    auto& cancels = renders.cancels();
    auto registration = cancels.add(request.id);
    auto outcome = run_page_view_phase(renders, host, request, loopback, times, registration.cancelled);
    // A cancellation that came with the phase's own end may still win the race.
    if (outcome || outcome.error().kind != Kind::Cancelled)
        if (cancel_wins(true, registration.cancelled.stop_requested()))
            outcome = std::unexpected(error(Kind::Cancelled));
    cancels.remove(request.id, registration.generation);
    tidy_page_view(renders.view_lock());
    return outcome;
}

void cancel_render(PageRenders& renders, const std::string& id) {
    renders.cancels().cancel(id);
}

} // namespace vantle::network::page
