// The page view's prepare, load and reset of a small loopback page, 50 times, beside a bare
// offscreen WebKitGTK view doing the same (load, wait for the finished load, about:blank, clear
// the browsing data) in the same run. Goal: at most 1.2 times the bare view. Runs itself
// inside the test environment when no display is there.
#include "bench_support.hpp"
#include "network/page/page_view.hpp"
#include "shell/main_queue.hpp"

#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

using namespace vantle::network;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUNDS = 50;

template <class F> auto pump(F step) {
    auto done = std::async(std::launch::async, std::move(step));
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        g_main_context_iteration(nullptr, TRUE);
    return done.get();
}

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

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int, char** argv) {
    // Without a display, run again inside the test environment.
    bench::ensure_display(argv[0], "bench_page_view");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "bench_page_view needs a display\n");
        return 1;
    }
    shell::set_main_thread();
    httplib::Server server;
    server.Get("/p", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<!doctype html><title>small</title><p>A small page.</p>", "text/html");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/p";

    std::optional<page::PageView> slot;
    page::PageViewHost host;
    if (!pump([&] { return page::obtain_page_view(slot, &host).has_value(); }))
        return 1;
    auto start = Clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        bool ok = pump([&] {
            auto load = page::prepare_page_view(slot, true, 800, 600, url);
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
    server.stop();
    serving.join();
    return 0;
}
