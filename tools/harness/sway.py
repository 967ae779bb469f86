"""sway: a headless sway of its own per run, on the Wayland layer. The window's place from sway's
tree, each popup's from what sway told the program; moves by sway's own commands, pictures by grim."""

import json
import os
import re
import time

from . import settle
from .geometry import Rect, screen_of
from .process import ToolError, log_tail, run_tool
from .wayland import Compositor, unprivileged, write_config


def output_name(screen):
    """The headless output that shows screen `screen` of the layout (0 for the first)."""
    return f"HEADLESS-{screen + 1}"


class Sway(Compositor):
    system = "wayland"
    name = "sway"
    quick_picture = ".ppm"      # grim's, uncompressed

    def start(self):
        layout = self.layout
        self.folder = os.path.join(self.work, "sway")
        self.runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime)
        as_user = unprivileged(self.work, self.folder, self.runtime)
        config = os.path.join(self.folder, "config")
        write_config(config, self.config())
        self.log_path = os.path.join(self.folder, "sway.log")
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK", "I3SOCK", "WAYLAND_DEBUG")}
        env.update(XDG_RUNTIME_DIR=self.runtime, HOME=self.folder, WLR_BACKENDS="headless",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                   WLR_HEADLESS_OUTPUTS=str(len(layout.sizes())))
        argv = as_user + ["sway", "--config", config]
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
        self.ready()

    def config(self):
        """Outputs as the layout wants them, no decorations, and every window floating at
        (100, 100): a Wayland client cannot place its own window."""
        lines = self.xwayland_lines() + ["focus_follows_mouse no",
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

    def xwayland_lines(self):
        """The config's Xwayland lines: none of it for a Wayland client alone."""
        return ["xwayland disable"]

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
        env = super().tool_env()
        env.update(SWAYSOCK=self.swaysock)
        return env

    def stop(self):
        super().stop()
        if getattr(self, "sway", None):
            self.children.end(self.sway)

    def debug_lines(self):
        if not getattr(self, "sway", None):
            return []
        if self.sway.poll() is not None:
            return [f"sway ended with status {self.sway.returncode}: {log_tail(self.log_path)}"]
        return super().debug_lines()

    # Windows: a window is sway's container id.
    def nodes(self):
        tree = self.msg("get_tree", check=False) or {}
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("shell"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return found

    def criteria(self, window):
        """sway's criteria for the window in a command."""
        return f"[con_id={window}]"

    def node(self, window):
        for node in self.nodes():
            if node["id"] == window:
                return node
        return None

    def views(self):
        return [n["id"] for n in self.nodes()]

    def find_window(self):
        # The program's own, or else the only one (a wrapper, such as valgrind, may be the pid).
        nodes = self.nodes()
        own = [n for n in nodes if n.get("pid") == self.program.pid] or (nodes if len(nodes) == 1 else [])
        return own[0]["id"] if own else None

    def title(self, window):
        node = self.node(window)
        return (node or {}).get("name") or ""

    def geometry(self, window):
        node = self.node(window)
        if not node:
            return None
        r, w = node["rect"], node["window_rect"]
        return Rect(r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"])

    def managed(self, window):
        node = self.node(window)
        return bool(node) and node["type"] == "floating_con"

    # Pictures.
    def screenshot(self, path, window=None):
        self.park_pointer()
        argv = ["grim"]
        if path.endswith(".ppm"):
            argv += ["-t", "ppm"]
        if window is not None:
            g = self.geometry(window)
            if g is None:
                raise ToolError("sway", "the window is gone")
            argv += ["-g", f"{g.x},{g.y} {g.width}x{g.height}"]
        run_tool(argv + [path], self.timeout, env=self.tool_env())

    def output_screenshot(self, screen, path):
        run_tool(["grim", "-t", "ppm", "-o", self.output_name(screen), path], self.timeout, env=self.tool_env())

    def output_label(self, screen):
        return self.output_name(screen)

    def output_name(self, screen):
        """sway's name of the output that shows screen `screen` of the layout."""
        return output_name(screen)

    # Closing and moving.
    def close(self, window, how):
        """how: "wm", sway's kill (xdg_toplevel.close); "key", Alt+F4, bound to kill in the config."""
        if how == "wm":
            self.command(f"{self.criteria(window)} kill")
        else:
            self.command(f"{self.criteria(window)} focus")
            self.input.send("key alt+F4")

    def move_window(self, window, x, y, first=""):
        """The compositor's own move of the floating window, in layout coordinates; first: sway's
        commands before the move, for that window ("floating enable, ")."""
        before = settle.placement(self, window)
        self.command(f"{self.criteria(window)} {first}move absolute position {x} {y}")
        self.moved_by = "sway's move absolute position"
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
            return self.move_window_to_output(window, self.output_name(move.screen))
        return super().drag(window, move)

    def move_window_to_output(self, window, name):
        """sway's move onto another output (HEADLESS-1, ...), which centres the window on it."""
        outputs = {o["name"]: o["rect"] for o in self.msg("get_outputs") or [] if o.get("active")}
        if name not in outputs:
            raise ToolError("sway", f"no output {name} to move the window to (outputs: {', '.join(sorted(outputs))})")
        r = outputs[name]
        self.command(f"{self.criteria(window)} move container to output {name}")
        self.moved_by = "sway's move container to output"

        def arrived(client, frame):
            return r["x"] <= client.x < r["x"] + r["width"] and r["y"] <= client.y < r["y"] + r["height"]
        return settle.settled(lambda: settle.placement(self, window), "sway", f"output {name}", arrived,
                              self.timeout, self.move_quiet)
