#include "network/page/page_view.hpp"

#include "base/log.hpp"
#include "network/page/guard.hpp"
#include "network/page/renders.hpp"
#include "shell/app/main_queue.hpp"
#include "shell/window/page_view.hpp"

#include <algorithm>
#include <cmath>
#include <future>

namespace vantle::network::page {

const std::string_view PAGE_VIEW_INIT_SCRIPT = R"JS((() => {
  for (const name of ["RTCPeerConnection", "webkitRTCPeerConnection", "RTCDataChannel", "RTCIceCandidate",
                      "RTCSessionDescription", "WebTransport"]) {
    try {
      Object.defineProperty(window, name, { value: undefined, configurable: false, writable: false });
    } catch (e) {}
  }
})();)JS";

namespace {

// Releases the shell's view on the main thread, whichever thread lets the last reference go.
std::shared_ptr<shell::PageView> on_main_thread_only(std::unique_ptr<shell::PageView> view) {
    return std::shared_ptr<shell::PageView>(view.release(), [](shell::PageView* raw) {
        auto owned = std::make_shared<std::unique_ptr<shell::PageView>>(raw);
        shell::post_to_main([owned] { owned->reset(); });
    });
}

// Waits for a main-thread step; the render's thread is a blocking-pool thread.
template <class T> T on_main(std::function<T()> step) {
    return shell::run_on_main_thread(std::move(step)).get();
}

int logical_pixels(double value) {
    if (!std::isfinite(value) || value < 1)
        return 1;
    return value > 100000 ? 100000 : static_cast<int>(std::lround(value));
}

// The verdict when it needs no host lookup; nothing for a host name.
std::optional<bool> decide_without_lookup(const std::string& uri, Loopback loopback) {
    auto url = base::url::Url::parse(uri);
    if (!url)
        return false;
    if (url->scheme() == "about")
        return true;
    if (!check_page_url(*url, loopback))
        return false;
    if (!url->host() || url->host()->empty())
        return false;
    if (address::parse_ip_literal(*url->host()))
        return true;
    return std::nullopt;
}

// A view with its flag, its load signal and a guard of its own, labelled `label`.
base::Result<PageView> make_view(PageRenders& renders, std::string label, Loopback loopback) {
    auto load = std::make_shared<LoadSignal>();
    auto flag = std::make_shared<std::atomic<bool>>(loopback == Loopback::allowed);
    auto left = std::make_shared<std::atomic<bool>>(false);
    auto started = guard::PageGuard::start(renders.guard_threads(), [flag] { return flag->load(); });
    if (!started) {
        base::log("page-guard", "could not start: {}", started.error().message);
        return std::unexpected(render_error(PageRenderError::OpenFailed, "the page guard could not start"));
    }
    std::shared_ptr<guard::PageGuard> page_guard = std::move(*started);
    std::weak_ptr<guard::PageGuard> weak_guard = page_guard;
    shell::PageViewOptions options{
        .label = label,
        .first_uri = "about:blank",
        .init_script = std::string(PAGE_VIEW_INIT_SCRIPT),
        .proxy_uri = page_guard->proxy_uri(),
        .proxy_username = page_guard->proxy_username(),
        .proxy_password = page_guard->proxy_password(),
        .handlers = {
            .decide_navigation =
                [flag, runtime = &renders.runtime()](const std::string& uri,
                                                     std::function<void(bool)> answer) {
                    Loopback allow = flag->load() ? Loopback::allowed : Loopback::refused;
                    if (auto verdict = decide_without_lookup(uri, allow))
                        return answer(*verdict);
                    // Names are resolved off the main thread; the answer comes back to it.
                    runtime->spawn_blocking([uri, allow, answer]() {
                        bool verdict = allow_navigation(uri, allow);
                        shell::post_to_main([answer, verdict] { answer(verdict); });
                    });
                },
            .on_load_finished = [load](const std::string& uri) { on_page_view_load(*load, uri); },
            .on_main_frame_address =
                [flag, left, weak_guard](const std::string& uri) {
                    if (!uri.empty()) {
                        auto url = base::url::Url::parse(uri);
                        if (!url || (url->scheme() != "about" && !is_loopback_host(*url)))
                            left->store(true);
                    }
                    auto held = weak_guard.lock();
                    on_page_view_address(*flag, held.get(), uri);
                },
        },
    };
    auto made = on_main<std::unique_ptr<shell::PageView>>(
        [options = std::move(options)]() mutable { return shell::PageView::create(std::move(options)); });
    if (!made)
        return std::unexpected(render_error(PageRenderError::OpenFailed, "the page view could not be made"));
    return PageView{std::move(label),
                    on_main_thread_only(std::move(made)),
                    std::move(load),
                    std::move(flag),
                    std::move(page_guard),
                    std::move(left),
                    nullptr,
                    nullptr};
}

// Puts the usual view back when the local view stands in its place. The local view is kept for
// the next render that may reach this computer when `keep_local` and its top frame never left
// the loopback host; otherwise it goes with its guard, and with the guard every connection it
// still held.
void restore_usual_view(PageView& page, bool keep_local) {
    if (!page.kept)
        return;
    page.allow_loopback->store(false);
    page.guard->close_loopback_connections();
    PageView usual = std::move(*page.kept);
    page.kept.reset();
    if (keep_local && !page.left_loopback->load())
        usual.local = std::make_shared<PageView>(std::move(page));
    page = std::move(usual);
}

} // namespace

base::Result<void> obtain_page_view(PageRenders& renders, std::optional<PageView>& slot,
                                    const PageViewHost* host) {
    if (slot)
        return {};
    if (!host)
        return std::unexpected(render_error(PageRenderError::OpenFailed, "no display"));
    // Every connection of the view goes through a guard of its own, which reads this view's flag.
    slot =
        TRY(make_view(renders, "web-page-" + std::to_string(renders.take_view_number()), Loopback::refused));
    return {};
}

base::Result<LoadReceiver> prepare_page_view(PageRenders& renders, std::optional<PageView>& slot,
                                             Loopback loopback, double width, double height,
                                             const std::string& url) {
    if (!slot)
        return std::unexpected(render_error(PageRenderError::NoPageView));
    // A local view still in the usual one's place belongs to a render that did not come to its end.
    restore_usual_view(*slot, false);
    if (loopback == Loopback::allowed) {
        // The usual view never reaches this computer: whatever its earlier pages left running
        // stays refused. This render runs in the local view, with a session and a guard of its
        // own, which only ever showed pages on the loopback host; a new one when there is none.
        std::shared_ptr<PageView> local = std::move(slot->local);
        slot->local.reset();
        if (local) {
            // The flag goes up before the last look at where the view has been: a top frame
            // that leaves in between either is seen here or takes the flag down itself.
            local->allow_loopback->store(true);
            if (local->left_loopback->load()) {
                local->allow_loopback->store(false);
                local.reset();
            }
        }
        if (!local) {
            auto fresh = make_view(renders, slot->label, Loopback::allowed);
            if (!fresh) {
                destroy_page_view(slot);
                return std::unexpected(fresh.error());
            }
            local = std::make_shared<PageView>(std::move(*fresh));
        }
        local->kept = std::make_shared<PageView>(std::move(*slot));
        slot = std::move(*local);
    } else {
        slot->allow_loopback->store(false);
        slot->guard->close_loopback_connections();
    }
    auto view = slot->view;
    auto cleared = on_main<std::shared_future<std::optional<std::string>>>([view]() {
        auto done = std::make_shared<std::promise<std::optional<std::string>>>();
        view->clear_browsing_data(
            [done](std::optional<std::string> error) { done->set_value(std::move(error)); });
        return done->get_future().share();
    });
    if (auto error = cleared.get()) {
        destroy_page_view(slot);
        return std::unexpected(render_error(PageRenderError::OpenFailed, *error));
    }
    int w = logical_pixels(width), h = logical_pixels(height);
    on_main<int>([view, w, h]() {
        view->set_size(w, h);
        return 0;
    });
    auto [sender, receiver] = base::runtime::oneshot::channel<std::monostate>();
    {
        std::lock_guard lock(slot->load->mutex);
        slot->load->sender.reset(); // a receiver of an earlier render sees its channel closed
        slot->load->sender.emplace(std::move(sender));
    }
    on_main<int>([view, url]() {
        view->navigate(url);
        return 0;
    });
    return std::move(receiver);
}

base::Result<void> reset_page_view(const PageView& page) {
    auto view = page.view;
    auto cleared = on_main<std::shared_future<std::optional<std::string>>>([view]() {
        view->navigate("about:blank");
        auto done = std::make_shared<std::promise<std::optional<std::string>>>();
        view->clear_browsing_data(
            [done](std::optional<std::string> error) { done->set_value(std::move(error)); });
        return done->get_future().share();
    });
    if (auto error = cleared.get())
        return base::fail(*error);
    return {};
}

void destroy_page_view(std::optional<PageView>& slot) {
    slot.reset();
}

void end_page_view_render(std::optional<PageView>& slot, RenderEnd end) {
    if (!slot)
        return;
    slot->allow_loopback->store(false);
    slot->guard->close_loopback_connections();
    if (slot->kept) {
        // The usual view was reset when its own last render ended; only the local view was used.
        // It is reset before it is kept, so the local page's scripts stop here, and judged after,
        // so that a navigation that got in before the reset still counts against it.
        bool keep = end == RenderEnd::finished && reset_page_view(*slot).has_value();
        restore_usual_view(*slot, keep);
        return;
    }
    if (!reset_page_view(*slot))
        destroy_page_view(slot);
}

base::runtime::oneshot::Receiver<std::string> evaluate_in_page_view(const PageView& page,
                                                                    std::string script) {
    auto [sender, receiver] = base::runtime::oneshot::channel<std::string>();
    auto slot = std::make_shared<base::runtime::oneshot::Sender<std::string>>(std::move(sender));
    shell::post_to_main([view = page.view, script = std::move(script), slot]() {
        view->evaluate(script, [slot](std::string json) { slot->send(std::move(json)); });
    });
    return std::move(receiver);
}

bool allow_navigation(const std::string& uri, Loopback loopback) {
    if (auto verdict = decide_without_lookup(uri, loopback))
        return *verdict;
    auto url = base::url::Url::parse(uri);
    auto addresses = address::resolve_host(*url->host());
    if (!addresses || addresses->empty())
        return false;
    return std::all_of(addresses->begin(), addresses->end(),
                       [&](const address::IpAddress& ip) { return is_allowed_page_address(loopback, ip); });
}

void on_page_view_load(LoadSignal& signal, const std::string& uri) {
    if (uri.starts_with("about:"))
        return;
    std::optional<base::runtime::oneshot::Sender<std::monostate>> sender;
    {
        std::lock_guard lock(signal.mutex);
        sender.swap(signal.sender);
    }
    if (sender)
        sender->send(std::monostate{});
}

void on_page_view_address(std::atomic<bool>& allow_loopback, guard::PageGuard* guard,
                          const std::string& uri) {
    // A load that has no address yet tells nothing.
    if (!allow_loopback.load() || uri.empty())
        return;
    auto url = base::url::Url::parse(uri);
    if (url && (url->scheme() == "about" || is_loopback_host(*url)))
        return;
    // The page is no longer the one typed: what follows it may not reach this computer.
    allow_loopback.store(false);
    if (guard)
        guard->close_loopback_connections();
}

} // namespace vantle::network::page
