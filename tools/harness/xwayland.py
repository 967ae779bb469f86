"""Xwayland: Qt's xcb platform inside a headless sway, as Qt 5 programs run on a Wayland desktop
unless told otherwise. sway, its outputs, the virtual input, the pictures and the moves are
sway.py's; the program's windows are the X server's (Xwayland), looked up as x11.py looks them up.

sway's Xwayland puts the X root at the layout's logical size (at scale 2 too), so the X server's
geometry is in sway's layout coordinates: the truth of where a popup is, which each opening's
screenshot (grim) must confirm. sway's tree has the main window but not its override-redirect
popups. Clicks go through the compositor's virtual pointer: XTest into Xwayland opens the menu
too, but does not move the compositor's pointer.
"""

import os
import pwd
import time

from .backend import Backend
from .process import ToolError, log_tail
from .sway import Sway
from .x11 import X11, XServer

# Run by sway once Xwayland is there: Xwayland runs as sway's user, so the driver's user (root,
# when sway runs as another) is let in; then the display is told, through a file renamed into
# place, so that a display read is one the driver may use.
READY_SCRIPT = """set -eu
xhost +si:localuser:{user} >/dev/null
printf '%s\\n' "$DISPLAY" > '{folder}/display.new'
mv '{folder}/display.new' '{folder}/display'
"""


class XWayland(Sway):
    system = "xwayland"
    name = "xwayland"

    def xwayland_lines(self):
        script = os.path.join(self.folder, "xwayland-ready.sh")
        with open(script, "w") as f:
            f.write(READY_SCRIPT.format(user=pwd.getpwuid(os.geteuid()).pw_name, folder=self.runtime))
        os.chmod(script, 0o644)
        log = os.path.join(self.runtime, "xwayland-ready.log")
        return ["xwayland enable", f"exec sh '{script}' > '{log}' 2>&1"]

    def start(self):
        super().start()
        self.x = XServer(self.children, self.work, self.layout, self.timeout)
        self.x.display = self.wait_for_display()
        self.ignored = set()

    def wait_for_display(self):
        path = os.path.join(self.runtime, "display")
        deadline = time.monotonic() + self.timeout
        while not os.path.exists(path):
            if self.sway.poll() is not None or time.monotonic() > deadline:
                why = "sway ended" if self.sway.poll() is not None else f"not within {self.timeout:g}s"
                raise ToolError("xwayland", f"no display ({why}): "
                                + log_tail(os.path.join(self.runtime, "xwayland-ready.log"))
                                + " " + log_tail(self.log_path))
            time.sleep(0.01)
        with open(path) as f:
            display = f.read().strip()
        if not display.startswith(":"):
            raise ToolError("xwayland", f"sway's DISPLAY is {display!r}")
        return display

    def describe(self):
        return super().describe() + [f"display {self.x.display}"]

    def debug_lines(self):
        # sway's account, then the X server's: the popups are its override-redirect windows.
        lines = super().debug_lines()
        if getattr(self, "x", None) and self.x.display and self.sway.poll() is None:
            lines += X11.debug_lines(self)
        return lines

    # The program: X11's, on Xwayland's display, with no protocol log.
    def environment(self, extra):
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "WAYLAND_DEBUG", "SWAYSOCK", "I3SOCK"):
            env.pop(name, None)
        env.update(self.x.env(), QT_QPA_PLATFORM="xcb")
        env.update(extra)
        return env

    def launch(self, program, args, env, out, err):
        if self.input is None:
            self.input = self.start_input([program] + list(args))
        self.program = Backend.launch(self, program, args, env, out, err)
        return self.program

    record_lines = Backend.record_lines
    requested_geometry = Backend.requested_geometry

    # Windows and popups: X window ids, the X server's geometry; sway's node by the X window.
    window_class = X11.window_class
    xwininfo = X11.xwininfo
    visible_top_levels = X11.visible_top_levels
    find_window = X11.find_window
    title = X11.title
    geometry = X11.geometry
    popups_now = X11.popups_now
    find_popup = X11.find_popup
    popup_geometry = X11.popup_geometry

    def views(self):
        return [str(n["window"]) for n in self.nodes() if n.get("shell") == "xwayland" and n.get("window")]

    def criteria(self, window):
        # sway's id criterion is the X window's.
        return f"[id={window}]"

    def node(self, window):
        for node in self.nodes():
            if node.get("shell") == "xwayland" and str(node.get("window")) == str(window):
                return node
        return None

    def click_popup(self, popup, x, y):
        g = self.popup_geometry(popup)
        if g is None:
            raise ToolError("xwayland", f"the popup {popup} is not shown")
        self.click_at(g.x + x, g.y + y)

    def park_pointer(self):
        """On the window's top-left pixel, away from the menu below its button: off every X
        window, while the menu has the pointer grabbed, Xwayland's clients get no more clicks."""
        window = self.find_window()
        g = self.geometry(window) if window else None
        if g is None:
            raise ToolError("xwayland", "no window to keep the pointer on")
        self.move_pointer(g.x, g.y)
