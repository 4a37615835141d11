#pragma once
// The one libcurl facility of the program: the library's global set-up (once per process),
// owners for its handles, the header-value check, a bounded GET for small documents such as
// the update feed, or streamed to the caller piece by piece for large ones such as an update,
// and Transfer, one streamed exchange run with many others on the TransferLoop's thread, which
// another thread can stop, pause and resume at once.
//
// Handles are not shared between threads: each transfer makes its own easy handle, touched only
// by the loop's thread once started.

#include "base/error.hpp"
#include "base/unique_handle.hpp"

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
#include <thread>
#include <utility>
#include <vector>

namespace base::curl {

// curl_global_init, done once whatever the number of callers; later calls return its outcome.
Result<void> global_init();

using Easy = UniquePtr<CURL, curl_easy_cleanup>;
using Slist = UniquePtr<curl_slist, curl_slist_free_all>;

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

// The kinds of a get's failure; the error's sentence says what happened.
enum class GetError {
    NotHttps,  // the address itself is not allowed
    Redirect,  // a redirect would leave HTTPS
    TooLarge,  // the body passed max_bytes
    BadHeader, // a header value failed is_safe_header_value
    Transfer,  // curl's own failure (resolve, connect, TLS, protocol)
    Stopped,   // a streaming callback ended the transfer
};

// Fetches `url` following redirects (at most 10), never leaving HTTPS; any HTTP status is a
// response. The address must already be a valid absolute URL.
Result<GetResponse> get(const std::string& url, const GetOptions& options);

class TransferControl;

// Stops a transfer, or each transfer of a chain (redirects), from any thread. A transfer that
// runs when abort() is called ends at once; one started later ends before it connects.
class AbortSignal {
  public:
    void abort();
    bool aborted() const { return m_aborted.load(); }

  private:
    friend class TransferLoop;
    // The running transfer, stopped by abort(); false when the signal was already given.
    bool attach(const std::shared_ptr<TransferControl>& control);
    void detach(const TransferControl* control);

    std::mutex m_mutex;
    std::shared_ptr<TransferControl> m_control;
    std::atomic<bool> m_aborted = false;
};

struct TransferOptions {
    std::string url;                       // absolute, already valid
    std::string method = "GET";            // sent as written; "HEAD" asks for no body
    std::vector<std::string> header_lines; // "name: value"
    // Shared, not copied: a redirect chain sends the same bytes again.
    std::shared_ptr<const std::vector<uint8_t>> body;
    long connect_timeout_ms = 30000;
    // Longest wait for the next bytes once connected: the response head, then each body read.
    // Time spent paused does not count.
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
    Aborted,  // the abort signal, TransferControl::abort or the loop's end
    TimedOut, // connect, read or total limit
    Failed,   // curl's own failure (resolve, connect, TLS, protocol, refused addresses)
};

struct TransferOutcome {
    TransferEnd end = TransferEnd::Complete;
    bool head_delivered = false;
    std::string detail; // curl's text, for logs and tests; never shown to the editor
};

// One HTTP exchange, built and waiting to be started on a TransferLoop. Redirects are not
// followed; no cookies, no decompression, no user agent, no "Expect: 100-continue". Interim
// (1xx) heads are skipped. Every connection is new and closed after use, so that a connection
// opened under one transfer's address rule never serves another's.
class Transfer {
  public:
    // Return false to stop the exchange.
    using OnHead = std::function<bool(ResponseHead)>;
    using OnChunk = std::function<bool(std::string_view)>;
    // Last, exactly once.
    using OnEnd = std::function<void(TransferOutcome)>;

    static Result<std::unique_ptr<Transfer>> create(TransferOptions options);
    ~Transfer();
    // The hold on this transfer, the same that TransferLoop::start returns; to be kept before
    // the start, so that the callbacks may use it from their first call.
    std::shared_ptr<TransferControl> control() const;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    struct State;

  private:
    friend class TransferLoop;
    explicit Transfer(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// A hold on one started transfer, from any thread. Once the transfer has ended every call does
// nothing.
class TransferControl {
  public:
    // Ends the transfer with TransferEnd::Aborted; no callback of its runs after on_end.
    void abort();
    // Stops reading the response: no chunk is delivered until resume(). A call from a callback
    // takes effect before the next chunk. Paused time does not count against the read timeout.
    void pause();
    void resume();

    struct Link;
    explicit TransferControl(std::shared_ptr<Link> link) : m_link(std::move(link)) {}

  private:
    friend class TransferLoop;
    std::shared_ptr<Link> m_link;
};

// curl's multi interface on one thread of its own, which runs every transfer started on it: no
// thread per transfer, and no thread of the runtime's pools waits for one. Transfers are handed
// to the thread through a queue and it is woken with curl_multi_wakeup; so are aborts, pauses
// and resumes. The callbacks of every transfer run on that thread, one at a time: they must not
// block.
class TransferLoop {
  public:
    TransferLoop();
    // Ends every transfer still running (TransferEnd::Aborted, on_end called) and joins the
    // thread.
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    // The process's loop, started by the first call and never stopped.
    static TransferLoop& global();

    // Runs the transfer; its callbacks run on the loop's thread, on_end exactly once, last. Any
    // thread, callbacks included (a redirect starts the next transfer from on_end).
    std::shared_ptr<TransferControl> start(std::unique_ptr<Transfer> transfer, Transfer::OnHead on_head,
                                           Transfer::OnChunk on_chunk, Transfer::OnEnd on_end);

    // Transfers started and not yet ended.
    size_t running() const;

    struct Shared;

  private:
    void run();
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace base::curl
