"""The window systems, each named once, and the back-end that drives each. Back-ends import
backend.py; nothing imports a back-end but this lookup, so there is no circle."""

import importlib

# name: (module, class)
_BACKENDS = {
    "x11": ("x11", "X11"),
    "wine": ("wine", "Wine"),
    "wayland": ("sway", "Sway"),
    "xwayland": ("xwayland", "XWayland"),
}

NAMES = tuple(_BACKENDS)


def backend_class(system):
    module, name = _BACKENDS[system]
    return getattr(importlib.import_module(f".{module}", __package__), name)


def managed(system, wm):
    """Whether the program's window has a manager that closes it: one asked for (X11, Wine),
    or always (a Wayland compositor, Xwayland's too)."""
    return bool(wm) or system in ("wayland", "xwayland")
