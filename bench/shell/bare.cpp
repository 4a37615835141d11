// The bare comparison program: GTK and WebKitGTK alone, one page from a custom scheme whose
// first script posts one message. It prints the time from BENCH_T0 (CLOCK_MONOTONIC in
// nanoseconds, set by the runner just before it starts this process) to that message, then exits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// In BENCH_MODE=bytes the page echoes 10 MB through the scheme seven times and reports the
// median, the floor that the application's bytes round trip is compared with.
const char PAGE[] =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title>"
    "<script>fetch('/first-script',{method:'POST',body:'{}'}).then(r=>r.text()).then(async mode=>{"
    "if(mode!=='bytes')return;const d=new Uint8Array(10485760);for(let i=0;i<d.length;i++)d[i]=i&255;"
    "const t=[];for(let r=0;r<7;r++){const s=performance.now();"
    "const b=await (await fetch('/echo',{method:'POST',body:d})).arrayBuffer();"
    "if(b.byteLength!==d.length)throw 0;t.push(performance.now()-s);}"
    "t.sort((a,b)=>a-b);fetch('/done',{method:'POST',body:String(t[3])});});</script></head>"
    "<body><p>Bare</p></body></html>";

// The finish call takes its own reference to the stream and the stream holds one on the bytes, so
// the local stream is released here and callers may drop their bytes as soon as this returns.
void answer(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), type);
    g_object_unref(stream);
}

// Collects the request body into bytes the caller must unref. A request without a body gives an
// empty result, not null.
GBytes* read_all(WebKitURISchemeRequest* request) {
    GByteArray* all = g_byte_array_new();
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
        // Static keeps 1 MiB off the stack; as every call shares it, two calls must not run at
        // once. The 10485760-byte echo body needs at least ten reads.
        static char buffer[1 << 20];
        gssize n;
        while ((n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0)
            g_byte_array_append(all, reinterpret_cast<guint8*>(buffer), static_cast<guint>(n));
        g_object_unref(in);
    }
    // Hands the array's storage over without copying it, which matters for a body that is timed.
    return g_byte_array_free_to_bytes(all);
}

// Reads the clock BENCH_T0 was taken from, so the two can be subtracted across processes: 5 s and
// 250 ns give 5000000250.
long long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* mode = std::getenv("BENCH_MODE");
    if (std::strcmp(path, "/first-script") == 0) {
        const char* t0 = std::getenv("BENCH_T0");
        // A difference of 412345678 ns prints as 412.346. Without BENCH_T0 it prints -1.000, which
        // the runner's pattern for this line does not match.
        std::printf("first_script_ms %.3f\n", t0 ? (now_ns() - std::atoll(t0)) / 1e6 : -1.0);
        std::fflush(stdout);
        // Outside bytes mode the process ends here with the page's request still unanswered; in
        // bytes mode the reply below is what starts the echo rounds.
        if (!mode || std::strcmp(mode, "bytes") != 0)
            std::exit(0);
        GBytes* reply = g_bytes_new_static("bytes", 5);
        answer(request, reply, "text/plain");
        g_bytes_unref(reply);
        return;
    }
    if (std::strcmp(path, "/echo") == 0) {
        GBytes* body = read_all(request);
        answer(request, body, "application/octet-stream");
        g_bytes_unref(body);
        return;
    }
    if (std::strcmp(path, "/done") == 0) {
        GBytes* body = read_all(request);
        // The bytes carry no terminator, so the precision limits what is printed to the body's
        // length.
        std::printf("bytes_10mb_round_trip_median_ms %.*s\n", static_cast<int>(g_bytes_get_size(body)),
                    static_cast<const char*>(g_bytes_get_data(body, nullptr)));
        std::fflush(stdout);
        std::exit(0);
    }
    // Any other path gets the page. PAGE is static, so the stream needs no free function, and the
    // 1 taken off leaves out the terminator.
    GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, sizeof PAGE - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof PAGE - 1, "text/html");
    g_object_unref(stream);
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare", on_request, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    // If the page never reports, the process ends after 60 seconds with status 2 instead of
    // hanging.
    g_timeout_add_seconds(
        60, [](gpointer) -> gboolean { std::exit(2); }, nullptr);
    gtk_main();
}
