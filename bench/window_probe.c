/* Bench-only: starts a desktop program on the current X display and measures
 *   first_paint_ms  from exec to the first frame of the screen that is not blank (a blank frame
 *                   holds only a few flat colours: the empty root and a window's plain background)
 *   pss_kib         the PSS of the program's whole process tree, SETTLE seconds after that frame
 * then ends the tree (its own process group) and prints both as "name value" lines.
 *   window-probe [--settle SECONDS] -- COMMAND [ARGS...]
 * Start it on an otherwise empty display. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* More distinct colours than this in the sampled grid: text, borders and shading are on screen. */
enum { BLANK_MAX_COLOURS = 4, SAMPLE_STEP = 3, MAX_COLOURS = 64, MAX_PROCS = 4096 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int distinct_colours(XImage* img) {
    unsigned long seen[MAX_COLOURS];
    int n = 0;
    for (int y = 0; y < img->height; y += SAMPLE_STEP)
        for (int x = 0; x < img->width; x += SAMPLE_STEP) {
            unsigned long p = XGetPixel(img, x, y) & 0xffffff;
            int known = 0;
            for (int i = 0; i < n && !known; i++) known = seen[i] == p;
            if (!known) {
                seen[n++] = p;
                if (n == MAX_COLOURS) return n;
            }
        }
    return n;
}

static pid_t parent_of(pid_t pid) {
    char path[64], buf[512];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    size_t len = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[len] = 0;
    char* close = strrchr(buf, ')'); /* the name may hold spaces */
    int ppid = -1;
    if (close) sscanf(close + 2, "%*c %d", &ppid);
    return ppid;
}

static long pss_kib_of(pid_t pid, char* name, size_t name_size) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    FILE* f = fopen(path, "r");
    name[0] = 0;
    if (f) {
        if (fgets(name, (int)name_size, f)) name[strcspn(name, "\n")] = 0;
        fclose(f);
    }
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
    f = fopen(path, "r");
    if (!f) return 0;
    long kib = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "Pss: %ld kB", &kib) == 1) break;
    fclose(f);
    return kib;
}

/* The root and every process below it, found by walking parents in /proc. */
static long tree_pss_kib(pid_t root) {
    pid_t pids[MAX_PROCS], parents[MAX_PROCS];
    int n = 0;
    DIR* d = opendir("/proc");
    struct dirent* e;
    while (d && (e = readdir(d)) && n < MAX_PROCS) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0) continue;
        pids[n] = pid;
        parents[n] = parent_of(pid);
        n++;
    }
    if (d) closedir(d);
    char in_tree[MAX_PROCS] = {0};
    for (int changed = 1; changed;) {
        changed = 0;
        for (int i = 0; i < n; i++) {
            if (in_tree[i]) continue;
            int inside = pids[i] == root;
            for (int j = 0; j < n && !inside; j++) inside = in_tree[j] && pids[j] == parents[i];
            if (inside) in_tree[i] = 1, changed = 1;
        }
    }
    long total = 0;
    for (int i = 0; i < n; i++) {
        if (!in_tree[i]) continue;
        char name[64];
        long kib = pss_kib_of(pids[i], name, sizeof name);
        fprintf(stderr, "  pss %-20s %8ld KiB\n", name, kib);
        total += kib;
    }
    return total;
}

int main(int argc, char** argv) {
    int settle = 10, first = 1;
    for (; first < argc && strcmp(argv[first], "--") != 0; first++)
        if (strcmp(argv[first], "--settle") == 0 && first + 1 < argc) settle = atoi(argv[++first]);
    if (first + 1 >= argc) {
        fprintf(stderr, "usage: window-probe [--settle SECONDS] -- COMMAND [ARGS...]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "window-probe: no display\n");
        return 2;
    }
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes ra;
    XGetWindowAttributes(dpy, root, &ra);

    const double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[first + 1], argv + first + 1);
        _exit(127);
    }
    setpgid(child, child);
    double painted = -1;
    while (now_ms() - start < 60000) {
        XImage* img = XGetImage(dpy, root, 0, 0, ra.width, ra.height, AllPlanes, ZPixmap);
        const double at = now_ms();
        int colours = img ? distinct_colours(img) : 0;
        if (img) XDestroyImage(img);
        if (colours > BLANK_MAX_COLOURS) {
            painted = at - start;
            break;
        }
        if (waitpid(child, NULL, WNOHANG) == child) {
            fprintf(stderr, "window-probe: %s ended before painting\n", argv[first + 1]);
            return 1;
        }
        usleep(2000);
    }
    int rc = 0;
    if (painted < 0) {
        fprintf(stderr, "window-probe: nothing painted within 60 s\n");
        rc = 1;
    } else {
        sleep((unsigned)settle);
        printf("first_paint_ms %.1f\npss_kib %ld\n", painted, tree_pss_kib(child));
    }
    /* The whole group ends before the next program starts, so that no teardown of this one
     * slows the next one down. */
    kill(-child, SIGTERM);
    for (int i = 0; i < 100 && kill(-child, 0) == 0; i++) {
        waitpid(child, NULL, WNOHANG);
        usleep(100000);
    }
    kill(-child, SIGKILL);
    waitpid(child, NULL, 0);
    for (int i = 0; i < 50 && kill(-child, 0) == 0; i++) usleep(100000);
    XCloseDisplay(dpy);
    return rc;
}
