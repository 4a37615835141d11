/*
 * Does HTTP over libcurl in two ways: a blocking GET on the calling thread, and many concurrent
 * transfers driven by one loop thread. For the second, a transfer is built with all its curl
 * options, then queued under a mutex, and the loop thread moves it onto a curl multi handle, runs
 * its callbacks and reports one final outcome. Other threads never touch a running curl handle:
 * they set an atomic wish to abort, pause or resume, add the transfer to a list and wake the loop,
 * which carries the wish out. Fields marked as the loop's alone need no lock for that reason. The
 * loop calls the end callback with no lock held, so it may start further transfers.
 */
#include "base/curl.hpp"

#include "base/log.hpp"
#include "base/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <unordered_map>

#include <sys/socket.h>

namespace base::curl {

namespace {

constexpr long MAX_REDIRECTS = 10;

// What one blocking get() shares with its curl callbacks. `over` and `stopped` record why a
// callback refused data, because curl itself reports both cases as the same write error.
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
    // Without an on_response callback there is nothing to ask, so the transfer goes on. The flag
    // is set before the call, so later chunks never repeat it.
    if (sink.announced || !sink.options->on_response)
        return true;
    sink.announced = true;
    long status = 0;
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
    // curl reports -1 when the length is unknown, which reaches the caller as nullopt and not as a
    // huge unsigned number.
    curl_off_t length = -1;
    curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<uint64_t> announced;
    if (length >= 0)
        announced = static_cast<uint64_t>(length);
    if (!sink.options->on_response(status, announced))
        sink.stopped = true;
    return !sink.stopped;
}

// Takes each piece of body from curl, and either collects it or passes it to on_chunk. Returning
// anything but the number of bytes offered makes curl end the transfer.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t bytes = size * count;
    // The limit is checked before anything is stored or passed on, so the caller never gets a byte
    // beyond it. With a limit of 10 and 8 bytes received, a piece of 4 makes 12 and is refused
    // whole, not cut to 2.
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

// Only the literal address counts. A name such as "localhost" is refused, since what it resolves
// to is not known here.
bool loopback_http(const url::Url& address) {
    return address.scheme() == "http" && address.host() && *address.host() == "127.0.0.1";
}

} // namespace

// The static makes curl's process-wide setup run once, even when several threads arrive together.
// A failure is remembered too: later calls return the same error and do not try again.
Result<void> global_init() {
    static const CURLcode outcome = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (outcome != CURLE_OK)
        return fail(curl_easy_strerror(outcome));
    return {};
}

Result<Easy> make_easy() {
    TRY(global_init());
    Easy handle(curl_easy_init());
    if (!handle)
        return fail("the HTTP client could not be created");
    return handle;
}

// curl copies the line, so the caller's string may go afterwards. When memory runs out the list is
// left as it was and still belongs to `list`.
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

// Refuses the bytes that could end a header line early, CR (0x0D) and LF (0x0A), along with the
// other control characters except tab. Bytes from 0x80 up pass, which is why the comparison is
// made on unsigned char: as a signed char they would be negative and fall below 0x20.
bool is_safe_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(),
                        [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

// Runs one GET to its end on the calling thread. Address and headers are judged before a handle is
// made, so a refused request never reaches the network. With on_chunk set, the body goes there and
// the returned response's body stays empty.
Result<GetResponse> get(const std::string& address, const GetOptions& options) {
    auto parsed = url::Url::parse(address);
    bool allowed = parsed && (parsed->scheme() == "https" ||
                              (options.plain_http == PlainHttp::LoopbackOnly && loopback_http(*parsed)));
    if (!allowed)
        return fail(GetError::NotHttps, "only HTTPS addresses are fetched");

    Slist headers;
    for (const auto& [name, value] : options.headers) {
        if (!is_safe_header_value(value))
            return fail(GetError::BadHeader,
                        fmt::format("the value of the {} header holds a control character", name));
        if (!append(headers, name + ": " + value))
            return fail(GetError::Transfer, "out of memory");
    }

    auto easy = make_easy();
    if (!easy)
        return fail(GetError::Transfer, easy.error().message);
    CURL* h = easy->get();
    // curl holds plain pointers to this, to error_text and to the header list, so all three have
    // to live until curl_easy_perform returns.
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
    // The callers' flags are read before curl's code: a refusal inside write_body shows up in rc
    // only as a general write error. A stop can also come from the announce call just above, when
    // rc is still CURLE_OK.
    if (sink.stopped)
        return fail(GetError::Stopped, "the transfer was stopped");
    if (sink.over)
        return fail(GetError::TooLarge,
                    fmt::format("the response is larger than {} bytes", options.max_bytes));
    // The first address's scheme was allowed, so a refused protocol can only be a redirect's.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL)
        return fail(GetError::Redirect, "a redirect would leave HTTPS");
    if (rc != CURLE_OK)
        return fail(GetError::Transfer, error_text[0] ? std::string(error_text) : curl_easy_strerror(rc));

    // An HTTP error status is not a failure here: a 404 arrives as an ordinary response, and the
    // caller has to look at the status.
    GetResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    // The text behind `effective` belongs to the curl handle and goes with it, so it is copied
    // into the response. After redirects it is the last address, not the one asked for.
    response.url = effective ? effective : address;
    response.body = std::move(sink.body);
    return response;
}

namespace {

using Clock = std::chrono::steady_clock;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // tolower is undefined for negative values other than EOF, hence the casts. The sizes are
    // compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The exact body length a head promises: a Content-Length without a transfer coding.
std::optional<uint64_t> stated_length(const ResponseHead& head) {
    // Repeated Content-Length headers are accepted only if they agree: "5" and "5" give 5, while
    // "5" and "6" give nullopt. So do "5x", an empty value and a number too large for 64 bits. A
    // Transfer-Encoding anywhere in the head overrides a length already read.
    std::optional<uint64_t> length;
    for (const auto& [name, value] : head.headers) {
        if (equals_ignoring_case(name, "transfer-encoding"))
            return std::nullopt;
        if (!equals_ignoring_case(name, "content-length"))
            continue;
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || end != value.data() + value.size() || (length && *length != n))
            return std::nullopt;
        length = n;
    }
    return length;
}

// A callback of the caller's, kept from throwing through curl: a throw counts as "stop".
template <class F> bool guarded(const char* what, F&& call) {
    try {
        return call();
    } catch (const std::exception& e) {
        base::log("http", "a transfer's {} callback failed: {}", what, e.what());
    } catch (...) {
        base::log("http", "a transfer's {} callback failed", what);
    }
    return false;
}

} // namespace

// What the loop thread and its callers share. Links hold it weakly, so a control that outlives the
// loop finds nothing to wake. `multi`, `stopping`, `added` and `touched` are guarded by the mutex.
struct TransferLoop::Shared {
    std::mutex mutex;
    CURLM* multi = nullptr; // null before the loop runs and once it has ended
    bool stopping = false;
    std::vector<std::shared_ptr<Transfer::State>> added;
    std::vector<std::weak_ptr<Transfer::State>> touched;
    // Counts transfers from the moment they are queued, not from when curl starts them, until just
    // before their end callback runs.
    std::atomic<size_t> running = 0;

    // The loop's thread only: when the earliest read timeout may have passed.
    Clock::time_point next_check = Clock::time_point::max();

    // Caller holds the lock.
    void wake() {
        if (multi)
            curl_multi_wakeup(multi);
    }
};

// The way from a control back to its transfer. The state owns the control, so the link refers to
// the state weakly; a strong pointer would close a cycle and neither would be freed. `state` is
// set once at creation and is read without the lock.
struct TransferControl::Link {
    std::mutex mutex;
    std::weak_ptr<TransferLoop::Shared> loop; // set when the transfer starts
    std::weak_ptr<Transfer::State> state;
};

// Everything one transfer needs, at a fixed heap address because curl keeps raw pointers to it.
// The static functions are curl's callbacks and get this object back as `user`.
struct Transfer::State {
    TransferOptions options;
    Easy easy;
    Slist headers;
    char error_text[CURL_ERROR_SIZE] = {};

    // Set when started.
    OnHead on_head;
    OnChunk on_chunk;
    OnEnd on_end;
    std::shared_ptr<TransferControl> control;
    TransferLoop::Shared* loop = nullptr;

    // Asked for by any thread, carried out by the loop's.
    std::atomic<bool> abort_wanted = false;
    std::atomic<bool> pause_wanted = false;

    // The loop's thread only.
    ResponseHead pending;
    bool head_done = false;
    bool stopped = false;
    bool in_multi = false;
    bool paused = false;
    bool connected = false;
    bool ended = false;
    Clock::time_point last_progress;

    // The read timeout counts from here, unless paused.
    void progress(Clock::time_point now) {
        // next_check is only ever moved earlier here, and later data updates last_progress alone.
        // With a timeout of 1000 ms and a connection at 0, the check is set for 1000; data at 800
        // leaves it there, and the check at 1000 finds the transfer due at 1800 and moves on to
        // that.
        last_progress = now;
        if (connected && !paused)
            loop->next_check =
                std::min(loop->next_check, now + std::chrono::milliseconds(options.read_timeout_ms));
    }

    // curl calls this once the connection is made and before the request is sent. The read timeout
    // starts here; until then the connect timeout applies.
    static int on_connected(void* user, char*, char*, int, int) {
        auto* self = static_cast<State*>(user);
        self->connected = true;
        self->progress(Clock::now());
        return CURL_PREREQFUNC_OK;
    }

    // Builds the response head from curl's header callback, which delivers one complete line per
    // call, and passes it to on_head at the blank line that ends it.
    static size_t on_header_line(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<State*>(user);
        size_t bytes = size * count;
        self->last_progress = Clock::now();
        if (self->head_done)
            return bytes; // trailers
        std::string_view line(data, bytes);
        if (line.starts_with("HTTP/")) {
            // Each status line starts a fresh head, so nothing of an earlier one is carried over.
            // In "HTTP/1.1 200 OK" the number is read after the first space, and from_chars stops
            // at the next one. Without a readable number the status is 0.
            self->pending = {};
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                auto code = line.substr(space + 1);
                long status = 0;
                std::from_chars(code.data(), code.data() + code.size(), status);
                self->pending.status = status;
            }
            return bytes;
        }
        if (trim(line).empty()) {
            if (self->pending.status >= 100 && self->pending.status < 200) {
                self->pending = {}; // an interim head: the real one follows
                return bytes;
            }
            self->head_done = true;
            // These responses have no body whatever their headers say. A HEAD reply may state
            // "Content-Length: 5000", yet the length passed on is 0.
            bool no_body =
                self->options.method == "HEAD" || self->pending.status == 204 || self->pending.status == 304;
            self->pending.content_length =
                no_body ? std::optional<uint64_t>(0) : stated_length(self->pending);
            // Returning 0 for a line that has bytes makes curl fail the transfer; `stopped` lets
            // the loop tell this from a network error.
            if (!guarded("head", [&] { return self->on_head(std::move(self->pending)); })) {
                self->stopped = true;
                return 0;
            }
            return bytes;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !self->pending.headers.empty()) {
            // An obsolete folded line continues the previous value.
            auto& value = self->pending.headers.back().second;
            value += ' ';
            value += trim(line);
            return bytes;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return bytes;
        self->pending.headers.emplace_back(std::string(line.substr(0, colon)),
                                           std::string(trim(line.substr(colon + 1))));
        return bytes;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<State*>(user);
        // The wish is looked at before the bytes are delivered, so a pause takes effect at the
        // next chunk even if the loop has not yet handled it. Setting `paused` here tells apply()
        // that curl is already paused and that a resume has something to undo.
        if (self->pause_wanted.load()) {
            // curl keeps these bytes and hands them over again after the resume.
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        size_t bytes = size * count;
        self->last_progress = Clock::now();
        if (!guarded("chunk", [&] { return self->on_chunk(std::string_view(data, bytes)); })) {
            self->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    }

    // The address rule is asked about the resolved address that curl is about to connect to, not
    // the name in the URL. A refusal fails this connection attempt. SOCK_CLOEXEC keeps the socket
    // out of programs the process starts.
    static curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
        auto* self = static_cast<State*>(user);
        if (purpose == CURLSOCKTYPE_IPCXN && self->options.allow_address &&
            !self->options.allow_address(&address->addr, address->addrlen))
            return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }
};

// The flag and the control are handled under one lock, so an abort either finds the attached
// control or makes a later attach() fail. The control is called after the lock is released, as it
// takes locks of its own.
void AbortSignal::abort() {
    std::shared_ptr<TransferControl> control;
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        control = m_control;
    }
    if (control)
        control->abort();
}

bool AbortSignal::attach(const std::shared_ptr<TransferControl>& control) {
    std::lock_guard lock(m_mutex);
    if (m_aborted)
        return false;
    m_control = control;
    return true;
}

// Clears the signal only if it still points to this control, so that a transfer that ends does not
// cut off another one attached since.
void AbortSignal::detach(const TransferControl* control) {
    std::lock_guard lock(m_mutex);
    if (m_control.get() == control)
        m_control.reset();
}

namespace {

// Hands a request to the loop's thread.
void touch(TransferControl::Link& link) {
    std::shared_ptr<TransferLoop::Shared> loop;
    {
        std::lock_guard lock(link.mutex);
        // The link's lock is released before the loop's is taken, so the two are never held
        // together. The strong pointer keeps the shared part alive until the wake is done.
        loop = link.loop.lock();
    }
    // Before the start the wish is only noted; the loop reads it when it takes the transfer.
    if (!loop)
        return;
    std::lock_guard lock(loop->mutex);
    loop->touched.push_back(link.state);
    loop->wake();
}

} // namespace

// The three requests work alike: the wish is stored first and the loop woken second, so the loop
// finds it set. Wishes are states, not events: a pause followed at once by a resume may leave the
// loop nothing to do. Once the state is gone they do nothing.
void TransferControl::abort() {
    if (auto state = m_link->state.lock()) {
        state->abort_wanted = true;
        touch(*m_link);
    }
}

void TransferControl::pause() {
    if (auto state = m_link->state.lock()) {
        state->pause_wanted = true;
        touch(*m_link);
    }
}

void TransferControl::resume() {
    if (auto state = m_link->state.lock()) {
        state->pause_wanted = false;
        touch(*m_link);
    }
}

Transfer::Transfer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
Transfer::~Transfer() = default;

std::shared_ptr<TransferControl> Transfer::control() const {
    return m_state->control;
}

// Prepares the curl handle in full but sends nothing; that begins with TransferLoop::start. The
// options are moved into the state first, since curl is given pointers into them.
Result<std::unique_ptr<Transfer>> Transfer::create(TransferOptions options) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    state->easy = TRY(make_easy());
    const TransferOptions& o = state->options;
    CURL* h = state->easy.get();

    // An empty value after the colon, as in "Content-Type:", tells curl to leave out a header it
    // would otherwise add. It is appended only when the caller named no content type, in whatever
    // case.
    bool has_content_type = false;
    for (const auto& line : o.header_lines) {
        auto colon = line.find(':');
        if (colon != std::string::npos &&
            equals_ignoring_case(std::string_view(line).substr(0, colon), "content-type"))
            has_content_type = true;
        if (!append(state->headers, line))
            return fail("out of memory");
    }
    // curl would announce a form body and wait for "100 Continue" on large ones.
    if (o.body && !has_content_type && !append(state->headers, "Content-Type:"))
        return fail("out of memory");
    if (!append(state->headers, "Expect:"))
        return fail("out of memory");

    // Lets run() find the state again from a finished curl handle.
    curl_easy_setopt(h, CURLOPT_PRIVATE, state.get());
    curl_easy_setopt(h, CURLOPT_URL, o.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state->error_text);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is delivered as an ordinary response. Following it here would not work with
    // on_header_line, which takes every line after the first final head for a trailer.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms);
    // The loop's connections are shared by every transfer on it; an address rule holds only
    // for the connections its own transfer opened.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, state->headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &State::on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &State::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, state.get());
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &State::on_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, state.get());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &State::open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, state.get());
    // Large reads keep the number of chunks (and of messages to the page) small.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (!o.use_proxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    if (!o.ca_file.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file.c_str());
    if (o.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, o.method.c_str());
        if (o.body) {
            // curl does not copy the body, so it has to stay in the state's options unchanged. The
            // explicit size lets it hold zero bytes, where curl would otherwise stop.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, o.body->data());
        } else {
            // Chooses a request without a body; the method sent is still the one named by
            // CURLOPT_CUSTOMREQUEST, such as DELETE.
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
    }
    auto link = std::make_shared<TransferControl::Link>();
    link->state = state;
    state->control = std::make_shared<TransferControl>(std::move(link));
    return std::unique_ptr<Transfer>(new Transfer(std::move(state)));
}

// If curl cannot be set up the object still exists: run() returns at once, and start() ends each
// transfer as aborted.
TransferLoop::TransferLoop() : m_shared(std::make_shared<Shared>()) {
    if (global_init())
        m_shared->multi = curl_multi_init();
    if (!m_shared->multi)
        base::log("http", "the HTTP client could not be created");
    m_thread = std::thread([this] { run(); });
}

TransferLoop::~TransferLoop() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->wake();
    }
    // The thread is joined before the multi handle goes, because run() uses it to the last. The
    // pointer is cleared under the lock so that a late wake() from a control sees null and not a
    // freed handle.
    m_thread.join();
    CURLM* multi;
    {
        std::lock_guard lock(m_shared->mutex);
        multi = std::exchange(m_shared->multi, nullptr);
    }
    if (multi)
        curl_multi_cleanup(multi);
}

TransferLoop& TransferLoop::global() {
    // Never destroyed: transfers may still run while the process exits.
    static TransferLoop* loop = new TransferLoop();
    return *loop;
}

size_t TransferLoop::running() const {
    return m_shared->running.load();
}

// Queues the transfer and returns its control at once. If accepted, its callbacks run on the
// loop's thread. If the loop is stopping or never got a multi handle, on_end runs right here on
// the caller's thread, before start() returns.
std::shared_ptr<TransferControl> TransferLoop::start(std::unique_ptr<Transfer> transfer,
                                                     Transfer::OnHead on_head, Transfer::OnChunk on_chunk,
                                                     Transfer::OnEnd on_end) {
    auto state = std::move(transfer->m_state);
    state->on_head = std::move(on_head);
    state->on_chunk = std::move(on_chunk);
    state->on_end = std::move(on_end);
    state->loop = m_shared.get();
    auto control = state->control;
    {
        std::lock_guard lock(control->m_link->mutex);
        control->m_link->loop = m_shared;
    }
    // A signal that has already fired refuses the attachment. The transfer is queued all the same,
    // and activate() ends it before any connection is made, so on_end still runs.
    if (state->options.abort && !state->options.abort->attach(control))
        state->abort_wanted = true;
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->stopping && m_shared->multi) {
            ++m_shared->running;
            m_shared->added.push_back(std::move(state));
            m_shared->wake();
            return control;
        }
    }
    if (state->options.abort)
        state->options.abort->detach(control.get());
    auto ended = std::move(state->on_end);
    // The state, with the other two callbacks and what they hold, is released before on_end runs,
    // the same order as in finish().
    state.reset();
    guarded("end", [&] {
        ended({TransferEnd::Aborted, false, "the transfer loop has ended"});
        return true;
    });
    return control;
}

namespace {

constexpr auto IDLE_WAIT = std::chrono::seconds(60);

} // namespace

void TransferLoop::run() {
    Shared& shared = *m_shared;
    CURLM* multi;
    {
        std::lock_guard lock(shared.mutex);
        multi = shared.multi;
    }
    if (!multi)
        return;
    // Every transfer on the multi handle, by its state.
    std::unordered_map<Transfer::State*, std::shared_ptr<Transfer::State>> active;

    // The one way out for a queued transfer. `ended` makes it harmless to arrive twice, for
    // instance through an old entry in `touched`, so on_end runs once and the count drops once.
    // The caller must hold its own shared_ptr, not a reference into `active`, because the entry is
    // erased here.
    auto finish = [&](const std::shared_ptr<Transfer::State>& state, TransferOutcome outcome) {
        if (state->ended)
            return;
        state->ended = true;
        if (state->in_multi)
            curl_multi_remove_handle(multi, state->easy.get());
        state->in_multi = false;
        if (state->options.abort) {
            // Detaching comes before the question. An abort made until then is seen here and wins
            // even over a complete transfer; a later one no longer finds this transfer.
            state->options.abort->detach(state->control.get());
            if (state->options.abort->aborted() && outcome.end != TransferEnd::Aborted)
                outcome = {TransferEnd::Aborted, state->head_done, "aborted"};
        }
        auto on_end = std::move(state->on_end);
        // What the callbacks hold goes before on_end runs, as it would after a last callback.
        state->on_head = nullptr;
        state->on_chunk = nullptr;
        active.erase(state.get());
        --shared.running;
        guarded("end", [&] {
            on_end(std::move(outcome));
            return true;
        });
    };

    // Takes a queued transfer onto the multi handle. An abort wish or a passed deadline ends it
    // first, without a connection.
    auto activate = [&](std::shared_ptr<Transfer::State> state) {
        auto now = Clock::now();
        if (state->abort_wanted)
            return finish(state, {TransferEnd::Aborted, false, "aborted"});
        if (const auto& deadline = state->options.deadline) {
            if (now >= *deadline)
                return finish(state, {TransferEnd::TimedOut, false, "operation timed out"});
            // Rounded up and kept at 1 or more, because curl reads 0 as no timeout at all: 0.3 ms
            // left becomes 1 ms.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
            curl_easy_setopt(state->easy.get(), CURLOPT_TIMEOUT_MS,
                             static_cast<long>(std::max<int64_t>(left, 1)));
        }
        state->last_progress = now;
        if (curl_multi_add_handle(multi, state->easy.get()) != CURLM_OK)
            return finish(state, {TransferEnd::Failed, false, "the transfer could not be started"});
        state->in_multi = true;
        // The key is computed before the pointer is moved, since std::move only passes a reference
        // and the move happens inside emplace.
        active.emplace(state.get(), std::move(state));
    };

    auto apply = [&](const std::shared_ptr<Transfer::State>& state) {
        // A request can arrive before its transfer has been taken from the queue. It may be
        // dropped here, as activate() reads the abort wish and on_body the pause wish.
        if (state->ended || !state->in_multi)
            return;
        if (state->abort_wanted)
            return finish(state, {TransferEnd::Aborted, state->head_done, "aborted"});
        bool pause = state->pause_wanted.load();
        if (pause && !state->paused) {
            state->paused = true;
            curl_easy_pause(state->easy.get(), CURLPAUSE_RECV);
        } else if (!pause && state->paused) {
            // Cleared before both calls below. progress() sets no check while the transfer is
            // paused, and curl_easy_pause may run on_body at once, which can set `paused` again;
            // clearing it afterwards would lose that.
            state->paused = false;
            state->progress(Clock::now());
            // May hand over the bytes held back, here and now.
            curl_easy_pause(state->easy.get(), CURLPAUSE_CONT);
        }
    };

    auto check_read_timeouts = [&](Clock::time_point now) {
        shared.next_check = Clock::time_point::max();
        // Late transfers are collected first and ended afterwards, because finish() erases from
        // `active` and would upset the iteration. Paused transfers are passed over, so a slow
        // consumer does not cause a timeout.
        std::vector<std::shared_ptr<Transfer::State>> late;
        for (const auto& [key, state] : active) {
            if (!state->connected || state->paused)
                continue;
            auto due = state->last_progress + std::chrono::milliseconds(state->options.read_timeout_ms);
            if (now >= due)
                late.push_back(state);
            else
                shared.next_check = std::min(shared.next_check, due);
        }
        for (const auto& state : late)
            finish(state, {TransferEnd::TimedOut, state->head_done, "operation timed out"});
    };

    for (;;) {
        std::vector<std::shared_ptr<Transfer::State>> added;
        std::vector<std::weak_ptr<Transfer::State>> touched;
        bool stopping;
        {
            // Both lists are taken in one swap, so the lock is held briefly and is free while
            // callbacks run. Added transfers are then handled before touched ones, so that a
            // request made right after the start finds its transfer active.
            std::lock_guard lock(shared.mutex);
            added.swap(shared.added);
            touched.swap(shared.touched);
            stopping = shared.stopping;
        }
        if (stopping) {
            for (auto& state : added)
                finish(state, {TransferEnd::Aborted, false, "the transfer loop has ended"});
            while (!active.empty()) {
                // A copy, not a reference: finish() erases the map entry while it still uses the
                // state.
                auto state = active.begin()->second;
                finish(state, {TransferEnd::Aborted, state->head_done, "the transfer loop has ended"});
            }
            // Transfers started by the on_end calls above.
            std::lock_guard lock(shared.mutex);
            if (shared.added.empty())
                break;
            continue;
        }
        for (auto& state : added)
            activate(std::move(state));
        for (const auto& weak : touched)
            if (auto state = weak.lock())
                apply(state);

        int still_running = 0;
        curl_multi_perform(multi, &still_running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            void* user = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
            auto found = active.find(static_cast<Transfer::State*>(user));
            if (found == active.end())
                continue;
            auto state = found->second;
            // Read before finish() runs, because curl's message is no longer valid once the handle
            // has been removed from the multi handle.
            CURLcode rc = message->data.result;
            TransferOutcome outcome;
            outcome.head_delivered = state->head_done;
            if (rc == CURLE_OK)
                outcome.end = TransferEnd::Complete;
            else if (state->stopped)
                outcome.end = TransferEnd::Stopped;
            else if (rc == CURLE_OPERATION_TIMEDOUT)
                outcome.end = TransferEnd::TimedOut;
            else
                outcome.end = TransferEnd::Failed;
            if (rc != CURLE_OK)
                outcome.detail =
                    state->error_text[0] ? std::string(state->error_text) : curl_easy_strerror(rc);
            finish(state, std::move(outcome));
        }

        auto now = Clock::now();
        if (now >= shared.next_check)
            check_read_timeouts(now);
        // curl_multi_poll also wakes for curl's own timers and for curl_multi_wakeup.
        std::chrono::milliseconds wait = IDLE_WAIT;
        // Rounded up so the poll does not return just short of the check and loop without work:
        // 250.4 ms becomes 251. With no check pending, the wait is the full idle minute.
        if (shared.next_check != Clock::time_point::max())
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(shared.next_check - now));
        // A wake-up sent while the loop was busy is not lost: curl remembers it, and the next poll
        // returns at once.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 0)), nullptr);
    }
}

} // namespace base::curl
