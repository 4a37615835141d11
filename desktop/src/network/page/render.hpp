#pragma once
// One render of a public web page for import: the checks and the host lookup before
// navigation, the registration under the editor's id through which it is cancelled, the page
// view phase (take the view, load, settle, snapshot, reset) and the tidying afterwards.
//
// A render blocks its thread (a blocking-pool thread) for its whole length; every wait in it
// also ends when the render is cancelled, so a cancellation answers at once and frees the view.

#include "base/error.hpp"
#include "network/page/page_view.hpp"
#include "network/page/renders.hpp"
#include "network/page/rules.hpp"
#include "network/page/settle.hpp"

#include <nlohmann/json.hpp>

#include <stop_token>
#include <string>

namespace vantle::network::page {

// The snapshot's value is the result when it is an object whose "url" names a page the render
// may show; NotAWebPage, NotAWebAddress or NotPublic otherwise.
base::Result<nlohmann::json> check_snapshot(nlohmann::json value, Loopback loopback);

// The page view phase: from taking the view's lock to the end of the render. `stop` abandons it
// wherever it stands (Cancelled), releasing the lock without the end-of-render steps.
base::Result<nlohmann::json> run_page_view_phase(PageRenders& renders, const PageViewHost* host,
                                                 const RenderRequest& request, Loopback loopback,
                                                 const RenderTimes& times, std::stop_token stop);

// render_web_page. `host` null: no display, and the render ends when it needs the view.
base::Result<nlohmann::json> render_page(PageRenders& renders, const PageViewHost* host,
                                         const RenderRequest& request, const RenderTimes& times = {});

// cancel_web_page_render.
void cancel_render(PageRenders& renders, const std::string& id);

} // namespace vantle::network::page
