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


# How often a floated window's own size is asked for before the float fails: each time, a commit
# of the program's that crossed the resize may have taken it back.
FLOAT_TRIES = 5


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

    def move_window(self, window, x, y):
        """The compositor's own move of the floating window, in layout coordinates."""
        before = settle.placement(self, window)
        self.command(f"{self.criteria(window)} move absolute position {x} {y}")
        self.moved_by = "sway's move absolute position"
        return settle.settled(lambda: settle.placement(self, window), "sway", f"{x},{y}",
                              settle.reached(x, y, before), self.timeout, self.move_quiet)

    def float_window(self, window):
        """Floats a window sway tiled (a tester's configuration tiles it) at its own size, the one
        its program first committed (sway's natural size, the tree's geometry), and returns its
        client area once sway's tree and the program's window geometry both have that size. sway
        1.7 takes a commit of the tiled size that crosses the float for the floating window's own
        resize, and keeps it; so the float waits until the program has caught up with the tiling,
        and the size is asked again where a crossing commit took it all the same."""
        deadline = time.monotonic() + self.timeout

        def sizes():
            node = self.node(window)
            if node is None:
                raise ToolError("sway", "the window is gone while floating it")
            w = node["window_rect"]
            return node, (w["width"], w["height"]), self.program_size()

        def wait(why, done):
            while True:
                node, tree, program = sizes()
                if done(tree, program):
                    return node, tree, program
                if time.monotonic() > deadline:
                    raise ToolError("sway", f"the window did not {why} within {self.timeout:g}s: "
                                            f"sway has {tree[0]}x{tree[1]}, the program "
                                            + (f"{program[0]}x{program[1]}" if program else "no window geometry"))
                time.sleep(0.01)

        def agreed(tree, program):
            return program in (None, tree)

        node, tiled, _ = wait("take its tiled size", agreed)
        own = node["geometry"]["width"], node["geometry"]["height"]
        self.command(f"{self.criteria(window)} floating enable")
        for _ in range(FLOAT_TRIES):
            node, tree, _ = sizes()
            # resize set counts the border: the floating one, now.
            border = node["rect"]["width"] - tree[0], node["rect"]["height"] - tree[1]
            self.command(f"{self.criteria(window)} resize set {own[0] + border[0]} {own[1] + border[1]}")
            # sway's size for it: its floating minimum and maximum bound the own size.
            _, target, _ = sizes()
            _, tree, _ = wait(f"take its own size {own[0]}x{own[1]} as a floating window", agreed)
            if tree == target and (tree != tiled or tree == own):
                return self.geometry(window)
        raise ToolError("sway", f"the window did not keep its own size {own[0]}x{own[1]} as a floating window: "
                                f"{FLOAT_TRIES} resizes, and it has {tree[0]}x{tree[1]}")

    def program_size(self):
        """The size of the program's window, as it last set its window geometry; None where it
        has not said (no protocol log)."""
        log = self.log.update() if getattr(self, "log", None) else None
        said = [log.window_geometry[s] for s in (log.toplevels if log else ()) if s in log.window_geometry]
        return tuple(said[-1][2:4]) if said else None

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
