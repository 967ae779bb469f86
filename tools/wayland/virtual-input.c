/* A persistent virtual pointer and keyboard for a wlroots compositor (zwlr_virtual_pointer_v1,
 * zwp_virtual_keyboard_v1).
 *
 * Both devices live for the whole run. A device made per event (as short-lived tools make it) can
 * be gone before the client has bound it: the seat announces it, the event goes out, the device
 * goes, and the client's wl_keyboard or wl_pointer arrives too late to see anything. A headless
 * seat has no devices of its own. Commands on standard input, one a line:
 *
 *     move X Y W H    put the pointer at (X, Y) of the W x H layout (absolute motion)
 *     press | release the left button
 *     key NAME        press and release Escape, F4 or alt+F4
 *
 * It prints "ready" once both devices exist and "ok" after each command has reached the
 * compositor (a round trip), "error TEXT" for a command it does not know.
 *
 * No protocol XML is installed with the compositor here, so the interfaces are declared by hand;
 * their requests and signatures are those of wlr-virtual-pointer-unstable-v1 and
 * virtual-keyboard-unstable-v1, version 1.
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

static const struct wl_interface virtual_pointer_interface = {
    "zwlr_virtual_pointer_v1", 1, 8, pointer_requests, 0, NULL,
};

static const struct wl_interface *create_pointer_types[] = {
    &wl_seat_interface,
    &virtual_pointer_interface,
};

static const struct wl_message pointer_manager_requests[] = {
    {"create_virtual_pointer", "?on", create_pointer_types},
    {"destroy", "", no_types},
};

static const struct wl_interface pointer_manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, pointer_manager_requests, 0, NULL,
};

static const struct wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};

static const struct wl_interface virtual_keyboard_interface = {
    "zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, NULL,
};

static const struct wl_interface *create_keyboard_types[] = {
    &wl_seat_interface,
    &virtual_keyboard_interface,
};

static const struct wl_message keyboard_manager_requests[] = {
    {"create_virtual_keyboard", "on", create_keyboard_types},
};

static const struct wl_interface keyboard_manager_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, keyboard_manager_requests, 0, NULL,
};

enum { MOTION_ABSOLUTE = 1, BUTTON = 2, FRAME = 4, POINTER_DESTROY = 7 };
enum { CREATE_POINTER = 0, POINTER_MANAGER_DESTROY = 1 };
enum { KEYMAP = 0, KEY = 1, MODIFIERS = 2, KEYBOARD_DESTROY = 3 };
enum { CREATE_KEYBOARD = 0 };

/* evdev codes; the keymap below names them by their XKB codes (evdev + 8). */
#define BTN_LEFT 0x110
#define KEY_ESC 1
#define KEY_LEFTALT 56
#define KEY_F4 62
#define MOD1_MASK (1u << 3) /* the real modifiers' order is fixed: Shift, Lock, Control, Mod1 */

/* The compositor compiles this (and hands the expanded keymap to clients). */
static const char keymap[] =
    "xkb_keymap {\n"
    "  xkb_keycodes \"harness\" { minimum = 8; maximum = 255; <ESC> = 9; <LALT> = 64; <FK04> = 70; };\n"
    "  xkb_types \"harness\" { include \"complete\" };\n"
    "  xkb_compatibility \"harness\" { include \"complete\" };\n"
    "  xkb_symbols \"harness\" {\n"
    "    key <ESC> { [ Escape ] };\n"
    "    key <LALT> { [ Alt_L ] };\n"
    "    key <FK04> { [ F4 ] };\n"
    "    modifier_map Mod1 { <LALT> };\n"
    "  };\n"
    "};\n";

static struct wl_proxy *pointer_manager;
static struct wl_proxy *keyboard_manager;
static struct wl_seat *seat;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, pointer_manager_interface.name) == 0)
        pointer_manager = wl_registry_bind(registry, name, &pointer_manager_interface, 1);
    else if (strcmp(interface, keyboard_manager_interface.name) == 0)
        keyboard_manager = wl_registry_bind(registry, name, &keyboard_manager_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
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

static int send_keymap(struct wl_display *display, struct wl_proxy *keyboard)
{
    FILE *file = tmpfile();
    if (!file)
        return -1;
    /* The size counts the terminating NUL. */
    if (fwrite(keymap, 1, sizeof keymap, file) != sizeof keymap || fflush(file) != 0) {
        fclose(file);
        return -1;
    }
    wl_proxy_marshal(keyboard, KEYMAP, 1u /* XKB_V1 */, fileno(file), (uint32_t)sizeof keymap);
    /* The descriptor is duplicated into the message; ours can go once it is sent. */
    int sent = wl_display_flush(display);
    fclose(file);
    return sent < 0 ? -1 : 0;
}

static void tap(struct wl_proxy *keyboard, uint32_t key, int alt)
{
    if (alt) {
        wl_proxy_marshal(keyboard, KEY, now_ms(), (uint32_t)KEY_LEFTALT, 1u);
        /* The compositor takes the modifiers as told, not from the keys. */
        wl_proxy_marshal(keyboard, MODIFIERS, MOD1_MASK, 0u, 0u, 0u);
    }
    wl_proxy_marshal(keyboard, KEY, now_ms(), key, 1u);
    wl_proxy_marshal(keyboard, KEY, now_ms(), key, 0u);
    if (alt) {
        wl_proxy_marshal(keyboard, KEY, now_ms(), (uint32_t)KEY_LEFTALT, 0u);
        wl_proxy_marshal(keyboard, MODIFIERS, 0u, 0u, 0u, 0u);
    }
}

int main(void)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "virtual-input: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    if (wl_display_roundtrip(display) < 0 || !pointer_manager || !keyboard_manager || !seat) {
        fprintf(stderr, "virtual-input: the compositor offers no %s\n",
                !pointer_manager ? pointer_manager_interface.name
                : !keyboard_manager ? keyboard_manager_interface.name : "seat");
        return 1;
    }
    struct wl_proxy *pointer = wl_proxy_marshal_constructor(pointer_manager, CREATE_POINTER,
                                                            &virtual_pointer_interface, seat, NULL);
    struct wl_proxy *keyboard = wl_proxy_marshal_constructor(keyboard_manager, CREATE_KEYBOARD,
                                                             &virtual_keyboard_interface, seat, NULL);
    if (!pointer || !keyboard || send_keymap(display, keyboard) < 0 || wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "virtual-input: the compositor refused the devices\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        unsigned x, y, w, h;
        char word[32];
        if (sscanf(line, "move %u %u %u %u", &x, &y, &w, &h) == 4 && w && h) {
            wl_proxy_marshal(pointer, MOTION_ABSOLUTE, now_ms(), x, y, w, h);
            wl_proxy_marshal(pointer, FRAME);
        } else if (sscanf(line, "key %31s", word) == 1 && !strcmp(word, "Escape")) {
            tap(keyboard, KEY_ESC, 0);
        } else if (sscanf(line, "key %31s", word) == 1 && (!strcmp(word, "F4") || !strcmp(word, "alt+F4"))) {
            tap(keyboard, KEY_F4, word[0] == 'a');
        } else if (sscanf(line, "%31s", word) == 1 && (!strcmp(word, "press") || !strcmp(word, "release"))) {
            wl_proxy_marshal(pointer, BUTTON, now_ms(), (uint32_t)BTN_LEFT, !strcmp(word, "press") ? 1u : 0u);
            wl_proxy_marshal(pointer, FRAME);
        } else {
            printf("error unknown command: %s", line);
            fflush(stdout);
            continue;
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "virtual-input: lost the connection to the compositor\n");
            return 1;
        }
        printf("ok\n");
        fflush(stdout);
    }
    wl_proxy_marshal(pointer, POINTER_DESTROY);
    wl_proxy_destroy(pointer);
    wl_proxy_marshal(keyboard, KEYBOARD_DESTROY);
    wl_proxy_destroy(keyboard);
    wl_proxy_marshal(pointer_manager, POINTER_MANAGER_DESTROY);
    wl_proxy_destroy(pointer_manager);
    wl_proxy_destroy(keyboard_manager);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
