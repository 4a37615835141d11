#include "network/http/proxy.hpp"

#include "network/address.hpp"

#include <algorithm>
#include <chrono>

namespace vantle::network::http {

namespace {

using base::curl::TransferEnd;

bool is_tchar(unsigned char c) {
    if (std::isalnum(c))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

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

ProxyHttpFailure described(std::string_view what, const std::string& url) {
    return {std::string(what) + " for url (" + url + ")", true};
}

// The origin of an http(s) URL as redirects compare it: scheme, host and port.
bool same_origin(const base::url::Url& a, const base::url::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

std::vector<std::string> header_lines(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers)
        // curl reads "name:" as "remove this header"; "name;" sends it empty.
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    return lines;
}

} // namespace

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
        if (same != out.end())
            same->second = header.value;
        else
            out.emplace_back(std::move(name), header.value);
    }
    return out;
}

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

std::optional<std::string> redirect_policy(const base::url::Url& next, size_t requested_so_far) {
    if (requested_so_far >= GUARDED_CHAIN_LIMIT)
        return "too many redirects";
    if (next.host())
        if (auto ip = address::parse_ip_literal(*next.host()); ip && !address::is_public_ip(*ip))
            return "the page redirected to a private network address";
    return std::nullopt;
}

ProxyHttpFailure timeout_error() {
    return {"timeoutMs must be greater than 0", false};
}

void execute_request(ProxyHttpRequests& table, uint64_t generation, std::string id, ProxyHttpRequest request,
                     shell::Channel channel, HeadSlot head, std::shared_ptr<base::curl::AbortSignal> abort,
                     ExecuteSettings settings) {
    // Steps that end the request early; the task still removes its entry unless aborted.
    auto run = [&]() {
        auto fail = [&](ProxyHttpFailure failure) {
            if (!abort->aborted())
                head.send(std::unexpected(std::move(failure)));
        };
        auto parsed = base::url::Url::parse_with_reason(request.url);
        if (!parsed)
            return fail({std::string(base::url::parse_error_text(parsed.error())), false});
        base::url::Url current = std::move(*parsed);
        if (current.scheme() != "http" && current.scheme() != "https")
            return fail({"Only HTTP(S) requests are supported", false});

        bool guarded = false;
        if (request.page_resource) {
            guarded = true;
            if (const auto& page_url = request.page_resource->page_url)
                if (auto page = base::url::Url::parse(*page_url); page && is_local_page(*page))
                    guarded = false;
        }
        if (guarded && current.host())
            if (auto ip = address::parse_ip_literal(*current.host()); ip && !address::is_public_ip(*ip))
                return fail(
                    {"A page on the internet cannot load files from a private network address", false});

        std::string method = request.method.value_or("GET");
        if (!is_token(method))
            return fail({"invalid HTTP method", false});
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (request.timeout_ms) {
            if (*request.timeout_ms == 0)
                return fail(timeout_error());
            deadline = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::min<uint64_t>(*request.timeout_ms, uint64_t(1) << 40));
        }
        auto headers = build_request_headers(request.headers.value_or(std::vector<ProxyHttpHeader>{}));
        // The length and framing of the body are the client's to state.
        std::erase_if(headers, [](const auto& h) {
            return h.first == "content-length" || h.first == "transfer-encoding";
        });
        std::optional<std::string> body;
        if (request.body)
            body.emplace(request.body->begin(), request.body->end());

        const bool follow = request.follow_redirects.value_or(true);
        std::vector<std::string> chain{current.href()};
        for (;;) {
            base::curl::TransferOptions options{
                .url = current.href(),
                .method = method,
                .header_lines = header_lines(headers),
                .body = body,
                .connect_timeout_ms = settings.connect_timeout_ms,
                .read_timeout_ms = settings.read_timeout_ms,
                .deadline = deadline,
                .use_proxy = !guarded,
                .allow_address = nullptr,
                .ca_file = settings.ca_file,
                .abort = abort,
            };
            if (guarded)
                options.allow_address = &address::is_public_socket_address;
            auto transfer = base::curl::Transfer::create(std::move(options));
            if (!transfer)
                return fail({"builder error", false});

            std::optional<base::url::Url> next;
            long redirect_status = 0;
            bool head_sent = false;
            bool finished = false; // the head slot or the channel has its last word
            uint64_t received = 0;
            auto on_head = [&](base::curl::ResponseHead response) {
                if (follow && is_redirect(response.status)) {
                    for (const auto& [name, value] : response.headers)
                        if (lower(name) == "location") {
                            if (auto target = base::url::Url::parse(value, &current)) {
                                next = std::move(*target);
                                redirect_status = response.status;
                                return false;
                            }
                            break;
                        }
                }
                if (request.max_response_bytes && response.content_length &&
                    *response.content_length > *request.max_response_bytes) {
                    fail({SIZE_LIMIT_MESSAGE, false});
                    finished = true;
                    return false;
                }
                if (abort->aborted())
                    return false;
                head_sent = true;
                ProxyHttpResponseHead reply{static_cast<uint16_t>(response.status),
                                            response_headers(response.headers), current.href()};
                if (!head.send(std::move(reply))) {
                    finished = true; // nobody waits for the head: the body is not read
                    return false;
                }
                return true;
            };
            auto on_chunk = [&](std::string_view chunk) {
                received += chunk.size();
                if (request.max_response_bytes && received > *request.max_response_bytes) {
                    if (!abort->aborted())
                        send_body_event(channel, write_error_event({SIZE_LIMIT_MESSAGE, false}));
                    finished = true;
                    return false;
                }
                if (abort->aborted())
                    return false;
                channel.send_bytes(std::string(chunk));
                return true;
            };
            auto outcome = (*transfer)->run(on_head, on_chunk);
            if (abort->aborted() || outcome.end == TransferEnd::Aborted)
                return;
            if (finished)
                return;
            if (next) {
                const std::string from = current.href();
                if (next->scheme() != "http" && next->scheme() != "https")
                    return fail(described("error following redirect", from));
                if (guarded) {
                    if (redirect_policy(*next, chain.size()))
                        return fail(described("error following redirect", from));
                } else if (chain.size() > CLIENT_REDIRECT_LIMIT) {
                    return fail(described("error following redirect", from));
                }
                // 303, and 301 or 302 after a POST, ask for the new address with GET and no body.
                bool to_get = (redirect_status == 303 && method != "HEAD") ||
                              ((redirect_status == 301 || redirect_status == 302) && method == "POST");
                if (to_get) {
                    method = "GET";
                    body.reset();
                    std::erase_if(headers, [](const auto& h) {
                        return h.first == "content-type" || h.first == "content-encoding" ||
                               h.first == "content-language" || h.first == "content-location";
                    });
                }
                if (!same_origin(current, *next))
                    // The editor's credentials were meant for the first origin only.
                    std::erase_if(headers, [](const auto& h) {
                        return h.first == "authorization" || h.first == "cookie" ||
                               h.first == "proxy-authorization";
                    });
                chain.push_back(next->href());
                current = std::move(*next);
                continue;
            }
            if (!head_sent)
                return fail(described("error sending request", current.href()));
            if (outcome.end == TransferEnd::Complete)
                send_body_event(channel, write_done_event());
            else
                send_body_event(channel, write_error_event({"error decoding response body", true}));
            return;
        }
    };
    run();
    if (abort->aborted())
        return; // whoever aborted the task took its entry out
    std::lock_guard lock(table.mutex);
    if (auto it = table.running.find(id); it != table.running.end() && it->second.generation == generation)
        table.running.erase(it);
}

std::expected<std::string, ProxyHttpFailure> run_proxy_request(ProxyHttpRequests& table,
                                                               ProxyHttpRequest request,
                                                               shell::Channel channel,
                                                               ExecuteSettings settings) {
    auto [slot, receiver] = base::runtime::oneshot::channel<HeadOutcome>();
    {
        std::lock_guard lock(table.mutex);
        if (table.cancelled_ids.erase(request.id) > 0)
            return std::unexpected(ProxyHttpFailure{CANCELLED_MESSAGE, false});
        uint64_t generation = table.next_generation++;
        auto abort = std::make_shared<base::curl::AbortSignal>();
        // The pool's jobs are copyable functions; the task's parts are moved out when it starts,
        // so they go when the task ends.
        struct Parts {
            ProxyHttpRequest request;
            shell::Channel channel;
            HeadSlot slot;
        };
        auto parts = std::make_shared<Parts>(Parts{request, std::move(channel), std::move(slot)});
        std::string id = request.id;
        base::runtime::Runtime::global().spawn_blocking(
            [&table, generation, id, parts, abort, settings]() mutable {
                auto taken = std::move(*parts);
                parts.reset();
                execute_request(table, generation, id, std::move(taken.request), std::move(taken.channel),
                                std::move(taken.slot), abort, settings);
            });
        auto& entry = table.running[id];
        if (entry.task)
            entry.task->abort();
        entry = {generation, std::move(abort)};
    }
    auto outcome = receiver.recv();
    if (!outcome)
        return std::unexpected(ProxyHttpFailure{CANCELLED_MESSAGE, false});
    if (!*outcome)
        return std::unexpected(std::move(outcome->error()));
    return write_head(**outcome);
}

void cancel_http_request(ProxyHttpRequests& table, const std::string& id) {
    std::lock_guard lock(table.mutex);
    if (auto entry = remove_in_flight_request(table, id))
        entry->task->abort();
    else
        table.cancelled_ids.insert(id);
}

} // namespace vantle::network::http
