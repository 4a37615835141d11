/*
 * Turns a request on a WebKit URI scheme into a CommandRequest and sends answers back through such
 * a request. read_call checks the method, reads the whole body and lets the content type choose
 * between JSON, parsed by read_payload, and raw bytes. When it fails it only returns the error, so
 * answering the request is left to its caller. finish_request hands the answer to WebKit as an
 * in-memory stream, and reject_request uses it to send one sentence as a JSON string.
 */
#include "shell/channel/scheme_request.hpp"

#include "base/log.hpp"
#include "shell/platform/gobject_ptr.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace shell {

namespace {

// Wraps the body in a stream without copying its bytes into a second buffer. The size is taken
// first, since the move empties `body`.
GObjectPtr<GInputStream> stream_of(std::string body, gsize* size) {
    *size = body.size();
    // The string moves to the heap before data() is taken: a short string keeps its characters
    // inside the object, so a pointer into the old one would not survive the move. The free
    // function deletes it when the last reference to the bytes goes.
    auto* heap = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, so this gives up only the local one.
    g_bytes_unref(bytes);
    return stream;
}

// Reads a request body whole. Bodies arrive in memory from the page, so this does not wait on I/O.
// When the stream can tell its length, the bytes are read straight into a buffer of that size,
// which never has to grow (and be copied) on the way.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    // A request without a body stream gives an empty string; nullopt is kept for a failed read.
    std::string body;
    auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream)
        return body;
    size_t expected = 0;
    if (G_IS_SEEKABLE(stream.get()) && g_seekable_can_seek(G_SEEKABLE(stream.get()))) {
        GSeekable* seekable = G_SEEKABLE(stream.get());
        goffset start = g_seekable_tell(seekable);
        if (g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) {
            goffset end = g_seekable_tell(seekable);
            // The position must go back to the start, or the reads below would begin at the end
            // and find nothing. An empty body leaves `expected` at 0 and is read like one of
            // unknown length.
            if (g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr) && end > start)
                expected = static_cast<size_t>(end - start);
        }
    }
    // Small calls stay small; large bodies of unknown length grow the buffer geometrically.
    size_t chunk = expected ? expected + 1 : 16 * 1024;
    // With 1000 bytes expected, the first chunk is 1001. If one read brings all 1000, the body
    // shrinks to 1000 but keeps its capacity, and the next read uses the spare room to get the 0
    // that marks the end. With no known length the chunks go 16 KiB, 32 KiB, 64 KiB and so on, up
    // to 4 MiB.
    for (;;) {
        size_t used = body.size();
        body.resize(used + chunk);
        GError* error = nullptr;
        gssize n = g_input_stream_read(stream.get(), body.data() + used, chunk, nullptr, &error);
        if (n < 0) {
            base::log("shell", "could not read a call's body: {}", error ? error->message : "unknown error");
            g_clear_error(&error);
            return std::nullopt;
        }
        // A read may bring fewer bytes than asked for, so the unused tail is cut off each time;
        // only a read of 0 ends the body.
        body.resize(used + static_cast<size_t>(n));
        if (n == 0)
            return body;
        // With the length known, the end is found in the room already there, without growing.
        if (expected && body.size() >= expected && body.capacity() > body.size())
            chunk = body.capacity() - body.size();
        else
            chunk = std::min<size_t>(std::max<size_t>(chunk * 2, 16 * 1024), 4 << 20);
    }
}

// The "x-" fields, names in lower case; the first value of a repeated field counts.
std::map<std::string, std::string> x_fields(SoupMessageHeaders* headers) {
    std::map<std::string, std::string> fields;
    if (!headers)
        return fields;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* key = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &key, &value)) {
        // Lowered before the prefix test, so "X-Id" and "x-id" both pass it and share one entry.
        std::string lower(key);
        for (char& c : lower)
            c = static_cast<char>(g_ascii_tolower(c));
        if (lower.starts_with("x-"))
            fields.emplace(std::move(lower), value);
    }
    return fields;
}

} // namespace

// The view points into the request's own headers, so it must not be used after they are gone.
std::optional<std::string_view> request_header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    if (!value)
        return std::nullopt;
    return std::string_view(value);
}

base::Result<CommandRequest> read_call(WebKitURISchemeRequest* request, const std::string& name) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string_view(method) != "POST")
        return base::fail(CallFault::WrongMethod, fmt::format("Command {} must be called with POST", name));
    auto body = read_body(request);
    if (!body)
        return base::fail(CallFault::BadRequest,
                          fmt::format("Command {} could not read its request body", name));
    CommandRequest call;
    call.name = name;
    // Only the beginning is compared, so "application/json; charset=utf-8" also counts as JSON. A
    // missing header becomes "" and the body is taken as raw bytes.
    std::string_view type = request_header(request, "Content-Type").value_or("");
    if (type.starts_with("application/json")) {
        // Empty text is not a JSON value and would be refused by the parser, so a call without
        // arguments gets an empty object instead.
        if (body->empty()) {
            call.payload = Json::object();
        } else {
            auto parsed = read_payload(*body);
            if (!parsed)
                return base::fail(CallFault::BadRequest,
                                  fmt::format("Command {} received arguments that are not JSON", name));
            // The notes know objects by address, which moving the value leaves unchanged, so both
            // must go into the call together.
            call.payload = std::move(parsed->value);
            call.notes = std::move(parsed->notes);
        }
    } else {
        call.payload = RawBody{std::move(*body)};
    }
    call.headers = x_fields(webkit_uri_scheme_request_get_http_headers(request));
    return call;
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::string body, const std::optional<std::string>& csp) {
    gsize size = 0;
    auto stream = stream_of(std::move(body), &size);
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (csp)
        soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Dumping through Json adds the quotes and escapes, so the body stays valid JSON even when the
// sentence contains quotes.
void reject_request(WebKitURISchemeRequest* request, int status, const std::string& sentence) {
    finish_request(request, status, "application/json", Json(sentence).dump());
}

} // namespace shell
