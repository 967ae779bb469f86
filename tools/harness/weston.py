"""Weston: a Weston of its own per run, on its x11 backend, each output a window in an Xvfb of the
harness's own, on the Wayland layer. Real clicks and keys through xdotool in that Xvfb, offset by
the output's window; where the window and each popup are, from Weston's own scene graph
(`weston-debug scene-graph`); moves as a user makes them, by a drag of the window's title bar;
pictures of Weston's output windows, read from the X server.

Qt draws its own decoration here: the toplevel's surface holds the title bar and the frame, and
its opaque region is the client area; the xdg window geometry says where the frame is in the
surface.
"""

import os
import re
import signal
import time
from dataclasses import dataclass, field

from . import settle
from .geometry import Rect, screen_of
from .layout import Layout
from .process import ToolError, log_tail, run_tool
from .wayland import Compositor, unprivileged, write_config
from .x11 import XServer

MARGIN = 64             # Xvfb pixels right of and below the output windows: where the pointer
                        # goes to leave Weston, and enters it from


def output_name(screen):
    """The x11 backend's name of the output that shows screen `screen` of the layout."""
    return f"X{screen + 1}"


@dataclass(frozen=True)
class View:
    """One view of Weston's scene graph."""
    layer: int
    role: str               # "xdg_toplevel", "xdg_popup", "wl_pointer-cursor", "(null)", ...
    pid: int
    surface: int            # the client's own wl_surface id
    description: str
    position: Rect          # the surface's bounding box, in the compositor's logical pixels
    opaque: Rect = None     # its opaque region's extent; the whole view when fully opaque
    outputs: tuple = ()     # the names of the outputs it is on


@dataclass(frozen=True)
class Output:
    name: str
    position: Rect
    scale: int
    repaint: str = ""       # "no repaint" once every change is drawn; "repaint scheduled", ...


@dataclass
class SceneGraph:
    outputs: list = field(default_factory=list)
    views: list = field(default_factory=list)


_OUTPUT = re.compile(r"^Output \d+ \((\S+)\):")
_LAYER = re.compile(r"^Layer (\d+) ")
_VIEW = re.compile(r"^\s+View \d+ \(role (.*?), PID (\d+), surface ID (\d+), (.*), 0x[0-9a-f]+\):$")
_SPAN = r"\((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)"
_POSITION = re.compile(r"^\s+position: " + _SPAN)
_OPAQUE = re.compile(r"^\s+\[opaque: " + _SPAN + r"\]")
_SCALE = re.compile(r"^\s+scale: (\d+)")
_REPAINT = re.compile(r"^\s+repaint status: (.*)$")
_ON = re.compile(r"^\s+outputs: (.*)$")


def _span(m):
    x1, y1, x2, y2 = (int(v) for v in m.groups())
    return Rect(x1, y1, x2 - x1, y2 - y1)


def parse_scene_graph(text):
    """What `weston-debug scene-graph` prints: its outputs, then its layers' views, top first."""
    graph = SceneGraph()
    layer, output, view = -1, None, None

    def flush():
        nonlocal view
        if view is not None:
            if view["position"] is not None:
                if view["fully"]:
                    view["opaque"] = view["position"]
                del view["fully"]
                graph.views.append(View(**view))
            view = None

    for line in text.splitlines():
        m = _OUTPUT.match(line)
        if m:
            flush()
            output = {"name": m.group(1), "position": None, "scale": 1, "repaint": ""}
            graph.outputs.append(output)
            continue
        m = _LAYER.match(line)
        if m:
            flush()
            layer, output = int(m.group(1)), None
            continue
        m = _VIEW.match(line)
        if m:
            flush()
            view = {"layer": layer, "role": m.group(1), "pid": int(m.group(2)), "surface": int(m.group(3)),
                    "description": m.group(4), "position": None, "opaque": None, "outputs": (), "fully": False}
            continue
        target = view if view is not None else output
        if target is None:
            continue
        m = _POSITION.match(line)
        if m:
            target["position"] = _span(m)
        elif view is not None and _OPAQUE.match(line):
            view["opaque"] = _span(_OPAQUE.match(line))
        elif view is not None and line.strip() == "[fully opaque]":
            view["fully"] = True
        elif view is not None and _ON.match(line):
            view["outputs"] = tuple(re.findall(r"\d+ \((\w+)\)", _ON.match(line).group(1)))
        elif view is None and _SCALE.match(line):
            output["scale"] = int(_SCALE.match(line).group(1))
        elif view is None and _REPAINT.match(line):
            output["repaint"] = _REPAINT.match(line).group(1).strip()
    flush()
    graph.outputs = [Output(**o) for o in graph.outputs if o["position"]]
    return graph


def client_area(view):
    """The toplevel's client area: Qt marks it, inside its own decoration, as the opaque region."""
    return view.opaque


def window_frame(view, window_geometry):
    """The window's frame (its decoration's outer edge): the xdg window geometry inside the
    surface, or the whole surface where the program set none."""
    if window_geometry is None:
        return view.position
    x, y, w, h = window_geometry
    return Rect(view.position.x + x, view.position.y + y, w, h)


def drag_leg(frame, client, target, outputs):
    """The next press and release of the pointer that drag the window (frame, client area) by
    its title bar towards the frame's corner at target, in the compositor's coordinates. Weston
    keeps a held pointer on the output it was pressed on: onto another output, this leg ends at
    the edge of the pointer's output, gripped where most of the title bar then lies over the
    other output, and the next leg, gripped anew there, goes on to the target."""
    middle = (client.y - frame.y) // 2          # halfway down the title bar
    near = min(40, frame.width // 4)            # clear of the left edge, which resizes
    start = (frame.x + near, frame.y + middle)
    here = screen_of(Rect(*start, 1, 1), outputs)
    there = screen_of(Rect(target[0] + near, target[1] + middle, 1, 1), outputs)
    if here == there:
        return start, (target[0] + near, target[1] + middle)
    o, rightwards = outputs[here], outputs[there].x > outputs[here].x
    # Near the bar's left end to go right, at its middle to go left: its buttons are at its right end.
    grip = 10 if rightwards else frame.width // 2
    edge = o.right if rightwards else o.x
    return (frame.x + grip, frame.y + middle), (edge, min(max(target[1] + middle, o.y), o.bottom))


def close_button_point(frame, client):
    """The middle of the decoration's close button: Qt draws it at the title bar's right end, 8
    pixels in, 18 wide (Qt 5.15 and 6.4 alike, mirrored layouts too)."""
    return frame.x + frame.width - 8 - 9, frame.y + (client.y - frame.y) // 2


def ending(returncode):
    """How a process ended, in words: its status, or the signal that ended it."""
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = "unknown"
        return f"ended by signal {-returncode} ({name})"
    return f"ended with status {returncode}"


class Weston(Compositor):
    system = "weston"
    name = "weston"
    input_tool = ""             # xdotool in the X server that shows Weston's outputs
    quick_picture = ".bmp"      # import's quickest, as on X11

    def start(self):
        layout = self.layout
        self.folder = os.path.join(self.work, "weston")
        self.runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime)
        self.scales = [layout.scale_of(n) for n in range(len(layout.sizes()))]
        # Each output a window of its mode's pixels, side by side, and room beside them.
        widths = [w for w, h in layout.sizes()]
        width = sum(widths) + MARGIN
        height = max(h for w, h in layout.sizes()) + MARGIN
        self.x = XServer(self.children, self.folder, Layout(screen=f"{width}x{height}", wm=""), self.timeout)
        self.x.start()
        self.outside = (width - MARGIN // 2, height - MARGIN // 2)
        # Weston would run as root too; unprivileged all the same, as sway.
        as_user = unprivileged(self.work, self.folder, self.runtime)
        config = os.path.join(self.folder, "weston.ini")
        write_config(config, self.config())
        self.log_path = os.path.join(self.folder, "weston.log")
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "WAYLAND_DEBUG")}
        env.update(self.x.env(), XDG_RUNTIME_DIR=self.runtime, HOME=self.folder)
        argv = ["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=wayland-1",
                f"--config={config}", f"--output-count={len(widths)}",
                # The scene graph is a debug stream.
                "--debug"]
        argv = as_user + argv
        with open(self.log_path, "wb") as log:
            self.weston = self.children.start(argv, env=env, stdout=log, stderr=log)
        self.socket = os.path.join(self.runtime, "wayland-1")
        self.windows = self.place_output_windows(widths)
        self.outputs = self.wait_for_outputs()
        # Weston puts a new window on the output under its pointer: the first. Then out of its
        # windows, so that every later move enters one.
        first = self.windows[0]
        self.x.tool("xdotool", "mousemove", str(first.x + first.width // 2), str(first.y + first.height // 2))
        self.x.tool("xdotool", "mousemove", *map(str, self.outside))
        self.client_pid = None
        self.ready()

    def config(self):
        """No panel, no idle blanking, no animations (a picture waits until Weston has drawn
        everything), a plain background; each output as the layout wants it (the mode is the
        output's pixels, the scale divides it into logical ones)."""
        lines = ["[core]", "idle-time=0", "[shell]", "panel-position=none", "background-color=0xff202020",
                 "locking=false", "animation=none", "close-animation=none", "startup-animation=none",
                 "focus-animation=none"]
        for n, (w, h) in enumerate(self.layout.sizes()):
            lines += ["[output]", f"name={output_name(n)}", f"mode={w // self.scales[n]}x{h // self.scales[n]}",
                      f"scale={self.scales[n]}"]
        return "\n".join(lines) + "\n"

    def place_output_windows(self, widths):
        """The x11 backend maps every output's window at the X root's corner: side by side in
        the layout's order, so that none covers another."""
        deadline = time.monotonic() + self.timeout
        names = [f"Weston Compositor - {output_name(n)}" for n in range(len(widths))]
        while True:
            found = self.output_windows(names)
            if len(found) == len(names):
                break
            if self.weston.poll() is not None or time.monotonic() > deadline:
                why = "ended" if self.weston.poll() is not None else f"showed no outputs within {self.timeout:g}s"
                raise ToolError("weston", f"{why} (found {sorted(found)}): {log_tail(self.log_path)}")
            time.sleep(0.02)
        x, placed = 0, []
        for name, w in zip(names, widths):
            xid, _ = found[name]
            self.x.tool("xdotool", "windowmove", xid, str(x), "0")
            placed.append(x)
            x += w
        while True:
            found = self.output_windows(names)
            rects = [found[n][1] for n in names]
            if [(r.x, r.y) for r in rects] == [(x, 0) for x in placed]:
                self.xids = [found[n][0] for n in names]
                return rects
            if time.monotonic() > deadline:
                raise ToolError("weston", f"its output windows stay at {[str(r) for r in rects]}")
            time.sleep(0.02)

    def output_windows(self, names):
        """name -> (window id, Rect) of Weston's output windows, from the X server."""
        out = self.x.tool("xwininfo", "-root", "-children", check=False)
        found = {}
        for line in out.splitlines():
            m = re.match(r'\s+(0x[0-9a-f]+) "([^"]*)":.*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$', line)
            if m and m.group(2) in names:
                w, h, x, y = (int(v) for v in m.groups()[2:])
                found[m.group(2)] = (m.group(1), Rect(x, y, w, h))
        return found

    def wait_for_outputs(self):
        want = self.layout.screens()
        deadline = time.monotonic() + self.timeout
        while True:
            have = [o.position for o in self.scene().outputs]
            if have == want:
                return have
            if self.weston.poll() is not None or time.monotonic() > deadline:
                raise ToolError("weston", f"outputs are {[str(r) for r in have]}, not {[str(r) for r in want]}: "
                                + log_tail(self.log_path))
            time.sleep(0.02)

    def scene(self):
        """Weston's scene graph now."""
        out = run_tool(["weston-debug", "scene-graph"], self.timeout, env=self.tool_env(), check=False)
        return parse_scene_graph(out)

    def stop(self):
        """Weston ended before the harness ends it, where the program did not end well: the
        failure is Weston's, not the program's (Weston 10 was seen to crash on the program's
        destroy of its window; the program, still ending, then reports its broken connection and
        exits with status 1). A crash after the program ended with status 0 changes nothing of
        the run."""
        super().stop()
        weston = getattr(self, "weston", None)
        if weston:
            ended = weston.poll()
            self.children.end(weston)
            program = getattr(self, "program", None)
            if ended is not None and (program is None or program.returncode != 0):
                raise ToolError("weston", f"{ending(ended)} before the harness ended it")


    def describe(self):
        return super().describe() + [f"display {self.x.display}"]

    def debug_lines(self):
        if not getattr(self, "weston", None):
            return []
        if self.weston.poll() is not None:
            return [f"weston ended with status {self.weston.returncode}: {log_tail(self.log_path)}"]
        lines = [f"view {v.role} pid {v.pid} surface {v.surface} {v.position}" for v in self.scene().views
                 if v.role.startswith("xdg_") or v.role == "wl_pointer-cursor"]
        if self.log:
            lines.append(f"pointer on wl_surface@{self.log.update().pointer_surface}, as the program was told last")
        return lines + super().debug_lines()

    # Windows: a window is its toplevel's wl_surface id.
    def toplevels(self, graph=None):
        return [v for v in (graph or self.scene()).views if v.role == "xdg_toplevel"]

    def views(self):
        return [v.surface for v in self.toplevels() if v.pid == self.client_pid]

    def toplevel(self, window, graph=None):
        for v in self.toplevels(graph):
            if v.surface == window and v.pid == self.client_pid:
                return v
        return None

    def find_window(self):
        # The program's own, or else the only one (a wrapper, such as valgrind, may be the pid).
        views = self.toplevels()
        own = [v for v in views if v.pid == self.program.pid] or (views if len(views) == 1 else [])
        if not own:
            return None
        self.client_pid = own[0].pid
        return own[0].surface

    def title(self, window):
        view = self.toplevel(window)
        m = re.match(r"top-level window '(.*)' of ", view.description) if view else None
        return m.group(1) if m else ""

    def geometry(self, window):
        view = self.toplevel(window)
        return client_area(view) if view else None

    def frame(self, window):
        view = self.toplevel(window)
        if view is None:
            return None
        return window_frame(view, self.log.update().geometry_of_surface(window))

    # Popups: where Weston's scene graph has the popup's view.
    def popup_geometry(self, popup):
        """Once the program has drawn the popup: before its first buffer, Weston lists the view
        at (0, 0), of no size (seen under load)."""
        self.log.update()
        if popup.closed or not popup.mapped:
            return None
        surface = self.log.surface_of.get(popup.xdg_surface)
        for v in self.scene().views:
            if v.role == "xdg_popup" and v.surface == surface and v.pid == self.client_pid \
                    and v.position.width > 0 and v.position.height > 0:
                return window_frame(v, self.log.window_geometry.get(popup.xdg_surface))
        return None

    # Input: X pointer and keyboard events to the output window under the point.
    def x_point(self, x, y):
        """The X root's pixel that shows the compositor's point (x, y)."""
        n = screen_of(Rect(x, y, 1, 1), self.outputs)
        o, w, scale = self.outputs[n], self.windows[n], self.scales[n]
        return w.x + (x - o.x) * scale, w.y + (y - o.y) * scale

    def move_pointer(self, x, y):
        self.x.tool("xdotool", "mousemove", *map(str, self.x_point(x, y)))

    def press(self):
        self.x.tool("xdotool", "mousedown", "1")

    def release(self):
        self.x.tool("xdotool", "mouseup", "1")

    def click_at(self, x, y, surface=None):
        """A click held as a hand holds it, as on X11; on `surface` (a wl_surface id), once
        Weston has put the pointer on it: a press before the program's wl_pointer.enter may
        reach no surface (seen once in 30 runs, at the first click on a new window). A click
        whose enter does not come within a quarter of the timeout is made all the same, for the
        driver to find it lost."""
        self.move_pointer(x, y)
        if surface is not None:
            deadline = time.monotonic() + self.timeout / 4
            while self.log.update().pointer_surface != surface and time.monotonic() < deadline:
                time.sleep(0.01)
        self.x.tool("xdotool", "mousedown", "1", "sleep", "0.05", "mouseup", "1")

    def click(self, window, x, y):
        g = self.geometry(window)
        if g is None:
            raise ToolError(self.name, "the window is gone")
        self.click_at(g.x + x, g.y + y, window)

    def click_popup(self, popup, x, y):
        g = self.popup_geometry(popup)
        if g is None:
            raise ToolError(self.name, f"popup {popup.ordinal + 1} is not shown")
        self.click_at(g.x + x, g.y + y, self.log.surface_of.get(popup.xdg_surface))

    def key(self, name):
        # X gives keys to the focused window: with the pointer outside Weston's, the root's.
        window = self.views()
        view = self.toplevel(window[0]) if window else None
        n = screen_of(view.position, self.outputs) if view else 0
        self.x.tool("xdotool", "windowfocus", "--sync", self.xids[n], "key", name)

    # Pictures: Weston's output windows, as the X server has them.
    def pointer_away(self):
        """The cursor is drawn into the picture where the pointer left Weston: out of the way,
        at the far corner of the output it is on (under a popup's grab Weston keeps it there)."""
        cursors = [v.position for v in self.scene().views if v.role == "wl_pointer-cursor"]
        o = self.outputs[screen_of(cursors[0], self.outputs) if cursors else -1]
        self.move_pointer(o.right, o.bottom)
        self.x.tool("xdotool", "mousemove", *map(str, self.outside))
        self.wait_drawn((o.right, o.bottom))

    def wait_drawn(self, pointer):
        """Until Weston has drawn what it shows: the cursor at the pointer's place, and no output
        with a repaint to come. The x11 backend draws at its next frame, into the X window."""
        deadline = time.monotonic() + self.timeout
        while True:
            graph = self.scene()
            cursors = [v.position for v in graph.views if v.role == "wl_pointer-cursor"]
            there = any(c.x <= pointer[0] <= c.right and c.y <= pointer[1] <= c.bottom for c in cursors)
            idle = all(o.repaint == "no repaint" for o in graph.outputs)
            if there and idle and graph.outputs:
                return
            if time.monotonic() > deadline:
                raise ToolError("weston", f"not drawn within {self.timeout:g}s: cursor {[str(c) for c in cursors]}, "
                                          f"outputs {[o.repaint for o in graph.outputs]}")
            time.sleep(0.01)

    def screenshot(self, path, window=None):
        self.pointer_away()
        if window is not None:
            g = self.geometry(window)
            if g is None:
                raise ToolError("weston", "the window is gone")
            x, y = self.x_point(g.x, g.y)
            scale = self.scales[screen_of(g, self.outputs)]
            crop = Rect(x, y, g.width * scale, g.height * scale)
        else:
            last = self.windows[-1]
            crop = Rect(0, 0, last.x + last.width, max(w.height for w in self.windows))
        self.x.tool("import", "-window", "root", "-crop", f"{crop.width}x{crop.height}+{crop.x}+{crop.y}",
                    "+repage", path)

    def output_screenshot(self, screen, path):
        self.x.tool("import", "-window", self.xids[screen], path)

    def output_label(self, screen):
        return f"Weston's output {output_name(screen)}"

    # Closing and moving, as a user does it.
    def close(self, window, how):
        """how: "wm", a click on the close button of Qt's decoration (xdg_toplevel has no close
        from Weston's side); Weston binds no close key."""
        if how != "wm":
            raise ToolError("weston", f"no way to close a window by {how!r}: Weston binds no close key")
        frame, client = self.frame(window), self.geometry(window)
        if frame is None or client is None:
            raise ToolError("weston", "the window is gone")
        self.click_at(*close_button_point(frame, client), window)

    def move_window(self, window, x, y):
        """Drags the window by its title bar until its frame's corner is at (x, y); leg by leg,
        each from where the last one left it."""
        self.moved_by = "xdotool's drag of the title bar (xdg_toplevel.move, Weston's grab)"
        for leg in range(3):
            frame, client = self.frame(window), self.geometry(window)
            if frame is None or client is None:
                raise ToolError("weston", f"the window is gone while dragging it to {x},{y}")
            if (frame.x, frame.y) == (x, y):
                break
            press, release = drag_leg(frame, client, (x, y), self.outputs)
            before = settle.placement(self, window)
            self.drag_once(window, press, release)
            settle.settled(lambda: settle.placement(self, window), "weston", f"{x},{y}",
                           lambda client, frame: (client, frame) != before, self.timeout, self.move_quiet)
        frame = self.frame(window)
        if frame is None or (frame.x, frame.y) != (x, y):
            raise ToolError("weston", f"the drag left the window's frame at {frame}, not at {x},{y}")
        return self.geometry(window)

    def drag_once(self, window, press, release):
        """Pressed on the title bar, Qt asks Weston to move the window (xdg_toplevel.move), and
        Weston's grab then moves it with the pointer from where the pointer is when the grab
        begins: a motion before that moves nothing. So the pointer moves once the grab has taken
        it from the window (wl_pointer.leave), is held until the window has followed it (moved
        again, should a motion be lost), and only then released."""
        frame = self.frame(window)
        if frame is None:
            raise ToolError("weston", "the window is gone")
        want = (frame.x + release[0] - press[0], frame.y + release[1] - press[1])
        # One pixel back towards the press, on the same output: a motion to where the pointer
        # already is would be none.
        back = (release[0] - (release[0] > press[0]) + (release[0] < press[0]), release[1]) \
            if release[0] != press[0] else (release[0], release[1] - (release[1] > press[1]) + (release[1] < press[1]))
        moves = self.log.update().moves
        self.move_pointer(*press)
        self.press()
        try:
            deadline = time.monotonic() + self.timeout
            while not (self.log.update().moves > moves and self.log.moving()):
                if time.monotonic() > deadline:
                    raise ToolError("weston", f"a press on the title bar at {press[0]},{press[1]} started no move "
                                              f"(xdg_toplevel.move, then Weston's grab) within {self.timeout:g}s")
                time.sleep(0.01)
            while True:
                self.move_pointer(*release)
                look = time.monotonic() + 0.25
                while time.monotonic() < look:
                    now = self.frame(window)
                    if now is not None and (now.x, now.y) == want:
                        return
                    time.sleep(0.01)
                if time.monotonic() > deadline:
                    raise ToolError("weston", f"the window did not follow the pointer held from {press[0]},{press[1]} "
                                              f"to {release[0]},{release[1]} within {self.timeout:g}s: its frame is at "
                                              f"{self.frame(window)}, not at {want[0]},{want[1]}")
                self.move_pointer(*back)
        finally:
            self.release()
