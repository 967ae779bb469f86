"""GNOME Shell: a headless gnome-shell (Mutter, Wayland) of its own per run, on the Wayland layer.

The shell runs with a session bus and a stand-in system bus of the run's own (it will not start
without a system bus), its home and XDG folders in the run's folder, and the project's small
extension (tools/gnome/extension), which turns on the unsafe mode that Eval and the screenshot
interface need. Input goes through Mutter's RemoteDesktop session, by a helper that runs under
Debian's Python for its D-Bus module (tools/gnome/remote-input.py) and also carries Eval.

The truth is the shell's own: Eval of global.get_window_actors() gives every window's frame
rectangle, the program's menus included. Qt draws its own decoration here, inside the frame;
the client area is the part the program declares opaque (xdg.ProtocolLog.content()). Moves are
the shell's move_frame(), or a real drag of Qt's title bar where the move says so.
"""

import json
import os
import shutil
from dataclasses import dataclass

from . import bus, settle
from .geometry import Rect
from .process import ProgramEnded, ToolError, log_tail, wait_until
from .virtualinput import Input
from .wayland import Compositor

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "gnome")
EXTENSION = os.path.join(TOOLS, "extension")
HELPER = os.path.join(TOOLS, "remote-input.py")
PYTHON = "/usr/bin/python3"     # Debian's, which sees python3-dbus
SOCKET = "wayland-gnome"

# Meta.WindowType: the program's main window, and the types its menus get.
NORMAL = 0
MENUS = (6, 9, 10)      # MENU, DROPDOWN_MENU, POPUP_MENU

# Every window the shell has, with what the harness reads of it, as one JSON answer.
WINDOWS = """global.get_window_actors().map(a => {
    const w = a.meta_window;
    const f = w.get_frame_rect();
    const c = w.frame_rect_to_client_rect(f);
    return {id: w.get_stable_sequence(), pid: w.get_pid(), type: w.get_window_type(),
            title: w.get_title() || "", frame: [f.x, f.y, f.width, f.height],
            client: [c.x, c.y, c.width, c.height], override: w.is_override_redirect(),
            shown: !w.is_hidden() && a.visible && a.opacity == 255};
})"""

MONITORS = """[...Array(global.display.get_n_monitors()).keys()].map(i => {
    const g = global.display.get_monitor_geometry(i);
    return [g.x, g.y, g.width, g.height, global.display.get_monitor_scale(i)];
})"""

STATE = """({starting: imports.ui.main.layoutManager._startingUp,
    overview: imports.ui.main.overview.visible})"""


@dataclass(frozen=True)
class ShellWindow:
    id: int
    pid: int
    type: int
    title: str
    frame: Rect
    client: Rect
    override: bool = False
    shown: bool = True      # mapped and drawn opaque: before that, the shell may not have placed it


def parse_windows(answer):
    """The WINDOWS answer (decoded JSON) as ShellWindows, bottom of the stack first."""
    return [ShellWindow(w["id"], w["pid"], w["type"], w["title"], Rect(*w["frame"]), Rect(*w["client"]),
                        w.get("override", False), w.get("shown", True)) for w in answer]


def parse_monitors(answer):
    """The MONITORS answer as (logical rectangle, scale) pairs, sorted as the layout's screens."""
    return sorted(((Rect(*m[:4]), m[4]) for m in answer), key=lambda m: (m[0].x, m[0].y))


def keyfile(uuid, scaled):
    """The shell's settings (GSETTINGS_BACKEND=keyfile): the harness's extension on, no hot
    corner (the pointer passes the corners on its way), no animations or banners, and Mutter's scaled framebuffer where an
    output has a scale (without it a scale of 2 is refused, and after a change of scale relative
    motion no longer moved the pointer)."""
    lines = ["[org/gnome/desktop/interface]", "enable-hot-corners=false",
             # The shell fades a menu in: a picture taken then would not show it whole.
             "enable-animations=false", "",
             # Unsafe mode's banner lies over the top of the screen.
             "[org/gnome/desktop/notifications]", "show-banners=false", "",
             "[org/gnome/shell]", f"enabled-extensions=['{uuid}']", "welcome-dialog-last-shown-version='999'"]
    if scaled:
        lines += ["", "[org/gnome/mutter]", "experimental-features=['scale-monitor-framebuffer']"]
    return "\n".join(lines) + "\n"


def menu_of(windows, pid, size):
    """The program's menu of that size (the configure's), the topmost where there are more."""
    found = [w for w in windows if w.type in MENUS and w.shown and (w.pid == pid or pid is None)
             and (w.frame.width, w.frame.height) == size]
    return found[-1] if found else None


class GnomeShell(Compositor):
    system = "gnome"
    name = "gnome-shell"
    quick_picture = ".png"      # the shell writes PNG only
    foreign = Compositor.foreign + ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS")

    def start(self):
        self.folder = os.path.join(self.work, "gnome")
        folders = {name: os.path.join(self.folder, name) for name in ("home", "runtime", "config", "data", "cache")}
        for path in folders.values():
            os.makedirs(path, 0o700)
        with open(os.path.join(EXTENSION, "metadata.json")) as f:
            uuid = json.load(f)["uuid"]
        shutil.copytree(EXTENSION, os.path.join(folders["data"], "gnome-shell", "extensions", uuid))
        scales = [self.layout.scale_of(n) for n in range(len(self.layout.sizes()))]
        settings = os.path.join(folders["config"], "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write(keyfile(uuid, any(s != 1 for s in scales)))
        session, self.session_bus = bus.start(self.children, self.folder, "session-bus", self.timeout)
        system, self.system_bus = bus.start(self.children, self.folder, "system-bus", self.timeout)
        env = {k: v for k, v in os.environ.items() if k not in self.foreign + ("WAYLAND_DEBUG", "XDG_SESSION_TYPE")}
        env.update(HOME=folders["home"], XDG_RUNTIME_DIR=folders["runtime"], XDG_CONFIG_HOME=folders["config"],
                   XDG_DATA_HOME=folders["data"], XDG_CACHE_HOME=folders["cache"], GSETTINGS_BACKEND="keyfile",
                   DBUS_SESSION_BUS_ADDRESS=session, DBUS_SYSTEM_BUS_ADDRESS=system)
        argv = ["gnome-shell", "--headless", "--wayland", "--wayland-display", SOCKET] + self.x11_args()
        for w, h in self.layout.sizes():
            argv += ["--virtual-monitor", f"{w}x{h}"]
        self.log_path = os.path.join(self.folder, "gnome-shell.log")
        with open(self.log_path, "wb") as log:
            self.shell = self.children.start(argv, env=env, stdout=log, stderr=log)
        self.socket = os.path.join(folders["runtime"], SOCKET)
        with open(os.path.join(self.folder, "remote-input.log"), "wb") as log:
            try:
                helper = Input(self.children, [PYTHON, HELPER, f"{self.timeout:g}"], env, log, self.timeout,
                               tool="gnome-shell's remote input")
            except ToolError as e:
                raise ToolError(self.name, f"did not start ({e}): {log_tail(self.log_path)}") from None
        self.helper = helper
        self.leave_overview()
        if any(s != 1 for s in scales):
            # Once the shell has started: a change of monitors during its start animation left it
            # starting for good (in 2 of 13 runs).
            helper.send("scales " + " ".join(f"{s:g}" for s in scales))
        self.outputs = self.wait_for_outputs()
        self.ready()
        self.input = helper
        e = self.extent
        helper.send(f"extent {e.x} {e.y} {e.width} {e.height}")
        self.leave_overview()

    def x11_args(self):
        """No Xwayland for a Wayland client alone."""
        return ["--no-x11"]

    def shell_eval(self, script):
        """What the script evaluates to in the shell, decoded from Eval's JSON."""
        answer = json.loads(self.helper.ask("eval " + json.dumps(script)))
        return json.loads(answer) if answer else None

    def wait_for_outputs(self):
        want = self.layout.screens()
        scales = [self.layout.scale_of(n) for n in range(len(want))]
        have = []

        def arrived():
            have[:] = parse_monitors(self.shell_eval(MONITORS))
            return [r for r, _ in have] == want and [s for _, s in have] == scales
        try:
            self.wait("the shell's monitors", arrived)
        except TimeoutError:
            raise ToolError(self.name, f"monitors are {[f'{r} x{s:g}' for r, s in have]}, not "
                            f"{[str(r) for r in want]} at scales {scales}: {log_tail(self.log_path)}") from None
        return want

    def alive(self):
        return self.shell.poll() is None

    def wait(self, what, condition):
        """wait_until() while the shell runs: its end is the shell's failure, with its log."""
        try:
            return wait_until(what, condition, self.timeout, self.alive, poll=0.02)
        except ProgramEnded:
            raise ToolError(self.name, f"ended (status {self.shell.poll()}) while waiting for {what}: "
                            f"{log_tail(self.log_path)}") from None

    def leave_overview(self):
        """The shell starts in the overview, which lies over every window; it is left once the
        start is over, and checked again before each click."""
        seen = []

        def left():
            state = self.shell_eval(STATE)
            seen[:] = [state]
            if state["starting"]:
                return False
            if state["overview"]:
                self.shell_eval("imports.ui.main.overview.hide()")
                return False
            return True
        try:
            self.wait("the shell to leave its overview", left)
        except TimeoutError as e:
            raise ToolError(self.name, f"{e} (last {seen[-1] if seen else 'no answer'})") from None

    def stop(self):
        super().stop()
        for name in ("shell", "system_bus", "session_bus"):
            child = getattr(self, name, None)
            if child is not None:
                self.children.end(child)

    def describe(self):
        version = self.shell_eval("imports.misc.config.PACKAGE_VERSION")
        return super().describe() + [f"shell GNOME Shell {version}"]

    def debug_lines(self):
        if not getattr(self, "shell", None):
            return []
        if self.shell.poll() is not None:
            return [f"gnome-shell ended with status {self.shell.returncode}: {log_tail(self.log_path)}"]
        lines = super().debug_lines()
        for w in self.windows():
            lines.append(f"shell window {w.id} type {w.type} pid {w.pid} {w.title!r} frame {w.frame} client {w.client}")
        return lines

    # Windows: a window is the shell's stable sequence number of it.
    def windows(self):
        return parse_windows(self.shell_eval(WINDOWS) or [])

    def window(self, window):
        return next((w for w in self.windows() if w.id == window), None)

    def views(self):
        return [w.id for w in self.windows() if w.type == NORMAL]

    def find_window(self):
        # The program's own, or else the only one (a wrapper, such as valgrind, may be the pid).
        normal = [w for w in self.windows() if w.type == NORMAL]
        own = [w for w in normal if w.pid == self.program.pid] or (normal if len(normal) == 1 else [])
        return own[0].id if own else None

    def title(self, window):
        w = self.window(window)
        return w.title if w else ""

    def frame(self, window):
        w = self.window(window)
        return w.frame if w and w.shown else None

    def geometry(self, window):
        """The client area: Qt's decoration is inside the shell's frame; what the program
        declared opaque is its content."""
        w = self.window(window)
        if w is None or not w.shown:
            return None
        content = self.log.update().content() if self.log else None
        if content is None:
            return w.client
        dx, dy, width, height = content
        return Rect(w.frame.x + dx, w.frame.y + dy, width, height)

    def meta_window(self, window):
        """Eval's expression for the window's MetaWindow."""
        return f"global.get_window_actors().map(a => a.meta_window).find(w => w.get_stable_sequence() == {int(window)})"

    def managed(self, window):
        w = self.window(window)
        return w is not None and w.type == NORMAL

    # Popups: the program says which it made and whether it is shown; the shell says where.
    def popup_geometry(self, popup):
        self.log.update()
        if popup.closed == "destroy" and popup.released_into:
            # QtWayland keeps the menu where it asked for it (it reads no xdg_popup.configure):
            # the grab's enter into the menu the shell flipped over the button looks to QMenu
            # like a motion with the button held, and the release chooses the entry under it.
            raise ToolError(self.name, f"the program closed popup {popup.ordinal + 1} at the click's own release, "
                                       "which the shell gave the menu: it had opened over the pointer, and its "
                                       "grab had begun, before the release came")
        if popup.closed or not popup.mapped or not popup.configure:
            return None
        menu = menu_of(self.windows(), self.program.pid if self.program else None, tuple(popup.configure[2:]))
        return menu.frame if menu else None

    # Input: the pointer is where the program hears of it before a button goes down.
    def click(self, window, x, y):
        w = self.window(window)
        g = self.geometry(window)
        if g is None or w is None:
            raise ToolError(self.name, "the window is gone")
        self.click_on(g.x + x, g.y + y, w.frame)

    def click_popup(self, popup, x, y):
        g = self.popup_geometry(popup)
        if g is None:
            raise ToolError(self.name, f"popup {popup.ordinal + 1} is not shown")
        self.click_on(g.x + x, g.y + y, g)

    def click_on(self, x, y, surface):
        """A click at (x, y) on a surface whose window geometry is `surface`."""
        self.point_at(x, y, surface)
        self.input.send("click")

    def point_at(self, x, y, surface):
        """The pointer at (x, y), once the program has it there: the shell handles input on a
        thread of its own, and a button that comes first goes to whatever the pointer was over."""
        self.leave_overview()
        before = self.log.update().pointer_events
        self.move_pointer(x, y)
        local = (x - surface.x, y - surface.y)

        def there():
            p = self.log.update().pointer
            return self.log.pointer_events > before and p is not None and (round(p[1]), round(p[2])) == local
        self.wait(f"the program to have the pointer at {x},{y}", there)

    # Pictures.
    def screenshot(self, path, window=None):
        if window is not None:
            raise ToolError(self.name, "takes pictures of the whole stage only")
        self.input.send(f"screenshot {os.path.abspath(path)}")

    def output_screenshot(self, screen, path):
        raise ToolError(self.name, "takes pictures of the whole stage only")

    # Closing and moving.
    def close(self, window, how):
        """how: "wm", the shell's delete (xdg_toplevel.close); "key", Alt+F4, the shell's own key."""
        find = self.meta_window(window)
        if how == "wm":
            self.shell_eval(f"{find}.delete(global.get_current_time())")
        else:
            self.shell_eval(f"{find}.activate(global.get_current_time())")
            self.input.send("key alt+F4")

    def drag(self, window, move):
        if move.title_bar:
            return self.drag_title_bar(window, *self.aim(window, move))
        return super().drag(window, move)

    def drag_title_bar(self, window, x, y):
        """A real drag, as a user makes it: the button pressed on the title bar Qt draws, where
        the toolkit asks the shell to move the window (xdg_toplevel.move); the pointer then
        carried, in steps, as far as the frame's corner must go to reach (x, y); released there."""
        frame, client = self.frame(window), self.geometry(window)
        if frame is None or client is None:
            raise ToolError(self.name, "the window is gone")
        if client.y <= frame.y:
            raise ToolError(self.name, "the window has no title bar of the program's own to drag it by")
        before = settle.placement(self, window)
        # A third of the way in, clear of the buttons at the right; halfway down the title bar.
        grab = frame.x + frame.width // 3, frame.y + (client.y - frame.y) // 2
        asked = self.log.update().moves
        self.point_at(*grab, frame)
        self.input.send("press")
        try:
            self.wait("the program to ask the shell to move its window (xdg_toplevel.move)",
                      lambda: self.log.update().moves > asked)
            steps = 8
            for i in range(1, steps + 1):
                self.move_pointer(grab[0] + (x - frame.x) * i // steps, grab[1] + (y - frame.y) * i // steps)
        finally:
            self.input.send("release")
        self.moved_by = "a real drag of Qt's title bar (xdg_toplevel.move)"
        return settle.settled(lambda: settle.placement(self, window), self.name, f"{x},{y}",
                              settle.reached(x, y, before), self.timeout, self.move_quiet)

    def move_window(self, window, x, y):
        """The shell's own move of the window's frame, in logical pixels."""
        before = settle.placement(self, window)
        find = self.meta_window(window)
        self.shell_eval(f"{find}.move_frame(true, {int(x)}, {int(y)})")
        self.moved_by = "GNOME Shell's move_frame"
        return settle.settled(lambda: settle.placement(self, window), self.name, f"{x},{y}",
                              settle.reached(x, y, before), self.timeout, self.move_quiet)
