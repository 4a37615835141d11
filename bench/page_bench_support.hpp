#pragma once
// What the page view benchmarks share: GTK on a display (the test environment's when there is
// none), a main loop kept turning while a step runs elsewhere, and a small page on a loopback
// server.

#include "bench_support.hpp"
#include "shell/app/main_queue.hpp"

#include <gtk/gtk.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace bench {

using Clock = std::chrono::steady_clock;

// GTK started on this thread, which becomes the main thread; exits when it cannot start.
inline void start_gtk(char** argv, const char* name) {
    ensure_display(argv[0], name);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "%s needs a display\n", name);
        std::exit(1);
    }
    shell::set_main_thread();
}

// Runs `step` on another thread while this one turns the main loop; answers what it answered.
template <class F> auto pump(F step) {
    auto done = std::async(std::launch::async, std::move(step));
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        g_main_context_iteration(nullptr, TRUE);
    return done.get();
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A small page at `url`, served from 127.0.0.1 until this goes.
struct SmallPage {
    httplib::Server server;
    std::thread serving;
    std::string url;

    SmallPage() {
        server.Get("/p", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><title>small</title><p>A small page.</p>", "text/html");
        });
        int port = server.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
        url = "http://127.0.0.1:" + std::to_string(port) + "/p";
    }
    ~SmallPage() {
        server.stop();
        serving.join();
    }
};

} // namespace bench
