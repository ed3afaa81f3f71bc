/*
 * Serves the application's embedded pages to WebKit views in GTK toplevels through a custom URI
 * scheme, answers JSON requests that the main window's page sends over a script-message bridge,
 * and pushes host events into that page. build must succeed before anything else: it initialises
 * GTK and creates the shared data manager and web context, the scheme handler, the bridge content
 * manager with its injected script, the default icon, the Unix signal sources and the hidden main
 * window; run then blocks in gtk_main. Windows live in a label-keyed map, and each record is
 * erased by its toplevel's destroy handler; destroying the main window ends the loop.
 * show_main_window and emit_to_main only queue work under a mutex and schedule one idle drain,
 * which applies the queued items on the main loop in the order they were posted.
 */
#include "window_system_gtk.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "app_config.hpp"
#include "embedded_assets.hpp"
#include "page_bridge_script.hpp"
#include "window_request.hpp"

namespace kz {
namespace {

// Lets a unique_ptr drop the single GObject reference its owner holds.
template <class T>
struct GObjectUnref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Releases strings that GLib allocates, such as those from g_build_filename and
// jsc_value_to_string.
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// One toplevel. GTK owns the widget until it is destroyed; this record owns the signal
// connections and drops them before the widget goes.
struct HostWindow {
    // Key of this record in Impl::windows; on_window_destroyed copies it before erasing.
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Kept so ~Impl can disconnect the destroy handler before it destroys the widget; otherwise
    // the handler would run during teardown, and for the main window it would call quit_loop.
    gulong destroy_handler = 0;
};

// Only the main window's page gets the host's operations and events.
enum class Bridge { None, Host };

// The payload is spliced into the page script as it stands, so it must already be JSON text.
struct PendingEvent {
    std::string event;
    std::string payload;
};
// Shares the queue with events, so showing the window keeps its place relative to the events
// around it.
struct PendingShowMain {};
using Pending = std::variant<PendingEvent, PendingShowMain>;

// WebKit slows a page it considers hidden: its timers are throttled (to once a second and
// more), and its web process may be suppressed. The main window runs the risk monitors and
// their exits; minimised or behind another window it must still act on the tick that crosses
// a stop, so these are switched off for it. Analysis windows keep WebKit's defaults.
constexpr const char* kHiddenPageThrottlingFeatures[] = {
    "HiddenPageDOMTimerThrottling",
    "HiddenPageDOMTimerThrottlingAutoIncreases",
    "DOMTimersThrottling",
    "PageVisibilityBasedProcessSuppression",
};

// Walks every feature this WebKit reports and disables those whose identifier is on the list;
// listed names that this WebKit does not know are simply never matched.
void keep_running_when_hidden(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    const gsize count = webkit_feature_list_get_length(features);
    for (gsize i = 0; i < count; ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const std::string_view id = webkit_feature_get_identifier(feature);
        for (const char* wanted : kHiddenPageThrottlingFeatures) {
            if (id == wanted) webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace

// Every member is used on the thread running gtk_main, except queue and drain_source, which
// queue_mutex guards because post may be called from other threads.
struct GtkWindowSystem::Impl {
    explicit Impl(GtkWindowSystemOptions opts) : options(opts) {}
    ~Impl();

    Status build(const AppIdentity& identity, const WindowOptions& main_options);
    HostWindow* create_window(const WindowOptions& options, Bridge bridge);
    HostWindow* find(std::string_view label);
    HostWindow* main_window() { return find(kMainLabel); }
    void post(Pending item);
    void drain();
    std::string handle_bridge_request(const std::string& text, std::string& error);

    GtkWindowSystemOptions options;
    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitUserContentManager> bridge_content;
    GObjectPtr<GdkPixbuf> icon;
    // Handler ids are kept only so that ~Impl can disconnect them.
    gulong bridge_handler = 0;
    gulong automation_handler = 0;
    // std::less<> lets find look up a string_view without building a std::string.
    std::map<std::string, std::unique_ptr<HostWindow>, std::less<>> windows;
    // The main view is handed to WebDriver at most once; later requests get new windows.
    bool main_given_to_automation = false;
    // Numbers the extra automation windows: the first becomes "automation-1".
    int automation_windows = 0;
    bool first_paint_reported = false;
    std::vector<guint> unix_signal_sources;

    std::mutex queue_mutex;
    std::vector<Pending> queue;
    // Nonzero while an idle drain is scheduled, so a burst of posts adds only one source.
    guint drain_source = 0;
};

namespace {

using Impl = GtkWindowSystem::Impl;

// gtk_main_quit is called only inside a running gtk_main, because a window can be destroyed before
// run starts or after it returns.
void quit_loop() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

// GLib delivers the signal as an ordinary main-loop callback, so quitting here is not restricted
// the way a raw signal handler is; the source stays installed until ~Impl removes it.
gboolean on_unix_signal(gpointer) {
    quit_loop();
    return G_SOURCE_CONTINUE;
}

// Answers every request under the application scheme from the embedded asset table, treating a
// null path as "/". A failed lookup finishes the request with G_IO_ERROR_NOT_FOUND and the
// lookup's message.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    auto asset = impl->options.assets->lookup(path ? path : "/");
    if (!asset) {
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes move into a heap string whose free function deletes it when the last GBytes
    // reference drops, so the stream can outlive this call without a copy.
    auto* owned = new std::string(std::move(asset->bytes));
    const auto size = static_cast<gint64>(owned->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The memory stream holds its own reference, so ours is dropped at once.
    g_bytes_unref(bytes);
    // The explicit size gives WebKit the body length up front.
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // Also as a header, so the page sees the type on fetch() responses as it would from a server.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Runs for each message the page posts to the bridge handler, and always answers: an error message
// rejects the page's call, and otherwise the answer string is returned. Returning TRUE tells
// WebKit that a reply is given.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string error;
    std::string answer;
    // Only the application's own pages may use the host; a page the main window was navigated to
    // elsewhere gets nothing.
    HostWindow* main = impl->main_window();
    // The check uses the main window's current URI, because only the main view carries the bridge.
    // For example, a URI equal to the bare origin without a trailing "/" fails the prefix test.
    const gchar* uri = main ? webkit_web_view_get_uri(main->view) : nullptr;
    const std::string origin_prefix = std::string(kSchemeOrigin) + "/";
    if (!uri || std::string_view(uri).substr(0, origin_prefix.size()) != origin_prefix) {
        error = "host operations are not available to this page";
    } else if (!jsc_value_is_string(value)) {
        error = "malformed host request";
    } else {
        GText text(jsc_value_to_string(value));
        answer = impl->handle_bridge_request(text.get(), error);
    }
    if (!error.empty()) {
        webkit_script_message_reply_return_error_message(reply, error.c_str());
    } else {
        GObjectPtr<JSCValue> result(
            jsc_value_new_string(jsc_value_get_context(value), answer.c_str()));
        webkit_script_message_reply_return_value(reply, result.get());
    }
    return TRUE;
}

// The callback data is the record, so the Impl is recovered from the object data that
// create_window set on the toplevel. Only the main window's destruction ends the loop; other
// windows are just forgotten.
void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* record = static_cast<HostWindow*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(record->window), "kz-impl"));
    const std::string label = record->label;  // the record goes with the erase
    impl->windows.erase(label);
    if (label == kMainLabel) quit_loop();
}

// A page's window.close() destroys the toplevel, which runs on_window_destroyed and removes the
// record.
void on_view_close(WebKitWebView*, gpointer data) {
    auto* record = static_cast<HostWindow*>(data);
    gtk_widget_destroy(record->window);
}

// The script's result and any error are only released, so "first-paint" is printed whether the
// script succeeded or not. The flush makes the line visible at once when stdout is a pipe.
void on_first_paint(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error)) {
        g_object_unref(value);
    }
    if (error) g_error_free(error);
    std::printf("first-paint\n");
    std::fflush(stdout);
}

// Connected to the main view only. It acts on the first finished load, and later navigations are
// ignored. The awaited promise resolves in the second requestAnimationFrame callback, so the
// marker waits past the first frame after load.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED || impl->first_paint_reported) return;
    impl->first_paint_reported = true;
    static constexpr char kTwoFrames[] =
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return "
        "1;";
    webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_first_paint, nullptr);
}

// Each WebDriver request for a browsing context lands here. The first gets the main window, now
// shown. Later ones get new bridgeless windows loading "/", labelled "automation-1",
// "automation-2" and so on. nullptr is returned if a window cannot be made.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    HostWindow* main = impl->main_window();
    // The first browsing context a WebDriver session asks for is the real main window.
    if (main && !impl->main_given_to_automation) {
        impl->main_given_to_automation = true;
        gtk_widget_show_all(main->window);
        return main->view;
    }
    WindowOptions options{.label = "automation-" + std::to_string(++impl->automation_windows),
                          .url = "/",
                          .title = "Kestrel Zudadi"};
    HostWindow* window = impl->create_window(options, Bridge::None);
    if (!window) return nullptr;
    gtk_widget_show_all(window->window);
    return window->view;
}

// Names the session after the product at version 1.0.0 and routes its view requests to the same
// Impl.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAppIdentity.product_name.c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// One-shot: drain clears drain_source, so the next post schedules a fresh source.
gboolean on_drain(gpointer data) {
    static_cast<Impl*>(data)->drain();
    return G_SOURCE_REMOVE;
}

// find checks that the icon exists before lookup is called, since lookup answers unknown paths
// with the start page. The pixbuf is returned with an extra reference that the caller owns; the
// loader's own reference goes with the loader. On a failed write the loader is still closed before
// it is released.
GdkPixbuf* load_icon(const AssetTable& assets) {
    const AssetEntry* entry = assets.find("/icon.png");
    if (!entry) return nullptr;
    auto png = assets.lookup("/icon.png");
    if (!png) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->bytes.data()),
                                png->bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

// The drain source is removed first, under the lock, so no drain runs on a dead Impl. The windows
// are moved out so the map is empty while they go, and each is destroyed with its destroy handler
// disconnected. The GObjectPtr members are then released in reverse order of declaration.
Impl::~Impl() {
    {
        std::lock_guard lock(queue_mutex);
        if (drain_source) g_source_remove(drain_source);
        drain_source = 0;
    }
    for (guint source : unix_signal_sources) g_source_remove(source);
    auto remaining = std::move(windows);
    for (auto& [label, record] : remaining) {
        g_signal_handler_disconnect(record->window, record->destroy_handler);
        gtk_widget_destroy(record->window);
    }
    if (bridge_content && bridge_handler) {
        g_signal_handler_disconnect(bridge_content.get(), bridge_handler);
    }
    if (context && automation_handler)
        g_signal_handler_disconnect(context.get(), automation_handler);
}

// Returns Error with code 0 when there are no assets or no display. The context and bridge content
// manager must exist before create_window uses them, which is why the main window is created last.
Status Impl::build(const AppIdentity& identity, const WindowOptions& main_options) {
    if (!options.assets) return Error{0, "no embedded files"};
    if (!gtk_init_check(nullptr, nullptr)) {
        return Error{0, "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)"};
    }
    g_set_prgname(identity.identifier.c_str());
    g_set_application_name(identity.product_name.c_str());

    // Website data (localStorage among it) lives under the user's data folder for this
    // application, so it survives restarts.
    GText data_dir(g_build_filename(g_get_user_data_dir(), identity.identifier.c_str(), nullptr));
    GText cache_dir(g_build_filename(g_get_user_cache_dir(), identity.identifier.c_str(), nullptr));
    // Website data and cache live under per-application folders in the user's data and cache
    // directories, named by the identifier.
    data_manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.get(),
                     "base-cache-directory", cache_dir.get(), nullptr)));
    context.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));

    // Marking the scheme secure and CORS-enabled lets pages served under it be treated like https
    // and fetch across it.
    const std::string scheme(kSchemeName);
    webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (options.automation == Automation::On) {
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        automation_handler = g_signal_connect(context.get(), "automation-started",
                                              G_CALLBACK(on_automation_started), this);
    }

    // The handler is registered with reply support in the default script world, and the detailed
    // signal name delivers only this handler's messages to on_bridge_message.
    bridge_content.reset(webkit_user_content_manager_new());
    const std::string handler(kBridgeHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        bridge_content.get(), handler.c_str(), nullptr);
    bridge_handler = g_signal_connect(bridge_content.get(),
                                      ("script-message-with-reply-received::" + handler).c_str(),
                                      G_CALLBACK(on_bridge_message), this);
    // Injected at document start in the top frame, so the bridge global exists before the page's
    // own scripts run. Only views built with bridge_content get it.
    const std::string script(kPageBridgeScript);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(bridge_content.get(), user_script);
    webkit_user_script_unref(user_script);

    icon.reset(load_icon(*options.assets));
    if (icon) gtk_window_set_default_icon(icon.get());

    // The source ids are kept so ~Impl can remove them.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        unix_signal_sources.push_back(g_unix_signal_add(sig, on_unix_signal, nullptr));
    }

    // The main window is created hidden; show_main_window or the first automation request shows
    // it.
    HostWindow* main = create_window(main_options, Bridge::Host);
    if (!main) return Error{0, "cannot create the main window"};
    if (options.report_first_paint) {
        g_signal_connect(main->view, "load-changed", G_CALLBACK(on_load_changed), this);
    }
    return ok();
}

HostWindow* Impl::find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

// Returns nullptr when embedded_address rejects the URL. Otherwise it returns a hidden window,
// already loading, whose record the map owns under its label.
HostWindow* Impl::create_window(const WindowOptions& window_options, Bridge bridge) {
    auto address = embedded_address(window_options.url);
    if (!address) return nullptr;
    const gboolean automated = options.automation == Automation::On;
    GtkWidget* view_widget = nullptr;
    // Only Host views share bridge_content, so only the main view gets the injected script and the
    // message handler.
    if (bridge == Bridge::Host) {
        view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", bridge_content.get(),
                                              "is-controlled-by-automation", automated, nullptr));
    } else {
        view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "is-controlled-by-automation", automated, nullptr));
    }
    auto* view = WEBKIT_WEB_VIEW(view_widget);
    if (bridge == Bridge::Host) keep_running_when_hidden(webkit_web_view_get_settings(view));
    // The mere presence of KESTREL_PAGE_CONSOLE copies page console messages to stdout.
    if (g_getenv("KESTREL_PAGE_CONSOLE")) {
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(view), TRUE);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), window_options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(window_options.width),
                                static_cast<int>(window_options.height));
    // Min-size hints are set only if either minimum is positive; the other one stays 0 from the
    // value-initialised struct.
    if (window_options.min_width > 0 || window_options.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(window_options.min_width);
        hints.min_height = static_cast<int>(window_options.min_height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window), window_options.resizable);
    if (window_options.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), view_widget);

    auto record = std::make_unique<HostWindow>();
    record->label = window_options.label;
    record->window = window;
    record->view = view;
    // The destroy callback's data is the record, so the Impl travels on the widget.
    g_object_set_data(G_OBJECT(window), "kz-impl", this);
    record->destroy_handler =
        g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), record.get());
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), record.get());

    webkit_web_view_load_uri(view, address->c_str());
    HostWindow* raw = record.get();
    windows[window_options.label] = std::move(record);
    return raw;
}

// The text is parsed without exceptions, so bad JSON becomes a discarded value and fails the
// object test. On success the JSON answer is returned; on failure error is set and "" is returned.
// For example, {"op":"show","label":"x"} with no such window yields the error no window labelled
// "x". A missing or non-string label reads as "".
std::string Impl::handle_bridge_request(const std::string& text, std::string& error) {
    const auto request = nlohmann::json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) {
        error = "malformed host request";
        return {};
    }
    const std::string op = request["op"];
    auto label_of = [&]() -> std::string {
        if (request.contains("label") && request["label"].is_string()) return request["label"];
        return {};
    };
    nlohmann::json answer = nlohmann::json::object();
    if (op == "find") {
        answer["exists"] = find(label_of()) != nullptr;
    } else if (op == "create") {
        if (!request.contains("options")) {
            error = "missing window options";
            return {};
        }
        // The options are re-serialised and go through parse_window_options, so bridge requests
        // are validated like any other window options.
        auto parsed = parse_window_options(request["options"].dump());
        if (!parsed) {
            error = parsed.error().message;
            return {};
        }
        if (HostWindow* existing = find(parsed->label)) {
            // One window per label: a repeated request brings the existing one forward instead.
            gtk_widget_show_all(existing->window);
            gtk_window_present(GTK_WINDOW(existing->window));
            answer["created"] = false;
        } else {
            HostWindow* window = create_window(*parsed, Bridge::None);
            if (!window) {
                error = "cannot create window \"" + parsed->label + "\"";
                return {};
            }
            gtk_widget_show_all(window->window);
            answer["created"] = true;
        }
    } else if (op == "show" || op == "focus") {
        HostWindow* window = find(label_of());
        if (!window) {
            error = "no window labelled \"" + label_of() + "\"";
            return {};
        }
        gtk_widget_show_all(window->window);
        // show only maps the window; focus also presents it, raising it and giving it focus.
        if (op == "focus") gtk_window_present(GTK_WINDOW(window->window));
        answer["ok"] = true;
    } else {
        error = "unknown host operation \"" + op + "\"";
        return {};
    }
    return answer.dump();
}

// Only the first post after a drain schedules an idle source at default priority; later posts just
// append to the queue.
void Impl::post(Pending item) {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(item));
    if (!drain_source) drain_source = g_idle_add_full(G_PRIORITY_DEFAULT, on_drain, this, nullptr);
}

// Swapping under the lock keeps the lock out of the WebKit calls and sends any post made during
// the drain to the next one.
void Impl::drain() {
    std::vector<Pending> items;
    {
        std::lock_guard lock(queue_mutex);
        items.swap(queue);
        drain_source = 0;
    }
    // Consecutive events go to the page in one script, in the order they were emitted.
    std::string script;
    // If the main window is gone, the collected script is dropped.
    auto flush = [&] {
        if (script.empty()) return;
        if (HostWindow* main = main_window()) {
            webkit_web_view_evaluate_javascript(main->view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
        script.clear();
    };
    // For example, queued events A and B, then a show, then event C: A and B run in one script,
    // the window is shown, and C runs in a second script.
    for (auto& item : items) {
        if (auto* event = std::get_if<PendingEvent>(&item)) {
            // The guard dispatches only if the page has defined the bridge global, so nothing
            // throws on a page without it. The event name is encoded as a JSON string literal, and
            // the payload goes in raw.
            script += "window.";
            script += kBridgeGlobal;
            script += "&&window.";
            script += kBridgeGlobal;
            script +=
                ".dispatch(" + nlohmann::json(event->event).dump() + "," + event->payload + ");\n";
        } else {
            flush();
            if (HostWindow* main = main_window()) gtk_widget_show_all(main->window);
        }
    }
    flush();
}

GtkWindowSystem::GtkWindowSystem(GtkWindowSystemOptions options)
    : impl_(std::make_unique<Impl>(options)) {}

GtkWindowSystem::~GtkWindowSystem() = default;

Status GtkWindowSystem::build(const AppIdentity& identity, const WindowOptions& main_window) {
    return impl_->build(identity, main_window);
}

// Deferred through the queue, so the show keeps its order among events emitted before and after
// it.
void GtkWindowSystem::show_main_window() { impl_->post(PendingShowMain{}); }

void GtkWindowSystem::emit_to_main(std::string_view event, std::string json_payload) {
    impl_->post(PendingEvent{std::string(event), std::move(json_payload)});
}

// Blocks until quit_loop is called, by a Unix signal or by the main window's destruction.
void GtkWindowSystem::run() { gtk_main(); }

}  // namespace kz
