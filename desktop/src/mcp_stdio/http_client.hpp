#pragma once
// The bridge's HTTP client: plain HTTP to the loopback endpoint only. No proxy (environment
// settings included), no redirects (the bearer token must not travel anywhere else), a 3 s limit
// on connecting and none on the answer unless a request asks for one. Idle handles are kept with
// their open connection, so consecutive requests reuse it. Safe to use from several threads at
// once: each request runs on a handle of its own.

#include "base/error.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle::mcp_stdio::proxy {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "POST"; // "POST" sends `body`; any other method sends no body
    std::string url;
    HeaderList headers; // sent in this order
    std::string body;
    std::optional<std::chrono::milliseconds> timeout; // whole request; none means no limit
};

struct HttpResponse {
    long status = 0;
    HeaderList headers; // of the final response, names lower-cased, values trimmed of blanks
    std::string body;

    // The first value of the header `name` (lower-case), if the response has one.
    const std::string* header(std::string_view name) const;
};

// The kinds of a request's failure.
enum class HttpError {
    Connect, // no connection could be made: refused, unreachable, not connected in time
    Other,   // invalid request, failure while sending or reading
};

// True when every byte of `value` may stand in a header value: a control byte (other than tab)
// or DEL would let the value end the line and add headers of its own.
bool is_safe_header_value(std::string_view value);

class HttpClient {
  public:
    static base::Result<std::unique_ptr<HttpClient>> create();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    base::Result<HttpResponse> send(const HttpRequest& request);

  private:
    struct Handle;
    HttpClient() = default;
    std::unique_ptr<Handle> acquire();
    void release(std::unique_ptr<Handle> handle);

    std::mutex m_mutex;
    std::vector<std::unique_ptr<Handle>> m_idle;
};

} // namespace vantle::mcp_stdio::proxy
