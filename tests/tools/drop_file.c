/* Test-only: drags a file from a small window of its own onto a point of the screen and drops it
 * there, as a user dragging a file from a file manager would (XDND, driven through XTest).
 *   drop-file FILE_URI X Y
 * Prints "dropped" when the drop was taken, "refused" when the target declined it; exit code 0
 * once the drag has ended either way, 1 when it never started. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>

static const char* uri;
static int target_x, target_y;
static int step;
static int outcome = -1; /* -1 no drag, 0 refused, 1 dropped */
static Display* dpy;

/* Where the drag starts: the middle of our window. */
enum { SRC_X = 1180, SRC_Y = 740 };

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer p) {
    (void)w, (void)c, (void)info, (void)time, (void)p;
    gchar* uris[] = {(gchar*)uri, NULL};
    gtk_selection_data_set_uris(data, uris);
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer p) {
    (void)w, (void)p;
    if (outcome < 0) outcome = gdk_drag_drop_succeeded(c) ? 1 : 0;
}

static gboolean on_failed(GtkWidget* w, GdkDragContext* c, GtkDragResult r, gpointer p) {
    (void)w, (void)c, (void)r, (void)p;
    outcome = 0;
    return TRUE; /* no snap-back animation */
}

static void move_to(int x, int y) {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
}

/* One small step every 40 ms, so that both toolkits see a drag: press, leave the threshold, travel,
 * hover over the target for a while (the XDND status exchange), release, wait for the end. */
static gboolean tick(gpointer p) {
    (void)p;
    const int travel = 25;
    if (step == 0) {
        move_to(SRC_X, SRC_Y);
    } else if (step == 1) {
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XFlush(dpy);
    } else if (step <= 1 + travel) {
        const int i = step - 1;
        move_to(SRC_X + (target_x - SRC_X) * i / travel, SRC_Y + (target_y - SRC_Y) * i / travel);
    } else if (step <= 1 + travel + 10) {
        move_to(target_x + (step % 2), target_y);
    } else if (step == 2 + travel + 10) {
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
    } else if (outcome >= 0 || step > 2 + travel + 10 + 75) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    step++;
    return G_SOURCE_CONTINUE;
}

/* Once the window is surely mapped. */
static gboolean start(gpointer p) {
    (void)p;
    g_timeout_add(40, tick, NULL);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: drop-file FILE_URI X Y\n");
        return 2;
    }
    uri = argv[1];
    target_x = atoi(argv[2]);
    target_y = atoi(argv[3]);
    gtk_init(NULL, NULL);
    dpy = gdk_x11_get_default_xdisplay();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 80, 40);
    gtk_window_move(GTK_WINDOW(window), SRC_X - 40, SRC_Y - 20);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("mail.eml"));
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
    g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
    gtk_widget_show_all(window);
    g_timeout_add(400, start, NULL);
    gtk_main();
    puts(outcome == 1 ? "dropped" : outcome == 0 ? "refused" : "no drag");
    return outcome < 0 ? 1 : 0;
}
