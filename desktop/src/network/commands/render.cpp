/*
 * Registers the commands that render a web page and cancel a render. Both use the one PageRenders
 * state, created here from the dispatcher's runtime, and a cancel names its render by id.
 */
#include "network/page/render.hpp"
#include "base/json_text.hpp"
#include "commands/road.hpp"
#include "network/commands/fronts.hpp"
#include "network/commands/render_request_reader.hpp"

namespace vantle::network {

using Renders = commands::State<page::PageRenders, "renders">;

void install_render(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<page::PageRenders>(dispatcher.services().runtime);
    commands::add(dispatcher, "render_web_page",
                  [](commands::Call& call, page::RenderRequest request,
                     Renders renders) -> base::Result<commands::JsonText> {
                      // try_get, because PageViewHost is added by install_display and not here:
                      // without a display there is no host to find.
                      auto snapshot = TRY(page::render_page(
                          *renders, call.services.state.try_get<page::PageViewHost>(), request));
                      return commands::JsonText{base::json::to_compact(snapshot)};
                  });
    commands::add(dispatcher, "cancel_web_page_render",
                  [](commands::Call&, std::string id, Renders renders) -> base::Result<void> {
                      page::cancel_render(*renders, id);
                      return {};
                  });
}

} // namespace vantle::network
