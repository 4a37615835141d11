/*
 * Loads pages in a muted web view inside an offscreen GTK window and reports their progress
 * through the caller's handlers. PageView::create builds the context, scripts, settings and view,
 * connects the signals and only then loads the first address. From there the static functions of
 * State answer WebKit: navigations wait for the caller's decision, while downloads, permissions
 * and new windows are refused at once. The destructor cuts the signal connections before the
 * window goes. Clearing data and running scripts are asynchronous, and each hands its result to a
 * callback kept on the heap until the engine is done.
 */
#include "shell/window/page_view.hpp"

#include "shell/platform/gobject_ptr.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace shell {

// The address of this object is the user data of the view's signal handlers, so it must stay put
// and outlive those connections. An answer to a navigation can come later than that, and therefore
// shares `last_allowed` instead of pointing here.
struct PageView::State {
    PageViewOptions options;
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<GtkWidget> window;
    WebKitWebView* view = nullptr; // owned by the window
    // The navigation the policy allowed last: when a load of the top frame starts, the address
    // it is for, while the view still names the page it leaves (a navigation by the page's own
    // script). Shared with answers that may come after the view is gone.
    std::shared_ptr<std::string> last_allowed = std::make_shared<std::string>();

    // Returns TRUE whenever the decision is taken over here, even if the answer is still to come;
    // FALSE leaves it to WebKit.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // What remains is the check of a server's response, which WebKit's default handling
        // decides.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // No address or nobody to ask means no: a view made without decide_navigation refuses each
        // navigation it is asked about.
        if (!uri || !self->options.handlers.decide_navigation) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // The decision stays open (a reference kept) until the answer comes.
        auto held = std::make_shared<GObjectPtr<WebKitPolicyDecision>>(
            GObjectPtr<WebKitPolicyDecision>::retain(decision));
        // The address is copied into the closure because the request's own text need not last
        // until a late answer. The closure carries `last` and `held` but not `self`, so it can run
        // after the State is gone.
        self->options.handlers.decide_navigation(
            uri, [last = self->last_allowed, held, target = std::string(uri)](bool allow) {
                // Copies of the closure share one `held`. The first answer empties it, so a second
                // answer, from whichever copy, ends here.
                if (!*held)
                    return;
                // The address is noted before the decision is used, because using it lets the load
                // go on, and on_load_changed reads the note when that load starts.
                if (allow) {
                    *last = target;
                    webkit_policy_decision_use(held->get());
                } else {
                    webkit_policy_decision_ignore(held->get());
                }
                held->reset();
            });
        return TRUE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<State*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        // Started, redirected and committed all count as address reports; only the finished event
        // goes to the other handler.
        if (event != WEBKIT_LOAD_FINISHED) {
            if (!self->options.handlers.on_main_frame_address)
                return;
            // When a script on page A goes to page B, the view can still name A at this point: the
            // handler gets B from the note first, then A from the view. While nothing has been
            // allowed yet the note is empty and only the view's address is sent.
            if (event == WEBKIT_LOAD_STARTED && !self->last_allowed->empty())
                self->options.handlers.on_main_frame_address(*self->last_allowed);
            // The view's address can be null, which a std::string cannot be built from, so it is
            // passed on as empty text.
            self->options.handlers.on_main_frame_address(uri ? uri : "");
            return;
        }
        // WebKit ends a failed load with this event too, so the handler cannot take it as proof
        // that the page arrived.
        if (self->options.handlers.on_load_finished)
            self->options.handlers.on_load_finished(uri ? uri : "");
    }

    // The view names a new address for the top frame: the one asked for, a redirect's target
    // (before the engine asks whether to follow it) or the page committed.
    static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* self = static_cast<State*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        if (self->options.handlers.on_main_frame_address)
            self->options.handlers.on_main_frame_address(uri ? uri : "");
    }

    // A null widget tells WebKit that no view was made, so window.open in the page gets no window.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // TRUE marks the dialog as handled, which keeps WebKit from showing one of its own and waiting
    // for a person.
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
        // Nobody sees the page: alerts are dismissed, confirms answered false, prompts null.
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
            webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        return TRUE;
    }

    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    // The first request from the proxy gets the configured credentials. If the proxy turns them
    // down, WebKit asks again with the retry flag set and the request is cancelled, so wrong
    // credentials cannot loop. Requests from web servers, and a proxy request with no user name
    // configured, are cancelled straight away.
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (webkit_authentication_request_is_for_proxy(request) &&
            !webkit_authentication_request_is_retry(request) && !self->options.proxy_username.empty()) {
            WebKitCredential* credential = webkit_credential_new(self->options.proxy_username.c_str(),
                                                                 self->options.proxy_password.c_str(),
                                                                 WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
            webkit_authentication_request_authenticate(request, credential);
            webkit_credential_free(credential);
            return TRUE;
        }
        webkit_authentication_request_cancel(request);
        return TRUE;
    }

    static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }

    // The two shapes follow the signals: print and show-notification carry one argument before the
    // user data, enter-fullscreen carries none. TRUE stops WebKit's default action.
    static gboolean on_refuse(WebKitWebView*, gpointer, gpointer) { return TRUE; }
    static gboolean on_refuse_plain(WebKitWebView*, gpointer) { return TRUE; }

    // Downloads are announced by the context and not by the view, hence the separate connection in
    // create.
    static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
        webkit_download_cancel(download);
    }
};

PageView::PageView(std::unique_ptr<State> state) : m_state(std::move(state)) {}

std::unique_ptr<PageView> PageView::create(PageViewOptions options) {
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    State* s = state.get();
    s->context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    g_signal_connect(s->context.get(), "download-started", G_CALLBACK(&State::on_download), nullptr);
    // Set while the context has no view yet, so no page can connect before the proxy applies.
    if (!s->options.proxy_uri.empty()) {
        // No ignored hosts: loopback and local names go through the proxy as well.
        const char* const no_hosts[] = {nullptr};
        auto* proxy = webkit_network_proxy_settings_new(s->options.proxy_uri.c_str(), no_hosts);
        webkit_website_data_manager_set_network_proxy_settings(
            webkit_web_context_get_website_data_manager(s->context.get()), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
            proxy);
        webkit_network_proxy_settings_free(proxy);
    }

    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The script has to be in the manager before the first load, or the first document would start
    // without it.
    if (!s->options.init_script.empty()) {
        auto* script =
            webkit_user_script_new(s->options.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager.get(), script);
        webkit_user_script_unref(script);
    }
    // Names and values alternate up to the closing nullptr; a name left without its value would
    // make the call misread the rest of its arguments.
    auto* settings = webkit_settings_new_with_settings(
        "enable-webrtc", FALSE, "enable-media-stream", FALSE, "enable-media", FALSE, "enable-mediasource",
        FALSE, "enable-encrypted-media", FALSE, "enable-dns-prefetching", FALSE, "enable-developer-extras",
        FALSE, "enable-webaudio", TRUE, "javascript-can-open-windows-automatically", FALSE, nullptr);
    // The engine resolves the names of <link rel=dns-prefetch> hints itself, past the proxy, and
    // the older prefetch setting above no longer governs them.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // Features are matched by identifier, so an engine that does not list this one passes through
    // the loop with nothing changed.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "LinkDNSPrefetch")
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
    // A web view accepts its context and content manager only at construction, so they are given
    // as properties here and cannot be set afterwards.
    auto view = GObjectPtr<GtkWidget>::adopt(
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s->context.get(), "user-content-manager",
                                manager.get(), "settings", settings, nullptr)));
    g_object_unref(settings);
    s->view = WEBKIT_WEB_VIEW(view.get());
    webkit_web_view_set_is_muted(s->view, TRUE);

    // GTK holds its own reference to a toplevel until gtk_widget_destroy, so the one kept here is
    // an additional one.
    s->window = GObjectPtr<GtkWidget>::retain(gtk_offscreen_window_new());
    gtk_container_add(GTK_CONTAINER(s->window.get()), view.get());
    // The page's viewport until set_size is called.
    gtk_widget_set_size_request(view.get(), 800, 600);

    // Connected before the first load, so that first_uri passes through the same policy and
    // address handlers as later navigations.
    g_signal_connect(s->view, "decide-policy", G_CALLBACK(&State::on_decide_policy), s);
    g_signal_connect(s->view, "load-changed", G_CALLBACK(&State::on_load_changed), s);
    g_signal_connect(s->view, "notify::uri", G_CALLBACK(&State::on_uri_changed), s);
    g_signal_connect(s->view, "create", G_CALLBACK(&State::on_create), s);
    g_signal_connect(s->view, "script-dialog", G_CALLBACK(&State::on_script_dialog), s);
    g_signal_connect(s->view, "permission-request", G_CALLBACK(&State::on_permission), s);
    g_signal_connect(s->view, "authenticate", G_CALLBACK(&State::on_authenticate), s);
    g_signal_connect(s->view, "run-file-chooser", G_CALLBACK(&State::on_file_chooser), s);
    g_signal_connect(s->view, "print", G_CALLBACK(&State::on_refuse), s);
    g_signal_connect(s->view, "show-notification", G_CALLBACK(&State::on_refuse), s);
    g_signal_connect(s->view, "enter-fullscreen", G_CALLBACK(&State::on_refuse_plain), s);
    gtk_widget_show_all(s->window.get());
    webkit_web_view_load_uri(s->view, s->options.first_uri.c_str());
    return std::unique_ptr<PageView>(new PageView(std::move(state)));
}

// Handlers are cut first, since destroying the window takes the view with it and could still emit
// signals. The State itself is freed only after this body has run.
PageView::~PageView() {
    g_signal_handlers_disconnect_by_data(m_state->view, m_state.get());
    // The download handler was connected with null user data, so null is what finds it.
    g_signal_handlers_disconnect_by_data(m_state->context.get(), nullptr);
    gtk_widget_destroy(m_state->window.get());
}

const std::string& PageView::label() const {
    return m_state->options.label;
}

void PageView::clear_browsing_data(std::function<void(std::optional<std::string>)> done) {
    auto* manager = webkit_web_context_get_website_data_manager(m_state->context.get());
    // Handed to the engine; taken back by the completion callback.
    auto callback = std::make_unique<std::function<void(std::optional<std::string>)>>(std::move(done));
    // A time span of 0 means data of any age. The completion callback uses only its own arguments,
    // never `this`, so it does not depend on the PageView still existing.
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owning the function again here frees it on the success path and the failure path
            // alike.
            std::unique_ptr<std::function<void(std::optional<std::string>)>> finish(
                static_cast<std::function<void(std::optional<std::string>)>*>(data));
            GError* error = nullptr;
            if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                         &error)) {
                (*finish)(std::nullopt);
                return;
            }
            // The message belongs to the error, so it is copied before the error is cleared.
            std::string text = error ? error->message : "the browsing data could not be cleared";
            g_clear_error(&error);
            (*finish)(text);
        },
        callback.release());
}

// Both calls are needed: the size request is the least size the view accepts, and the resize
// brings the window to it. Going from 800 to 400 wide with the resize alone would stop at the old
// request of 800.
void PageView::set_size(int width, int height) {
    gtk_widget_set_size_request(GTK_WIDGET(m_state->view), width, height);
    gtk_window_resize(GTK_WINDOW(m_state->window.get()), width, height);
}

// The load still goes through on_decide_policy, so the caller's decide_navigation has the last
// word here too.
void PageView::navigate(const std::string& uri) {
    webkit_web_view_load_uri(m_state->view, uri.c_str());
}

void PageView::evaluate(const std::string& script, std::function<void(std::string)> done) {
    // Handed to the engine; taken back by the completion callback.
    auto callback = std::make_unique<std::function<void(std::string)>>(std::move(done));
    // The length is passed along, so the script does not depend on a terminating zero.
    webkit_web_view_evaluate_javascript(
        m_state->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> finish(
                static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::string json;
            // A script `1 + 1` yields the text 2. One that throws gives a null value, and one that
            // ends in undefined has no JSON text; both leave `json` empty, so the caller cannot
            // tell them apart.
            if (value) {
                if (char* text = jsc_value_to_json(value, 0)) {
                    json = text;
                    g_free(text);
                }
                g_object_unref(value);
            }
            g_clear_error(&error);
            (*finish)(std::move(json));
        },
        callback.release());
}

} // namespace shell
