"""The window systems, each named once, and the back-end that drives each. Back-ends import
backend.py; nothing imports a back-end but this lookup, so there is no circle."""

import importlib

# name: (module, class)
_BACKENDS = {
    "x11": ("x11", "X11"),
    "wine": ("wine", "Wine"),
    "wayland": ("sway", "Sway"),
    "kwin": ("kwin", "KWin"),
    "gnome": ("gnome", "GnomeShell"),
    "xwayland": ("xwayland", "XWayland"),
    "weston": ("weston", "Weston"),
    "xwayland-kwin": ("xwayland", "XWaylandKWin"),
    "xwayland-gnome": ("xwayland", "XWaylandGnome"),
}

# The back-end on the tester's own desktop, where a window system has one (--running).
_RUNNING = {
    "x11": ("runningx11", "RunningX11"),
    "wayland": ("runningsway", "RunningSway"),
    "kwin": ("runningkwin", "RunningKWin"),
}

# Qt's xcb in a compositor's Xwayland: sway's, KWin's, GNOME Shell's.
XWAYLAND = ("xwayland", "xwayland-kwin", "xwayland-gnome")

# The Wayland compositors, Xwayland's among them: the program's window always has a manager there.
COMPOSITORS = ("wayland", "xwayland", "kwin", "gnome", "weston", "xwayland-kwin", "xwayland-gnome")

NAMES = tuple(_BACKENDS)
RUNNING = tuple(_RUNNING)


def _class(module, name):
    return getattr(importlib.import_module(f".{module}", __package__), name)


def backend_class(system):
    return _class(*_BACKENDS[system])


def running_class(system):
    """The back-end on the tester's own desktop of that window system."""
    return _class(*_RUNNING[system])


def read_desktop(system, timeout):
    """The tester's desktop of that window system (desktop.Desktop), read from it; its back-end's
    module knows how."""
    return importlib.import_module(f".{_RUNNING[system][0]}", __package__).read_desktop(timeout)


def managed(system, wm):
    """Whether the program's window has a manager that closes it: one asked for (X11, Wine),
    or always (a Wayland compositor, Xwayland's too)."""
    return bool(wm) or system in COMPOSITORS
