/*
 * Sends a JSON-RPC message to the MCP endpoint on the loopback address and sorts what comes back.
 * post_message builds the request from the session's port, token, id and protocol version, and
 * read_answer turns the HTTP answer into replies or a PostError. A successful body goes through
 * one of two parsers, chosen by content type, and both end in a flat list of JSON values. Nothing
 * is kept between calls, so a session id found in an answer reaches the caller only through
 * PostReply.
 */
#include "mcp_stdio/transport.hpp"

#include "base/text.hpp"

#include <chrono>
#include <fmt/format.h>

namespace vantle::mcp_stdio::proxy {

namespace {

using namespace std::chrono_literals;

// Supplies the words that status_text puts after the number. The default branch keeps the result
// non-empty for an unlisted code, so 299 reads "299 <unknown status code>".
std::string_view reason_phrase(long status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Content";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "<unknown status code>";
    }
}

// Accepts tab and the bytes 0x20 to 0x7E. Other control characters, DEL and bytes from 0x80 up
// make the whole value unreadable, and read_answer then treats the header as absent. An empty
// value passes.
bool is_visible_text(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    return true;
}

// A body that is not JSON, an empty one included, gives no replies rather than an error, so a bare
// 202 still counts as success. A batch array is spread by one level: [a, b] becomes two replies,
// while a single object becomes one.
std::vector<Json> parse_json_answer(std::string_view text) {
    std::vector<Json> replies;
    auto value = parse_json(text);
    if (!value)
        return replies;
    if (value->is_array()) {
        for (auto& element : *value)
            replies.push_back(std::move(element));
    } else {
        replies.push_back(std::move(*value));
    }
    return replies;
}

// Shared by the POST and the DELETE. Absent fields produce no header at all, which lets a session
// without an id be posted before the endpoint has assigned one. The protocol version is not
// included; post_message adds it.
HeaderList session_headers(const BridgeSession& session) {
    HeaderList headers;
    if (session.token)
        headers.emplace_back("Authorization", "Bearer " + *session.token);
    if (session.session_id)
        headers.emplace_back("mcp-session-id", *session.session_id);
    return headers;
}

} // namespace

std::string endpoint_url(uint16_t port) {
    return fmt::format("http://127.0.0.1:{}/mcp", port);
}

std::string status_text(long status) {
    return fmt::format("{} {}", status, reason_phrase(status));
}

// Takes one line per turn and gathers its data until an empty line closes the event. For example,
// "data: [1,\ndata: 2]\n\n" gathers "[1,\n2]" and yields one value. Unlike parse_json_answer, it
// leaves an array whole. Lines with other field names are skipped.
std::vector<Json> parse_event_stream(std::string_view text) {
    std::vector<Json> replies;
    std::string data;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Data not closed by an empty line is dropped, like an event cut off mid-stream.
        if (end == std::string_view::npos)
            break;
        // The split is at '\n', so a CRLF stream leaves a '\r' here. Without removing it, the
        // closing line would not look empty and no event would finish.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty()) {
            // Data that does not parse is skipped without ending the stream. The buffer is cleared
            // either way, so it cannot spill into the next event.
            if (auto value = parse_json(data))
                replies.push_back(std::move(*value));
            data.clear();
        } else if (line.starts_with("data:")) {
            std::string_view value = line.substr(5);
            // One space after the colon belongs to the framing; further spaces are part of the
            // data.
            if (value.starts_with(' '))
                value.remove_prefix(1);
            if (!data.empty())
                data += '\n';
            data += value;
        }
    }
    return replies;
}

// A 2xx status is a success even when the body holds no reply. Outside that range the body serves
// only to recognise a shutdown and to fill the error message.
base::Result<PostReply> read_answer(const HttpResponse& response) {
    std::string text = base::text::utf8_lossy(response.body);
    if (response.status >= 200 && response.status <= 299) {
        PostReply reply;
        if (const std::string* id = response.header("mcp-session-id"); id && is_visible_text(*id))
            reply.session_id = *id;
        const std::string* type = response.header("content-type");
        // The prefix match lets parameters follow, as in "text/event-stream; charset=utf-8". It is
        // case-sensitive, and a missing or unreadable type falls back to plain JSON.
        bool event_stream = type && is_visible_text(*type) && type->starts_with("text/event-stream");
        reply.replies = event_stream ? parse_event_stream(text) : parse_json_answer(text);
        return reply;
    }
    long status = response.status;
    // These statuses tell the caller to reopen the session. A 503 counts only when its body says
    // "shutting down"; with another body it is Failed, as a 500 or a redirect is.
    if (status == 401 || status == 403 || status == 404 ||
        (status == 503 && text.find("shutting down") != std::string::npos))
        return base::fail(PostError::Lost, "HTTP " + status_text(status));
    return base::fail(PostError::Failed,
                      fmt::format("Vantle's MCP server answered HTTP {}: {}", status_text(status), text));
}

base::Result<PostReply> post_message(HttpClient& client, const BridgeSession& session, const Json& message) {
    HttpRequest request{
        .method = "POST",
        .url = endpoint_url(session.port),
        .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}},
        .body = to_compact(message),
    };
    for (auto& header : session_headers(session))
        request.headers.push_back(std::move(header));
    // Sent only once a version is known for the session.
    if (session.protocol_version)
        request.headers.emplace_back("mcp-protocol-version", *session.protocol_version);

    auto response = client.send(request);
    if (!response) {
        // Only a failure to connect means that the application must be found again. Other
        // transport errors concern this message alone and leave the session in use.
        auto kind = response.error().kind == HttpError::Connect ? PostError::Lost : PostError::Failed;
        return base::fail(kind, std::move(response.error().message));
    }
    return read_answer(*response);
}

// Uses the same URL and session headers as a POST, but no body. The cast discards the result on
// purpose, so a caller cannot learn whether the endpoint took part.
void delete_session(HttpClient& client, const BridgeSession& session) {
    (void)client.send(HttpRequest{
        .method = "DELETE",
        .url = endpoint_url(session.port),
        .headers = session_headers(session),
        .timeout = 2s,
    });
}

} // namespace vantle::mcp_stdio::proxy
