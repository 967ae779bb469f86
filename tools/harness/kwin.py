"""KWin: a headless kwin_wayland of its own per run (--virtual), with a session bus of its own, on
the Wayland layer. Clicks and keys through KWin's fake input (tools/wayland/fake-input); where the
window and each popup are, from KWin itself: a KWin script lists its clients and prints their
frame geometry (js: lines on KWin's standard error). Moves by a script too, pictures by KWin's
ScreenShot2.

KWin's popup rectangle is the truth; at every opening it is held against the parent's place plus
the xdg_popup.configure offset the program received (the method sway's back-end relies on), and a
difference fails the run.
"""

import math
import os
import re
import shutil
import threading
import time
from dataclasses import dataclass, replace

from . import bus, debian, settle
from .geometry import Rect
from .process import FileTail, ToolError, log_tail, run_tool, wait_until
from .virtualinput import find_virtual_input
from .wayland import Compositor

MOVE_METHOD = "KWin script (frameGeometry)"
AGAIN = 0.2     # seconds until the pointer is moved again where the program has not heard of it
# libwayland's debug lines, as in the program's log (xdg.py): "[ 339242.616]  -> wl_pointer@22.leave(6, …)".
_PROTOCOL_LINE = re.compile(r"\[\s*\d+\.\d+\] ")

# A window rule, as a user sets one: the program's window at (100, 100) when it first shows, as
# under sway (KWin centres it; on the small screen the menu would then fit below it). The
# position's rule 3 is "apply initially"; types 1, normal windows (not its popups).
WINDOW_RULES = """[General]
count=1
rules=1

[1]
Description=Kelvarostimbrel at 100,100
position=100,100
positionrule=3
types=1
wmclass=Kelvarostimbrel
wmclassmatch=1
"""

# The client list, one line a client; the caption last, since it may hold blanks.
LIST_CLIENTS = """
var clients = workspace.clientList();
for (var i = 0; i < clients.length; i++) {
    var c = clients[i], g = c.frameGeometry;
    say([c.popupWindow ? "popup" : "window", c.internalId, c.pid, g.x, g.y, g.width, g.height,
         c.resourceClass, c.caption].join(" "));
}
"""

CLOSE_WINDOW = """
var clients = workspace.clientList();
for (var i = 0; i < clients.length; i++)
    if (clients[i].internalId == "{window}") {{ clients[i].closeWindow(); say("closed"); }}
"""

MOVE_FRAME = """
var clients = workspace.clientList();
for (var i = 0; i < clients.length; i++) {{
    var c = clients[i];
    if ({match}) {{
        c.frameGeometry = {{x: {x}, y: {y}, width: c.frameGeometry.width, height: c.frameGeometry.height}};
        say("moved");
    }}
}}
"""

LIST_SCREENS = """
for (var s = 0; s < workspace.numScreens; s++) {
    var a = workspace.clientArea(KWin.ScreenArea, s, workspace.currentDesktop);
    say(["screen", s, a.x, a.y, a.width, a.height].join(" "));
}
"""


def dbus_module():
    """python3-dbus, which a Python of its own (pyenv, a virtual environment) does not see."""
    try:
        import dbus
    except ImportError:
        debian.on_path()
        try:
            import dbus
        except ImportError as e:
            raise ToolError("kwin", "needs D-Bus from Python: Debian's python3-dbus (scripts/install-deps.sh)") from e
    return dbus


@dataclass(frozen=True)
class Client:
    """One of KWin's clients as a script prints it."""
    popup: bool
    id: str
    pid: int
    rect: Rect
    resource_class: str
    caption: str


def _number(text):
    value = float(text)
    if value != int(value):
        raise ValueError(f"a fractional coordinate {text}")
    return int(value)


def parse_clients(lines):
    """The clients in a script's lines (LIST_CLIENTS); other lines are not its business."""
    clients = []
    for line in lines:
        words = line.split(" ", 8)
        if len(words) < 8 or words[0] not in ("popup", "window"):
            continue
        x, y, w, h = (_number(v) for v in words[3:7])
        clients.append(Client(words[0] == "popup", words[1], int(words[2]) if words[2].isdigit() else 0,
                              Rect(x, y, w, h), words[7], words[8] if len(words) > 8 else ""))
    return clients


def parse_screens(lines):
    screens = {}
    for line in lines:
        words = line.split()
        if len(words) == 6 and words[0] == "screen":
            screens[int(words[1])] = Rect(*(_number(v) for v in words[2:]))
    return [screens[n] for n in sorted(screens)]


def script_lines(tag, lines):
    """What script `tag` printed, from KWin's standard error lines: "js: TAG TEXT"."""
    start = f"js: {tag} "
    return [line[len(start):] for line in lines if line.startswith(start)]


def configured_place(parent, configure):
    """Where the xdg_popup.configure the program received puts the popup: the parent's place plus
    the offset, the size as told."""
    x, y, w, h = configure
    return Rect(parent.x + x, parent.y + y, w, h)


def popup_mismatch(ordinal, shown, parent, configure):
    """Why KWin's own popup rectangle contradicts the configure the program received, or ""."""
    told = configured_place(parent, configure)
    if shown == told:
        return ""
    return (f"popup {ordinal}: KWin (its script) shows it at {shown}, but the xdg_popup.configure "
            f"{','.join(map(str, configure))} the program received puts it at {told} from the window at "
            f"{parent.x},{parent.y}")


def output_name(screen):
    """KWin's name of the virtual output that shows screen `screen` of the layout."""
    return f"Virtual-{screen}"


def command_line(layout):
    """kwin_wayland's virtual outputs for the layout, and the scales to set once it runs:
    (argv, ((screen, scale), ...)). Its virtual outputs are of one size, side by side, at the
    first one's scale; an output of another scale is changed afterwards (output-config). Raises
    ToolError for a layout KWin cannot make."""
    sizes = layout.sizes()
    if len(set(sizes)) != 1 or layout.second_below:
        raise ToolError("kwin", "its virtual outputs are of one size, side by side: "
                        f"no {' and '.join(f'{w}x{h}' for w, h in sizes)}"
                        + (", one below the other" if layout.second_below else ""))
    (w, h), scale = sizes[0], layout.scale_of(0)
    later = tuple((n, layout.scale_of(n)) for n in range(1, len(sizes)) if layout.scale_of(n) != scale)
    # --width and --height are the output's logical size; --scale multiplies its pixels.
    return (["--virtual", "--width", str(w // scale), "--height", str(h // scale), "--scale", str(scale),
             "--output-count", str(len(sizes)), "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"],
            later)


class KWin(Compositor):
    system = "kwin"
    name = "kwin"
    input_tool = "fake-input"
    quick_picture = ".ppm"
    foreign = Compositor.foreign + ("DBUS_SESSION_BUS_ADDRESS",)
    rules = WINDOW_RULES
    # The fake-input global and ScreenShot2 are offered to any client only so.
    trust = {"KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1", "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1"}
    protocol_log = False    # KWin's own side of the protocol on its standard error (WAYLAND_DEBUG=server)
    # The scripts' bodies: (window) and (window, x, y) are filled in.
    list_clients, close_window, move_frame = LIST_CLIENTS, CLOSE_WINDOW, MOVE_FRAME

    def start(self):
        args, self.later_scales = command_line(self.layout)
        self.folder = os.path.join(self.work, "kwin")
        self.runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime, 0o700)
        home = os.path.join(self.folder, "home")
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "DISPLAY", "WAYLAND_DEBUG", "QT_QPA_PLATFORM",
                            "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "QT_SCALE_FACTOR")}
        env.update(HOME=home, XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   # OpenGL ES: on desktop GL, KWin 5.27 reads a new surface's first shm buffer as
                   # if its rows were packed; Qt 6.11 pads each row to 256 bytes, so its menu, drawn
                   # once, came out sheared (one row 133 pixels on). On GLES it is drawn as it is.
                   KWIN_COMPOSE="O2ES")
        env.update(self.trust)
        if self.protocol_log:
            env["WAYLAND_DEBUG"] = "server"
        os.makedirs(env["XDG_CONFIG_HOME"])
        if self.rules:
            with open(os.path.join(env["XDG_CONFIG_HOME"], "kwinrulesrc"), "w") as f:
                f.write(self.rules)
        self.bus_address, self.bus_daemon = bus.start(self.children, self.folder, "bus", self.timeout)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        socket = "kelvarostimbrel"
        self.log_path = os.path.join(self.folder, "kwin.log")
        with open(self.log_path, "wb") as log:
            self.kwin = self.children.start([self.binary(), "--socket", socket] + args + self.xwayland_args(),
                                            env=env,
                                            stdout=log, stderr=log)
        self.kwin_log = FileTail(self.log_path)
        self.kwin_lines = []
        self.protocol_lines = []
        self.scripts = 0
        self.socket = os.path.join(self.runtime, socket)
        deadline = time.monotonic() + self.timeout
        self.bus = None
        while True:
            if self.kwin.poll() is not None or time.monotonic() > deadline:
                why = "ended" if self.kwin.poll() is not None else f"not ready within {self.timeout:g}s"
                raise ToolError("kwin", f"did not start ({why}): " + log_tail(self.log_path))
            if os.path.exists(self.socket) and self.has_name():
                break
            time.sleep(0.01)
        # The outputs as the command line made them: all of the first one's scale.
        first = replace(self.layout, output_scales=(self.layout.scale_of(0),) * len(self.layout.sizes()))
        self.outputs = self.wait_for_outputs(first.screens())
        self.ready()

    def xwayland_args(self):
        """kwin_wayland's Xwayland options: none for a Wayland client alone."""
        return []

    def read_log(self):
        """KWin's standard error since the last look: its own lines and its scripts' for script(),
        the protocol's (WAYLAND_DEBUG=server, where protocol_log) apart."""
        for raw in self.kwin_log.new_lines():
            line = raw.decode("utf-8", errors="replace")
            (self.protocol_lines if _PROTOCOL_LINE.match(line) else self.kwin_lines).append(line)

    def binary(self):
        """A plain copy of kwin_wayland in the run's folder: the installed one carries the file
        capability cap_sys_resource, and where the bounding set lacks it, exec fails."""
        installed = shutil.which("kwin_wayland")
        if not installed:
            raise ToolError("kwin", "kwin_wayland is not installed (scripts/install-deps.sh)")
        copy = os.path.join(self.folder, "kwin_wayland")
        # copyfile() takes the bytes only, not the capability (an extended attribute).
        shutil.copyfile(installed, copy)
        os.chmod(copy, 0o755)
        return copy

    def connection(self):
        if self.bus is None:
            dbus = dbus_module()
            self.bus = dbus.bus.BusConnection(self.bus_address)
        return self.bus

    def has_name(self):
        try:
            return bool(self.connection().name_has_owner("org.kde.KWin"))
        except dbus_module().DBusException:
            return False

    def call(self, path, interface, method, *args, signature=None):
        dbus = dbus_module()
        try:
            proxy = self.connection().get_object("org.kde.KWin", path, introspect=False)
            return proxy.get_dbus_method(method, interface)(*args, signature=signature, timeout=self.timeout)
        except dbus.DBusException as e:
            raise ToolError("kwin", f"{interface}.{method}: {e.get_dbus_message()}") from None

    def script(self, body):
        """Runs a KWin script; the lines it printed with say(). A script of its own per call, its
        name and tag in every line, and its last line its end."""
        self.scripts += 1
        tag = f"kelvarostimbrel{self.scripts}"
        path = os.path.join(self.folder, f"{tag}.js")
        with open(path, "w") as f:
            f.write(f"function say(text) {{ print('{tag} ' + text); }}\n{body}\nsay('end');\n")
        self.call("/Scripting", "org.kde.kwin.Scripting", "loadScript", path, tag, signature="ss")
        try:
            self.call("/Scripting", "org.kde.kwin.Scripting", "start")
            deadline = time.monotonic() + self.timeout
            while True:
                self.read_log()
                said = script_lines(tag, self.kwin_lines)
                if said and said[-1] == "end":
                    break
                if self.kwin.poll() is not None or time.monotonic() > deadline:
                    raise ToolError("kwin", f"its script {tag} did not finish within {self.timeout:g}s: "
                                    + log_tail(self.log_path))
                time.sleep(0.002)
        finally:
            self.call("/Scripting", "org.kde.kwin.Scripting", "unloadScript", tag, signature="s")
        start = f"js: {tag} "
        self.kwin_lines = [line for line in self.kwin_lines if not line.startswith(start)]
        os.remove(path)
        return said[:-1]

    def wait_for_outputs(self, want):
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                have, why = parse_screens(self.script(LIST_SCREENS)), ""
            except ToolError as e:
                # KWin takes its bus name before it offers its scripting there.
                have, why = [], str(e)
            if have == want:
                return have
            if time.monotonic() > deadline:
                raise ToolError("kwin", f"outputs are {[str(r) for r in have]}, not {[str(r) for r in want]}"
                                + (f" ({why})" if why else ""))
            time.sleep(0.02)

    def launch(self, program, args, env, out, err):
        # The other outputs' scales, by the project's tool in the program's tree, before the
        # program sees any output.
        if self.later_scales:
            tool = find_virtual_input([program] + list(args), "output-config")
            run_tool([tool] + [w for n, scale in self.later_scales for w in (output_name(n), str(scale))],
                     self.timeout, env=self.tool_env())
            self.later_scales = ()
            self.outputs = self.wait_for_outputs(self.layout.screens())
            self.ready()
        return super().launch(program, args, env, out, err)

    def stop(self):
        super().stop()
        if getattr(self, "bus", None) is not None:
            # report.py runs many scenarios in one process: no connection outlives its bus.
            self.bus.close()
            self.bus = None
        if getattr(self, "kwin", None):
            self.children.end(self.kwin)
        if getattr(self, "bus_daemon", None):
            self.children.end(self.bus_daemon)

    def debug_lines(self):
        if not getattr(self, "kwin", None):
            return []
        if self.kwin.poll() is not None:
            return [f"kwin ended with status {self.kwin.returncode}: {log_tail(self.log_path)}"]
        try:
            popups = [f"kwin popup {c.id} {c.rect}" for c in self.clients() if c.popup]
            return super().debug_lines() + popups
        except ToolError as e:
            # After a failure, KWin's scripting may be what failed.
            return [f"no account of KWin's windows: {e}"] + self.threads()

    # Windows: a window is KWin's internalId of the program's toplevel.
    def clients(self):
        return parse_clients(self.script(self.list_clients))

    def toplevels(self, clients=None):
        return [c for c in (self.clients() if clients is None else clients) if not c.popup]

    def client(self, window, clients=None):
        for c in self.clients() if clients is None else clients:
            if c.id == window:
                return c
        return None

    def views(self):
        return [c.id for c in self.toplevels()]

    def matches(self, client, window):
        """A script's test that its client `client` is the window."""
        return f'{client}.internalId == "{window}"'

    def find_window(self):
        # The program's own, or else the only one (a wrapper, such as valgrind, may be the pid).
        tops = self.toplevels()
        own = [c for c in tops if c.pid == self.program.pid] or (tops if len(tops) == 1 else [])
        return own[0].id if own else None

    def title(self, window):
        c = self.client(window)
        return c.caption if c else ""

    def geometry(self, window):
        # No decoration plugin in this session: KWin's frame is the client area.
        c = self.client(window)
        return c.rect if c else None

    # Popups: KWin's own rectangle, held against the configure the program received.
    def popup_geometry(self, popup):
        self.log.update()
        if popup.closed or not popup.mapped:
            return None
        clients = self.clients()
        tops, shown = self.toplevels(clients), [c for c in clients if c.popup]
        if len(tops) != 1 or not shown:
            return None
        parent = self.log.popup_of.get(popup.parent)
        if parent is not None:
            # A submenu: its parent is a popup, which KWin lists beside it.
            return super().popup_geometry(popup)
        x, y, w, h = popup.configure
        same_size = [c for c in shown if (c.rect.width, c.rect.height) == (w, h)]
        mine = (same_size or shown)[-1]
        why = popup_mismatch(popup.ordinal + 1, mine.rect, tops[0].rect, popup.configure)
        if why:
            raise ToolError("kwin", why)
        return mine.rect

    # Input: fake input takes the place in logical pixels.
    def move_pointer(self, x, y):
        # The pixel's corner: KWin rounds a fractional position, so a pixel's middle put the
        # pointer on the next one (for its Wayland clients, Xwayland and cursorPos alike).
        self.input.send(f"at {x} {y}")

    # A press once the program has heard of the pointer where it goes: fake input's round trip
    # says KWin has read the motion, not that it gave the pointer to the surface there (KWin
    # gave a window that showed after the last motion no pointer until the next).
    def click(self, window, x, y):
        g = self.geometry(window)
        if g is None:
            raise ToolError(self.name, "the window is gone")
        self.click_on(g, x, y, self.toplevel_surfaces())

    def click_popup(self, popup, x, y):
        g = self.popup_geometry(popup)
        if g is None:
            raise ToolError(self.name, f"popup {popup.ordinal + 1} is not shown")
        self.click_on(g, x, y, {self.log.surface_of.get(popup.xdg_surface)})

    def toplevel_surfaces(self):
        """The wl_surfaces of the program's toplevels."""
        log = self.log.update()
        return {log.surface_of[s] for s in log.toplevels if s in log.surface_of}

    def click_on(self, rect, x, y, surfaces):
        """A click at (x, y) of rect, the window geometry of one of the wl_surfaces `surfaces`."""
        self.point_on(rect, x, y, surfaces)
        self.press()
        self.release()

    def point_on(self, rect, x, y, surfaces):
        """The pointer at (x, y) of rect, once the program has heard of it there: its last
        wl_pointer.enter or motion on one of `surfaces`, on that pixel of the surface."""
        moved = [time.monotonic()]
        self.move_pointer(rect.x + x, rect.y + y)

        def there():
            log = self.log.update()
            p = log.pointer
            if p is not None and p[0] in surfaces:
                gx, gy = (log.geometry_of_surface(p[0]) or (0, 0))[:2]
                if (math.floor(p[1]) - gx, math.floor(p[2]) - gy) == (x, y):
                    return True
            if time.monotonic() - moved[0] > AGAIN:
                self.move_pointer(rect.x + x, rect.y + y)
                moved[0] = time.monotonic()
            return False
        alive = lambda: self.program is not None and self.program.poll() is None  # noqa: E731
        try:
            wait_until(f"the program to have the pointer at {rect.x + x},{rect.y + y}", there, self.timeout,
                       alive, poll=0.005)
        except TimeoutError as e:
            p = self.log.pointer
            where = f"wl_surface@{p[0]} at {p[1]:g},{p[2]:g}" if p else "no surface of its"
            raise ToolError(self.name, f"{e}: its pointer is on {where}") from None

    # Pictures.
    def capture(self, rect):
        """The pixels of rect (logical) at the outputs' own resolution, from ScreenShot2: raw
        32-bit pixels written to a pipe while the call is answered."""
        dbus = dbus_module()
        read_fd, write_fd = os.pipe()
        chunks = []
        reader = threading.Thread(target=_drain, args=(read_fd, chunks), daemon=True)
        reader.start()
        try:
            reply = self.call("/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
                              rect.x, rect.y, rect.width, rect.height, {"native-resolution": True},
                              dbus.types.UnixFd(write_fd), signature="iiuua{sv}h")
        finally:
            os.close(write_fd)
        reader.join(self.timeout)
        if reader.is_alive():
            raise ToolError("kwin", f"its screenshot was not written within {self.timeout:g}s")
        return reply, b"".join(chunks)

    def screenshot(self, path, window=None):
        rect = self.extent
        if window is not None:
            rect = self.geometry(window)
            if rect is None:
                raise ToolError("kwin", "the window is gone")
        write_picture(path, *self.capture(rect))

    def output_screenshot(self, screen, path):
        write_picture(path, *self.capture(self.outputs[screen]))

    def output_label(self, screen):
        return output_name(screen)

    # Closing and moving.
    def close(self, window, how):
        """how: "wm", KWin's close of the window (xdg_toplevel.close). KWin's Alt+F4 is a global
        shortcut, and this session has none."""
        if how != "wm":
            raise ToolError("kwin", "no Alt+F4 here: the session runs without global shortcuts")
        said = self.script(self.close_window.format(window=window))
        if "closed" not in said:
            raise ToolError("kwin", f"no window {window} to close")

    def move_window(self, window, x, y):
        """KWin's own move: a script sets the window's frame geometry, its size kept. The window
        must get there exactly: KWin may keep a window inside its screens, which is no drag."""
        before = settle.placement(self, window)
        said = self.script(self.move_frame.format(window=window, x=x, y=y, match=self.matches("c", window)))
        if "moved" not in said:
            raise ToolError("kwin", f"no window {window} to move")
        self.moved_by = MOVE_METHOD
        client = settle.settled(lambda: settle.placement(self, window), "kwin", f"{x},{y}",
                                settle.reached(x, y, before), self.timeout, self.move_quiet)
        if (client.x, client.y) != (x, y):
            raise ToolError("kwin", f"{MOVE_METHOD} moved the window to {client.x},{client.y}, not {x},{y}")
        return client


def _drain(fd, chunks):
    try:
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
    finally:
        os.close(fd)


# QImage's formats whose pixels are B, G, R, A (or X) in memory on a little-endian machine.
BGRA_FORMATS = {4: "RGB32", 5: "ARGB32", 6: "ARGB32_Premultiplied"}


def write_picture(path, reply, data):
    """ScreenShot2's raw pixels (its reply: width, height, stride, QImage format) as a picture."""
    from .picture import Image
    width, height, stride = (int(reply.get(k, 0)) for k in ("width", "height", "stride"))
    kind = int(reply.get("format", 0))
    if kind not in BGRA_FORMATS or not width or not height or len(data) < stride * height:
        raise ToolError("kwin", f"a screenshot of {len(data)} bytes that is no {width}x{height} picture "
                        f"(stride {stride}, QImage format {kind})")
    image = Image.frombuffer("RGBA", (width, height), data, "raw", "BGRA", stride, 1)
    image.convert("RGB").save(path)
