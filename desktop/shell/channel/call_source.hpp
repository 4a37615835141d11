#pragma once
// The source check of a command call, before anything of the call is read: which view made it,
// whether that view has the bridge and shows our own page now, from which frame, with which
// token (the rule itself is ipc::refuse_call). Main thread.

#include "shell/platform/opaque.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace shell {

class Window;

// Nullopt when the call of `command` may go on; else the sentence it is refused with, and the
// refusal is logged with the calling frame's origin. `window` is the window of the calling view,
// null when the view is none of ours.
std::optional<std::string> refuse_source(WebKitURISchemeRequest* request, std::string_view command,
                                         const Window* window, std::string_view own_origin);

} // namespace shell
