/*
 * Exposes proxied HTTP requests as two commands. The Reader specialisations turn the JSON argument
 * into a ProxyHttpRequest, failing at the first bad field. install_http then starts the transfer
 * and leaves the call open: the response head answers the call later, while the body goes to the
 * page through the channel. Both commands share one ProxyHttpRequests table, in which a cancel
 * finds its request by id.
 */
#include "commands/road.hpp"
#include "network/commands/fronts.hpp"
#include "network/http/proxy.hpp"
#include "network/proxy_http_requests.hpp"

namespace vantle::commands {

namespace {

// T is a std::optional, and its value_type picks the Reader: a std::optional<BodyBytes> is read by
// Reader<BodyBytes>. Returning bool instead of a Result lets the reads be chained with &&; on
// failure the target is left as it was and the error is kept for the caller.
template <class T>
bool take_optional(const Json& object, std::string_view key, T& into, base::Error& failure) {
    auto value = read_optional_field<typename T::value_type>(object, key);
    if (!value) {
        failure = value.error();
        return false;
    }
    into = std::move(*value);
    return true;
}

} // namespace

// Both fields are required: TRY returns the first error to the caller, so one malformed header
// fails the whole request.
template <> struct Reader<network::http::ProxyHttpHeader> {
    static base::Result<network::http::ProxyHttpHeader> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct ProxyHttpHeader"));
        network::http::ProxyHttpHeader header;
        header.name = TRY(read_field<std::string>(v, "name"));
        header.value = TRY(read_field<std::string>(v, "value"));
        return header;
    }
};

// An object without page_url is still a page resource. That matters later, because
// RequestTask::begin guards such a request as if it came from an internet page.
template <> struct Reader<network::http::PageResource> {
    static base::Result<network::http::PageResource> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct PageResource"));
        network::http::PageResource resource;
        resource.page_url = TRY(read_optional_field<std::string>(v, "page_url"));
        return resource;
    }
};

// The request body: bytes 0 to 255.
struct BodyBytes {
    std::vector<uint8_t> bytes;
};

// Accepts the packed form, copied in one go, or a plain array of numbers checked one by one. An
// empty array gives an empty body, which is not the same as no body.
template <> struct Reader<BodyBytes> {
    static base::Result<BodyBytes> read(const Json& v) {
        if (shell::is_packed_bytes(v)) {
            const auto& bytes = v.get_binary();
            return BodyBytes{std::vector<uint8_t>(bytes.begin(), bytes.end())};
        }
        if (!v.is_array())
            return std::unexpected(invalid_type(v, "a sequence"));
        BodyBytes out;
        out.bytes.reserve(v.size());
        for (const auto& item : v) {
            // 200 is stored; 256 and -1 are integers out of range and give invalid_value; 1.5 or a
            // string gives invalid_type. The range is tested before the cast, which would
            // otherwise turn 256 into 0.
            if (item.is_number_unsigned() && item.get<uint64_t>() <= 255) {
                out.bytes.push_back(static_cast<uint8_t>(item.get<uint64_t>()));
                continue;
            }
            if (item.is_number_integer())
                return std::unexpected(invalid_value(item, "u8"));
            return std::unexpected(invalid_type(item, "u8"));
        }
        return out;
    }
};

// The body, often large, is read from its packed form; every other field's reader answers packed
// arrays as the arrays they stand for.
template <> inline constexpr bool takes_packed_bytes<network::http::ProxyHttpRequest> = true;

// The id and url are required and read first; the other fields may be left out and are read by
// take_optional.
template <> struct Reader<network::http::ProxyHttpRequest> {
    static base::Result<network::http::ProxyHttpRequest> read(const Json& v) {
        if (!v.is_object())
            return std::unexpected(invalid_type(v, "struct ProxyHttpRequest"));
        network::http::ProxyHttpRequest r;
        r.id = TRY(read_field<std::string>(v, "id"));
        r.url = TRY(read_field<std::string>(v, "url"));
        base::Error failure;
        std::optional<BodyBytes> body;
        // The && chain stops at the first failure, so the order of the fields decides which error
        // is reported when several are wrong.
        bool ok = take_optional(v, "method", r.method, failure) &&
                  take_optional(v, "headers", r.headers, failure) &&
                  take_optional(v, "body", body, failure) &&
                  take_optional(v, "max_response_bytes", r.max_response_bytes, failure) &&
                  take_optional(v, "follow_redirects", r.follow_redirects, failure) &&
                  take_optional(v, "timeout_ms", r.timeout_ms, failure) &&
                  take_optional(v, "page_resource", r.page_resource, failure);
        if (!ok)
            return std::unexpected(failure);
        // The body is read through the BodyBytes wrapper so that its own Reader applies; here the
        // bytes are moved out of it without a copy.
        if (body)
            r.body = std::move(body->bytes);
        return r;
    }
};

} // namespace vantle::commands

namespace vantle::network {

namespace {

// Gives the head as JSON text already written, or passes the request's own error on unchanged.
base::Result<commands::JsonText> head_answer(const http::HeadOutcome& outcome) {
    if (!outcome)
        return std::unexpected(outcome.error());
    return commands::JsonText{http::write_head(*outcome)};
}

} // namespace

void install_http(commands::Dispatcher& dispatcher, shell::ManagedState& state) {
    state.emplace<ProxyHttpRequests>();
    commands::add(
        dispatcher, "proxy_http_request",
        [](commands::Call& call, http::ProxyHttpRequest request, shell::Channel on_body,
           commands::State<ProxyHttpRequests, "requests"> requests) {
            // The body returns at once: the head is answered from the transfer loop's thread when
            // it comes, so no thread of the pool waits for it.
            http::HeadSink head([reply = call.reply()](http::HeadOutcome outcome) mutable {
                commands::answer(reply, head_answer(outcome), commands::ErrorAnswer(http::failure_answer));
                // True tells the transfer that the head was taken; false would make
                // RequestTask::on_head stop before reading the body.
                return true;
            });
            // A request that is refused or fails its first checks answers through the head sink
            // during this call, so the reply may be used before Later is returned.
            http::start_proxy_request(*requests, std::move(request), std::move(on_body), std::move(head));
            return commands::Later{};
        },
        {.error_answer = http::failure_answer});
    // Succeeds for an unknown id too: the id is then remembered, and the next request that carries
    // it is refused.
    commands::add(dispatcher, "cancel_http_request",
                  [](commands::Call&, std::string id,
                     commands::State<ProxyHttpRequests, "requests"> requests) -> base::Result<void> {
                      http::cancel_http_request(*requests, id);
                      return {};
                  });
}

} // namespace vantle::network
