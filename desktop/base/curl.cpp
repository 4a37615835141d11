#include "base/curl.hpp"

#include "base/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace base::curl {

namespace {

constexpr long MAX_REDIRECTS = 10;

struct Sink {
    CURL* handle = nullptr;
    const GetOptions* options = nullptr;
    std::string body;
    size_t received = 0;
    size_t limit = 0;
    bool over = false;
    bool announced = false;
    bool stopped = false;
};

// The final response's status and length, to a streaming caller, once.
bool announce(Sink& sink) {
    if (sink.announced || !sink.options->on_response)
        return true;
    sink.announced = true;
    long status = 0;
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<uint64_t> announced;
    if (length >= 0)
        announced = static_cast<uint64_t>(length);
    if (!sink.options->on_response(status, announced))
        sink.stopped = true;
    return !sink.stopped;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t bytes = size * count;
    if (sink->received + bytes > sink->limit) {
        sink->over = true;
        return 0; // curl ends the transfer with CURLE_WRITE_ERROR
    }
    sink->received += bytes;
    if (!sink->options->on_chunk) {
        sink->body.append(data, bytes);
        return bytes;
    }
    if (!announce(*sink))
        return 0;
    if (!sink->options->on_chunk(std::string_view(data, bytes))) {
        sink->stopped = true;
        return 0;
    }
    return bytes;
}

bool loopback_http(const url::Url& address) {
    return address.scheme() == "http" && address.host() && *address.host() == "127.0.0.1";
}

} // namespace

Result<void> global_init() {
    static const CURLcode outcome = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (outcome != CURLE_OK)
        return fail(curl_easy_strerror(outcome));
    return {};
}

Result<Easy> make_easy() {
    TRY_VOID(global_init());
    Easy handle(curl_easy_init());
    if (!handle)
        return fail("the HTTP client could not be created");
    return handle;
}

bool append(Slist& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head)
        return false;
    // The head stays the same once the list exists; only the first append makes a new one.
    if (head != list.get()) {
        [[maybe_unused]] curl_slist* old = list.release();
        list.reset(head);
    }
    return true;
}

bool is_safe_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(),
                        [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

std::expected<GetResponse, GetError> get(const std::string& address, const GetOptions& options) {
    auto parsed = url::Url::parse(address);
    bool allowed = parsed && (parsed->scheme() == "https" ||
                              (options.plain_http == PlainHttp::LoopbackOnly && loopback_http(*parsed)));
    if (!allowed)
        return std::unexpected(GetError{GetError::Kind::NotHttps, "only HTTPS addresses are fetched"});

    Slist headers;
    for (const auto& [name, value] : options.headers) {
        if (!is_safe_header_value(value))
            return std::unexpected(
                GetError{GetError::Kind::BadHeader,
                         fmt::format("the value of the {} header holds a control character", name)});
        if (!append(headers, name + ": " + value))
            return std::unexpected(GetError{GetError::Kind::Transfer, "out of memory"});
    }

    auto easy = make_easy();
    if (!easy)
        return std::unexpected(GetError{GetError::Kind::Transfer, easy.error().message});
    CURL* h = easy->get();
    Sink sink{.handle = h, .options = &options, .limit = options.max_bytes};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The first request may be the allowed loopback HTTP; every redirect must be HTTPS.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, parsed->scheme() == "http" ? "http" : "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (!options.user_agent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());

    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK && options.on_chunk)
        (void)announce(sink); // an empty body
    if (sink.stopped)
        return std::unexpected(GetError{GetError::Kind::Stopped, "the transfer was stopped"});
    if (sink.over)
        return std::unexpected(
            GetError{GetError::Kind::TooLarge,
                     fmt::format("the response is larger than {} bytes", options.max_bytes)});
    // The first address's scheme was allowed, so a refused protocol can only be a redirect's.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL)
        return std::unexpected(GetError{GetError::Kind::Redirect, "a redirect would leave HTTPS"});
    if (rc != CURLE_OK)
        return std::unexpected(GetError{GetError::Kind::Transfer,
                                        error_text[0] ? std::string(error_text) : curl_easy_strerror(rc)});

    GetResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : address;
    response.body = std::move(sink.body);
    return response;
}

} // namespace base::curl
