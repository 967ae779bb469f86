"""Xwayland: Qt's xcb platform inside a compositor's session, as Qt 5 programs run on a Wayland
desktop unless told otherwise: a headless sway's, KWin's or GNOME Shell's. The compositor, its
outputs, the input, the pictures and the moves are its back-end's; the program's windows are the
X server's (Xwayland), looked up as x11.py looks them up (OnXwayland).

sway's Xwayland puts the X root at the layout's logical size (at scale 2 too), so the X server's
geometry is in sway's layout coordinates: the truth of where a popup is, which each opening's
screenshot (grim) must confirm. sway's tree has the main window but not its override-redirect
popups. Clicks go through the compositor's virtual pointer: XTest into Xwayland opens the menu
too, but does not move the compositor's pointer.
"""

import os
import pwd
import re
import time

from .backend import Backend
from .geometry import Rect
from .gnome import GnomeShell
from .kwin import KWin
from .process import ProgramEnded, ToolError, log_tail, wait_until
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

AGAIN = 0.2         # seconds until the pointer is moved again where the X server has not seen it
PRESSES = 3         # presses made at most where the compositor takes the pointer away at each
SHOWN_WITHIN = 1.0  # seconds the compositor may take to draw a window the X server has mapped


def wait_for_display(path, compositor, alive, timeout, tool, why_not):
    """The X display and its cookie's file ("" where there is none) that the compositor's session
    wrote to path, one line each; bounded by the timeout and by the compositor's life.
    why_not(): its logs."""
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if not alive() or time.monotonic() > deadline:
            why = f"{compositor} ended" if not alive() else f"not within {timeout:g}s"
            raise ToolError(tool, f"no display ({why}): {why_not()}")
        time.sleep(0.01)
    with open(path) as f:
        lines = f.read().splitlines() + ["", ""]
    if not lines[0].startswith(":"):
        raise ToolError(tool, f"{compositor}'s DISPLAY is {lines[0]!r}")
    return lines[0], lines[1]


class OnXwayland:
    """The program as an X11 client of the compositor's Xwayland: X11's lookups in that X server
    (whose geometry is the truth), the compositor's input, pictures and moves. Before the
    compositor's back-end in a subclass's bases; start() sets self.x once the display is known."""

    def describe(self):
        return super().describe() + [f"display {self.x.display}"]

    def debug_lines(self):
        # The compositor's account, then the X server's: the popups are its override-redirect windows.
        lines = super().debug_lines()
        if getattr(self, "x", None) and self.x.display and self.alive():
            lines += named_root(X11.debug_lines(self), root_window(self.x.tool("xwininfo", "-root", check=False)))
        return lines

    # The program: X11's, on Xwayland's display, with no protocol log.
    def environment(self, extra):
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "WAYLAND_DEBUG", "SWAYSOCK", "I3SOCK", "XAUTHORITY"):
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

    # Windows and popups: X window ids, the X server's geometry.
    window_class = X11.window_class
    xwininfo = X11.xwininfo
    extents = X11.extents
    visible_top_levels = X11.visible_top_levels
    find_window = X11.find_window
    title = X11.title
    geometry = X11.geometry
    popups_now = X11.popups_now
    find_popup = X11.find_popup
    popup_geometry = X11.popup_geometry

    def views(self):
        window = self.find_window()
        return [window] if window else []

    def click_popup(self, popup, x, y):
        g = self.popup_geometry(popup)
        if g is None:
            raise ToolError(self.name, f"the popup {popup} is not shown")
        self.click_at(g.x + x, g.y + y)

    def check_screenshot(self, path, popup):
        """The compositor's picture against the X server's geometry. Xwayland's window reaches
        the compositor after the X server has mapped it (KWin drew Qt 5's first menu a frame
        late): the picture is taken again until it agrees, for at most SHOWN_WITHIN seconds."""
        deadline = time.monotonic() + SHOWN_WITHIN
        while True:
            problems, unchecked = super().check_screenshot(path, popup)
            if not (problems or unchecked) or time.monotonic() > deadline:
                return problems, unchecked
            time.sleep(0.05)
            self.screenshot(path)

    def park_pointer(self):
        """On the window's top-left pixel, away from the menu below its button: off every X
        window, while the menu has the pointer grabbed, Xwayland's clients get no more clicks."""
        window = self.find_window()
        g = self.geometry(window) if window else None
        if g is None:
            raise ToolError(self.name, "no window to keep the pointer on")
        self.move_pointer(g.x, g.y)


class XWayland(OnXwayland, Sway):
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
        return wait_for_display(
            os.path.join(self.runtime, "display"), "sway", self.alive, self.timeout, "xwayland",
            lambda: log_tail(os.path.join(self.runtime, "xwayland-ready.log")) + " " + log_tail(self.log_path))[0]

    def alive(self):
        return self.sway.poll() is None

    def views(self):
        return [str(n["window"]) for n in self.nodes() if n.get("shell") == "xwayland" and n.get("window")]

    # sway's node by the X window: its id criterion is the X window's.
    def criteria(self, window):
        return f"[id={window}]"

    def node(self, window):
        for node in self.nodes():
            if node.get("shell") == "xwayland" and str(node.get("window")) == str(window):
                return node
        return None


def parse_pointer(text):
    """xdotool getmouselocation --shell's answer: the pointer's X and Y and the window it is in
    (the client window with WM_STATE, else the root's child, else the root), or None."""
    values = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    try:
        return int(values["X"]), int(values["Y"]), int(values["WINDOW"])
    except (KeyError, ValueError):
        return None


def root_window(text):
    """The root window's id in xwininfo -root's answer, or None."""
    m = re.search(r"Window id: (0x[0-9a-f]+) \(the root window\)", text)
    return int(m.group(1), 16) if m else None


def named_root(lines, root):
    """X11's account of the mapped windows with the root said to be the root: the search lists it
    too, as a viewable window of the screen's size, which looked like one over the program's."""
    start = f"window {root} "
    return [line + " (the root)" if root is not None and line.startswith(start) else line for line in lines]


def pointer_at(x):
    """Where the X server x has the pointer, and in which window."""
    return parse_pointer(x.tool("xdotool", "getmouselocation", "--shell", check=False))


def managed_by_x(backend, window):
    """Whether the compositor, the X server's window manager, has taken the window on: it gives
    the window its frame's extents (before that, the window may show where the program put it)."""
    return backend.extents(window) is not None


def x_frame(backend, window):
    """The compositor's frame around the window, from the extents it gives the X window."""
    extents, client = backend.extents(window), backend.geometry(window)
    if not extents or not client:
        return None
    left, right, top, bottom = extents
    return Rect(client.x - left, client.y - top, client.width + left + right, client.height + top + bottom)


# KWin's side of the protocol (WAYLAND_DEBUG=server): fake input's press, as KWin read it, and the
# wl_pointer events it then sent (Xwayland is its only client with a pointer).
_FAKE_PRESS = re.compile(r"\]\s+org_kde_kwin_fake_input@\d+\.button\(272, 1\)")
_POINTER_EVENT = re.compile(r"\]\s+-> wl_pointer@\d+\.(\w+)\(")


def after_last_press(lines):
    """The wl_pointer events KWin sent after the last fake press in its protocol lines, frames
    left out; None where there was no press."""
    presses = [i for i, line in enumerate(lines) if _FAKE_PRESS.search(line)]
    if not presses:
        return None
    events = (_POINTER_EVENT.search(line) for line in lines[presses[-1] + 1:])
    return [m.group(1) for m in events if m and m.group(1) != "frame"]


# KWin's session (--exit-with-session): it tells the display and the cookie's file, through a
# file renamed into place, then lasts as long as KWin does, since KWin ends with it.
KWIN_SESSION = """#!/bin/sh
set -eu
printf '%s\\n%s\\n' "$DISPLAY" "${{XAUTHORITY:-}}" > '{folder}/display.new'
mv '{folder}/display.new' '{folder}/display'
exec tail --pid="$PPID" -s 0.2 -f /dev/null
"""


class PointedClicks:
    """Clicks once the X server has the pointer where they go, in the window they are for: the
    compositor hands Xwayland the pointer as it comes over one of its windows, and a button that
    comes first is lost (KWin lost the first click now and then with two outputs); one that
    comes while the X server has the pointer in another window, or in none, goes there."""

    def click(self, window, x, y):
        g = self.geometry(window)
        if g is None:
            raise ToolError(self.name, "the window is gone")
        self.click_in(window, g.x + x, g.y + y)

    def click_at(self, x, y):
        # A popup's: the menu has the pointer grabbed, so its press goes to the menu wherever the
        # X server has the pointer (GNOME Shell's Xwayland has it in no window over Qt's menu).
        self.click_in(None, x, y)

    def click_in(self, window, x, y):
        why = ""
        for _ in range(PRESSES):
            self.point_in(x, y, window, again=bool(why))
            self.input.send("press")
            why = self.press_lost()
            self.input.send("release")
            if not why:
                return
        raise ToolError(self.name, f"{PRESSES} presses at {x},{y} lost: {why}")

    def press_lost(self):
        """Why the compositor did not hand the press just made to Xwayland, or "" (where it cannot
        tell, ""): a lost press is made again."""
        return ""

    def handed_back(self):
        """Whether the compositor has handed Xwayland the pointer since it took it at a lost press."""
        return True

    def before_pointing(self):
        """What the compositor needs before the pointer goes anywhere."""

    def point_in(self, x, y, window, again=False):
        """The pointer at (x, y), once the X server has it there, in the X window `window` (None:
        in whichever); again, after a lost press, once the compositor has handed it back."""
        self.before_pointing()
        self.move_pointer(x, y)
        seen, moved = [], [time.monotonic()]

        def arrived():
            return (seen[-1] is not None and seen[-1][:2] == (x, y) and (window is None or seen[-1][2] == int(window))
                    and (not again or self.handed_back()))

        def there():
            seen.append(pointer_at(self.x))
            if not arrived() and time.monotonic() - moved[0] > AGAIN:
                # A window that came after the last motion does not get the pointer until the next.
                self.move_pointer(x, y)
                moved[0] = time.monotonic()
            return arrived()
        what = f"the X server to have the pointer at {x},{y}" + (f" in window {window}" if window else "")
        try:
            wait_until(what, there, self.timeout, self.alive, poll=0.02)
        except TimeoutError as e:
            raise ToolError(self.name, f"{e}: {self.pointer_account(seen[-1] if seen else None)}") from None
        except ProgramEnded:
            raise ToolError(self.name, f"ended while the pointer went to {x},{y}: {log_tail(self.log_path)}") from None

    def pointer_account(self, last):
        """Where the X server had the pointer last, and what the window it was in is."""
        if last is None:
            return "it has it at no place"
        x, y, window = last
        info = self.xwininfo(str(window))
        g = self.geometry(str(window))
        kind = (" override-redirect" if "Override Redirect State: yes" in info else "") + \
            (" input-only" if "Class: InputOnly" in info else "")
        return f"it has it at {x},{y} in window {window}{kind}" + (f" {g}" if g else "")


class XWaylandKWin(PointedClicks, OnXwayland, KWin):
    system = "xwayland-kwin"
    name = "kwin"
    protocol_log = True     # what KWin did with each press

    def press_lost(self):
        # Seen under load: the X window mapped, its surface's first buffer 1x1, KWin had entered it;
        # KWin's look at the press found no surface at the point and sent wl_pointer.leave, not
        # the button. Its next look, at a motion, once the window's buffer is whole, enters it.
        self.read_log()
        events = after_last_press(self.protocol_lines)
        if events is None or "button" in events:
            return ""
        return "KWin answered it with " + (", ".join(f"wl_pointer.{e}" for e in events) or "no wl_pointer event")

    def handed_back(self):
        self.read_log()
        return "enter" in (after_last_press(self.protocol_lines) or [])

    def debug_lines(self):
        # The pointer as KWin last told Xwayland of it, and fake input's requests.
        lines = super().debug_lines()
        if getattr(self, "kwin_log", None):
            self.read_log()
            told = [line for line in self.protocol_lines if _POINTER_EVENT.search(line) or "fake_input@" in line]
            lines += [f"kwin protocol {line.strip()}" for line in told[-6:]]
        return lines

    def xwayland_args(self):
        script = os.path.join(self.folder, "session.sh")
        with open(script, "w") as f:
            f.write(KWIN_SESSION.format(folder=self.folder))
        os.chmod(script, 0o755)
        return ["--xwayland", "--exit-with-session", script]

    def start(self):
        super().start()
        self.x = XServer(self.children, self.work, self.layout, self.timeout)
        self.x.display, self.x.xauthority = wait_for_display(
            os.path.join(self.folder, "display"), "kwin", self.alive, self.timeout, "kwin",
            lambda: log_tail(self.log_path))
        self.ignored = set()

    def alive(self):
        return self.kwin.poll() is None

    # KWin's scripts know an X11 client by its X window.
    def matches(self, client, window):
        return f"{client}.windowId == {int(window)}"

    managed = managed_by_x
    frame = x_frame
    close = X11.close


class XWaylandGnome(PointedClicks, OnXwayland, GnomeShell):
    system = "xwayland-gnome"
    name = "gnome-shell"

    def x11_args(self):
        return []

    def start(self):
        super().start()
        self.x = XServer(self.children, self.work, self.layout, self.timeout)
        # Mutter's own environment names its Xwayland, started for the first X11 client.
        getenv = "imports.gi.GLib.getenv"
        self.x.display = self.shell_eval(f"{getenv}('DISPLAY')") or ""
        self.x.xauthority = self.shell_eval(f"{getenv}('XAUTHORITY')") or ""
        if not self.x.display.startswith(":"):
            raise ToolError(self.name, f"its DISPLAY is {self.x.display!r}: {log_tail(self.log_path)}")
        self.ignored = set()

    def alive(self):
        return self.shell.poll() is None

    # Mutter knows an X11 window by its X window id, in hex.
    def meta_window(self, window):
        return (f"global.get_window_actors().map(a => a.meta_window)"
                f".find(w => w.get_description() == '{int(window):#x}')")

    managed = managed_by_x
    frame = x_frame

    def before_pointing(self):
        # The overview lies over every window.
        self.leave_overview()
