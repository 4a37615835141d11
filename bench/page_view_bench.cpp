// The page view's prepare, load and reset of a small loopback page, 50 times, beside a bare
// offscreen WebKitGTK view doing the same (load, wait for the finished load, about:blank, clear
// the browsing data) in the same run. Every round may reach this computer (the page is on
// 127.0.0.1), so it runs in the local view that the first round makes and the others reuse.
// Goal: at most 1.2 times the bare view. Runs itself inside the test environment when no display
// is there.
#include "network/page/page_view.hpp"
#include "network/page/renders.hpp"
#include "page_bench_support.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

using namespace vantle::network;
using bench::Clock;
using bench::pump;
using bench::seconds_since;

namespace {

constexpr int ROUNDS = 50;

struct Bare {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    GtkWidget* window = gtk_offscreen_window_new();
    WebKitWebView* view = nullptr;
    bool finished = false;
    bool cleared = false;

    Bare() {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_set_size_request(GTK_WIDGET(view), 800, 600);
        gtk_widget_show_all(window);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                             const char* uri = webkit_web_view_get_uri(v);
                             if (event == WEBKIT_LOAD_FINISHED && uri && g_str_has_prefix(uri, "http"))
                                 static_cast<Bare*>(data)->finished = true;
                         }),
                         this);
    }
    ~Bare() {
        gtk_widget_destroy(window);
        g_object_unref(context);
    }
    void round(const std::string& url) {
        webkit_website_data_manager_clear(
            webkit_web_context_get_website_data_manager(context), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                         nullptr);
                static_cast<Bare*>(data)->cleared = true;
            },
            this);
        while (!cleared)
            g_main_context_iteration(nullptr, TRUE);
        cleared = false;
        finished = false;
        webkit_web_view_load_uri(view, url.c_str());
        while (!finished)
            g_main_context_iteration(nullptr, TRUE);
        webkit_web_view_load_uri(view, "about:blank");
        webkit_website_data_manager_clear(
            webkit_web_context_get_website_data_manager(context), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                         nullptr);
                static_cast<Bare*>(data)->cleared = true;
            },
            this);
        while (!cleared)
            g_main_context_iteration(nullptr, TRUE);
        cleared = false;
    }
};

} // namespace

int main(int, char** argv) {
    bench::start_gtk(argv, "bench_page_view");
    bench::SmallPage small;
    const std::string& url = small.url;

    page::PageRenders renders(base::runtime::Runtime::global());
    std::optional<page::PageView> slot;
    page::PageViewHost host;
    if (!pump([&] { return page::obtain_page_view(renders, slot, &host).has_value(); }))
        return 1;
    auto start = Clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        bool ok = pump([&] {
            auto load = page::prepare_page_view(renders, slot, page::Loopback::allowed, 800, 600, url);
            if (!load || !load->recv_for(std::chrono::seconds(30)))
                return false;
            page::end_page_view_render(slot);
            return true;
        });
        if (!ok) {
            std::fprintf(stderr, "a round of the page view failed\n");
            return 1;
        }
    }
    double ours = seconds_since(start);
    pump([&] {
        slot.reset();
        return 0;
    });

    Bare bare;
    start = Clock::now();
    for (int i = 0; i < ROUNDS; ++i)
        bare.round(url);
    double theirs = seconds_since(start);

    std::printf(
        "bench_page_view: %d rounds  page view %.3f s  bare WebKitGTK %.3f s  ratio %.2f (goal <= 1.20)\n",
        ROUNDS, ours, theirs, ours / theirs);
    return 0;
}
