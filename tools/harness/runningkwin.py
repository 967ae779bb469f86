"""KWin (Wayland) on the tester's own session ($WAYLAND_DISPLAY, $DBUS_SESSION_BUS_ADDRESS): the
KWin back-end without a kwin_wayland or a bus of its own. Its outputs, scales and version come
from KWin's supportInformation; its scripts run one at a time, by their own id, and tell what
they found by calling back over the session bus (KWin's standard error is not the harness's to
read here). Only the program's window is touched: put at (100, 100) by a script for that window
alone (the tester's kwinrulesrc gets no rule), moved, closed. Every script is unloaded again, and
the pointer goes back where KWin said it was (workspace.cursorPos)."""

import itertools
import os
import re
import tempfile
import time

from . import debian
from .desktop import Desktop, same_session, socket_owner, wayland_socket
from .geometry import Rect
from .kwin import KWin, dbus_module
from .process import ToolError
from .wayland import Compositor

# Where the scripts call back: the harness's own connection, by its unique name.
SAY_PATH = "/org/kelvarostimbrel/Harness"
SAY_INTERFACE = "org.kelvarostimbrel.Harness"

# KWin 6 lists its windows with windowList(), 5 with clientList(); the client area is the window's
# corner (inside KWin's title bar, where the session decorates windows).
WINDOWS = "var clients = (workspace.windowList || workspace.clientList).call(workspace);\n"

LIST_CLIENTS = WINDOWS + """
for (var i = 0; i < clients.length; i++) {
    var c = clients[i], g = c.clientGeometry || c.frameGeometry;
    say([c.popupWindow ? "popup" : "window", c.internalId, c.pid, g.x, g.y, g.width, g.height,
         c.resourceClass, c.caption].join(" "));
}
"""

CLOSE_WINDOW = WINDOWS.replace("{", "{{").replace("}", "}}") + """
for (var i = 0; i < clients.length; i++)
    if (clients[i].internalId == "{window}") {{ clients[i].closeWindow(); say("closed"); }}
"""

# The frame moved so that the client area's corner reaches the point, the size kept.
MOVE_CLIENT_AREA = WINDOWS.replace("{", "{{").replace("}", "}}") + """
for (var i = 0; i < clients.length; i++) {{
    var c = clients[i];
    if (c.internalId == "{window}") {{
        var f = c.frameGeometry, g = c.clientGeometry || f;
        c.frameGeometry = {{x: {x} - (g.x - f.x), y: {y} - (g.y - f.y), width: f.width, height: f.height}};
        say("moved");
    }}
}}
"""

# One count for every session of the process: a tag is never loaded twice.
_TAGS = itertools.count(1)

CURSOR = """
var p = workspace.cursorPos;
say(p && p.x !== undefined ? "cursor " + p.x + " " + p.y : "no cursor");
"""

# supportInformation's Screens part: "Screen 0:", then "Name: …", "Enabled: 1",
# "Geometry: 0,0,1280x1024", "Scale: 2".
_SCREEN = re.compile(r"^Screen \d+:\n-+\n((?:[A-Za-z ]+: .*\n?)+)", re.M)


def _number(text):
    value = float(text)
    # Whole where it is, as the layouts' scales are: 1.0 is 1.
    return int(value) if value.is_integer() else value


def outputs(info):
    """(name, Rect, scale) of each enabled output in supportInformation's text, left to right and
    top to bottom: the layout's order."""
    found = []
    for block in _SCREEN.finditer(info):
        fields = dict(line.split(": ", 1) for line in block.group(1).splitlines() if ": " in line)
        m = re.fullmatch(r"(-?\d+),(-?\d+),(\d+)x(\d+)", fields.get("Geometry", "").strip())
        if not m or fields.get("Enabled", "1").strip() not in ("1", "true"):
            continue
        found.append((fields.get("Name", "").strip(), Rect(*map(int, m.groups())),
                      _number(fields.get("Scale", "1").strip())))
    return sorted(found, key=lambda o: (o[1].x, o[1].y))


def version(info):
    m = re.search(r"^KWin version: (\S+)$", info, re.M)
    return m.group(1) if m else ""


def cursor(said):
    """(x, y) from the CURSOR script's line, or None where KWin does not say."""
    for line in said:
        m = re.fullmatch(r"cursor (-?\d+(?:\.\d+)?) (-?\d+(?:\.\d+)?)", line)
        if m:
            return tuple(_number(v) for v in m.groups())
    return None


def desktop(info, where, pointer):
    """The desktop from supportInformation's text and the pointer's place (None: not told)."""
    found = outputs(info)
    if not found:
        raise ToolError("kwin", "supportInformation lists no enabled output")
    return Desktop("kwin", where, wm="KWin", version=version(info), monitors=tuple(r for _, r, _ in found),
                   scales=tuple(s for _, _, s in found), pointer_back=pointer is not None)


def sockets(env=os.environ):
    """(the Wayland socket as an absolute path, the session bus's address) of the running session."""
    display, address = env.get("WAYLAND_DISPLAY", ""), env.get("DBUS_SESSION_BUS_ADDRESS", "")
    if not display or not address:
        raise ToolError("--running --system kwin", "wants a running KWin: $WAYLAND_DISPLAY and "
                        "$DBUS_SESSION_BUS_ADDRESS are not both set")
    return wayland_socket(display, env), address


def input_problem(log):
    """Why fake-input could not start, in the tester's terms, from its log; "" for another cause."""
    if "offers no org_kde_kwin_fake_input" in log:
        return ("this KWin offers the harness no fake input (org_kde_kwin_fake_input): a session's KWin "
                "gives it only to a client it trusts, or to all when started with "
                "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 (docs/running-desktop.md)")
    if "refused the authentication" in log:
        return "this KWin refused the harness's fake input (its authentication)"
    return ""


def _glib():
    debian.on_path()
    try:
        from gi.repository import GLib
    except ImportError as e:
        raise ToolError("kwin", "needs GLib from Python for KWin's answers: Debian's python3-gi") from e
    return GLib


class Session:
    """The tester's session bus, with a main loop of its own: KWin's calls back from the scripts
    arrive between the harness's own calls."""

    def __init__(self, address, folder, timeout):
        dbus = dbus_module()
        from dbus.mainloop.glib import DBusGMainLoop
        self.glib = _glib()
        self.timeout = timeout
        self.folder = folder
        self.heard = []
        try:
            self.bus = dbus.bus.BusConnection(address, mainloop=DBusGMainLoop())
        except dbus.DBusException as e:
            raise ToolError("kwin", f"no session bus at {address}: {e.get_dbus_message()}") from None
        self.bus.add_message_filter(self._message)
        if not self.bus.name_has_owner("org.kde.KWin"):
            self.close()
            raise ToolError("--running --system kwin", "wants a running KWin: org.kde.KWin is not on the session bus")

    def _message(self, bus, message):
        dbus = dbus_module()
        if (message.get_type() == dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL and message.get_interface() == SAY_INTERFACE
                and message.get_member() == "say"):
            self.heard.extend(str(a) for a in message.get_args_list())
            bus.send_message(dbus.lowlevel.MethodReturnMessage(message))
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED

    def close(self):
        if self.bus is not None:
            self.bus.close()
            self.bus = None

    def kwin_pid(self):
        """The process id of the bus's org.kde.KWin."""
        dbus = dbus_module()
        try:
            return int(self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "GetConnectionUnixProcessID", "s", ("org.kde.KWin",),
                                              timeout=self.timeout))
        except dbus.DBusException as e:
            raise ToolError("kwin", f"the bus does not say which process KWin is: {e.get_dbus_message()}") from None

    def call(self, path, interface, method, *args, signature=None):
        dbus = dbus_module()
        try:
            proxy = self.bus.get_object("org.kde.KWin", path, introspect=False)
            return proxy.get_dbus_method(method, interface)(*args, signature=signature, timeout=self.timeout)
        except dbus.DBusException as e:
            raise ToolError("kwin", f"{interface}.{method}: {e.get_dbus_message()}") from None

    def run(self, number):
        """Starts the script KWin loaded as `number`, and no other: KWin 6 keeps it at
        /Scripting/ScriptN, 5 at /N."""
        try:
            self.call(f"/Scripting/Script{number}", "org.kde.kwin.Script", "run")
        except ToolError:
            self.call(f"/{number}", "org.kde.kwin.Script", "run")

    def script(self, body):
        """Runs a KWin script; the lines it said. Its tag in every line, its last line its end;
        unloaded again whatever happened."""
        tag = f"kelvarostimbrel{os.getpid()}x{next(_TAGS)}"
        path = os.path.join(self.folder, f"{tag}.js")
        with open(path, "w") as f:
            f.write(f"function say(text) {{ callDBus('{self.bus.get_unique_name()}', '{SAY_PATH}', "
                    f"'{SAY_INTERFACE}', 'say', '{tag} ' + text); }}\n{body}\nsay('end');\n")
        try:
            number = self.call("/Scripting", "org.kde.kwin.Scripting", "loadScript", path, tag, signature="ss")
            if int(number) < 0:
                raise ToolError("kwin", f"would not load its script {tag} (loadScript answered {number})")
            try:
                self.run(int(number))
                said = self.wait(tag)
            finally:
                self.call("/Scripting", "org.kde.kwin.Scripting", "unloadScript", tag, signature="s")
        finally:
            os.remove(path)
        return said[:-1]

    def wait(self, tag):
        start = f"{tag} "
        context = self.glib.MainContext.default()
        deadline = time.monotonic() + self.timeout
        while True:
            while context.iteration(False):
                pass
            said = [t[len(start):] for t in self.heard if t.startswith(start)]
            if said and said[-1] == "end":
                self.heard = [t for t in self.heard if not t.startswith(start)]
                return said
            if time.monotonic() > deadline:
                raise ToolError("kwin", f"its script {tag} did not finish within {self.timeout:g}s"
                                + ("" if self.bus.name_has_owner("org.kde.KWin") else ": KWin has left the bus"))
            time.sleep(0.002)


def read_desktop(timeout):
    display, address = sockets()
    wayland = socket_owner(display, "the Wayland socket", "WAYLAND_DISPLAY")
    folder = tempfile.mkdtemp(prefix="kelvarostimbrel-kwin-")
    session = Session(address, folder, timeout)
    try:
        same_session(wayland, session.kwin_pid(), "the bus's KWin", ("$WAYLAND_DISPLAY", "$DBUS_SESSION_BUS_ADDRESS"))
        info = str(session.call("/KWin", "org.kde.KWin", "supportInformation"))
        return desktop(info, display, cursor(session.script(CURSOR)))
    finally:
        session.close()
        os.rmdir(folder)


class RunningKWin(KWin):
    """The KWin back-end on the tester's session: its windows, input, moves and pictures."""

    list_clients, close_window, move_frame = LIST_CLIENTS, CLOSE_WINDOW, MOVE_CLIENT_AREA

    def start(self):
        self.socket, address = sockets()
        self.folder = self.work
        self.later_scales = ()
        self.bus = None
        self.session = Session(address, self.folder, self.timeout)
        info = str(self.session.call("/KWin", "org.kde.KWin", "supportInformation"))
        self.outputs = [r for _, r, _ in outputs(info)]
        self.pointer = cursor(self.session.script(CURSOR))
        self.placed = set()
        self.ready()

    def stop(self):
        # Back where the tester left it, by the run's own device; KWin is theirs. Exactly there,
        # by the device's own "at", whatever move_pointer makes of a pixel.
        try:
            if getattr(self, "input", None) and getattr(self, "pointer", None):
                self.input.send("at {} {}".format(*self.pointer))
        except ToolError:
            pass
        Compositor.stop(self)
        if getattr(self, "session", None):
            self.session.close()

    def describe(self):
        return super().describe() + ["desktop running"]

    def debug_lines(self):
        try:
            return Compositor.debug_lines(self)
        except ToolError as e:
            return [f"no account of KWin's windows: {e}"] + self.threads()

    def script(self, body):
        return self.session.script(body)

    def call(self, path, interface, method, *args, signature=None):
        return self.session.call(path, interface, method, *args, signature=signature)

    def start_input(self, program_paths):
        try:
            return super().start_input(program_paths)
        except ToolError as e:
            try:
                with open(os.path.join(self.folder, f"{self.input_tool}.log"), errors="replace") as f:
                    why = input_problem(f.read())
            except OSError:
                why = ""
            if why:
                raise ToolError("kwin", why) from None
            raise

    def capture(self, rect):
        try:
            return super().capture(rect)
        except ToolError as e:
            if "not authorized" not in str(e):
                raise
            raise ToolError("kwin", f"{str(e)[len('kwin: '):]}: a session's KWin lets the harness take one only "
                            "when started with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 (docs/running-desktop.md)") from None

    def clients(self):
        # The program's own: the tester's windows and their popups are theirs.
        if self.program is None:
            return []
        return [c for c in super().clients() if c.pid == self.program.pid]

    def find_window(self):
        tops = self.toplevels()
        if tops and tops[0].id not in self.placed:
            # Where KWin's placement put it first; the scenarios start at (100, 100), as under
            # the harness's own KWin.
            self.placed.add(tops[0].id)
            self.move_window(tops[0].id, 100, 100)
        return tops[0].id if tops else None
