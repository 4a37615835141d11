#include "network/http/request.hpp"

#include <nlohmann/json.hpp>

namespace vantle::network::http {

namespace {

std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string write_head(const ProxyHttpResponseHead& head) {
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

std::string write_failure(const ProxyHttpFailure& failure) {
    return "{\"message\":" + quoted(failure.message) +
           ",\"network\":" + (failure.network ? "true" : "false") + "}";
}

std::string write_done_event() {
    return "{\"done\":true}";
}

std::string write_error_event(const ProxyHttpFailure& failure) {
    return std::string("{\"error\":{\"network\":") + (failure.network ? "true" : "false") +
           ",\"message\":" + quoted(failure.message) + "}}";
}

} // namespace vantle::network::http
