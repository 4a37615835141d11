#pragma once
// The editor's proxied HTTP requests: one request task per request, whose transfers run on the
// transfer loop's thread (base/curl.hpp), never on a thread of the runtime's pools, streaming
// the body on the command's channel, stopped by id, and kept off private addresses when the
// request fetches a resource for a page on the internet.
//
// A request task hands its response head (or why it failed) to its head sink before it sends
// anything on the channel; after the head come zero or more raw chunks and one {"done":true} or
// {"error":...} event. An aborted task puts nothing more anywhere: its head sink, dropped
// unanswered, answers "The request was cancelled", and releasing the channel gives the page its
// end notice.

#include "base/curl.hpp"
#include "base/runtime.hpp"
#include "base/url.hpp"
#include "network/http/request.hpp"
#include "network/proxy_http_requests.hpp"
#include "shell/channel/command.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantle::network::http {

inline constexpr long CONNECT_TIMEOUT_MS = 30000;
inline constexpr long READ_TIMEOUT_MS = 30000;
inline constexpr size_t CLIENT_REDIRECT_LIMIT = 5;
inline constexpr size_t GUARDED_CHAIN_LIMIT = 5;

// The limits of the exchange; tests shorten them, and give a certificate authority of their own
// for loopback TLS servers.
struct ExecuteSettings {
    long connect_timeout_ms = CONNECT_TIMEOUT_MS;
    long read_timeout_ms = READ_TIMEOUT_MS;
    std::string ca_file;
};

using HeadOutcome = base::Result<ProxyHttpResponseHead>;
using HeadSlot = base::runtime::oneshot::Sender<HeadOutcome>;

// Where a request's head goes, once, from whichever thread has it. Dropped without a send, it
// delivers the failure "The request was cancelled".
class HeadSink {
  public:
    // Returns false when nobody waits for the head any more.
    using Deliver = std::function<bool(HeadOutcome)>;
    explicit HeadSink(Deliver deliver) : m_deliver(std::move(deliver)) {}
    // Into a one-shot channel.
    HeadSink(HeadSlot slot);
    HeadSink(HeadSink&& other) noexcept : m_deliver(std::exchange(other.m_deliver, nullptr)) {}
    HeadSink& operator=(HeadSink&&) = delete;
    ~HeadSink();

    // False when nobody waits for it (the body is not wanted then), or it was already sent.
    bool send(HeadOutcome head);

  private:
    Deliver m_deliver;
};

// The entry under `id`, taken out of `running`; the caller holds the table's lock.
std::optional<ProxyHttpRequests::Entry> remove_in_flight_request(ProxyHttpRequests& table,
                                                                 const std::string& id);

// Sends a done or error event as one JSON text message.
void send_body_event(const shell::Channel& channel, std::string event_text);

// True when the page's host is a localhost name or a non-public IP literal.
bool is_local_page(const base::url::Url& page);

// The request's headers in list order, names in lower case, each name once (a later entry
// replaces an earlier one in place); invalid names and values with control bytes are skipped.
std::vector<std::pair<std::string, std::string>>
build_request_headers(const std::vector<ProxyHttpHeader>& headers);

// One entry per value, grouped by name in order of first arrival, names in lower case; values
// that are not visible ASCII and tabs are left out.
std::vector<ProxyHttpHeader> response_headers(const std::vector<std::pair<std::string, std::string>>& raw);

// The redirect rule of guarded requests: nothing to follow, or the failure text.
std::optional<std::string> redirect_policy(const base::url::Url& next, size_t requested_so_far);

base::Error timeout_error();

// Starts the request task and returns at once. Every outcome goes through the head sink or the
// channel; at its end (unless aborted) it removes its own entry, by generation, from the table,
// then calls `on_finished` (when given). The table must outlive the task.
void start_request(ProxyHttpRequests& table, uint64_t generation, std::string id, ProxyHttpRequest request,
                   shell::Channel channel, HeadSink head, std::shared_ptr<base::curl::AbortSignal> abort,
                   ExecuteSettings settings, std::function<void()> on_finished = {});

// The request task run to its end: start_request, then a wait until it has finished.
void execute_request(ProxyHttpRequests& table, uint64_t generation, std::string id, ProxyHttpRequest request,
                     shell::Channel channel, HeadSink head, std::shared_ptr<base::curl::AbortSignal> abort,
                     ExecuteSettings settings);

// The body of proxy_http_request: registers the request and starts its task, then returns; the
// head goes to `head` when it comes, from the transfer loop's thread (or at once, from this
// one, when the request is refused before any transfer).
void start_proxy_request(ProxyHttpRequests& table, ProxyHttpRequest request, shell::Channel channel,
                         HeadSink head, ExecuteSettings settings = {});

// start_proxy_request, waiting for the head. The answer is the head's JSON text; the failure is
// the rejection value.
base::Result<std::string> run_proxy_request(ProxyHttpRequests& table, ProxyHttpRequest request,
                                            shell::Channel channel, ExecuteSettings settings = {});

// The body of cancel_http_request.
void cancel_http_request(ProxyHttpRequests& table, const std::string& id);

} // namespace vantle::network::http
