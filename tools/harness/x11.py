"""X11: an Xvfb of its own per run, optionally under a window manager (openbox unless the layout
names another); real clicks through xdotool, and the X server's own geometry of every window
(xwininfo)."""

import collections
import ctypes
import os
import re
import shutil
import struct
from dataclasses import dataclass

from . import bus, settle
from .backend import Backend
from .geometry import Rect
from .process import Grows, ProgramEnded, ToolError, log_tail, run_tool, start_telling, wait_until


@dataclass(frozen=True)
class WindowManager:
    """How to start a window manager other than openbox: its command, its environment, the files
    it is given in its private home (name, text; "{home}" in them and in the command is that
    folder), and whether it wants a session bus (bus) and a plain copy of its binary (copy: a
    file capability that this machine's bounding set lacks makes the installed one fail)."""
    argv: tuple
    bus: bool = False
    copy: bool = False
    env: tuple = ()
    files: tuple = ()
    focuses: bool = False   # a click before it has focused a new window can be lost: wait for its focus


# Each in its packaged configuration but for what lies over the program's window: a private home
# holds whatever it reads or writes there.
WINDOW_MANAGERS = {
    # No compositing: KWin would render every frame through OpenGL on the CPU.
    "kwin_x11": WindowManager(("kwin_x11", "--replace"), bus=True, copy=True, env=(("KWIN_COMPOSE", "N"),)),
    # Under load its first click on a new window was lost now and then (no press reached Qt 4.8.4,
    # 5.3.2 or 6.4.2: 7 in 80, 5 in 120, 2 in 120 runs of its scenarios) until it had focused it.
    "mutter": WindowManager(("mutter", "--x11", "--replace"), bus=True, focuses=True),
    "xfwm4": WindowManager(("xfwm4", "--replace", "--compositor=off"), bus=True),
    # Its toolbar lies over the bottom of the screen, the window's button on the small screen; its
    # style's wallpaper is set by fbsetbg, which fails here and says so in a dialog in the middle
    # of the screen. The files where it looks for them: one that is missing there, it copies from
    # the packaged ones (with -rc FILE, over FILE).
    "fluxbox": WindowManager(("fluxbox",), files=(
        (".fluxbox/init", "session.configVersion: 13\nsession.screen0.toolbar.visible: false\n"
                          "session.styleOverlay: {home}/.fluxbox/overlay\n"),
        (".fluxbox/overlay", "background: none\n"))),
    # Its task bar, as fluxbox's toolbar; the workspace's name, which it shows for 0.7 s after it
    # starts, above the bottom of the screen (and takes the clicks there).
    "icewm": WindowManager(("icewm", "--config={home}/preferences"),
                           files=(("preferences", "ShowTaskBar=0\nShowWorkspaceStatus=0\n"),)),
}

class _ScreenIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


class _Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


_xcb = None


def _lib():
    """libxcb through ctypes: the toolkits' own X library, no dependency of the harness's own."""
    global _xcb
    if _xcb is None:
        lib = ctypes.CDLL("libxcb.so.1")
        for name, restype, argtypes in [
            ("xcb_connect", ctypes.c_void_p, [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]),
            ("xcb_connection_has_error", ctypes.c_int, [ctypes.c_void_p]),
            ("xcb_disconnect", None, [ctypes.c_void_p]),
            ("xcb_get_setup", ctypes.c_void_p, [ctypes.c_void_p]),
            ("xcb_setup_roots_iterator", _ScreenIterator, [ctypes.c_void_p]),
            ("xcb_get_file_descriptor", ctypes.c_int, [ctypes.c_void_p]),
            ("xcb_change_window_attributes", _Cookie,
             [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]),
            ("xcb_intern_atom", _Cookie, [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]),
            ("xcb_intern_atom_reply", ctypes.c_void_p, [ctypes.c_void_p, _Cookie, ctypes.c_void_p]),
            ("xcb_send_event", _Cookie,
             [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p]),
            ("xcb_poll_for_event", ctypes.c_void_p, [ctypes.c_void_p]),
            ("xcb_flush", ctypes.c_int, [ctypes.c_void_p]),
        ]:
            function = getattr(lib, name)
            function.restype, function.argtypes = restype, argtypes
        libc = ctypes.CDLL(None)
        libc.free.argtypes = [ctypes.c_void_p]
        _xcb = lib, libc
    return _xcb


# Event masks and event codes of the core protocol.
_STRUCTURE, _SUBSTRUCTURE, _PROPERTY = 0x20000, 0x80000, 0x400000
_NAMES = {16: "made", 17: "destroyed", 18: "unmapped", 19: "mapped", 21: "reparented", 22: "configured",
          28: "property changed", 33: "client message"}
_CLIENT_MESSAGE = 33


def _last(said, count=4):
    """The last few of a list of events, a run of the same one counted once."""
    runs = []
    for what in said:
        if runs and runs[-1][0] == what:
            runs[-1][1] += 1
        else:
            runs.append([what, 1])
    return ", then ".join(what + (f" ({n} times)" if n > 1 else "") for what, n in runs[-count:])


class XEvents:
    """The X server's events as an event source for the harness's waits (process.wait_until):
    the top-level windows' (made, mapped, unmapped, configured, reparented: the root's
    substructure), the root's properties (a window manager's check window, its client list), and
    those of the windows watch() names. Its own connection, through libxcb; ping() asks a
    window's toolkit for a round trip through its event loop (_NET_WM_PING). connect() gives
    None where it cannot connect: the waits then poll."""

    @classmethod
    def connect(cls, display, xauthority=""):
        try:
            lib, libc = _lib()
        except OSError:
            return None
        saved = os.environ.get("XAUTHORITY")
        if xauthority:
            os.environ["XAUTHORITY"] = xauthority   # libxcb reads its cookie's file from there
        try:
            connection = lib.xcb_connect(display.encode(), None)
        finally:
            if xauthority:
                if saved is None:
                    os.environ.pop("XAUTHORITY", None)
                else:
                    os.environ["XAUTHORITY"] = saved
        if not connection or lib.xcb_connection_has_error(connection):
            if connection:
                lib.xcb_disconnect(connection)
            return None
        self = cls()
        self.lib, self.libc, self.connection = lib, libc, connection
        screen = lib.xcb_setup_roots_iterator(lib.xcb_get_setup(connection)).data
        self.root = ctypes.c_uint32.from_address(screen).value
        self.fd = lib.xcb_get_file_descriptor(connection)
        self.watched = set()
        self.history = collections.deque(maxlen=64)    # (window, what), the newest last
        self.pongs = set()
        self.serial = 0
        self.atoms = {}
        # The pong comes to the root (the toolkit sends it with the structure masks).
        self.select(self.root, _SUBSTRUCTURE | _STRUCTURE | _PROPERTY)
        self.lib.xcb_flush(connection)
        return self

    def select(self, window, mask):
        values = (ctypes.c_uint32 * 1)(mask)
        self.lib.xcb_change_window_attributes(self.connection, window, 0x800, values)  # XCB_CW_EVENT_MASK

    def watch(self, window):
        """The window's own configures and properties too (a managed window's lie in its frame,
        beyond the root's substructure)."""
        window = int(str(window), 0)
        if self.connection and window not in self.watched:
            self.watched.add(window)
            self.select(window, _STRUCTURE | _PROPERTY)
            self.lib.xcb_flush(self.connection)

    def atom(self, name):
        if name not in self.atoms:
            cookie = self.lib.xcb_intern_atom(self.connection, 0, len(name), name.encode())
            reply = self.lib.xcb_intern_atom_reply(self.connection, cookie, None)
            if not reply:
                raise ToolError("xcb", f"no atom {name}")
            self.atoms[name] = ctypes.c_uint32.from_address(reply + 8).value
            self.libc.free(reply)
        return self.atoms[name]

    def ping(self, window):
        """Sends the window's toolkit a _NET_WM_PING; answered() says when its pong has come: the
        toolkit's event loop has handled what came before it."""
        self.serial += 1
        window = int(str(window), 0)
        event = struct.pack("=BBHII5I", _CLIENT_MESSAGE, 32, 0, window, self.atom("WM_PROTOCOLS"),
                            self.atom("_NET_WM_PING"), self.serial, window, 0, 0)
        self.lib.xcb_send_event(self.connection, 0, window, 0, event)
        self.lib.xcb_flush(self.connection)
        return self.serial

    def answered(self, serial):
        return serial in self.pongs

    def fileno(self):
        return self.fd if self.connection else -1

    def drain(self):
        """Reads every event that has come; false once the connection is broken (the server gone)."""
        if not self.connection:
            return False
        while True:
            event = self.lib.xcb_poll_for_event(self.connection)
            if not event:
                break
            raw = ctypes.string_at(event, 32)
            self.libc.free(event)
            self.note(raw)
        return not self.lib.xcb_connection_has_error(self.connection)

    def note(self, raw):
        code = raw[0] & 0x7f
        if code == _CLIENT_MESSAGE:
            window, kind, first, stamp = struct.unpack_from("=4I", raw, 4)
            if first == self.atoms.get("_NET_WM_PING") and window == self.root:
                self.pongs.add(stamp)
                self.history.append((struct.unpack_from("=I", raw, 20)[0], "answered a ping"))
            return
        if code in (18, 19, 21, 22):
            window = struct.unpack_from("=I", raw, 8)[0]
        elif code in (16, 17, 28):
            window = struct.unpack_from("=I", raw, 4 if code == 28 else 8)[0]
        else:
            return
        what = _NAMES[code]
        if code == 22:
            x, y, w, h = struct.unpack_from("=hhHH", raw, 16)
            what = f"configured at ({x}, {y}, {w}, {h})"
        self.history.append((window, what))

    def seen(self, window=None):
        """What the X server said last of the window (of any but the root: None), oldest first,
        repeats counted, for a time-out's "last seen"."""
        self.drain()
        if window is None:
            said = [f"0x{w:x} {what}" for w, what in self.history if w != self.root]
            return _last(said) or "no event of a window"
        window = int(str(window), 0)
        said = _last([what for w, what in self.history if w == window])
        return f"0x{window:x} {said}" if said else f"no event of 0x{window:x}"

    def close(self):
        if self.connection:
            self.lib.xcb_disconnect(self.connection)
            self.connection = None


class XServer:
    """Xvfb on a free display (-displayfd), with RandR monitors for two screens side by side or
    one below the other (Xvfb's own +xinerama stacks its screens at 0,0), and the layout's
    window manager once it manages windows."""

    def __init__(self, children, work, layout, timeout):
        self.children = children
        self.work = work
        self.layout = layout
        self.timeout = timeout
        self.display = None
        self.xauthority = ""    # the cookie's file, where the X server is a compositor's

    def env(self):
        return {"DISPLAY": self.display, **({"XAUTHORITY": self.xauthority} if self.xauthority else {})}

    def tool(self, *argv, check=True, timeout=None):
        env = dict(os.environ, **self.env())
        return run_tool(list(argv), timeout or self.timeout, env=env, check=check)

    def start(self):
        screens = self.layout.screens()
        width = max(s.x + s.width for s in screens)
        height = max(s.y + s.height for s in screens)
        # No reset when the last client leaves: that would forget the monitors.
        self.display = ":" + self.start_telling("Xvfb", lambda fd: [
            "Xvfb", "-displayfd", str(fd), "-nolisten", "tcp", "-noreset", "-screen", "0", f"{width}x{height}x24"])
        if len(screens) > 1:
            # Millimetres for 96 dpi; the first monitor takes the X screen's only output.
            names = ("top", "bottom") if self.layout.second_below else ("left", "right")
            for name, s, output in zip(names, screens, ("screen", "none")):
                self.tool("xrandr", "--setmonitor", name,
                          f"{s.width}/{s.width * 254 // 960}x{s.height}/{s.height * 254 // 960}+{s.x}+{s.y}", output)
        if self.layout.wm == "openbox":
            self.start_openbox()
        elif self.layout.wm:
            self.start_wm(self.layout.wm)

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
        grows = Grows(ready)    # the folder, where the file will be made
        try:
            wait_until("openbox's --startup", lambda: os.path.exists(ready), self.timeout,
                       lambda: wm.poll() is None, events=[grows, wm.ended()])
        except (TimeoutError, ProgramEnded):
            raise ToolError("openbox", "did not start: " + log_tail(os.path.join(self.work, "openbox.log"))) from None
        finally:
            if grows:
                grows.close()

    def start_wm(self, name):
        wm = WINDOW_MANAGERS.get(name)
        if wm is None:
            raise ToolError("drive", f"no window manager named {name!r}")
        home = os.path.join(self.work, "wm-home")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=self.display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"), GSETTINGS_BACKEND="memory")
        env.update(wm.env)
        os.makedirs(env["XDG_RUNTIME_DIR"], 0o700)
        for file, text in wm.files:
            os.makedirs(os.path.dirname(os.path.join(home, file)), exist_ok=True)
            with open(os.path.join(home, file), "w") as f:
                f.write(text.format(home=home))
        if wm.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus()
        argv = [word.format(home=home) for word in wm.argv]
        if wm.copy:
            installed = shutil.which(argv[0])
            if not installed:
                raise ToolError(argv[0], "not installed")
            # copyfile() takes the bytes only, not the capability (an extended attribute).
            argv[0] = os.path.join(self.work, argv[0])
            shutil.copyfile(installed, argv[0])
            os.chmod(argv[0], 0o755)
        path = os.path.join(self.work, f"{name}.log")
        with open(path, "wb") as log:
            child = self.children.start(argv, env=env, stdout=log, stderr=log)
        # EWMH's sign that a window manager runs: the root window names its check window (a
        # PropertyNotify on the root).
        events = XEvents.connect(self.display, self.xauthority)
        check = ""

        def ready():
            nonlocal check
            check = self.tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False).strip()
            return "window id #" in check
        try:
            wait_until(f"{name} to set _NET_SUPPORTING_WM_CHECK", ready, self.timeout, lambda: child.poll() is None,
                       poll=0.02, seen=lambda: check or "nothing", events=[events, child.ended()])
        except (TimeoutError, ProgramEnded):
            why = "ended" if child.poll() is not None else f"was not ready within {self.timeout:g}s"
            raise ToolError(name, f"{why}: " + log_tail(path)) from None
        finally:
            if events:
                events.close()

    def start_bus(self):
        """A session bus of the run's own for the window manager; its address."""
        return bus.start(self.children, self.work, "bus", self.timeout)[0]

    def start_telling(self, tool, argv):
        return start_telling(self.children, tool, argv, os.path.join(self.work, f"{tool}.log"), self.timeout)[0]


_GEOMETRY = re.compile(r"Absolute upper-left X:\s+(-?\d+).*Absolute upper-left Y:\s+(-?\d+).*"
                       r"^\s+Width:\s+(\d+).*^\s+Height:\s+(\d+)", re.S | re.M)


def _watched(backend, window):
    """The window, its own events watched where the back-end has the X server's (X11.events())."""
    for events in backend.events() if isinstance(backend, X11) else ():
        events.watch(window)
    return window


class X11(Backend):
    system = "x11"
    # WM_CLASS's instance: every generation sets it (Qt 5.3 sets no WM_NAME, only _NET_WM_NAME).
    window_class = "^Kelvarostimbrel$"

    def start(self):
        self.x = XServer(self.children, self.work, self.layout, self.timeout)
        self.x.start()
        self.ignored = set()

    def describe(self):
        return [f"display {self.x.display}"] + ([f"wm {self.layout.wm}"] if self.layout.wm else [])

    xevents = None

    def events(self):
        # Connected once the X server is there, before the program starts: no map of its is missed.
        if self.xevents is None and getattr(getattr(self, "x", None), "display", None):
            self.xevents = XEvents.connect(self.x.display, self.x.xauthority) or False
        return [self.xevents] if self.xevents else []

    def last_seen(self, handle=None):
        events = self.events()
        return f"the X server: {events[0].seen(handle)}" if events else ""

    def ping(self, window):
        events = self.events()
        if not events:
            return None
        serial = events[0].ping(window)
        return lambda: events[0].answered(serial)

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
        if self.xevents:
            lines.append(f"events {self.xevents.seen()}")
        return lines

    def environment(self, extra):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.x.env(), QT_QPA_PLATFORM="xcb")
        if len(self.layout.sizes()) > 1 and self.qt.startswith("5."):
            # Qt 5 reads RandR outputs, not monitors; without RandR it asks Xinerama, which the
            # server answers from the same two monitors.
            env["QT_XCB_NO_XRANDR"] = "1"
        env.update(extra)
        return env

    def visible_top_levels(self):
        out = self.x.tool("xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", "", check=False)
        return [w for w in out.split()]

    def find_window(self):
        # Qt's menus carry the program's class too, and the search lists windows bottom of the
        # stack first: a main window raised over an open menu (sway's Xwayland, after a move
        # onto another output) comes after it.
        out = self.x.tool("xdotool", "search", "--onlyvisible", "--classname", self.window_class, check=False)
        for window in out.split():
            # xwininfo says neither of a window gone since the search.
            if window not in self.earlier and "Override Redirect State: no" in self.xwininfo(window):
                return _watched(self, window)
        return None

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

    def desktop(self):
        # EWMH's desktop size: the screen's, as the window manager sees it (xfwm4 sees only the
        # RandR monitors that have an output, here the first).
        if not self.layout.wm:
            return None
        out = self.x.tool("xprop", "-root", "_NET_DESKTOP_GEOMETRY", check=False)
        m = re.search(r"= (\d+), (\d+)$", out.strip())
        return Rect(0, 0, int(m.group(1)), int(m.group(2))) if m else None

    def managed(self, window):
        if not self.layout.wm:
            return True
        if self.extents(window) is None:
            return False
        manager = WINDOW_MANAGERS.get(self.layout.wm)
        if not (manager and manager.focuses) or self.active() == int(str(window), 0):
            return True
        if window not in self.activated:
            # It does not always focus a new window by itself (seen: 3 in 120): asked, as a
            # click on the task bar asks it.
            self.activated = self.activated | {window}
            self.x.tool("xdotool", "windowactivate", window, check=False)
        return False

    activated = frozenset()   # the windows asked to be focused (managed()), per run

    def active(self):
        """The window the window manager says has the focus (_NET_ACTIVE_WINDOW), or 0."""
        m = re.search(r"window id # (0x[0-9a-f]+)", self.x.tool("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False))
        return int(m.group(1), 16) if m else 0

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
                return _watched(self, w)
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
        events = self.events()  # listening before the move is asked for
        before = settle.placement(self, window)
        rx, ry = self.root_point(x, y)
        if self.layout.wm:
            # Gravity 1 (north-west) puts the frame's corner at the point. Gravity 0 would take the
            # window's own: static from Qt 5.4 on, which openbox reads as the client area's corner.
            # The client's size is named as it is: left out (-1), fluxbox changes the client's height
            # too (by its title bar's and borders' height, at every move).
            tool = "wmctrl"
            size = f"{before[0].width},{before[0].height}" if before[0] else "-1,-1"
            self.x.tool(tool, "-i", "-r", window, "-e", f"1,{rx},{ry},{size}")
            self.moved_by = "wmctrl -e (_NET_MOVERESIZE_WINDOW, the window manager's move)"
        else:
            tool = "xdotool"
            self.x.tool(tool, "windowmove", window, str(rx), str(ry))
            self.moved_by = "xdotool windowmove (ConfigureWindow)"
        return settle.settled(lambda: settle.placement(self, window), tool, f"{x},{y}",
                              settle.reached(x, y, before), self.timeout, self.move_quiet, events)
