#include "network/page/render.hpp"
#include "base/json_text.hpp"
#include "commands/road.hpp"
#include "network/commands/fronts.hpp"
#include "network/commands/render_request_reader.hpp"

namespace vantle::network {

void install_render(commands::Dispatcher& dispatcher, shell::ManagedState&) {
    commands::add(dispatcher, "render_web_page", [](commands::Call& call, page::RenderRequest request) {
        auto outcome = page::render_page(call.services.state.try_get<page::PageViewHost>(), request);
        if (!outcome)
            return call.reply().error_text(outcome.error().message);
        call.reply().json_text(base::json::to_compact(*outcome));
    });
    commands::add(dispatcher, "cancel_web_page_render", [](commands::Call& call, std::string id) {
        page::cancel_render(id);
        call.reply().json(nullptr);
    });
}

} // namespace vantle::network
