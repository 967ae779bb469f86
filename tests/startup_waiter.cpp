// Starts a program and reports how long it took until its window was mapped on
// the X server, and its peak resident memory while the window was up.
//
// usage: startup_waiter program [args...]
// prints: map_ms=<milliseconds since fork> hwm_kib=<VmHWM> (on standard output)
//
// The map is seen as an event (MapNotify on the root window), not polled, so the
// time is exact to the event's arrival. Memory is sampled from /proc every 10 ms
// until it has stopped growing, since the first paint comes after the map.
// Meant for a fresh X server without a window manager (tools/startup.sh):
// a reparenting window manager would map a frame instead of the client window.

#include <xcb/xcb.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

const int mapTimeoutMs = 30000;
const int sampleIntervalMs = 10;
const int settledSamples = 30;   // unchanged for 300 ms counts as settled
const int settleTimeoutMs = 10000;

double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

long peakResidentKib(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE *file = fopen(path, "r");
    if (!file)
        return -1;
    char line[256];
    long value = -1;
    while (fgets(line, sizeof line, file)) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            value = strtol(line + 6, 0, 10);
            break;
        }
    }
    fclose(file);
    return value;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), 0);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// Qt sets _NET_WM_PID on its top-level windows before mapping them.
bool windowBelongsTo(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t pidAtom, pid_t pid)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), 0);
    bool match = false;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
        match = *static_cast<uint32_t *>(xcb_get_property_value(reply)) == uint32_t(pid);
    free(reply);
    return match;
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s program [args...]\n", argv[0]);
        return 2;
    }

    xcb_connection_t *connection = xcb_connect(0, 0);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "startup_waiter: cannot connect to the X server\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t *error = xcb_request_check(
        connection, xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        fprintf(stderr, "startup_waiter: cannot watch the root window (error %d)\n", error->error_code);
        return 2;
    }

    // The request check above was a round trip: from here on no map is missed.
    const double start = nowMs();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("startup_waiter: fork");
        return 2;
    }
    if (pid == 0) {
        close(xcb_get_file_descriptor(connection));
        execvp(argv[1], argv + 1);
        perror("startup_waiter: exec");
        _exit(127);
    }

    double mappedAt = -1;
    pollfd pfd;
    pfd.fd = xcb_get_file_descriptor(connection);
    pfd.events = POLLIN;
    while (mappedAt < 0) {
        xcb_generic_event_t *event;
        while (mappedAt < 0 && (event = xcb_poll_for_event(connection))) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const double at = nowMs();
                xcb_map_notify_event_t *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (!map->override_redirect && windowBelongsTo(connection, map->window, pidAtom, pid))
                    mappedAt = at;
            }
            free(event);
        }
        if (mappedAt >= 0)
            break;
        if (xcb_connection_has_error(connection)) {
            fprintf(stderr, "startup_waiter: lost the X server\n");
            stop(pid);
            return 2;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fprintf(stderr, "startup_waiter: %s exited before mapping a window\n", argv[1]);
            return 1;
        }
        if (nowMs() - start > mapTimeoutMs) {
            fprintf(stderr, "startup_waiter: no window from %s within %d ms\n", argv[1], mapTimeoutMs);
            stop(pid);
            return 1;
        }
        // Wakes on the event; the timeout only bounds the checks above.
        if (poll(&pfd, 1, 100) < 0 && errno != EINTR) {
            perror("startup_waiter: poll");
            stop(pid);
            return 2;
        }
    }

    long peak = peakResidentKib(pid);
    int unchanged = 0;
    const double settleStart = nowMs();
    while (unchanged < settledSamples && nowMs() - settleStart < settleTimeoutMs) {
        usleep(sampleIntervalMs * 1000);
        const long sample = peakResidentKib(pid);
        if (sample < 0) {
            fprintf(stderr, "startup_waiter: %s went away while its window was up\n", argv[1]);
            return 1;
        }
        unchanged = sample == peak ? unchanged + 1 : 0;
        peak = sample;
    }
    stop(pid);
    xcb_disconnect(connection);

    printf("map_ms=%.2f hwm_kib=%ld\n", mappedAt - start, peak);
    return 0;
}
