// 20 renders of a small loopback page whose settle script is ready at once, beside the page
// view's own load-and-evaluate of the same page (prepare, load, one script, end) in the same run.
// Goal: a render adds at most the 1 s quiet period plus 100 ms. Runs itself inside
// the test environment when no display is there.
#include "network/page/page_view.hpp"
#include "network/page/render.hpp"
#include "network/page/renders.hpp"
#include "page_bench_support.hpp"

#include <chrono>
#include <cstdio>

using namespace vantle::network;
using bench::Clock;
using bench::pump;
using bench::seconds_since;

namespace {

constexpr int ROUNDS = 20;

} // namespace

int main(int, char** argv) {
    bench::start_gtk(argv, "bench_render");
    bench::SmallPage small;
    const std::string& url = small.url;
    const std::string snapshot = "({url:location.href,w:innerWidth,h:innerHeight})";
    page::PageViewHost host;
    page::PageRenders page_renders(base::runtime::Runtime::global());

    // The page view alone: load the page, evaluate the snapshot script once, end.
    auto& slot = page_renders.view_lock().slot();
    if (!pump([&] { return page::obtain_page_view(page_renders, slot, &host).has_value(); }))
        return 1;
    auto start = Clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        bool ok = pump([&] {
            auto load = page::prepare_page_view(page_renders, slot, page::Loopback::allowed, 800, 600, url);
            if (!load || !load->recv_for(std::chrono::seconds(30)))
                return false;
            auto answer = page::evaluate_in_page_view(*slot, snapshot).recv_for(std::chrono::seconds(10));
            page::end_page_view_render(slot);
            return answer.has_value() && !answer->empty();
        });
        if (!ok) {
            std::fprintf(stderr, "a round of the page view failed\n");
            return 1;
        }
    }
    double view_alone = seconds_since(start);

    page::RenderRequest request{"bench",  url, 800, 600, "({ready:true,changes:0,document:1})",
                                snapshot, true};
    start = Clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        auto outcome = pump([&] { return page::render_page(page_renders, &host, request); });
        if (!outcome) {
            std::fprintf(stderr, "a render failed: %s\n", outcome.error().message.c_str());
            return 1;
        }
    }
    double renders = seconds_since(start);
    pump([&] {
        page::destroy_page_view(slot);
        return 0;
    });

    double added = (renders - view_alone) / ROUNDS;
    std::printf(
        "bench_render: %d renders %.3f s  page view load-and-evaluate %.3f s  added per render %.3f s "
        "(goal <= 1.100 s)\n",
        ROUNDS, renders, view_alone, added);
    return 0;
}
