#include "base/curl.hpp"

#include "base/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include <sys/socket.h>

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

void AbortSignal::abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    if (m_multi)
        curl_multi_wakeup(m_multi);
}

void AbortSignal::attach(CURLM* multi) {
    std::lock_guard lock(m_mutex);
    m_multi = multi;
}

void AbortSignal::detach() {
    std::lock_guard lock(m_mutex);
    m_multi = nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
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

} // namespace

struct Transfer::State {
    TransferOptions options;
    Easy easy;
    Multi multi;
    Slist headers;
    const OnHead* on_head = nullptr;
    const OnChunk* on_chunk = nullptr;
    ResponseHead pending;
    bool head_done = false;
    bool stopped = false;
    bool connected = false;
    Clock::time_point last_progress;
    char error_text[CURL_ERROR_SIZE] = {};

    static size_t on_header_line(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<State*>(user);
        size_t bytes = size * count;
        self->last_progress = Clock::now();
        if (self->head_done)
            return bytes; // trailers
        std::string_view line(data, bytes);
        if (line.starts_with("HTTP/")) {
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
            bool no_body =
                self->options.method == "HEAD" || self->pending.status == 204 || self->pending.status == 304;
            self->pending.content_length =
                no_body ? std::optional<uint64_t>(0) : stated_length(self->pending);
            if (!(*self->on_head)(std::move(self->pending))) {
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
        size_t bytes = size * count;
        self->last_progress = Clock::now();
        if (!(*self->on_chunk)(std::string_view(data, bytes))) {
            self->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    }

    static curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
        auto* self = static_cast<State*>(user);
        if (purpose == CURLSOCKTYPE_IPCXN && self->options.allow_address &&
            !self->options.allow_address(&address->addr, address->addrlen))
            return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }
};

Transfer::Transfer(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Transfer::~Transfer() = default;

Result<std::unique_ptr<Transfer>> Transfer::create(TransferOptions options) {
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    state->easy = TRY(make_easy());
    state->multi.reset(curl_multi_init());
    if (!state->multi)
        return fail("the HTTP client could not be created");
    const TransferOptions& o = state->options;
    CURL* h = state->easy.get();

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

    curl_easy_setopt(h, CURLOPT_URL, o.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state->error_text);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, state->headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &State::on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &State::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, state.get());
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
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, o.body->data());
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
    }
    return std::unique_ptr<Transfer>(new Transfer(std::move(state)));
}

TransferOutcome Transfer::run(const OnHead& on_head, const OnChunk& on_chunk) {
    State& s = *m_state;
    s.on_head = &on_head;
    s.on_chunk = &on_chunk;
    TransferOutcome outcome;
    if (s.options.abort && s.options.abort->aborted())
        return {TransferEnd::Aborted, false, "aborted"};
    curl_multi_add_handle(s.multi.get(), s.easy.get());
    if (s.options.abort)
        s.options.abort->attach(s.multi.get());
    s.last_progress = Clock::now();
    const auto read_timeout = std::chrono::milliseconds(s.options.read_timeout_ms);
    std::optional<CURLcode> done;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(s.multi.get(), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(s.multi.get(), &left))
            if (message->msg == CURLMSG_DONE)
                done = message->data.result;
        if (mc != CURLM_OK && !done)
            done = CURLE_OUT_OF_MEMORY;
        if (done || running == 0)
            break;
        if (s.options.abort && s.options.abort->aborted()) {
            outcome.end = TransferEnd::Aborted;
            break;
        }
        auto now = Clock::now();
        if (!s.connected) {
            curl_off_t connect_time = 0;
            if (curl_easy_getinfo(s.easy.get(), CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK &&
                connect_time > 0) {
                s.connected = true;
                s.last_progress = now;
            }
        }
        auto wait = std::chrono::milliseconds(1000);
        if (s.connected) {
            auto idle = now - s.last_progress;
            if (idle >= read_timeout) {
                outcome.end = TransferEnd::TimedOut;
                break;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(read_timeout - idle));
        }
        if (s.options.deadline) {
            if (now >= *s.options.deadline) {
                outcome.end = TransferEnd::TimedOut;
                break;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*s.options.deadline - now));
        }
        curl_multi_poll(s.multi.get(), nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 1)),
                        nullptr);
    }
    if (s.options.abort)
        s.options.abort->detach();
    curl_multi_remove_handle(s.multi.get(), s.easy.get());
    outcome.head_delivered = s.head_done;
    if (s.options.abort && s.options.abort->aborted()) {
        outcome.end = TransferEnd::Aborted;
        outcome.detail = "aborted";
    } else if (outcome.end == TransferEnd::TimedOut) {
        outcome.detail = "operation timed out";
    } else if (done) {
        if (*done == CURLE_OK)
            outcome.end = TransferEnd::Complete;
        else if (s.stopped)
            outcome.end = TransferEnd::Stopped;
        else if (*done == CURLE_OPERATION_TIMEDOUT)
            outcome.end = TransferEnd::TimedOut;
        else
            outcome.end = TransferEnd::Failed;
        if (*done != CURLE_OK)
            outcome.detail = s.error_text[0] ? std::string(s.error_text) : curl_easy_strerror(*done);
    }
    return outcome;
}

} // namespace base::curl
