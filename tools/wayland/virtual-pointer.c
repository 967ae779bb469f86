/* A persistent virtual pointer for a wlroots compositor (zwlr_virtual_pointer_v1).
 *
 * One device, kept for the whole run: a device made per click (as short-lived tools do) is gone
 * again before the compositor has delivered its events, and a headless seat has no pointer
 * of its own. Commands on standard input, one a line:
 *
 *     move X Y W H    put the pointer at (X, Y) of the W x H layout (absolute motion)
 *     press | release the left button
 *
 * It prints "ready" once the device exists and "ok" after each command has reached the
 * compositor (a round trip), "error TEXT" for a command it does not know.
 *
 * No protocol XML is installed with the compositor here, so the two interfaces are declared by
 * hand; their requests and signatures are those of wlr-virtual-pointer-unstable-v1, version 1.
 */

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <wayland-client.h>

static const struct wl_interface *no_types[8];

static const struct wl_message pointer_requests[] = {
    {"motion", "uff", no_types},
    {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},
    {"axis", "uuf", no_types},
    {"frame", "", no_types},
    {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types},
    {"destroy", "", no_types},
};

static const struct wl_interface zwlr_virtual_pointer_v1_interface = {
    "zwlr_virtual_pointer_v1", 1, 8, pointer_requests, 0, NULL,
};

static const struct wl_interface *create_types[] = {
    &wl_seat_interface,
    &zwlr_virtual_pointer_v1_interface,
};

static const struct wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", create_types},
    {"destroy", "", no_types},
};

static const struct wl_interface zwlr_virtual_pointer_manager_v1_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, NULL,
};

enum { MOTION_ABSOLUTE = 1, BUTTON = 2, FRAME = 4, POINTER_DESTROY = 7 };
enum { CREATE = 0, MANAGER_DESTROY = 1 };

#define BTN_LEFT 0x110

static struct wl_proxy *manager;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int main(void)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "virtual-pointer: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    if (wl_display_roundtrip(display) < 0 || !manager) {
        fprintf(stderr, "virtual-pointer: the compositor offers no zwlr_virtual_pointer_manager_v1\n");
        return 1;
    }
    /* No seat: the compositor's default one. */
    struct wl_proxy *pointer = wl_proxy_marshal_constructor(manager, CREATE,
                                                            &zwlr_virtual_pointer_v1_interface,
                                                            NULL, NULL);
    if (!pointer || wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "virtual-pointer: the compositor refused the device\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        unsigned x, y, w, h;
        char word[16];
        if (sscanf(line, "move %u %u %u %u", &x, &y, &w, &h) == 4 && w && h) {
            wl_proxy_marshal(pointer, MOTION_ABSOLUTE, now_ms(), x, y, w, h);
        } else if (sscanf(line, "%15s", word) == 1 && (!strcmp(word, "press") || !strcmp(word, "release"))) {
            wl_proxy_marshal(pointer, BUTTON, now_ms(), BTN_LEFT, !strcmp(word, "press") ? 1u : 0u);
        } else {
            printf("error unknown command: %s", line);
            fflush(stdout);
            continue;
        }
        wl_proxy_marshal(pointer, FRAME);
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "virtual-pointer: lost the connection to the compositor\n");
            return 1;
        }
        printf("ok\n");
        fflush(stdout);
    }
    wl_proxy_marshal(pointer, POINTER_DESTROY);
    wl_proxy_destroy(pointer);
    wl_proxy_marshal(manager, MANAGER_DESTROY);
    wl_proxy_destroy(manager);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
