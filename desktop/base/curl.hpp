#pragma once
// The one libcurl facility of the program: the library's global set-up (once per process),
// owners for its handles, the header-value check, a bounded GET for small documents such as
// the update feed, or streamed to the caller piece by piece for large ones such as an update,
// and Transfer, one streamed exchange that another thread can stop at once.
//
// Handles are not shared between threads: each transfer makes its own easy handle.

#include "base/error.hpp"

#include <curl/curl.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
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

// Stops a transfer, or each transfer of a chain (redirects), from any thread. A transfer that
// runs when abort() is called is woken and ends at once; one started later ends before it
// connects.
class AbortSignal {
  public:
    void abort();
    bool aborted() const { return m_aborted.load(); }

  private:
    friend class Transfer;
    // The running transfer's multi handle, woken by abort(); the lock keeps it alive meanwhile.
    void attach(CURLM* multi);
    void detach();

    std::mutex m_mutex;
    CURLM* m_multi = nullptr;
    std::atomic<bool> m_aborted = false;
};

struct TransferOptions {
    std::string url;                       // absolute, already valid
    std::string method = "GET";            // sent as written; "HEAD" asks for no body
    std::vector<std::string> header_lines; // "name: value"
    std::optional<std::string> body;
    long connect_timeout_ms = 30000;
    // Longest wait for the next bytes once connected: the response head, then each body read.
    long read_timeout_ms = 30000;
    std::optional<std::chrono::steady_clock::time_point> deadline; // the whole exchange
    bool use_proxy = true; // false: no proxy, whatever the environment says
    // Called for each address curl is about to connect to (resolved names and literals, every
    // try); false refuses it and curl goes on to the next address.
    std::function<bool(const sockaddr* address, socklen_t length)> allow_address;
    std::string ca_file; // extra certificate authorities; empty: the system's
    std::shared_ptr<AbortSignal> abort;
};

struct ResponseHead {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order, names as sent
    std::optional<uint64_t> content_length;                   // when the body's exact length is known
};

enum class TransferEnd {
    Complete, // the whole response was delivered
    Stopped,  // a callback asked to stop
    Aborted,  // the abort signal
    TimedOut, // connect, read or total limit
    Failed,   // curl's own failure (resolve, connect, TLS, protocol, refused addresses)
};

struct TransferOutcome {
    TransferEnd end = TransferEnd::Complete;
    bool head_delivered = false;
    std::string detail; // curl's text, for logs and tests; never shown to the editor
};

// One HTTP exchange on its own easy handle under a private multi handle. Redirects are not
// followed; no cookies, no decompression, no user agent, no "Expect: 100-continue". Interim
// (1xx) heads are skipped. Runs on the caller's thread; abort() through the options' signal.
class Transfer {
  public:
    // Return false to stop the exchange.
    using OnHead = std::function<bool(ResponseHead)>;
    using OnChunk = std::function<bool(std::string_view)>;

    static Result<std::unique_ptr<Transfer>> create(TransferOptions options);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    TransferOutcome run(const OnHead& on_head, const OnChunk& on_chunk);

  private:
    struct State;
    explicit Transfer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace base::curl
