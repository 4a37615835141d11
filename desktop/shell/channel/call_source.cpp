/*
 * Collects what the calling window and the request's headers tell of a call's source, has
 * ipc::refuse_call judge it, and logs a refusal.
 */
#include "shell/channel/call_source.hpp"

#include "base/log.hpp"
#include "shell/channel/ipc.hpp"
#include "shell/channel/scheme_request.hpp"
#include "shell/window/window.hpp"

namespace shell {

std::optional<std::string> refuse_source(WebKitURISchemeRequest* request, std::string_view command,
                                         const Window* window, std::string_view own_origin) {
    ipc::CallSource source;
    // Declared outside the branch because source.view_uri only views this string, which must live
    // until refuse_call returns.
    std::string view_uri;
    // Without a window the bridge stays None, and that alone refuses the call.
    if (window) {
        source.bridge = window->bridge();
        view_uri = window->current_uri();
        source.view_uri = view_uri;
        source.view_token = window->token();
    }
    source.referer = request_header(request, "Referer");
    source.token = request_header(request, std::string(ipc::TOKEN_HEADER).c_str());
    source.own_origin = own_origin;
    auto refusal = ipc::refuse_call(command, source);
    if (refusal)
        base::log("shell", "refused a call of {} from {}", command,
                  ipc::origin_of(source.referer.value_or(std::string_view())));
    return refusal;
}

} // namespace shell
