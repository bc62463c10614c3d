/* Bench-only: the floor of this stack. A plain GTK window with one WebKitWebView that shows the
 * program's page (index.html and app.js read from PAGE_DIR, the bridge script from BRIDGE_JS) on
 * its own scheme, with the same window size, an ephemeral context and the program's compositing
 * policy (none). Every command of the page is refused, so the page shows its unlock screen
 * without an engine behind it.
 *   bare-webview PAGE_DIR BRIDGE_JS */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <string.h>

static const char* page_dir;

static void on_request(WebKitURISchemeRequest* request, gpointer p) {
    (void)p;
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* name = strcmp(path, "/app.js") == 0 ? "app.js" : "index.html";
    gchar* file = g_build_filename(page_dir, name, NULL);
    gchar* data = NULL;
    gsize size = 0;
    GError* error = NULL;
    if (!g_file_get_contents(file, &data, &size, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(data, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size,
                                     strcmp(name, "app.js") == 0 ? "text/javascript" : "text/html");
    g_object_unref(stream);
    g_free(file);
}

static gboolean on_message(WebKitUserContentManager* m, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer p) {
    (void)m, (void)value, (void)p;
    webkit_script_message_reply_return_error_message(reply, "no engine");
    return TRUE;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        g_printerr("usage: bare-webview PAGE_DIR BRIDGE_JS\n");
        return 2;
    }
    page_dir = argv[1];
    gchar* bridge = NULL;
    if (!g_file_get_contents(argv[2], &bridge, NULL, NULL)) {
        g_printerr("bare-webview: cannot read %s\n", argv[2]);
        return 2;
    }
    gtk_init(NULL, NULL);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "tavimo", on_request, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "tavimo");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::tavimo", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tavimo", NULL);

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tavimo://localhost/index.html");
    gtk_main();
    return 0;
}
