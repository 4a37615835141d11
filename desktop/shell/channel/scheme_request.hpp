#pragma once
// A request of our private scheme as the App handles it: its header fields, a command call read
// out of it, and its one answer. Main thread.

#include "base/error.hpp"
#include "shell/channel/command.hpp"
#include "shell/platform/opaque.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Why a call's request could not be read; each value is the HTTP status it is answered with.
enum class CallFault { BadRequest = 400, WrongMethod = 405 };

// The first value of a header field of the request; nothing when it has none.
std::optional<std::string_view> request_header(WebKitURISchemeRequest* request, const char* name);

// The call of command `name` that the request carries: a POST whose body is the JSON arguments
// (content type application/json; an empty body is no arguments) or raw bytes (any other type),
// with its "x-" header fields, names in lower case. Fails with a CallFault and the sentence the
// call is refused with. The call's responder is left for the caller to set.
base::Result<CommandRequest> read_call(WebKitURISchemeRequest* request, const std::string& name);

// Answers the request, once, uncached: the body with its type and, for pages, its
// Content-Security-Policy.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::string body, const std::optional<std::string>& csp = std::nullopt);
// Answers the request with an error status whose body is the sentence as JSON.
void reject_request(WebKitURISchemeRequest* request, int status, const std::string& sentence);

} // namespace shell
