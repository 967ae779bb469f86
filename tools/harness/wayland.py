"""Wayland: what every compositor's back-end shares. The program runs as a Wayland client with
WAYLAND_DEBUG=1, so what the compositor told it (xdg.py) is in its standard error; record_lines()
removes those protocol lines again before the records are read. Clicks and keys go through a
virtual pointer and keyboard held for the whole run (virtualinput.py), and every opening's
screenshot must show the menu where the back-end says it is (pixels.py).

A subclass starts its compositor (setting `folder`, `socket` and `outputs`, then calling
`ready()`), says where the program's window is (geometry(), views()), takes screenshots and moves
and closes the window by the compositor's own means. Where the compositor says nothing of
popups, a popup is where the parent is plus the configure offset the program received.

Geometry is in the compositor's logical pixels; screenshots of the whole layout are drawn at the
highest output scale (Layout.picture_scale).
"""

import glob
import os

from .backend import Backend
from .geometry import Rect, screen_of
from .pixels import frame_problems, off_picture, read_image
from .process import ToolError
from .virtualinput import Input, find_virtual_input
from .xdg import ProtocolLog, protocol_free


USER = "nobody"     # the user a compositor runs as when the driver is root: sway will not run as root


def unprivileged(work, folder, runtime):
    """As root, readies the run's folders for USER: it must reach `folder` inside the driver's
    `work` (names stay unlistable) and owns its runtime folder. Returns the command's prefix that
    runs a compositor as USER, empty when the driver is not root."""
    prefix = []
    if os.geteuid() == 0:
        import pwd
        user = pwd.getpwnam(USER)
        os.chmod(work, 0o711)
        os.chmod(folder, 0o711)
        os.chown(runtime, user.pw_uid, user.pw_gid)
        prefix = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--"]
    os.chmod(runtime, 0o711)
    return prefix


def write_config(path, text):
    """A configuration file the compositor's user can read."""
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o644)


class Compositor(Backend):
    checks_screenshots = True   # popups are placed from what the compositor says: the pixels confirm it
    name = "wayland"            # the compositor, in messages
    foreign = ("DISPLAY", "SWAYSOCK", "I3SOCK")  # the environment a Wayland client must not see
    # The project's input program (tools/wayland) for this compositor's clicks and keys; "" where
    # the back-end gives them by other means (press(), release(), key()).
    input_tool = "virtual-input"

    def ready(self):
        """After the compositor's start: its outputs' extent, nothing of the program yet."""
        xs = [o.x for o in self.outputs] + [o.x + o.width for o in self.outputs]
        ys = [o.y for o in self.outputs] + [o.y + o.height for o in self.outputs]
        self.extent = Rect(min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys))
        self.input = None
        self.program = None
        self.log = None
        self.seen = 0

    def tool_env(self):
        """The environment of a client of the compositor's other than the program."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DEBUG")}
        env.update(WAYLAND_DISPLAY=self.socket)
        return env

    def start_input(self, program_paths):
        """The virtual devices, through the input program this compositor's protocol needs."""
        with open(os.path.join(self.folder, f"{self.input_tool}.log"), "wb") as log:
            return Input(self.children, find_virtual_input(program_paths, self.input_tool), self.tool_env(), log,
                         self.timeout, tool=self.input_tool)

    def stop(self):
        if getattr(self, "input", None):
            self.input.close()
            self.children.end(self.input.child)

    def describe(self):
        return [f"wayland {os.path.basename(self.socket)}"]

    def debug_lines(self):
        lines = []
        for window in self.views():
            lines.append(f"window {window} {self.title(window)} {self.geometry(window)}")
        for p in (self.log.update().popups if self.log else []):
            state = p.closed or ("mapped" if p.mapped else "acknowledged" if p.acked else
                                 "configured" if p.configure else "made")
            lines.append(f"popup {p.ordinal + 1} xdg_popup@{p.proxy} {state} configure {p.configure} "
                         f"asked {p.positioner.place()}")
        return lines + self.threads()

    def threads(self):
        """The program's threads and where each waits: Qt's Wayland client can hang at exit with
        one of its two event threads gone and the other in wl_display_read_events."""
        program = getattr(self, "program", None)
        if program is None or program.poll() is not None:
            return []
        lines = []
        for task in sorted(glob.glob(f"/proc/{program.pid}/task/*"), key=lambda t: int(os.path.basename(t))):
            try:
                with open(os.path.join(task, "comm")) as f:
                    name = f.read().strip()
                with open(os.path.join(task, "wchan")) as f:
                    wchan = f.read().strip()
            except OSError:
                continue
            lines.append(f"thread {os.path.basename(task)} {name} waiting in {wchan or '-'}")
        return lines

    # The program.
    def environment(self, extra):
        env = dict(os.environ)
        for name in self.foreign:
            env.pop(name, None)
        # An absolute WAYLAND_DISPLAY: the program keeps the XDG_RUNTIME_DIR the driver gave it,
        # which it owns (Qt warns about one it does not own).
        env.update(WAYLAND_DISPLAY=self.socket, QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="1")
        env.update(extra)
        return env

    def launch(self, program, args, env, out, err):
        # The devices exist before the window does: the program binds them as it starts, and the
        # compositor gives the new window the keyboard.
        if self.input is None and self.input_tool:
            self.input = self.start_input([program] + list(args))
        self.log = ProtocolLog(err.name)
        self.program = super().launch(program, args, env, out, err)
        return self.program

    def record_lines(self, lines):
        return protocol_free(lines)

    # Windows: what views() lists, as the subclass names them.
    def views(self):
        """The program's toplevel windows, as the compositor lists them."""
        raise NotImplementedError

    # Popups: the program's Popup records, in the order it made them.
    def popups_now(self):
        self.seen = len(self.log.update().popups)

    def find_popup(self):
        popups = self.log.update().popups
        return popups[self.seen] if len(popups) > self.seen else None

    def popup_geometry(self, popup):
        p = popup
        self.log.update()
        if p.closed or not p.mapped:
            return None
        origin = self.origin(p.parent)
        if origin is None:
            return None
        x, y, w, h = p.configure
        return Rect(origin[0] + x, origin[1] + y, w, h)

    def requested_geometry(self, popup):
        """Where the program asked for the popup (xdg_positioner, before the compositor's
        constraint adjustment), in the same coordinates as popup_geometry(); None when that is
        not known."""
        self.log.update()
        origin = self.origin(popup.parent)
        if origin is None:
            return None
        x, y, w, h = popup.positioner.place()
        return Rect(origin[0] + x, origin[1] + y, w, h)

    def origin(self, xdg_surface):
        """Where a parent's window geometry starts: another popup's place, or else the window's
        (the program has one): its frame, where the toolkit draws its own decoration."""
        parent = self.log.popup_of.get(xdg_surface)
        if parent is not None:
            shown = self.popup_geometry(parent)
            return (shown.x, shown.y) if shown else None
        views = self.views()
        if len(views) != 1:
            return None
        g = self.window_geometry(views[0])
        return (g.x, g.y) if g else None

    def window_geometry(self, window):
        """The window's xdg window geometry, which popups are placed from: the client area, or
        the frame where the program draws its own decoration inside it."""
        return self.frame(window) or self.geometry(window)

    # Input.
    def move_pointer(self, x, y):
        e = self.extent
        # Halves aim at the pixel's middle, so that no rounding puts it on the neighbour.
        self.input.send(f"move {2 * (x - e.x) + 1} {2 * (y - e.y) + 1} {2 * e.width} {2 * e.height}")

    def press(self):
        self.input.send("press")

    def release(self):
        self.input.send("release")

    def key(self, name):
        self.input.send(f"key {name}")

    def click_at(self, x, y):
        self.move_pointer(x, y)
        self.press()
        self.release()

    def click(self, window, x, y):
        g = self.geometry(window)
        if g is None:
            raise ToolError(self.name, "the window is gone")
        self.click_at(g.x + x, g.y + y)

    def click_popup(self, popup, x, y):
        g = self.popup_geometry(popup)
        if g is None:
            raise ToolError(self.name, f"popup {popup.ordinal + 1} is not shown")
        self.click_at(g.x + x, g.y + y)

    def press_escape(self, window):
        self.key("Escape")

    def park_pointer(self):
        """Before a picture: the cursor is drawn into it, so out of the way, to the layout's far
        corner."""
        self.move_pointer(self.extent.x + self.extent.width - 1, self.extent.y + self.extent.height - 1)

    # Pictures.
    def screenshot_pixels(self):
        # A picture of the whole layout is drawn at the highest output scale.
        return self.extent.x, self.extent.y, self.layout.picture_scale

    def output_screenshot(self, screen, path):
        """A picture of one output alone, in its own pixels."""
        raise NotImplementedError

    def output_label(self, screen):
        return f"output {screen + 1}"

    def check_screenshot(self, path, popup):
        # The geometry is worked out from what the compositor says: the pixels must agree, where
        # they show the menu at all (Qt 5 lets it hang off a small screen).
        scales = [self.layout.scale_of(n) for n in range(len(self.outputs))]
        if len(set(scales)) == 1:
            image, rect, scale, picture = read_image(path), popup, scales[0], "picture"
        else:
            # The whole layout's picture has the other outputs smoothed up to the highest scale:
            # the popup's own output, in its own pixels, instead.
            n = screen_of(popup, self.outputs)
            shot = os.path.join(self.work, "output" + self.quick_picture)
            self.output_screenshot(n, shot)
            o = self.outputs[n]
            image, rect, scale = read_image(shot), Rect(popup.x - o.x, popup.y - o.y, popup.width, popup.height), scales[n]
            picture = f"picture of {self.output_label(n)}"
        why = off_picture(image, rect, scale)
        if why:
            at = f" at scale {scale}" if scale != 1 else ""
            return [], (f"the menu {popup.x},{popup.y} {popup.width}x{popup.height} {why} the "
                        f"{image.width}x{image.height} {picture}{at}")
        drawn = self.log.update().drawn_scale() if self.log else None
        if drawn is not None and drawn < scale:
            # The compositor smooths a buffer of fewer pixels up to the output's: no frame of one
            # colour is left to find.
            return [], (f"the menu was drawn at scale {drawn:g} on the {picture} at scale {scale}: "
                        "the compositor scaled it up")
        return frame_problems(image, rect, scale), ""
