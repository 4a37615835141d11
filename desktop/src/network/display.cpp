/*
 * Adds the PageViewHost that the render command looks up in the managed state.
 */
#include "network/display.hpp"

#include "network/page/page_view.hpp"
#include "shell/app/app.hpp"

namespace vantle::network {

void install_display(shell::App& app) {
    app.state().emplace<page::PageViewHost>();
}

} // namespace vantle::network
