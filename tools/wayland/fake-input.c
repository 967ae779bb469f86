/* Clicks and keys for KWin through its org_kde_kwin_fake_input, the same line protocol as
 * virtual-input but for the pointer's place:
 *
 *     at X Y          put the pointer at (X, Y), KWin's logical pixels (decimals allowed)
 *     press | release the left button
 *     key NAME        press and release Escape, F4 or alt+F4
 *
 * It prints "ready" once KWin has accepted the authentication and "ok" after each command has
 * reached it (a round trip), "error TEXT" for a command it does not know.
 *
 * KWin advertises the interface only with KWIN_WAYLAND_NO_PERMISSION_CHECKS set; its events go
 * through KWin's own seat, so no device has to appear first (unlike a wlroots virtual pointer).
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"

/* evdev codes: KWin feeds the keys through its own keymap. */
#define BTN_LEFT 0x110
#define KEY_ESC 1
#define KEY_LEFTALT 56
#define KEY_F4 62

static struct org_kde_kwin_fake_input *fake;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version)
{
    (void)data;
    /* keyboard_key came with version 4. */
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void tap(uint32_t key, int alt)
{
    if (alt)
        org_kde_kwin_fake_input_keyboard_key(fake, KEY_LEFTALT, 1);
    org_kde_kwin_fake_input_keyboard_key(fake, key, 1);
    org_kde_kwin_fake_input_keyboard_key(fake, key, 0);
    if (alt)
        org_kde_kwin_fake_input_keyboard_key(fake, KEY_LEFTALT, 0);
}

int main(void)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "fake-input: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    if (wl_display_roundtrip(display) < 0 || !fake) {
        fprintf(stderr, "fake-input: the compositor offers no %s (version 4); KWin does only with "
                        "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1\n", org_kde_kwin_fake_input_interface.name);
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake, "Kelvarostimbrel harness", "real clicks on the program under test");
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "fake-input: the compositor refused the authentication\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        double x, y;
        char word[32];
        if (sscanf(line, "at %lf %lf", &x, &y) == 2) {
            org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_double(x), wl_fixed_from_double(y));
        } else if (sscanf(line, "key %31s", word) == 1 && !strcmp(word, "Escape")) {
            tap(KEY_ESC, 0);
        } else if (sscanf(line, "key %31s", word) == 1 && (!strcmp(word, "F4") || !strcmp(word, "alt+F4"))) {
            tap(KEY_F4, word[0] == 'a');
        } else if (sscanf(line, "%31s", word) == 1 && (!strcmp(word, "press") || !strcmp(word, "release"))) {
            org_kde_kwin_fake_input_button(fake, BTN_LEFT, !strcmp(word, "press") ? 1u : 0u);
        } else {
            printf("error unknown command: %s", line);
            fflush(stdout);
            continue;
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "fake-input: lost the connection to the compositor\n");
            return 1;
        }
        printf("ok\n");
        fflush(stdout);
    }
    org_kde_kwin_fake_input_destroy(fake);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
