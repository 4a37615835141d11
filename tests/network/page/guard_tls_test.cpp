// HTTPS through the page guard's CONNECT tunnel: a WebKit view of the test's own, over a data
// manager whose only proxy is the guard and which trusts the loopback TLS server's certificate
// (a stand-in for a public authority, which cannot be reached here). With loopback allowed the
// page arrives over TLS; with loopback refused the tunnel is never opened.
#include "network/http/self_signed.hpp"
#include "network/page/guard.hpp"
#include "network/page/renders.hpp"
#include "network/watchdog.hpp"
#include "support/stopping_thread.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <thread>

using namespace vantle::network::page;
using namespace std::chrono_literals;

namespace {

// Loads the same page twice through one guard, one view and one server, first with loopback
// allowed and then with it refused. The signal handlers and load() share a Load on the main
// thread, where load() turns the default main context; the HTTPS server runs on a thread of its
// own. When the guard demands proxy credentials, on_authenticate answers from the PageGuard handed
// over as signal data. The served counter shows whether a request got through the tunnel.
struct Load {
    bool finished = false;
    bool failed = false;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED)
        static_cast<Load*>(data)->finished = true;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    // Only records the failure: WebKit still reports WEBKIT_LOAD_FINISHED after an error, and that
    // is what ends the loop in load().
    static_cast<Load*>(data)->failed = true;
    return FALSE;
}

// Answers the guard's request for credentials, as the page view does.
gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    auto* page_guard = static_cast<guard::PageGuard*>(data);
    // A retry means the same credentials were already turned down, so cancelling ends the exchange
    // instead of repeating it. A web server asking for a login is cancelled too, which keeps the
    // guard's password for the proxy.
    if (!webkit_authentication_request_is_for_proxy(request) ||
        webkit_authentication_request_is_retry(request)) {
        webkit_authentication_request_cancel(request);
        return TRUE;
    }
    WebKitCredential* credential =
        webkit_credential_new(page_guard->proxy_username().c_str(), page_guard->proxy_password().c_str(),
                              WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
    return TRUE;
}

// Loads `uri` and turns the loop until the load ends; true when it succeeded.
bool load(WebKitWebView* view, const std::string& uri) {
    Load state;
    gulong changed = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
    gulong failed = g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &state);
    webkit_web_view_load_uri(view, uri.c_str());
    // Each turn blocks until an event arrives. The loop has no time limit of its own, so the test
    // starts its watchdog first.
    while (!state.finished)
        g_main_context_iteration(nullptr, TRUE);
    // The handlers hold the address of a local variable, so they must be gone before it is.
    g_signal_handler_disconnect(view, changed);
    g_signal_handler_disconnect(view, failed);
    return !state.failed;
}

} // namespace

TEST(PageGuardTls, HttpsThroughTheTunnel) {
    nearby_test::Watchdog watchdog("https through the page guard", 180s);
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    test_support::TempDir folder("page-guard-tls");
    auto made = http_test::make_self_signed(folder.path);
    ASSERT_TRUE(made);
    const std::string cert = made->cert, key = made->key;
    httplib::SSLServer server(cert.c_str(), key.c_str());
    std::atomic<int> served = 0;
    server.Get("/secure", [&](const httplib::Request&, httplib::Response& response) {
        ++served;
        response.set_content("<!doctype html><title>over tls</title>", "text/html");
    });
    // Binding before the thread starts makes the port known here.
    int port = server.bind_to_any_port("127.0.0.1");
    test_support::StoppingThread serving([&] { server.listen_after_bind(); }, [&] { server.stop(); });
    while (!server.is_running())
        std::this_thread::yield();

    std::atomic<bool> allow = true;
    PageRenders renders(base::runtime::Runtime::global());
    auto guard = guard::PageGuard::start(renders.guard_threads(), [&allow] { return allow.load(); });
    ASSERT_TRUE(guard) << guard.error();

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    const char* const no_hosts[] = {nullptr};
    auto* proxy = webkit_network_proxy_settings_new((*guard)->proxy_uri().c_str(), no_hosts);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert.c_str(), &error);
    ASSERT_TRUE(certificate) << (error ? error->message : "");
    // The exception covers this one host in this context; without it the self-signed certificate
    // would fail the first load.
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
    g_object_unref(certificate);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    // A new widget has a floating reference and no container adopts this one, so the test takes
    // ownership and releases it at the end.
    g_object_ref_sink(view);
    g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), guard->get());

    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/secure";
    EXPECT_TRUE(load(WEBKIT_WEB_VIEW(view), url));
    // The title may come after the load has finished.
    while (!webkit_web_view_get_title(WEBKIT_WEB_VIEW(view)) ||
           !*webkit_web_view_get_title(WEBKIT_WEB_VIEW(view)))
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_STREQ(webkit_web_view_get_title(WEBKIT_WEB_VIEW(view)), "over tls");
    EXPECT_EQ(served.load(), 1);

    // The flag goes first, so that no new loopback connection is allowed after the open ones are
    // closed. A connection left open could carry the second request without a new tunnel.
    allow = false;
    (*guard)->close_loopback_connections();
    // The query makes a new URL, which a cached copy of the first cannot answer. It still matches
    // the "/secure" route, so a request that got through would raise served to 2.
    EXPECT_FALSE(load(WEBKIT_WEB_VIEW(view), url + "?again"));
    EXPECT_EQ(served.load(), 1) << "the server was reached with loopback refused";

    g_object_unref(view);
    g_object_unref(context);
    serving.finish();
}
