/*
 * Turns a response head, a failure or the end of a body into JSON text, with the error's kind
 * telling whether a failure was the network's.
 */
#include "network/http/request.hpp"

#include <nlohmann/json.hpp>

namespace vantle::network::http {

namespace {

// Invalid UTF-8 becomes U+FFFD; the library's default handling would throw on a header value
// holding, say, a lone Latin-1 byte.
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// {"message":...,"network":...}, the members in that order.
nlohmann::json failure_object(const base::Error& failure) {
    // nlohmann::json sorts an object's members by key, which is what puts message before network.
    return nlohmann::json{{"message", failure.message}, {"network", is_network_failure(failure)}};
}

} // namespace

std::string write_head(const ProxyHttpResponseHead& head) {
    // Built by hand because a json object would sort the members into headers, status, url.
    std::string out = "{\"status\":" + std::to_string(head.status) + ",\"headers\":[";
    bool first = true;
    for (const auto& header : head.headers) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"name\":" + quoted(header.name) + ",\"value\":" + quoted(header.value) + "}";
    }
    out += "],\"url\":" + quoted(head.url) + "}";
    return out;
}

base::Error proxy_failure(std::string message, bool network) {
    return base::Error::of(network ? ProxyHttpFailure::Network : ProxyHttpFailure::Refused,
                           std::move(message));
}

bool is_network_failure(const base::Error& failure) {
    return failure.kind == ProxyHttpFailure::Network;
}

std::string write_failure(const base::Error& failure) {
    return failure_object(failure).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json failure_answer(const base::Error& error) {
    // An error of another kind becomes a JSON string holding its sentence, not an object.
    if (!error.kind.as<ProxyHttpFailure>())
        return error.message;
    return failure_object(error);
}

std::string write_done_event() {
    return "{\"done\":true}";
}

std::string write_error_event(const base::Error& failure) {
    return std::string("{\"error\":{\"network\":") + (is_network_failure(failure) ? "true" : "false") +
           ",\"message\":" + quoted(failure.message) + "}}";
}

} // namespace vantle::network::http
