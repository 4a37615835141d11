#pragma once
// The command channel between our pages and the native side, as plain data: no GTK here, so
// every rule is tested without a display.
//
// A page calls a command with a fetch POST to "<scheme>://localhost/__ipc__/<command name>".
// The body is the JSON arguments (content type application/json) or raw bytes (anything else);
// header fields whose names begin with "x-" travel with the call. The reply is the HTTP
// response: JSON, raw bytes, or an error status whose body is the rejection value as JSON.
// Native-to-page traffic (channel sends; events reach a page on its listeners' channels) is
// batched into one script per web view.

#include "shell/channel/command.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::ipc {

inline constexpr std::string_view IPC_PREFIX = "/__ipc__/";
// The per-view secret that the bridge sends with every call.
inline constexpr std::string_view TOKEN_HEADER = "ipc-token";

// The origin of a URI as a browser serialises it ("scheme://host[:port]"); "blob:" URLs have the
// origin of what they wrap; URIs without a host (data:, about:) have the opaque origin "null".
std::string origin_of(std::string_view uri);

// The command name of an IPC path, or nullopt when the path is not one.
std::optional<std::string> command_of_path(std::string_view path);

// Whether a web view may call commands at all.
enum class Bridge { Granted, None };

struct CallSource {
    Bridge bridge = Bridge::None;
    std::string_view view_uri; // the web view's current URI
    std::optional<std::string_view> referer;
    std::optional<std::string_view> token; // the token header of the call
    std::string_view view_token;           // the token the bridge of this view was given
    std::string_view own_origin;           // "<scheme>://localhost"
};

// Nullopt when the call may go on; else the sentence the call is refused with. A call is admitted
// only from a view that was given the bridge, that shows our own origin now, whose calling frame
// (the referrer) has our origin too, and that presents the view's token.
std::optional<std::string> refuse_call(std::string_view command, const CallSource& source);

// One message from the native side to a page.
struct PageMessage {
    enum class Kind { Channel, ChannelBytes, ChannelEnd };
    Kind kind = Kind::Channel;
    uint32_t channel = 0;
    std::string body; // JSON text; raw bytes for ChannelBytes; nothing for ChannelEnd
    // Held until the message has been handed to the page or dropped: the room it takes on its channel.
    SendReceipt taken;
};

// The script that hands a batch of messages to the page's bridge, in order. Values are embedded
// as JSON, never as script text of their own.
std::string deliver_script(const std::vector<PageMessage>& batch);

// The bridge injected at document start into frames of our own origin; it installs itself only
// when every ancestor frame shows our origin too.
std::string bridge_script(std::string_view token, std::string_view own_origin);

// The HTTP side of a reply.
struct HttpReply {
    int status = 200;
    std::string content_type;
    std::string body;
};
HttpReply http_reply(CommandReply reply);

} // namespace shell::ipc
