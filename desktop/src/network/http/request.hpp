#pragma once
// The editor's proxied HTTP request, the response head it is answered with, why a request
// failed, and the JSON texts of the head, of the rejection and of the events on the body channel.

#include "base/error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle::network::http {

struct ProxyHttpHeader {
    std::string name;
    std::string value;
    bool operator==(const ProxyHttpHeader&) const = default;
};

struct PageResource {
    std::optional<std::string> page_url;
};

struct ProxyHttpRequest {
    std::string id;
    std::string url;
    std::optional<std::string> method;
    std::optional<std::vector<ProxyHttpHeader>> headers;
    std::optional<std::vector<uint8_t>> body;
    std::optional<uint64_t> max_response_bytes;
    std::optional<bool> follow_redirects;
    std::optional<uint64_t> timeout_ms;
    std::optional<PageResource> page_resource;
};

struct ProxyHttpResponseHead {
    uint16_t status = 0;
    std::vector<ProxyHttpHeader> headers;
    std::string url;
};

// Why a request failed, as the kind of its error; the error's sentence is the failure's message.
enum class ProxyHttpFailure {
    Refused, // the program refused or stopped the request by a rule of its own
    Network, // the HTTP exchange itself failed
};

// A failure with its message, from the exchange itself when `network`.
base::Error proxy_failure(std::string message, bool network);
// True for a failure of the exchange itself.
bool is_network_failure(const base::Error& failure);

inline constexpr const char* CANCELLED_MESSAGE = "The request was cancelled";
inline constexpr const char* SIZE_LIMIT_MESSAGE = "HTTP response exceeds the configured size limit";

// {"status":200,"headers":[{"name":"a","value":"b"}],"url":"..."}, no spaces.
std::string write_head(const ProxyHttpResponseHead& head);
// {"message":"...","network":false}: the command's rejection value.
std::string write_failure(const base::Error& failure);
// The rejection value of proxy_http_request: a failure of the request as its object (as
// write_failure writes it); any other error, such as an argument's, as its sentence.
nlohmann::json failure_answer(const base::Error& error);
// {"done":true}
std::string write_done_event();
// {"error":{"network":true,"message":"..."}}
std::string write_error_event(const base::Error& failure);

} // namespace vantle::network::http
