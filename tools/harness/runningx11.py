"""X11 on the tester's own display ($DISPLAY), under whatever window manager runs there. Nothing
is started but the program and nothing ended but it: the window manager, the monitors and the
other windows stay as they are; the pointer goes back where it was."""

import os
import re

from .desktop import Desktop
from .geometry import Rect
from .process import ToolError
from .x11 import X11, XServer

# xrandr --listmonitors: " 0: +*DP-1 1920/527x1080/296+0+0  DP-1" ('*': the primary).
# A monitor left of or above the screen's corner: "+-640+0".
_MONITOR = re.compile(r"^\s*\d+: [+]?(\*?)\S+ (\d+)/\d+x(\d+)/\d+\+?(-?\d+)\+?(-?\d+)(?=\s|$)", re.M)
# xdpyinfo -ext XINERAMA: "  head #0: 1280x1024 @ 0,0".
_HEAD = re.compile(r"head #\d+: (\d+)x(\d+) @ (-?\d+),(-?\d+)")


def monitors_from_xrandr(text):
    """The monitors xrandr lists, the primary first (Qt puts its screen first), the others in
    xrandr's order."""
    found = [(m.group(1) == "*", Rect(int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3))))
             for m in _MONITOR.finditer(text)]
    return tuple(r for primary, r in found if primary) + tuple(r for primary, r in found if not primary)


def monitors_from_xinerama(text):
    return tuple(Rect(int(x), int(y), int(w), int(h)) for w, h, x, y in _HEAD.findall(text))


def wm_check_window(text):
    """The window EWMH's _NET_SUPPORTING_WM_CHECK names on the root (xprop's text), or None."""
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", text)
    return m.group(1) if m else None


def wm_name(text):
    """_NET_WM_NAME (or WM_NAME) from xprop's text, or ""."""
    m = re.search(r'^(?:_NET_WM_NAME|WM_NAME)\([A-Z0-9_]+\) = "(.*)"$', text, re.M)
    return m.group(1) if m else ""


def xft_dpi(text):
    """Xft.dpi from the root's RESOURCE_MANAGER (xprop's text, newlines as \\n), or 0."""
    m = re.search(r"Xft\.dpi:\\t\s*(\d+)", text)
    return int(m.group(1)) if m else 0


def pointer(text):
    """(x, y) from xdotool getmouselocation --shell, or None."""
    m = re.search(r"^X=(-?\d+)\nY=(-?\d+)$", text, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else None


def read(x):
    """The desktop on the X server x (an XServer whose display is set), read, not changed."""
    try:
        x.tool("xdpyinfo", "-queryExtensions")
    except ToolError as e:
        raise ToolError("--running", f"the X display {x.display} does not answer ({e}): is $DISPLAY the "
                        "running desktop's, and may this user reach it ($XAUTHORITY)?") from None
    monitors = monitors_from_xrandr(x.tool("xrandr", "--listmonitors", check=False))
    if not monitors:
        # A server without RandR 1.5 still tells its heads through Xinerama.
        monitors = monitors_from_xinerama(x.tool("xdpyinfo", "-ext", "XINERAMA", check=False))
    if not monitors:
        raise ToolError("xrandr", f"no monitors on display {x.display} (xrandr --listmonitors, Xinerama)")
    check = wm_check_window(x.tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))
    # A check window that names nothing is a window manager of no name: say it runs.
    wm = (wm_name(x.tool("xprop", "-id", check, "_NET_WM_NAME", "WM_NAME", check=False)) or "unnamed") \
        if check else ""
    dpi = xft_dpi(x.tool("xprop", "-root", "RESOURCE_MANAGER", check=False))
    return Desktop("x11", x.display, wm=wm, monitors=monitors, dpi=dpi, pointer_back=True)


def server(children, work, layout, timeout, display=None):
    """The running X server as an XServer that is not started (its tools, with its display)."""
    display = display or os.environ.get("DISPLAY", "")
    if not display:
        raise ToolError("--running", "wants a running X display: $DISPLAY is not set")
    x = XServer(children, work, layout, timeout)
    x.display = display
    return x


def read_desktop(timeout, children=None):
    """The desktop on $DISPLAY."""
    return read(server(children, "", None, timeout))


class RunningX11(X11):
    """The X11 back-end on the tester's display: its lookups, clicks and moves, without an
    X server or a window manager of its own."""

    def start(self):
        self.x = server(self.children, self.work, self.layout, self.timeout)
        self.ignored = set()
        self.earlier = set()
        self.pointer = pointer(self.x.tool("xdotool", "getmouselocation", "--shell"))

    def stop(self):
        # Back where the tester left it; the window manager and the server are theirs.
        if self.pointer:
            self.x.tool("xdotool", "mousemove", str(self.pointer[0]), str(self.pointer[1]), check=False)

    def describe(self):
        return [f"display {self.x.display}", "desktop running"] + ([f"wm {self.layout.wm}"] if self.layout.wm else [])

    def launch(self, program, args, env, out, err):
        # The tester may have the program open already: its windows are not this run's.
        self.earlier = set(self.x.tool("xdotool", "search", "--classname", self.window_class, check=False).split())
        return super().launch(program, args, env, out, err)

