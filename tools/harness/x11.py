"""X11: an Xvfb of its own per run, optionally under openbox; real clicks through xdotool, and
the X server's own geometry of every window (xwininfo)."""

import os
import re
import time

from . import settle
from .backend import Backend
from .geometry import Rect
from .process import ToolError, log_tail, run_tool


class XServer:
    """Xvfb on a free display (-displayfd), with RandR monitors for two screens side by side or
    one below the other (Xvfb's own +xinerama stacks its screens at 0,0), and openbox once it
    manages windows."""

    def __init__(self, children, work, layout, timeout):
        self.children = children
        self.work = work
        self.layout = layout
        self.timeout = timeout
        self.display = None

    def env(self):
        return {"DISPLAY": self.display}

    def tool(self, *argv, check=True, timeout=None):
        env = dict(os.environ, DISPLAY=self.display)
        return run_tool(list(argv), timeout or self.timeout, env=env, check=check)

    def start(self):
        screens = self.layout.screens()
        width = max(s.x + s.width for s in screens)
        height = max(s.y + s.height for s in screens)
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.work, "xvfb.log"), "wb")
        # No reset when the last client leaves: that would forget the monitors.
        try:
            self.children.start(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset",
                                 "-screen", "0", f"{width}x{height}x24"],
                                stdout=log, stderr=log, pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
            log.close()
        number = _read_line(read_fd, self.timeout)
        if not number:
            raise ToolError("Xvfb", "did not start: " + log_tail(os.path.join(self.work, "xvfb.log")))
        self.display = ":" + number
        if len(screens) > 1:
            # Millimetres for 96 dpi; the first monitor takes the X screen's only output.
            names = ("top", "bottom") if self.layout.second_below else ("left", "right")
            for name, s, output in zip(names, screens, ("screen", "none")):
                self.tool("xrandr", "--setmonitor", name,
                          f"{s.width}/{s.width * 254 // 960}x{s.height}/{s.height * 254 // 960}+{s.x}+{s.y}", output)
        if self.layout.wm:
            self.start_openbox()

    def start_openbox(self):
        # The packaged configuration, not the user's, so every run places windows alike.
        # --startup runs once openbox has finished starting; its root window property (what
        # wmctrl -m looks for) comes earlier, and a window mapped in between can stay unmanaged.
        ready = os.path.join(self.work, "openbox-ready")
        log = open(os.path.join(self.work, "openbox.log"), "wb")
        wm = self.children.start(["openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml",
                                  "--startup", f"touch '{ready}'"],
                                 env=dict(os.environ, DISPLAY=self.display), stdout=log, stderr=log)
        log.close()
        deadline = time.monotonic() + self.timeout
        while not os.path.exists(ready):
            if wm.poll() is not None or time.monotonic() > deadline:
                raise ToolError("openbox", "did not start: " + log_tail(os.path.join(self.work, "openbox.log")))
            time.sleep(0.01)


def _read_line(fd, timeout):
    import select
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            chunk = os.read(fd, 64)
            if not chunk:
                return None
            data += chunk
    finally:
        os.close(fd)
    return data.decode().strip()


_GEOMETRY = re.compile(r"Absolute upper-left X:\s+(-?\d+).*Absolute upper-left Y:\s+(-?\d+).*"
                       r"^\s+Width:\s+(\d+).*^\s+Height:\s+(\d+)", re.S | re.M)


class X11(Backend):
    system = "x11"
    # WM_CLASS's instance: every generation sets it (Qt 5.3 sets no WM_NAME, only _NET_WM_NAME).
    window_class = "^Kelvarostimbrel$"

    def start(self):
        self.x = XServer(self.children, self.work, self.layout, self.timeout)
        self.x.start()
        self.ignored = set()

    def describe(self):
        return [f"display {self.x.display}"]

    def debug_lines(self):
        if not getattr(self, "x", None) or not self.x.display:
            return []   # no X server to ask
        lines = []
        for w in self.x.tool("xdotool", "search", "--maxdepth", "1", "--name", "", check=False).split():
            info = self.xwininfo(w)
            state = re.search(r"Map State: (\w+)", info)
            override = "Override Redirect State: yes" in info
            geometry = _GEOMETRY.search(info)
            if state and state.group(1) != "IsUnMapped":
                lines.append(f"window {w} {state.group(1)}{' override-redirect' if override else ''} "
                             f"{' '.join(geometry.groups()) if geometry else ''}"
                             f"{' (ignored)' if w in self.ignored else ''}")
        return lines

    def environment(self, extra):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.x.env(), QT_QPA_PLATFORM="xcb")
        if self.layout.second and self.qt.startswith("5."):
            # Qt 5 reads RandR outputs, not monitors; without RandR it asks Xinerama, which the
            # server answers from the same two monitors.
            env["QT_XCB_NO_XRANDR"] = "1"
        env.update(extra)
        return env

    def visible_top_levels(self):
        out = self.x.tool("xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", "", check=False)
        return [w for w in out.split()]

    def find_window(self):
        out = self.x.tool("xdotool", "search", "--onlyvisible", "--classname", self.window_class, check=False)
        found = out.split()
        return found[0] if found else None

    def title(self, window):
        out = self.x.tool("xprop", "-id", window, "_NET_WM_NAME", "WM_NAME", check=False)
        for line in out.splitlines():
            m = re.match(r'(_NET_WM_NAME|WM_NAME)\([A-Z0-9_]+\) = "(.*)"$', line)
            if m:
                return m.group(2).encode("latin-1", "backslashreplace").decode("unicode_escape")
        return ""

    def xwininfo(self, window):
        return self.x.tool("xwininfo", "-id", window, check=False)

    def geometry(self, window):
        m = _GEOMETRY.search(self.xwininfo(window))
        return Rect(*map(int, m.groups())) if m else None

    def extents(self, window):
        out = self.x.tool("xprop", "-id", window, "_NET_FRAME_EXTENTS", check=False)
        m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", out)
        return tuple(map(int, m.groups())) if m else None

    def managed(self, window):
        return not self.layout.wm or self.extents(window) is not None

    def frame(self, window):
        extents = self.extents(window) if self.layout.wm else None
        client = self.geometry(window)
        if not extents or not client:
            return None
        left, right, top, bottom = extents
        return Rect(client.x - left, client.y - top, client.width + left + right,
                    client.height + top + bottom)

    def popups_now(self):
        # Whatever is mapped before the click stays ignored (openbox keeps one of its own).
        self.ignored.update(self.visible_top_levels())

    def find_popup(self):
        for w in self.visible_top_levels():
            if w in self.ignored:
                continue
            if "Override Redirect State: yes" in self.xwininfo(w):
                return w
            self.ignored.add(w)
        return None

    def popup_geometry(self, popup):
        info = self.xwininfo(popup)
        if "Map State: IsViewable" not in info:
            return None
        m = _GEOMETRY.search(info)
        return Rect(*map(int, m.groups())) if m else None

    def click(self, window, x, y):
        # Held as a hand holds it: with press and release at once, Qt 5.3.2 sometimes shows the
        # menu and takes the release for a click outside it, before the popup maps.
        self.x.tool("xdotool", "mousemove", "--window", window, str(x), str(y), "mousedown", "1",
                    "sleep", "0.05", "mouseup", "1")

    click_popup = click

    def press_escape(self, window):
        self.x.tool("xdotool", "key", "Escape")

    # import writes a BMP in two thirds of a PNG's time, and Pillow reads it at once (its PPM has
    # 16 bits a sample, which Pillow reads slowly).
    quick_picture = ".bmp"

    def screenshot(self, path, window=None):
        self.x.tool("import", "-window", window or "root", path)

    def close(self, window, how):
        if how == "wm":
            self.x.tool("wmctrl", "-i", "-c", window)
        else:
            self.x.tool("xdotool", "windowactivate", "--sync", window)
            self.x.tool("xdotool", "key", "alt+F4")

    def root_point(self, x, y):
        """A point of geometry()'s coordinates in the X root window's."""
        return x, y

    def move_window(self, window, x, y):
        before = settle.placement(self, window)
        rx, ry = self.root_point(x, y)
        if self.layout.wm:
            # Gravity 1 (north-west) puts the frame's corner at the point. Gravity 0 would take the
            # window's own: static from Qt 5.4 on, which openbox reads as the client area's corner.
            tool = "wmctrl"
            self.x.tool(tool, "-i", "-r", window, "-e", f"1,{rx},{ry},-1,-1")
        else:
            tool = "xdotool"
            self.x.tool(tool, "windowmove", window, str(rx), str(ry))
        return settle.settled(lambda: settle.placement(self, window), tool, f"{x},{y}",
                              settle.reached(x, y, before), self.timeout, self.move_quiet)
