"""sway on the tester's own session ($SWAYSOCK, $WAYLAND_DISPLAY): the Wayland layer with sway's
tree, moves and grim, and no compositor of the harness's own. Only the program's window is
touched: floated and put at (100, 100) by a command for that window alone (the tester's
configuration gets no rule), moved, closed. The outputs stay as they are."""

import json
import os

from .desktop import Desktop, same_session, socket_owner, wayland_socket
from .geometry import Rect
from .process import ToolError, run_tool
from .sway import Sway
from .wayland import Compositor


def outputs(answer):
    """(name, Rect, scale) of each active output in get_outputs' answer, left to right and top to
    bottom: the layout's order."""
    def scale(value):
        # Whole where it is, as the layouts' scales are: 1.0 is 1.
        return int(value) if float(value).is_integer() else float(value)
    found = [(o["name"], Rect(o["rect"]["x"], o["rect"]["y"], o["rect"]["width"], o["rect"]["height"]),
              scale(o.get("scale") or 1)) for o in answer or [] if o.get("active")]
    return sorted(found, key=lambda o: (o[1].x, o[1].y))


def sockets(env=os.environ):
    """(sway's IPC socket, the Wayland socket as an absolute path) of the running session."""
    swaysock, display = env.get("SWAYSOCK", ""), env.get("WAYLAND_DISPLAY", "")
    if not swaysock or not display:
        raise ToolError("--running --system wayland", "wants a running sway: $SWAYSOCK and "
                        "$WAYLAND_DISPLAY are not both set")
    return swaysock, wayland_socket(display, env)


def _msg(swaysock, kind, timeout):
    out = run_tool(["swaymsg", "--socket", swaysock, "--raw", "-t", kind], timeout)
    try:
        return json.loads(out)
    except ValueError:
        raise ToolError("swaymsg", f"no JSON: {out[:80]!r}") from None


def desktop(answer, version, where):
    """The desktop from get_outputs' and get_version's answers."""
    found = outputs(answer)
    if not found:
        raise ToolError("swaymsg", "sway has no active output")
    return Desktop("wayland", where, wm=version.get("variant") or "sway", version=version.get("human_readable", ""),
                   monitors=tuple(r for _, r, _ in found), scales=tuple(s for _, _, s in found))


def read_desktop(timeout):
    swaysock, display = sockets()
    # Both sockets answer, and they are one sway's: else every row would break on its own.
    same_session(socket_owner(display, "the Wayland socket", "WAYLAND_DISPLAY"),
                 socket_owner(swaysock, "sway's IPC socket", "SWAYSOCK"), "$SWAYSOCK",
                 ("$WAYLAND_DISPLAY", "$SWAYSOCK"))
    return desktop(_msg(swaysock, "get_outputs", timeout), _msg(swaysock, "get_version", timeout), display)


class RunningSway(Sway):
    def start(self):
        self.swaysock, self.socket = sockets()
        self.folder = self.work
        self.names = [name for name, _, _ in outputs(self.msg("get_outputs"))]
        self.outputs = self.layout.screens()
        self.placed = set()
        self.ready()

    def stop(self):
        # The virtual devices only: sway is the tester's.
        Compositor.stop(self)

    def debug_lines(self):
        return Compositor.debug_lines(self)

    def describe(self):
        return super().describe() + ["desktop running"]

    def output_name(self, screen):
        return self.names[screen]

    def find_window(self):
        # The program's own by its process id: the tester's other windows are theirs.
        own = [n["id"] for n in self.nodes() if n.get("pid") == self.program.pid]
        if own and own[0] not in self.placed:
            # Tiled by the tester's configuration first: floated at its own size before it is
            # placed, or it keeps the tiled one, reaches over the next output, and a move to
            # another output centres it off that output's edges.
            self.placed.add(own[0])
            self.float_window(own[0])
            self.move_window(own[0], 100, 100)
        return own[0] if own else None
