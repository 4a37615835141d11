/*
 * Runs HTTP requests for pages on the transfer loop. start_proxy_request records the request in
 * the shared table under its id, and a RequestTask checks it, sends it and follows redirects one
 * transfer at a time. The head goes once to the HeadSink; the body and its closing event go to the
 * channel. Requests for internet pages are guarded, which keeps every hop on public addresses. The
 * table's mutex covers the running entries and the cancelled ids, and must not be held when a task
 * is started.
 */
#include "network/http/proxy.hpp"

#include "network/address.hpp"

#include <algorithm>
#include <chrono>

namespace vantle::network::http {

namespace {

using base::curl::TransferEnd;

// Takes unsigned char because std::isalnum is undefined for negative values other than EOF, which
// a plain char above 127 may be.
bool is_tchar(unsigned char c) {
    if (std::isalnum(c))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty text is refused explicitly, as all_of is true for an empty range.
bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(c); });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Failures of the exchange itself are made here and pass true to proxy_failure; checks, limits and
// cancellations go through refusal, which passes false.
base::Error described(std::string_view what, const std::string& url) {
    return proxy_failure(std::string(what) + " for url (" + url + ")", true);
}

base::Error refusal(std::string message) {
    return proxy_failure(std::move(message), false);
}

// The origin of an http(s) URL as redirects compare it: scheme, host and port.
bool same_origin(const base::url::Url& a, const base::url::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// A value of "1" for x-a gives "x-a: 1"; an empty or blank value gives "x-a;".
std::vector<std::string> header_lines(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers) {
        // curl reads "name:" followed by blanks alone as "remove this header"; "name;" sends it
        // empty, which is what a receiver makes of the blanks around a value anyway.
        bool blank = value.find_first_not_of(" \t") == std::string::npos;
        lines.push_back(blank ? name + ";" : name + ": " + value);
    }
    return lines;
}

} // namespace

// Takes no lock itself: the caller holds the table's mutex, as cancel_http_request does. The entry
// is moved out before the erase, which destroys what the iterator points at.
std::optional<ProxyHttpRequests::Entry> remove_in_flight_request(ProxyHttpRequests& table,
                                                                 const std::string& id) {
    auto it = table.running.find(id);
    if (it == table.running.end())
        return std::nullopt;
    auto entry = std::move(it->second);
    table.running.erase(it);
    return entry;
}

void send_body_event(const shell::Channel& channel, std::string event_text) {
    channel.send_json_text(std::move(event_text));
}

// Judges by the host as written: an IP literal by is_public_ip, a name by is_localhost_name. A
// page without a host is not local, so its requests stay guarded.
bool is_local_page(const base::url::Url& page) {
    if (!page.host() || page.host()->empty())
        return false;
    if (auto ip = address::parse_ip_literal(*page.host()))
        return !address::is_public_ip(*ip);
    return address::is_localhost_name(*page.host());
}

std::vector<std::pair<std::string, std::string>>
build_request_headers(const std::vector<ProxyHttpHeader>& headers) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& header : headers) {
        // A header with a bad name or value is left out without failing the request. Control
        // characters must go because a line break in a value would begin a new header line.
        if (!is_token(header.name))
            continue;
        bool bad_value = std::any_of(header.value.begin(), header.value.end(), [](char ch) {
            auto c = static_cast<unsigned char>(ch);
            return (c < 32 && c != '\t') || c == 127;
        });
        if (bad_value)
            continue;
        std::string name = lower(header.name);
        auto same =
            std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == name; });
        // The last value wins but keeps the first one's place: Accept: a, X: 1, ACCEPT: b becomes
        // accept: b, x: 1.
        if (same != out.end())
            same->second = header.value;
        else
            out.emplace_back(std::move(name), header.value);
    }
    return out;
}

// Groups repeated headers under their lower-case name, in order of first appearance, and keeps
// each value: Set-Cookie: a, Date: d, set-cookie: b becomes set-cookie: a, set-cookie: b, date: d.
// Values with bytes outside tab and printable ASCII are left out.
std::vector<ProxyHttpHeader> response_headers(const std::vector<std::pair<std::string, std::string>>& raw) {
    std::vector<std::string> order;
    for (const auto& [name, value] : raw) {
        std::string key = lower(name);
        if (std::find(order.begin(), order.end(), key) == order.end())
            order.push_back(key);
    }
    std::vector<ProxyHttpHeader> out;
    for (const auto& key : order)
        for (const auto& [name, value] : raw) {
            if (lower(name) != key)
                continue;
            bool visible = std::all_of(value.begin(), value.end(), [](char ch) {
                auto c = static_cast<unsigned char>(ch);
                return c == '\t' || (c >= 32 && c <= 126);
            });
            if (visible)
                out.push_back({key, value});
        }
    return out;
}

// Gives the reason to refuse a guarded redirect, or nothing to allow it. Only IP literals are
// judged here; the address behind a name is tested when the connection is made, through
// allow_address in send_current.
std::optional<std::string> redirect_policy(const base::url::Url& next, size_t requested_so_far) {
    if (requested_so_far >= GUARDED_CHAIN_LIMIT)
        return "too many redirects";
    if (next.host())
        if (auto ip = address::parse_ip_literal(*next.host()); ip && !address::is_public_ip(*ip))
            return "the page redirected to a private network address";
    return std::nullopt;
}

base::Error timeout_error() {
    return refusal("timeoutMs must be greater than 0");
}

// The slot is held through a shared_ptr so that the closure can be copied, and can call the slot's
// send without being mutable, even if the slot itself can only be moved.
HeadSink::HeadSink(HeadSlot slot)
    : m_deliver([slot = std::make_shared<HeadSlot>(std::move(slot))](HeadOutcome head) {
          return slot->send(std::move(head));
      }) {}

// A sink dropped without an answer reports cancellation. Aborted tasks depend on this: they send
// nothing themselves, and the caller hears when the task is destroyed.
HeadSink::~HeadSink() {
    if (m_deliver)
        (void)send(std::unexpected(refusal(CANCELLED_MESSAGE)));
}

bool HeadSink::send(HeadOutcome head) {
    if (!m_deliver)
        return false;
    // Emptied before the call, so that at most one head is delivered; a later send returns false
    // and the destructor stays silent.
    auto deliver = std::exchange(m_deliver, nullptr);
    return deliver(std::move(head));
}

namespace {

// The most one read of a body hands on (curl's largest write is 16 KiB unless asked otherwise).
constexpr size_t next_read_room = 64 * 1024;

// One request from its checks to its last word: each transfer of its redirect chain runs on the
// transfer loop, and the next one is started from the end of the one before. Kept alive by the
// callbacks of its running transfer; it lets go of the channel (the page's end notice) and of
// the head sink as it goes.
class RequestTask : public std::enable_shared_from_this<RequestTask> {
  public:
    RequestTask(ProxyHttpRequests& table, uint64_t generation, std::string id, ProxyHttpRequest request,
                shell::Channel channel, HeadSink head, std::shared_ptr<base::curl::AbortSignal> abort,
                ExecuteSettings settings, std::function<void()> on_finished)
        : m_table(table), m_generation(generation), m_id(std::move(id)), m_request(std::move(request)),
          m_channel(std::move(channel)), m_head(std::move(head)), m_abort(std::move(abort)),
          m_settings(std::move(settings)), m_on_finished(std::move(on_finished)) {}

    // The checks that need no connection, then the first transfer.
    void begin() {
        auto parsed = base::url::Url::parse_with_reason(m_request.url);
        if (!parsed)
            return finish_with(refusal(parsed.error().message));
        m_current = std::move(*parsed);
        if (m_current->scheme() != "http" && m_current->scheme() != "https")
            return finish_with(refusal("Only HTTP(S) requests are supported"));

        // A request made for a page is guarded unless the page's address is given, parses and is
        // local. A missing or unreadable page_url therefore keeps the guard on, while a request
        // without page_resource is not guarded at all.
        if (m_request.page_resource) {
            m_guarded = true;
            if (const auto& page_url = m_request.page_resource->page_url)
                if (auto page = base::url::Url::parse(*page_url); page && is_local_page(*page))
                    m_guarded = false;
        }
        if (m_guarded && m_current->host())
            if (auto ip = address::parse_ip_literal(*m_current->host()); ip && !address::is_public_ip(*ip))
                return finish_with(
                    refusal("A page on the internet cannot load files from a private network address"));

        m_method = m_request.method.value_or("GET");
        // The method goes into the request line, where a space or line break would change its
        // meaning. Its case is kept, so "post" does not match the POST rule in follow.
        if (!is_token(m_method))
            return finish_with(refusal("invalid HTTP method"));
        if (m_request.timeout_ms) {
            // Zero is refused here, since it would give a deadline that has already passed.
            if (*m_request.timeout_ms == 0)
                return finish_with(timeout_error());
            // Set once and used by each transfer, so the timeout covers the whole redirect chain.
            // The cap of 2^40 ms, about 35 years, keeps the sum from overflowing: it is about
            // 1.1e18 ns, and a signed 64-bit count holds about 9.2e18.
            m_deadline =
                std::chrono::steady_clock::now() +
                std::chrono::milliseconds(std::min<uint64_t>(*m_request.timeout_ms, uint64_t(1) << 40));
        }
        m_headers = build_request_headers(m_request.headers.value_or(std::vector<ProxyHttpHeader>{}));
        // The length and framing of the body are the client's to state.
        std::erase_if(m_headers, [](const auto& h) {
            return h.first == "content-length" || h.first == "transfer-encoding";
        });
        // Shared and const, so that a redirect that keeps its body can send the same bytes again
        // without copying them.
        if (m_request.body)
            m_body = std::make_shared<const std::vector<uint8_t>>(std::move(*m_request.body));
        m_request.body.reset();
        m_follow = m_request.follow_redirects.value_or(true);
        // The first address counts too, so the chain's size is the number of requests made so far.
        m_chain.push_back(m_current->href());
        send_current();
    }

  private:
    // A failure before the head: to the head sink, unless the task was aborted.
    void fail(base::Error failure) {
        // Silent after an abort, because the head sink's destructor then gives the cancellation
        // answer.
        if (!m_abort->aborted())
            m_head.send(std::unexpected(std::move(failure)));
    }

    void finish_with(base::Error failure) {
        fail(std::move(failure));
        finish();
    }

    // The task's end: its entry leaves the table unless whoever aborted it took it out.
    void finish() {
        // An aborted task's entry has been taken out by the cancel or overwritten by a newer
        // request with the same id. The abort may also come just after this test, so the
        // generation is compared under the lock: a task of generation 3 that finds generation 4
        // leaves the entry alone.
        if (!m_abort->aborted()) {
            std::lock_guard lock(m_table.mutex);
            if (auto it = m_table.running.find(m_id);
                it != m_table.running.end() && it->second.generation == m_generation)
                m_table.running.erase(it);
        }
        // Exchanged first, so the callback runs at most once.
        if (auto on_finished = std::exchange(m_on_finished, nullptr))
            on_finished();
    }

    void send_current() {
        base::curl::TransferOptions options{
            .url = m_current->href(),
            .method = m_method,
            .header_lines = header_lines(m_headers),
            .body = m_body,
            .connect_timeout_ms = m_settings.connect_timeout_ms,
            .read_timeout_ms = m_settings.read_timeout_ms,
            .deadline = m_deadline,
            .use_proxy = !m_guarded,
            .allow_address = nullptr,
            .ca_file = m_settings.ca_file,
            .abort = m_abort,
        };
        // The check sees the address actually connected to, so a public-looking name that resolves
        // to a private address is refused. It also needs use_proxy off, since through a proxy the
        // connection would go to the proxy's address.
        if (m_guarded)
            options.allow_address = &address::is_public_socket_address;
        auto transfer = base::curl::Transfer::create(std::move(options));
        if (!transfer)
            return finish_with(refusal("builder error"));
        // State of one transfer, cleared for the next. m_next in particular still holds a
        // moved-from URL after a redirect, and on_end would follow it again.
        m_next.reset();
        m_redirect_status = 0;
        m_head_sent = false;
        m_finished = false;
        m_received = 0;
        // Kept before the start: the callbacks may pause and resume the body from their first call.
        m_transfer = (*transfer)->control();
        // The callbacks' copies of self are what keep the task alive once begin or on_end returns.
        auto self = shared_from_this();
        base::curl::TransferLoop::global().start(
            std::move(*transfer),
            [self](base::curl::ResponseHead head) { return self->on_head(std::move(head)); },
            [self](std::string_view chunk) { return self->on_chunk(chunk); },
            [self](base::curl::TransferOutcome outcome) { self->on_end(std::move(outcome)); });
    }

    bool on_head(base::curl::ResponseHead response) {
        // Without m_follow, a redirect is handed to the page like any other response.
        if (m_follow && is_redirect(response.status)) {
            for (const auto& [name, value] : response.headers)
                if (lower(name) == "location") {
                    // Resolved against the current address: Location "z" received at path /x/y
                    // leads to /x/z. If the first Location header does not parse, or there is
                    // none, the redirect response itself is delivered.
                    if (auto target = base::url::Url::parse(value, &*m_current)) {
                        m_next = std::move(*target);
                        m_redirect_status = response.status;
                        // Stops this transfer without reading the redirect's body; on_end finds
                        // m_next and goes on from there.
                        return false;
                    }
                    break;
                }
        }
        // A declared length over the limit fails the call before any body is read: with a limit of
        // 1000, 1001 is refused and 1000 passes. When no length is declared, on_chunk does the
        // counting.
        if (m_request.max_response_bytes && response.content_length &&
            *response.content_length > *m_request.max_response_bytes) {
            fail(refusal(SIZE_LIMIT_MESSAGE));
            m_finished = true;
            return false;
        }
        if (m_abort->aborted())
            return false;
        m_head_sent = true;
        ProxyHttpResponseHead reply{static_cast<uint16_t>(response.status),
                                    response_headers(response.headers), m_current->href()};
        if (!m_head.send(std::move(reply))) {
            m_finished = true; // nobody waits for the head: the body is not read
            return false;
        }
        return true;
    }

    // Counts before passing on, so the chunk that crosses the limit is not delivered. With a limit
    // of 100 and two chunks of 60, the page gets the first 60 bytes and then the error event, as
    // the head has already been answered.
    bool on_chunk(std::string_view chunk) {
        m_received += chunk.size();
        if (m_request.max_response_bytes && m_received > *m_request.max_response_bytes) {
            if (!m_abort->aborted())
                send_body_event(m_channel, write_error_event(refusal(SIZE_LIMIT_MESSAGE)));
            m_finished = true;
            return false;
        }
        if (m_abort->aborted())
            return false;
        m_channel.send_bytes(std::string(chunk));
        // While the page is behind, the body waits in the connection: paused until the page has
        // taken enough of what came before for the next read to fit.
        if (!m_channel.has_room(next_read_room)) {
            // Paused before asking for the notice: in the other order the resume could come before
            // the pause, and the body would then stay paused.
            m_transfer->pause();
            // Captures the control and not the task. The task owns the channel, so a callback held
            // by the channel that owned the task would keep both alive.
            if (m_channel.room_or_notify(next_read_room, [control = m_transfer] { control->resume(); }))
                m_transfer->resume();
        }
        return true;
    }

    void on_end(base::curl::TransferOutcome outcome) {
        // The order matters: an aborted task or one that has had its last word reports nothing
        // more, a pending redirect comes next, and only then is the missing head or the body's end
        // reported.
        if (m_abort->aborted() || outcome.end == base::curl::TransferEnd::Aborted || m_finished)
            return finish();
        if (m_next)
            return follow();
        // No head means the call is still unanswered, so the error goes to the head sink; after
        // the head, only the channel can carry it.
        if (!m_head_sent)
            return finish_with(described("error sending request", m_current->href()));
        if (outcome.end == base::curl::TransferEnd::Complete)
            send_body_event(m_channel, write_done_event());
        else
            send_body_event(m_channel,
                            write_error_event(proxy_failure("error decoding response body", true)));
        finish();
    }

    void follow() {
        const std::string from = m_current->href();
        if (m_next->scheme() != "http" && m_next->scheme() != "https")
            return finish_with(described("error following redirect", from));
        if (m_guarded) {
            // The policy's reason is not passed on: the page gets the same general error for each
            // refused redirect, naming the address that redirected. With a limit of 5, this branch
            // allows 5 requests in all, while the one below allows 5 redirects after the first
            // request.
            if (redirect_policy(*m_next, m_chain.size()))
                return finish_with(described("error following redirect", from));
        } else if (m_chain.size() > CLIENT_REDIRECT_LIMIT) {
            return finish_with(described("error following redirect", from));
        }
        // 303, and 301 or 302 after a POST, ask for the new address with GET and no body.
        bool to_get = (m_redirect_status == 303 && m_method != "HEAD") ||
                      ((m_redirect_status == 301 || m_redirect_status == 302) && m_method == "POST");
        // Other redirects repeat the method and body, such as a POST answered with 307 or a PUT
        // answered with 301. Headers describing the body go with it; the lower-case comparison
        // works because build_request_headers lowered the names.
        if (to_get) {
            m_method = "GET";
            m_body.reset();
            std::erase_if(m_headers, [](const auto& h) {
                return h.first == "content-type" || h.first == "content-encoding" ||
                       h.first == "content-language" || h.first == "content-location";
            });
        }
        if (!same_origin(*m_current, *m_next))
            // The editor's credentials were meant for the first origin only.
            std::erase_if(m_headers, [](const auto& h) {
                return h.first == "authorization" || h.first == "cookie" || h.first == "proxy-authorization";
            });
        // The address is recorded before m_next is moved from. Headers removed above stay removed
        // for the rest of the chain, even if it returns to the first origin.
        m_chain.push_back(m_next->href());
        m_current = std::move(*m_next);
        send_current();
    }

    // A plain reference: the table must outlive each running task, because finish locks it.
    ProxyHttpRequests& m_table;
    const uint64_t m_generation;
    const std::string m_id;
    // After begin, only max_response_bytes is still read from here.
    ProxyHttpRequest m_request;
    // Declared before the head sink, so that an unanswered call hears of its cancellation
    // before the page hears that the channel ended.
    shell::Channel m_channel;
    HeadSink m_head;
    std::shared_ptr<base::curl::AbortSignal> m_abort;
    ExecuteSettings m_settings;
    std::function<void()> m_on_finished;

    std::optional<base::url::Url> m_current;
    // Set once in begin and kept for the whole chain, so a redirect cannot lift the guard.
    bool m_guarded = false;
    std::string m_method;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::shared_ptr<const std::vector<uint8_t>> m_body;
    bool m_follow = true;
    std::vector<std::string> m_chain;

    // The transfer now running, and the hold through which its body is paused and resumed.
    std::shared_ptr<base::curl::TransferControl> m_transfer;
    // Set by on_head when a redirect is to be followed.
    std::optional<base::url::Url> m_next;
    long m_redirect_status = 0;
    bool m_head_sent = false;
    bool m_finished = false; // the head sink or the channel has its last word
    // Body bytes of the current transfer only; redirects start again from 0.
    uint64_t m_received = 0;
};

} // namespace

// The task must be owned by a shared_ptr, since send_current calls shared_from_this. If begin
// fails early, no callback holds the task: it is destroyed here, and on_finished has already run
// on the caller's thread.
void start_request(ProxyHttpRequests& table, uint64_t generation, std::string id, ProxyHttpRequest request,
                   shell::Channel channel, HeadSink head, std::shared_ptr<base::curl::AbortSignal> abort,
                   ExecuteSettings settings, std::function<void()> on_finished) {
    std::make_shared<RequestTask>(table, generation, std::move(id), std::move(request), std::move(channel),
                                  std::move(head), std::move(abort), std::move(settings),
                                  std::move(on_finished))
        ->begin();
}

// Blocks until the task has finished, so it must not run on the transfer loop's thread, whose
// callbacks bring that end about. The caller provides the generation and abort signal; no table
// entry is made here.
void execute_request(ProxyHttpRequests& table, uint64_t generation, std::string id, ProxyHttpRequest request,
                     shell::Channel channel, HeadSink head, std::shared_ptr<base::curl::AbortSignal> abort,
                     ExecuteSettings settings) {
    auto [finished, ended] = base::runtime::oneshot::channel<bool>();
    // Shared because std::function needs a copyable closure.
    auto signal = std::make_shared<decltype(finished)>(std::move(finished));
    start_request(table, generation, std::move(id), std::move(request), std::move(channel), std::move(head),
                  std::move(abort), std::move(settings), [signal] { signal->send(true); });
    (void)ended.recv();
}

void start_proxy_request(ProxyHttpRequests& table, ProxyHttpRequest request, shell::Channel channel,
                         HeadSink head, ExecuteSettings settings) {
    uint64_t generation = 0;
    auto abort = std::make_shared<base::curl::AbortSignal>();
    bool refused = false;
    {
        std::lock_guard lock(table.mutex);
        // Erasing uses up the early cancel, so it refuses one request only. Checking and
        // registering under one lock leaves no gap: a cancel either finds the running entry or
        // leaves its id here.
        refused = table.cancelled_ids.erase(request.id) > 0;
        if (!refused) {
            generation = table.next_generation++;
            // A new id gets an empty entry with no task. A repeated id aborts the earlier request,
            // and the new generation marks the entry as belonging to this one.
            auto& entry = table.running[request.id];
            if (entry.task)
                entry.task->abort();
            entry = {generation, abort};
        }
    }
    if (refused) {
        head.send(std::unexpected(refusal(CANCELLED_MESSAGE)));
        return;
    }
    // Copied first, because the request is moved in the same call, whose arguments have no fixed
    // order of evaluation.
    std::string id = request.id;
    start_request(table, generation, std::move(id), std::move(request), std::move(channel), std::move(head),
                  std::move(abort), std::move(settings));
}

// Blocks until the head or an error arrives, not until the body ends; the body goes on through the
// channel after this returns. As the head comes from the transfer loop, this must not be called on
// that loop's thread.
base::Result<std::string> run_proxy_request(ProxyHttpRequests& table, ProxyHttpRequest request,
                                            shell::Channel channel, ExecuteSettings settings) {
    auto [slot, receiver] = base::runtime::oneshot::channel<HeadOutcome>();
    start_proxy_request(table, std::move(request), std::move(channel), HeadSink(std::move(slot)),
                        std::move(settings));
    auto outcome = receiver.recv();
    if (!outcome)
        return std::unexpected(refusal(CANCELLED_MESSAGE));
    if (!*outcome)
        return std::unexpected(std::move(outcome->error()));
    return write_head(**outcome);
}

// An id that is not running is remembered, so that a cancel overtaking its own request still takes
// effect when start_proxy_request sees the id.
void cancel_http_request(ProxyHttpRequests& table, const std::string& id) {
    std::lock_guard lock(table.mutex);
    if (auto entry = remove_in_flight_request(table, id))
        entry->task->abort();
    else
        table.cancelled_ids.insert(id);
}

} // namespace vantle::network::http
