#pragma once
// The one libcurl facility of the program: the library's global set-up (once per process),
// owners for its handles, the header-value check, and a bounded GET for small documents such as
// the update feed, or streamed to the caller piece by piece for large ones such as an update.
//
// Handles are not shared between threads: each transfer makes its own easy handle.

#include "base/error.hpp"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::curl {

// curl_global_init, done once whatever the number of callers; later calls return its outcome.
Result<void> global_init();

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A new easy handle, after the global set-up.
Result<Easy> make_easy();

// Appends one line to a header list; false when curl could not take it.
bool append(Slist& list, const std::string& line);

// A header value that can go on the wire as it is: no control character other than tab (a CR or
// LF would start a header of the caller's choosing).
bool is_safe_header_value(std::string_view value);

// Which addresses a GET may fetch. HTTPS always; plain HTTP only to 127.0.0.1 when the caller
// says so (test programs serving a feed from a loopback server).
enum class PlainHttp { Refused, LoopbackOnly };

struct GetOptions {
    size_t max_bytes = 1024 * 1024;
    PlainHttp plain_http = PlainHttp::Refused;
    long connect_timeout_ms = 30000;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user_agent;
    // Streaming: the body goes to `on_chunk` piece by piece instead of into the response (still
    // bounded by max_bytes). `on_response` comes first, once, with the final response's status and
    // announced length (before the first piece, or at the end of an empty body). Either one
    // returning false ends the transfer with Kind::Stopped.
    std::function<bool(long status, std::optional<uint64_t> length)> on_response;
    std::function<bool(std::string_view chunk)> on_chunk;
};

struct GetResponse {
    long status = 0;
    std::string body;
    std::string url; // after redirects
};

struct GetError {
    enum class Kind {
        NotHttps,  // the address itself is not allowed
        Redirect,  // a redirect would leave HTTPS
        TooLarge,  // the body passed max_bytes
        BadHeader, // a header value failed is_safe_header_value
        Transfer,  // curl's own failure (resolve, connect, TLS, protocol)
        Stopped,   // a streaming callback ended the transfer
    };
    Kind kind;
    std::string message;
};

// Fetches `url` following redirects (at most 10), never leaving HTTPS; any HTTP status is a
// response. The address must already be a valid absolute URL.
std::expected<GetResponse, GetError> get(const std::string& url, const GetOptions& options);

} // namespace base::curl
