// Reference for the start-up and memory benchmark: the least a WebKitGTK window needs to show
// the same UI build. Files come straight from the folder (no table, no Brotli), there is no
// bridge, no supervisor and no persistent data manager.
//
//   bench_bare_webview <ui/dist>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// Folder the kestrel scheme serves from; main sets it once before the main loop starts, and serve
// reads it on every request.
std::string g_root;

// Picks a MIME type by comparing the tail of the path with each suffix in turn. For example,
// "/assets/app.js" gets "text/javascript". A path shorter than a suffix can never match it, and
// anything unlisted gets "application/octet-stream".
const char* type_for(const std::string& path) {
    auto ends = [&](const char* s) {
        const std::string suffix(s);
        return path.size() >= suffix.size() &&
               path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path == "/") path = "/index.html";
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((g_root + path).c_str(), &contents, &length, nullptr)) {
        path = "/index.html";
        g_file_get_contents((g_root + path).c_str(), &contents, &length, nullptr);
    }
    // The stream takes the buffer and frees it with g_free, so contents is not freed here.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
    // type_for sees the path after any fallback, so a fallback answer is labelled text/html rather
    // than by the requested suffix.
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type_for(path));
    g_object_unref(stream);
}

// The script's result is only released and its error is ignored, so the marker prints even if the
// script failed. The flush matters because a reader on a pipe would not see a buffered line until
// exit.
void painted(GObject* view, GAsyncResult* result, gpointer) {
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr)) {
        g_object_unref(v);
    }
    std::printf("first-paint\n");
    std::fflush(stdout);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Only the finished load counts. The script waits two animation frames before returning, so
    // the reply comes after the page has gone through rendering rather than merely loading.
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(
        view,
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return "
        "1;",
        -1, nullptr, nullptr, nullptr, nullptr, painted, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_bare_webview <ui/dist>\n");
        return 2;
    }
    g_root = argv[1];
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    // The scheme is registered, and marked secure and CORS-enabled, on the default context before
    // the view is made from it, so the view's first load already resolves through serve.
    webkit_web_context_register_uri_scheme(context, "kestrel", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kestrel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kestrel");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1600, 940);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kestrel://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
