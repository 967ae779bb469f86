/* Sets the scale of KWin's outputs by name, as Plasma's display settings do, through
 * kde_output_management_v2: kwin_wayland --virtual gives every output one scale, and a layout of
 * outputs of scales 1 and 2 needs the second changed once KWin runs.
 *
 *     output-config NAME SCALE [NAME SCALE ...]
 *
 * Exits 0 once KWin has applied the configuration, 1 when it refused it or an output is not
 * there (the outputs it has are then named on standard error).
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <wayland-client.h>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

#define MAX_OUTPUTS 8

struct output {
    struct kde_output_device_v2 *device;
    char name[64];
};

static struct output outputs[MAX_OUTPUTS];
static int output_count;
static struct kde_output_management_v2 *management;
static int result; /* 0 while waiting, 1 applied, -1 failed */

/* Every event needs a handler (libwayland aborts on a missing one); only the name matters here. */
static void geometry(void *data, struct kde_output_device_v2 *d, int32_t x, int32_t y, int32_t w, int32_t h,
                     int32_t subpixel, const char *make, const char *model, int32_t transform)
{
    (void)data, (void)d, (void)x, (void)y, (void)w, (void)h, (void)subpixel, (void)make, (void)model,
        (void)transform;
}

static void current_mode(void *data, struct kde_output_device_v2 *d, struct kde_output_device_mode_v2 *mode)
{
    (void)data, (void)d, (void)mode;
}

static void mode_size(void *data, struct kde_output_device_mode_v2 *m, int32_t w, int32_t h)
{
    (void)data, (void)m, (void)w, (void)h;
}

static void mode_refresh(void *data, struct kde_output_device_mode_v2 *m, int32_t refresh)
{
    (void)data, (void)m, (void)refresh;
}

static void mode_flag(void *data, struct kde_output_device_mode_v2 *m)
{
    (void)data, (void)m;
}

static const struct kde_output_device_mode_v2_listener mode_listener = {mode_size, mode_refresh, mode_flag,
                                                                        mode_flag};

static void mode(void *data, struct kde_output_device_v2 *d, struct kde_output_device_mode_v2 *m)
{
    (void)data, (void)d;
    kde_output_device_mode_v2_add_listener(m, &mode_listener, NULL);
}

static void no_args(void *data, struct kde_output_device_v2 *d)
{
    (void)data, (void)d;
}

static void fixed_arg(void *data, struct kde_output_device_v2 *d, wl_fixed_t value)
{
    (void)data, (void)d, (void)value;
}

static void string_arg(void *data, struct kde_output_device_v2 *d, const char *text)
{
    (void)data, (void)d, (void)text;
}

static void int_arg(void *data, struct kde_output_device_v2 *d, int32_t value)
{
    (void)data, (void)d, (void)value;
}

static void uint_arg(void *data, struct kde_output_device_v2 *d, uint32_t value)
{
    (void)data, (void)d, (void)value;
}

static void name(void *data, struct kde_output_device_v2 *d, const char *text)
{
    (void)d;
    struct output *o = data;
    snprintf(o->name, sizeof o->name, "%s", text);
}

static const struct kde_output_device_v2_listener device_listener = {
    geometry, current_mode, mode, no_args, fixed_arg, string_arg, int_arg, string_arg,
    string_arg, string_arg, uint_arg, uint_arg, uint_arg, uint_arg, name,
};

static void global(void *data, struct wl_registry *registry, uint32_t id, const char *interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, kde_output_device_v2_interface.name) == 0 && version >= 2 && output_count < MAX_OUTPUTS) {
        struct output *o = &outputs[output_count++];
        o->device = wl_registry_bind(registry, id, &kde_output_device_v2_interface, 2);
        kde_output_device_v2_add_listener(o->device, &device_listener, o);
    } else if (strcmp(interface, kde_output_management_v2_interface.name) == 0) {
        management = wl_registry_bind(registry, id, &kde_output_management_v2_interface, 1);
    }
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t id)
{
    (void)data, (void)registry, (void)id;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void applied(void *data, struct kde_output_configuration_v2 *c)
{
    (void)data, (void)c;
    result = 1;
}

static void failed(void *data, struct kde_output_configuration_v2 *c)
{
    (void)data, (void)c;
    result = -1;
}

static const struct kde_output_configuration_v2_listener configuration_listener = {applied, failed};

int main(int argc, char **argv)
{
    if (argc < 3 || argc % 2 == 0) {
        fprintf(stderr, "usage: output-config NAME SCALE [NAME SCALE ...]\n");
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "output-config: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    /* The globals, then each device's events. */
    if (wl_display_roundtrip(display) < 0 || wl_display_roundtrip(display) < 0 || !management) {
        fprintf(stderr, "output-config: the compositor offers no %s\n", kde_output_management_v2_interface.name);
        return 1;
    }
    struct kde_output_configuration_v2 *configuration = kde_output_management_v2_create_configuration(management);
    kde_output_configuration_v2_add_listener(configuration, &configuration_listener, NULL);
    for (int i = 1; i + 1 < argc; i += 2) {
        struct output *o = NULL;
        for (int n = 0; n < output_count; n++)
            if (strcmp(outputs[n].name, argv[i]) == 0)
                o = &outputs[n];
        if (!o) {
            fprintf(stderr, "output-config: no output %s; there are:", argv[i]);
            for (int n = 0; n < output_count; n++)
                fprintf(stderr, " %s", outputs[n].name);
            fprintf(stderr, "\n");
            return 1;
        }
        kde_output_configuration_v2_scale(configuration, o->device, wl_fixed_from_double(atof(argv[i + 1])));
    }
    kde_output_configuration_v2_apply(configuration);
    while (!result && wl_display_dispatch(display) >= 0) {
    }
    if (result != 1) {
        fprintf(stderr, "output-config: %s\n", result < 0 ? "the compositor refused the configuration"
                                                          : "lost the connection to the compositor");
        return 1;
    }
    kde_output_configuration_v2_destroy(configuration);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
