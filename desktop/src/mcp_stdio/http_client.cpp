/*
 * Sends one blocking HTTP request per call on a libcurl handle borrowed from a small idle stock. A
 * request passes through the header check and the handle setup to the transfer, during which
 * callbacks fill a response on the caller's stack; the handle goes back to the stock before the
 * outcome is judged. The mutex guards only the stock, so transfers on different threads run side
 * by side. A client comes only from the factory function, which initialises curl before the first
 * handle is made.
 */
#include "mcp_stdio/http_client.hpp"

#include "base/unique_handle.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <fmt/format.h>

namespace vantle::mcp_stdio::proxy {

namespace {

constexpr long CONNECT_TIMEOUT_MS = 3000;
// Idle handles kept for reuse; more only arise with many requests in flight at once.
constexpr size_t MAX_IDLE_HANDLES = 16;

using CurlPtr = base::UniquePtr<CURL, curl_easy_cleanup>;
using SlistPtr = base::UniquePtr<curl_slist, curl_slist_free_all>;

// Appends one header line. curl gives back the list's head, which stays the one the owner holds
// once the list exists; the owner follows a new head without freeing what the list already holds.
bool append_header(SlistPtr& list, const char* line) {
    curl_slist* head = curl_slist_append(list.get(), line);
    if (!head)
        return false;
    // Only the first append changes the head: the owner holds null then and takes the new node.
    // Later appends return the same head, and nothing has to change hands.
    if (head != list.get()) {
        [[maybe_unused]] curl_slist* chained = list.release();
        list.reset(head);
    }
    return true;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// curl calls this once per complete header line, without a terminating zero. Returning anything
// but the full size makes curl abort the transfer, so ignored lines report their size too.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* response = static_cast<HttpResponse*>(user);
    std::string_view line(data, size * count);
    // A new status line starts the headers of the next response (after an interim 1xx).
    if (line.starts_with("HTTP/")) {
        response->headers.clear();
        return line.size();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return line.size();
    std::string name(trim_blanks(line.substr(0, colon)));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    response->headers.emplace_back(std::move(name), std::string(trim_blanks(line.substr(colon + 1))));
    return line.size();
}

// A body may arrive in several pieces, so each call appends. As with headers, a smaller return
// value would abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

} // namespace

// Defined here so that the header needs no curl types. The client's destructor is defined below
// for the same reason: it needs the complete type.
struct HttpClient::Handle {
    CurlPtr curl;
};

// The comparison is exact, so a name with capitals never matches the lower-cased keys. The pointer
// leads into this response and is valid only while its header list is unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name)
            return &value;
    return nullptr;
}

bool is_safe_header_value(std::string_view value) {
    // Bytes are compared as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative and be refused as a control character.
    return std::none_of(value.begin(), value.end(),
                        [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

base::Result<std::unique_ptr<HttpClient>> HttpClient::create() {
    if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return base::fail(curl_easy_strerror(rc));
    std::unique_ptr<HttpClient> client(new HttpClient());
    // Make sure a handle can be had at all before the first message depends on it.
    auto handle = client->acquire();
    if (!handle)
        return base::fail("the HTTP client could not be created.");
    client->release(std::move(handle));
    return client;
}

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Handle> HttpClient::acquire() {
    {
        // The lock ends before a new handle is made, so creating one does not hold up other
        // threads. The handle returned last is taken first.
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto handle = std::move(m_idle.back());
            m_idle.pop_back();
            return handle;
        }
    }
    CurlPtr curl(curl_easy_init());
    if (!curl)
        return nullptr;
    return std::make_unique<Handle>(Handle{std::move(curl)});
}

void HttpClient::release(std::unique_ptr<Handle> handle) {
    // Reset keeps the handle's open connections, which is the point of keeping it.
    curl_easy_reset(handle->curl.get());
    std::lock_guard lock(m_mutex);
    if (m_idle.size() < MAX_IDLE_HANDLES)
        m_idle.push_back(std::move(handle));
}

base::Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
    SlistPtr headers;
    for (const auto& [name, value] : request.headers) {
        if (!is_safe_header_value(value))
            return base::fail(HttpError::Other,
                              fmt::format("invalid HTTP request: the value of the {} header "
                                          "holds a control character",
                                          name));
        // curl reads "Name:" with nothing after it as an order to leave the header out; "Name;" is
        // its form for sending a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        if (!append_header(headers, line.c_str()))
            return base::fail(HttpError::Other, "out of memory");
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    append_header(headers, "Expect:");

    auto handle = acquire();
    if (!handle)
        return base::fail(HttpError::Other, "the HTTP client could not be created");
    CURL* curl = handle->curl.get();

    // curl keeps raw pointers to the response and the error buffer, so both must stay in place
    // until the transfer ends.
    HttpResponse response;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this, curl may use signals for timeouts, which does not work in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    if (request.timeout)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // curl does not copy the body; the request must outlive the transfer. The explicit size
        // lets a body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

    CURLcode rc = curl_easy_perform(curl);
    // Both values are read before the release, after which another thread may already be using the
    // handle.
    curl_off_t connect_time = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_time);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    release(std::move(handle));

    if (rc != CURLE_OK) {
        std::string message = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc);
        // A timeout counts as a connection failure only if no connect time was recorded: 0 gives
        // Connect, 850 microseconds gives Other. An HTTP error status such as 404 is no failure
        // here; it is returned as a response.
        bool connecting = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                          (rc == CURLE_OPERATION_TIMEDOUT && connect_time == 0);
        return base::fail(connecting ? HttpError::Connect : HttpError::Other, std::move(message));
    }
    return response;
}

} // namespace vantle::mcp_stdio::proxy
