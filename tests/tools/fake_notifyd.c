/* Test-only stand-in for a desktop's notification server: owns org.freedesktop.Notifications on
 * the session bus, answers the server information and appends every notification it is sent to
 * a log file as one JSON line {"app","summary","body","desktop_entry"}.
 *
 *   fake-notifyd LOGFILE
 *
 * Prints "READY" once the name is owned. Ends on SIGTERM or SIGINT. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>

/* Introspection data for the one interface on_bus registers; only on_call's Notify,
   GetServerInformation and GetCapabilities branches build answers from it, and Notify's eight
   in-arguments must match the format string used to unpack them. */
static const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/>"
    "<arg type='as'/><arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u'/></method>"
    "</interface></node>";

static const char* log_path;
/* Id returned by each Notify, starting at 1 and counting up by one per call; ReplacesId is
   ignored, so every notification gets a new id. */
static guint32 next_id = 1;

static char* json_text(const char* s) {
    GString* out = g_string_new("\"");
    for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
        if (*p == '"' || *p == '\\') g_string_append_printf(out, "\\%c", *p);
        else if (*p < 0x20) g_string_append_printf(out, "\\u%04x", *p);
        else g_string_append_c(out, (char)*p);
    }
    g_string_append_c(out, '"');
    return g_string_free(out, FALSE);
}

static void on_call(GDBusConnection* c, const char* sender, const char* path, const char* iface,
                    const char* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    (void)c, (void)sender, (void)path, (void)iface, (void)data;
    if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake-notifyd", "tavimo-tests", "1", "1.2"));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const char* caps[] = {"body", NULL};
        g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "Notify") == 0) {
        const char *app, *icon, *summary, *body;
        guint32 replaces;
        gint32 timeout;
        GVariant *actions, *hints;
        /* The &s strings point into params and are not freed; the @as and @a{sv} values are new
           references, released further down. */
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        /* Stays "" when the hints lack desktop-entry or hold it with another type, so every line
           has all four keys. */
        const char* entry = "";
        g_variant_lookup(hints, "desktop-entry", "&s", &entry);
        char *a = json_text(app), *s = json_text(summary), *b = json_text(body), *e = json_text(entry);
        /* Opened in append mode and closed per notification, so each line is complete on disk
           before the reply goes out; if the file cannot be opened the line is lost but the caller
           still gets an id. */
        FILE* f = fopen(log_path, "a");
        if (f) {
            fprintf(f, "{\"app\":%s,\"summary\":%s,\"body\":%s,\"desktop_entry\":%s}\n", a, s, b, e);
            fclose(f);
        }
        g_free(a), g_free(s), g_free(b), g_free(e);
        g_variant_unref(actions);
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", next_id++));
    } else {
        /* CloseNotification and any other method get an empty reply. */
        g_dbus_method_invocation_return_value(inv, NULL);
    }
}

static const GDBusInterfaceVTable kVtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection* c, const char* name, gpointer data) {
    (void)name;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
    g_dbus_connection_register_object(c, "/org/freedesktop/Notifications", info->interfaces[0], &kVtable, data, NULL,
                                      NULL);
    g_dbus_node_info_unref(info);
}

static void on_name(GDBusConnection* c, const char* name, gpointer data) {
    (void)c, (void)name, (void)data;
    /* Printed only once the bus name is owned; the flush lets a test reading a pipe see it at
       once. */
    printf("READY\n");
    fflush(stdout);
}

static void on_lost(GDBusConnection* c, const char* name, gpointer loop) {
    (void)c, (void)name;
    fprintf(stderr, "fake-notifyd: could not own the name\n");
    /* Quitting the loop makes main return 0 even though the name was never owned; only stderr
       tells the cause. */
    g_main_loop_quit(loop);
}

static gboolean on_signal(gpointer loop) {
    /* Removing the source handles only the first signal; the loop is already told to stop. */
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fake-notifyd LOGFILE\n");
        return 2;
    }
    log_path = argv[1];
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                   on_lost, loop, NULL);
    g_unix_signal_add(SIGTERM, on_signal, loop);
    g_unix_signal_add(SIGINT, on_signal, loop);
    g_main_loop_run(loop);
    return 0;
}
