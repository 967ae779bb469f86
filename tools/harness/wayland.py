"""Wayland: a headless sway of its own per run. Real clicks and keys through a persistent virtual
pointer and keyboard (tools/wayland/virtual-input), the window's place from sway's tree, and each
popup's place from what the compositor told the program.

A Wayland client never learns where its windows are; the compositor places a popup relative to
its parent in xdg_popup.configure. The program runs with WAYLAND_DEBUG=1, so that event is in its
standard error: the parent's place in sway's tree plus the configure offset is where the menu is
shown. record_lines() removes those protocol lines again before the records are read.

Geometry is in the compositor's logical pixels; screenshots of the whole layout are drawn at the
highest output scale (Layout.picture_scale).
"""

import glob
import json
import os
import re
import select
import subprocess
import time

from . import settle
from .backend import Backend
from .geometry import Rect, screen_of
from .process import FileTail, ToolError, log_tail, run_tool

# libwayland's debug lines: "[1234567.890]  -> wl_surface@9.commit()", "[ 1234.567] xdg_popup@45.
# configure(170, 33, 133, 66)"; newer versions put the queue's name ("{Default Queue}") in between.
_PROTOCOL_LINE = re.compile(r"\[\s*\d+\.\d+\] ")
_MESSAGE = re.compile(r"\[\s*\d+\.\d+\]\s+(?:\{[^}]*\}\s+)?(-> )?\s*([A-Za-z_0-9]+)@(\d+)\.(\w+)\((.*)\)\s*$")
_OBJECT = re.compile(r"([A-Za-z_0-9]+)@(\d+)")

SWAY_USER = "nobody"    # sway will not run as root


def output_name(screen):
    """The headless output that shows screen `screen` of the layout (0 for the first)."""
    return f"HEADLESS-{screen + 1}"


def _role(interface):
    """xdg-shell's interface name without the unstable prefix and suffix (Qt 5 may use v6)."""
    if interface.startswith("zxdg_") and interface.endswith("_v6"):
        return interface[1:-3]
    return interface


class Positioner:
    """What the program asked for: xdg_positioner's rules, before the compositor applies its
    constraint adjustment."""

    # xdg_positioner's anchor and gravity enums: the edges each value names.
    EDGES = {0: "", 1: "t", 2: "b", 3: "l", 4: "r", 5: "tl", 6: "bl", 7: "tr", 8: "br"}

    def __init__(self):
        self.size = (0, 0)
        self.anchor_rect = (0, 0, 0, 0)
        self.anchor = 0
        self.gravity = 0
        self.offset = (0, 0)

    def place(self):
        """The popup's (x, y, width, height) relative to the parent, as asked for."""
        ax, ay, aw, ah = self.anchor_rect
        w, h = self.size
        anchor, gravity = self.EDGES.get(self.anchor, ""), self.EDGES.get(self.gravity, "")
        x = ax if "l" in anchor else ax + aw if "r" in anchor else ax + aw // 2
        y = ay if "t" in anchor else ay + ah if "b" in anchor else ay + ah // 2
        x -= w if "l" in gravity else 0 if "r" in gravity else w // 2
        y -= h if "t" in gravity else 0 if "b" in gravity else h // 2
        return x + self.offset[0], y + self.offset[1], w, h


class Popup:
    def __init__(self, ordinal, proxy, xdg_surface, parent, positioner):
        self.ordinal = ordinal
        self.proxy = proxy              # the xdg_popup's object id (ids are reused once destroyed)
        self.xdg_surface = xdg_surface
        self.parent = parent            # the parent's xdg_surface id, or None
        self.positioner = positioner    # a copy of the rules it was made with
        self.configure = None           # (x, y, width, height) relative to the parent
        self.acked = False
        self.mapped = False             # a buffer committed after the configure was acknowledged
        self.closed = ""                # "popup_done" (the compositor) or "destroy" (the program)


class ProtocolLog:
    """The program's side of the protocol, read from its standard error as it grows."""

    def __init__(self, path):
        self.tail = FileTail(path)
        self.popups = []            # every popup the program made, in order
        self.live = {}              # xdg_popup id -> Popup while it exists
        self.surface_of = {}        # xdg_surface id -> wl_surface id
        self.popup_of = {}          # xdg_surface id -> Popup (the latest on it)
        self.pending_buffer = {}    # wl_surface id -> whether the attached, uncommitted buffer is one
        self.positioners = {}       # xdg_positioner id -> Positioner

    def update(self):
        for line in self.tail.new_lines():
            self.feed(line.decode("utf-8", errors="replace"))
        return self

    def feed(self, line):
        m = _MESSAGE.match(line)
        if not m:
            return
        request, interface, number, name, args = m.groups()
        role = _role(interface)
        objects = [int(n) for _, n in _OBJECT.findall(args)]
        if request and name == "get_xdg_surface" and len(objects) == 2:
            self.surface_of[objects[0]] = objects[1]
        elif request and name == "create_positioner" and objects:
            self.positioners[objects[0]] = Positioner()
        elif request and role == "xdg_positioner" and int(number) in self.positioners:
            self.position(self.positioners[int(number)], name, args)
        elif request and role == "xdg_surface" and name == "get_popup" and objects:
            # get_popup(new id xdg_popup@P, xdg_surface@PARENT or nil, xdg_positioner@R)
            parent = objects[1] if len(objects) == 3 else None
            rules = self.positioners.get(objects[-1], Positioner())
            copy = Positioner()
            copy.__dict__.update(rules.__dict__)
            popup = Popup(len(self.popups), objects[0], int(number), parent, copy)
            self.popups.append(popup)
            self.live[popup.proxy] = popup
            self.popup_of[popup.xdg_surface] = popup
        elif role == "xdg_popup" and int(number) in self.live:
            popup = self.live[int(number)]
            if not request and name == "configure":
                popup.configure = tuple(int(v) for v in args.split(","))
            elif not request and name == "popup_done":
                popup.closed = popup.closed or "popup_done"
            elif request and name == "destroy":
                popup.closed = popup.closed or "destroy"
                del self.live[popup.proxy]
        elif request and role == "xdg_surface" and name == "ack_configure":
            popup = self.popup_of.get(int(number))
            if popup and popup.configure:
                popup.acked = True
        elif request and interface == "wl_surface" and name == "attach":
            self.pending_buffer[int(number)] = not args.startswith("nil")
        elif request and interface == "wl_surface" and name == "commit" and int(number) in self.pending_buffer:
            # A commit without an attach keeps the buffer; attach(nil) unmaps.
            surface = int(number)
            buffer = self.pending_buffer.pop(surface)
            for xdg_surface, popup in self.popup_of.items():
                if self.surface_of.get(xdg_surface) == surface and popup.acked and not popup.closed:
                    popup.mapped = buffer


    @staticmethod
    def position(positioner, name, args):
        values = [int(v) for v in re.findall(r"-?\d+", args)]
        if name == "set_size" and len(values) == 2:
            positioner.size = tuple(values)
        elif name == "set_anchor_rect" and len(values) == 4:
            positioner.anchor_rect = tuple(values)
        elif name == "set_anchor" and values:
            positioner.anchor = values[0]
        elif name == "set_gravity" and values:
            positioner.gravity = values[0]
        elif name == "set_offset" and len(values) == 2:
            positioner.offset = tuple(values)


def protocol_free(lines):
    return [line for line in lines if not _PROTOCOL_LINE.match(line)]


class Input:
    """The virtual pointer and keyboard: devices for the whole run, fed a command a line."""

    def __init__(self, children, program, env, log, timeout):
        self.timeout = timeout
        self.child = children.start([program], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=log)
        self.pending = b""
        self.expect("ready")

    def expect(self, word):
        deadline = time.monotonic() + self.timeout
        fd = self.child.stdout.fileno()
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ToolError("virtual-input", f"no '{word}' within {self.timeout:g}s")
            if not select.select([fd], [], [], left)[0]:
                continue
            chunk = os.read(fd, 256)
            if not chunk:
                raise ToolError("virtual-input", f"closed its output (status {self.child.poll()}) before '{word}'")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        if line.decode(errors="replace") != word:
            raise ToolError("virtual-input", f"answered {line.decode(errors='replace')!r}, not '{word}'")

    def send(self, command):
        try:
            self.child.stdin.write(command.encode() + b"\n")
            self.child.stdin.flush()
        except BrokenPipeError as e:
            raise ToolError("virtual-input", "is gone") from e
        self.expect("ok")

    def close(self):
        try:
            self.child.stdin.close()
        except BrokenPipeError:
            pass


def find_virtual_input(program_paths):
    """$KELVAROSTIMBREL_VIRTUAL_INPUT, or the one built in the program's tree (CMake puts it in
    tools/wayland of the build folder)."""
    named = os.environ.get("KELVAROSTIMBREL_VIRTUAL_INPUT")
    if named:
        if os.access(named, os.X_OK):
            return named
        raise ToolError("virtual-input", f"KELVAROSTIMBREL_VIRTUAL_INPUT={named} is no program")
    for path in program_paths:
        if os.path.sep in path and os.path.exists(path):
            built = os.path.join(os.path.dirname(os.path.abspath(path)), "tools", "wayland", "virtual-input")
            if os.access(built, os.X_OK):
                return built
    raise ToolError("virtual-input", "not built: build the program's tree with libwayland-client "
                    "(tools/wayland) or set KELVAROSTIMBREL_VIRTUAL_INPUT")


class Wayland(Backend):
    system = "wayland"
    checks_screenshots = True   # popups are placed from the protocol log: the pixels confirm it
    quick_picture = ".ppm"      # grim's, uncompressed

    def start(self):
        layout = self.layout
        self.sway_dir = os.path.join(self.work, "sway")
        self.runtime = os.path.join(self.sway_dir, "runtime")
        os.makedirs(self.runtime)
        ids = None
        if os.geteuid() == 0:
            import pwd
            user = pwd.getpwnam(SWAY_USER)
            ids = (user.pw_uid, user.pw_gid)
            # sway's user must reach its folder inside the driver's; names stay unlistable.
            os.chmod(self.work, 0o711)
            os.chmod(self.sway_dir, 0o711)
            os.chown(self.runtime, *ids)
        os.chmod(self.runtime, 0o711)
        config = os.path.join(self.sway_dir, "config")
        with open(config, "w") as f:
            f.write(self.config())
        os.chmod(config, 0o644)
        self.log_path = os.path.join(self.sway_dir, "sway.log")
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK", "I3SOCK", "WAYLAND_DEBUG")}
        env.update(XDG_RUNTIME_DIR=self.runtime, HOME=self.sway_dir, WLR_BACKENDS="headless",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                   WLR_HEADLESS_OUTPUTS=str(len(layout.sizes())))
        argv = ["sway", "--config", config]
        if ids:
            argv = ["setpriv", f"--reuid={ids[0]}", f"--regid={ids[1]}", "--clear-groups", "--"] + argv
        with open(self.log_path, "wb") as log:
            self.sway = self.children.start(argv, env=env, stdout=log, stderr=log)
        self.socket = None
        self.swaysock = None
        deadline = time.monotonic() + self.timeout
        while not (self.socket and self.swaysock):
            if self.sway.poll() is not None or time.monotonic() > deadline:
                why = "ended" if self.sway.poll() is not None else f"no sockets within {self.timeout:g}s"
                raise ToolError("sway", f"did not start ({why}): " + log_tail(self.log_path))
            for name in os.listdir(self.runtime):
                if re.fullmatch(r"wayland-\d+", name):
                    self.socket = os.path.join(self.runtime, name)
                elif name.startswith("sway-ipc.") and name.endswith(".sock"):
                    self.swaysock = os.path.join(self.runtime, name)
            time.sleep(0.01)
        self.outputs = self.wait_for_outputs()
        xs = [o.x for o in self.outputs] + [o.x + o.width for o in self.outputs]
        ys = [o.y for o in self.outputs] + [o.y + o.height for o in self.outputs]
        self.extent = Rect(min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys))
        self.input = None
        self.program = None
        self.log = None
        self.seen = 0

    def config(self):
        """Outputs as the layout wants them, no decorations, and every window floating at
        (100, 100): a Wayland client cannot place its own window."""
        lines = ["xwayland disable", "focus_follows_mouse no",
                 "default_border none", "default_floating_border none",
                 # Else sway stretches the 44-pixel-high window and gives it a title bar.
                 "floating_minimum_size 1 x 1",
                 'for_window [shell=".*"] floating enable, move absolute position 100 100',
                 # A minimal configuration binds no close key.
                 "bindsym Mod1+F4 kill"]
        for n, ((w, h), at) in enumerate(zip(self.layout.sizes(), self.layout.screens())):
            # The screen size is the output's mode; scale divides it into logical pixels.
            lines.append(f"output {output_name(n)} resolution {w}x{h} position {at.x} {at.y} "
                         f"scale {self.layout.scale_of(n)}")
        return "\n".join(lines) + "\n"

    def wait_for_outputs(self):
        want = self.layout.screens()
        deadline = time.monotonic() + self.timeout
        while True:
            outputs = self.msg("get_outputs", check=False)
            have = sorted((Rect(o["rect"]["x"], o["rect"]["y"], o["rect"]["width"], o["rect"]["height"])
                           for o in outputs or [] if o.get("active")), key=lambda r: (r.x, r.y))
            if have == want:
                return have
            if self.sway.poll() is not None or time.monotonic() > deadline:
                raise ToolError("sway", f"outputs are {[str(r) for r in have]}, not {[str(r) for r in want]}: "
                                + log_tail(self.log_path))
            time.sleep(0.02)

    def msg(self, kind, *command, check=True):
        argv = ["swaymsg", "--socket", self.swaysock, "--raw", "-t", kind] + list(command)
        out = run_tool(argv, self.timeout, check=check)
        try:
            return json.loads(out) if out.strip() else None
        except ValueError:
            if check:
                raise ToolError("swaymsg", f"no JSON: {out[:80]!r}")
            return None

    def command(self, text):
        results = self.msg("command", text, check=False) or [{}]
        failed = [r.get("error", "no answer") for r in results if not r.get("success")]
        if failed:
            raise ToolError("swaymsg", f"{text}: {failed[0]}")

    def tool_env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DEBUG")}
        env.update(WAYLAND_DISPLAY=self.socket, SWAYSOCK=self.swaysock)
        return env

    def stop(self):
        if getattr(self, "input", None):
            self.input.close()
            self.children.end(self.input.child)
        if getattr(self, "sway", None):
            self.children.end(self.sway)

    def describe(self):
        return [f"wayland {os.path.basename(self.socket)}"]

    def debug_lines(self):
        if not getattr(self, "sway", None):
            return []
        if self.sway.poll() is not None:
            return [f"sway ended with status {self.sway.returncode}: {log_tail(self.log_path)}"]
        lines = []
        for v in self.views():
            g = self.geometry(v["id"])
            lines.append(f"window {v['id']} {v['type']} {v.get('app_id') or v.get('name') or ''} {g}")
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
        for name in ("DISPLAY", "SWAYSOCK", "I3SOCK"):
            env.pop(name, None)
        # An absolute WAYLAND_DISPLAY: the program keeps the XDG_RUNTIME_DIR the driver gave it,
        # which it owns (Qt warns about one it does not own).
        env.update(WAYLAND_DISPLAY=self.socket, QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="1")
        env.update(extra)
        return env

    def launch(self, program, args, env, out, err):
        # The devices exist before the window does: the program binds them as it starts, and the
        # compositor gives the new window the keyboard.
        if self.input is None:
            with open(os.path.join(self.sway_dir, "virtual-input.log"), "wb") as log:
                self.input = Input(self.children, find_virtual_input([program] + list(args)),
                                   self.tool_env(), log, self.timeout)
        self.log = ProtocolLog(err.name)
        self.program = super().launch(program, args, env, out, err)
        return self.program

    def record_lines(self, lines):
        return protocol_free(lines)

    # Windows: a window is sway's container id.
    def views(self):
        tree = self.msg("get_tree", check=False) or {}
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("shell"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return found

    def view(self, window):
        for node in self.views():
            if node["id"] == window:
                return node
        return None

    def find_window(self):
        # The program's own, or else the only one (a wrapper, such as valgrind, may be the pid).
        views = self.views()
        own = [v for v in views if v.get("pid") == self.program.pid] or (views if len(views) == 1 else [])
        return own[0]["id"] if own else None

    def title(self, window):
        node = self.view(window)
        return (node or {}).get("name") or ""

    def geometry(self, window):
        node = self.view(window)
        if not node:
            return None
        r, w = node["rect"], node["window_rect"]
        return Rect(r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"])

    def managed(self, window):
        node = self.view(window)
        return bool(node) and node["type"] == "floating_con"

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
        (the program has one)."""
        parent = self.log.popup_of.get(xdg_surface)
        if parent is not None:
            shown = self.popup_geometry(parent)
            return (shown.x, shown.y) if shown else None
        views = self.views()
        if len(views) != 1:
            return None
        g = self.geometry(views[0]["id"])
        return (g.x, g.y) if g else None

    def move_pointer(self, x, y):
        e = self.extent
        # Halves aim at the pixel's middle, so that no rounding puts it on the neighbour.
        self.input.send(f"move {2 * (x - e.x) + 1} {2 * (y - e.y) + 1} {2 * e.width} {2 * e.height}")

    def click_at(self, x, y):
        self.move_pointer(x, y)
        self.input.send("press")
        self.input.send("release")

    def click(self, window, x, y):
        g = self.geometry(window)
        if g is None:
            raise ToolError("sway", "the window is gone")
        self.click_at(g.x + x, g.y + y)

    def click_popup(self, popup, x, y):
        g = self.popup_geometry(popup)
        if g is None:
            raise ToolError("wayland", f"popup {popup.ordinal + 1} is not shown")
        self.click_at(g.x + x, g.y + y)

    def press_escape(self, window):
        self.input.send("key Escape")

    def screenshot(self, path, window=None):
        # The cursor is drawn into the picture: out of the way, to the layout's far corner.
        self.move_pointer(self.extent.x + self.extent.width - 1, self.extent.y + self.extent.height - 1)
        argv = ["grim"]
        if path.endswith(".ppm"):
            argv += ["-t", "ppm"]
        if window is not None:
            g = self.geometry(window)
            if g is None:
                raise ToolError("sway", "the window is gone")
            argv += ["-g", f"{g.x},{g.y} {g.width}x{g.height}"]
        run_tool(argv + [path], self.timeout, env=self.tool_env())

    def screenshot_pixels(self):
        # grim draws the whole layout at the highest output scale.
        return self.extent.x, self.extent.y, self.layout.picture_scale

    def check_screenshot(self, path, popup):
        # The compositor's geometry is worked out from its messages: the pixels must agree,
        # where they show the menu at all (Qt 5 lets it hang off a small screen).
        scales = [self.layout.scale_of(n) for n in range(len(self.outputs))]
        if len(set(scales)) == 1:
            image, rect, scale, picture = read_image(path), popup, scales[0], "picture"
        else:
            # grim draws the whole layout at the highest scale, the other outputs smoothed up to
            # it: the popup's own output, in its own pixels, instead.
            n = screen_of(popup, self.outputs)
            shot = os.path.join(self.work, "output.ppm")
            run_tool(["grim", "-t", "ppm", "-o", output_name(n), shot], self.timeout, env=self.tool_env())
            o = self.outputs[n]
            image, rect, scale = read_image(shot), Rect(popup.x - o.x, popup.y - o.y, popup.width, popup.height), scales[n]
            picture = f"picture of {output_name(n)}"
        why = off_picture(image, rect, scale)
        if why:
            at = f" at scale {scale}" if scale != 1 else ""
            return [], (f"the menu {popup.x},{popup.y} {popup.width}x{popup.height} {why} the "
                        f"{image.width}x{image.height} {picture}{at}")
        return frame_problems(image, rect, scale), ""

    def close(self, window, how):
        """how: "wm", sway's kill (xdg_toplevel.close); "key", Alt+F4, bound to kill in the config."""
        if how == "wm":
            self.command(f"[con_id={window}] kill")
        else:
            self.command(f"[con_id={window}] focus")
            self.input.send("key alt+F4")

    def move_window(self, window, x, y):
        """The compositor's own move of the floating window, in layout coordinates."""
        before = settle.placement(self, window)
        self.command(f"[con_id={window}] move absolute position {x} {y}")
        return settle.settled(lambda: settle.placement(self, window), "sway", f"{x},{y}",
                              settle.reached(x, y, before), self.timeout, self.move_quiet)

    def changes_output(self, window, move):
        here = self.geometry(window)
        return here is not None and screen_of(here, self.screens()) != move.screen

    def aim(self, window, move):
        """sway centres a window it moves onto another output (its logical pixels, rounded down)."""
        if not self.changes_output(window, move):
            return super().aim(window, move)
        here, output = self.geometry(window), self.screens()[move.screen]
        return output.x + (output.width - here.width) // 2, output.y + (output.height - here.height) // 2

    def drag(self, window, move):
        """Onto another output as sway's users do it, by the compositor's move to that output
        (the toolkits learn of the new output only so); within one, to the position."""
        if self.changes_output(window, move):
            return self.move_window_to_output(window, output_name(move.screen))
        return super().drag(window, move)

    def move_window_to_output(self, window, name):
        """sway's move onto another output (HEADLESS-1, ...), which centres the window on it."""
        outputs = {o["name"]: o["rect"] for o in self.msg("get_outputs") or [] if o.get("active")}
        if name not in outputs:
            raise ToolError("sway", f"no output {name} to move the window to (outputs: {', '.join(sorted(outputs))})")
        r = outputs[name]
        self.command(f"[con_id={window}] move container to output {name}")

        def arrived(client, frame):
            return r["x"] <= client.x < r["x"] + r["width"] and r["y"] <= client.y < r["y"] + r["height"]
        return settle.settled(lambda: settle.placement(self, window), "sway", f"output {name}", arrived,
                              self.timeout, self.move_quiet)


# Screenshots, for checking the geometry against the pixels.

class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])


def read_image(path):
    """A screenshot (grim's PPM or PNG), as RGB."""
    from .picture import Image as Pillow   # Pillow, found where picture.py finds it
    with Pillow.open(path) as shot:
        rgb = shot.convert("RGB")
    return Image(rgb.width, rgb.height, rgb.tobytes())


def _frame_corners(rect, scale):
    """The first and last pixel of the rectangle's frame, at scale."""
    return (rect.x * scale, rect.y * scale,
            (rect.x + rect.width) * scale - 1, (rect.y + rect.height) * scale - 1)


def off_picture(image, rect, scale=1):
    """Why the picture cannot show whether the menu is at rect, or "": frame_problems() needs
    the whole frame and the pixels round it."""
    x0, y0, x1, y1 = _frame_corners(rect, scale)
    if x0 < 0 or y0 < 0 or x1 >= image.width or y1 >= image.height:
        return "is not wholly on"
    if x0 < 1 or y0 < 1 or x1 + 1 >= image.width or y1 + 1 >= image.height:
        return "has no pixels outside its frame on"
    return ""


def frame_problems(image, rect, scale=1):
    """Whether the picture shows the menu exactly at rect (logical pixels): the menu's frame, one
    colour and `scale` pixels thick, lies on the rectangle's edges; the pixels just outside and
    just inside the frame are not of that colour. A rectangle one pixel off either way fails.
    Returns what does not hold (empty when it is there)."""
    x0, y0, x1, y1 = _frame_corners(rect, scale)
    if off_picture(image, rect, scale):
        return [f"the rectangle {rect} (x{scale}) does not lie inside the {image.width}x{image.height} picture"]

    def ring(d):
        """The pixels of the rectangle grown by d (shrunk, when negative), edge by edge."""
        a, b, c, e = x0 - d, y0 - d, x1 + d, y1 + d
        return {"top": [(x, b) for x in range(a, c + 1)], "bottom": [(x, e) for x in range(a, c + 1)],
                "left": [(a, y) for y in range(b, e + 1)], "right": [(c, y) for y in range(b, e + 1)]}

    frame = [image.pixel(*p) for edge in ring(0).values() for p in edge]
    colour = max(set(frame), key=frame.count)
    problems = []
    for d in range(0, scale):
        for name, pixels in ring(-d).items():
            share = sum(image.pixel(*p) == colour for p in pixels) / len(pixels)
            if share < 0.95:
                problems.append(f"the {name} edge{f' (-{d})' if d else ''} is {share:.0%} of the frame's colour {colour}")
    for d, where in ((1, "outside"), (-scale, "inside")):
        for name, pixels in ring(d).items():
            share = sum(image.pixel(*p) == colour for p in pixels) / len(pixels)
            if share > 0.5:
                problems.append(f"{share:.0%} of the pixels just {where} the {name} edge are the frame's colour")
    return problems
