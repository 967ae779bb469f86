"""The tester's own desktop, one that runs already: what it has (Desktop: its window manager or
compositor, its monitors and their scales), and which scenarios it can show (unfit). The
scenarios' layouts are asked of a window system the harness starts; on a running desktop its
own monitors decide, so a scenario runs there only where they are what the scenario needs."""

import os
import socket
import struct
from dataclasses import dataclass, replace

from . import toolkit
from .layout import WINDOW_MANAGERS, Layout
from .process import ToolError

DEFAULT_SIZE = Layout().screen  # a screen of this size in a scenario is "a screen", any size
ORDINALS = ("first", "second", "third", "fourth")

# A window manager's own name (_NET_WM_NAME's first word) and the one layout.py knows it by.
WM_NAMES = {"Openbox": "openbox", "KWin": "kwin_x11", "Mutter": "mutter", "Xfwm4": "xfwm4",
            "Fluxbox": "fluxbox", "IceWM": "icewm"}


@dataclass(frozen=True)
class Desktop:
    system: str             # "x11", "wayland"
    where: str              # the display (":0") or the compositor's socket
    wm: str = ""            # the window manager's own name; "" where none runs
    monitors: tuple = ()    # Rects in the window system's coordinates, Qt's first screen first
    scales: tuple = ()      # Wayland: each output's scale, in the monitors' order
    dpi: int = 0            # X11: Xft.dpi, 0 where the desktop sets none
    version: str = ""       # the compositor's version
    pointer_back: bool = False  # whether the pointer goes back: the desktop tells where it is

    def pointer_note(self):
        """What the warning says of the pointer."""
        if self.pointer_back:
            return "the pointer goes back where it was"
        return f"{self.wm or 'the compositor'} does not tell where the pointer is, so it is not put back"

    def layout(self):
        return Layout(monitors=self.monitors, wm=self.wm, output_scales=self.scales)

    def known_wm(self):
        """The window manager by layout.py's name, or "" for one it does not know."""
        words = self.wm.split()
        return WM_NAMES.get(words[0], "") if words else ""

    def summary(self):
        """One line: which desktop it is."""
        parts = []
        if self.system == "x11":
            parts.append(f"X11 display {self.where}")
            parts.append(f"window manager {self.wm}" if self.wm else "no window manager")
        else:
            parts.append(f"Wayland, {self.wm or 'a compositor'}" + (f" {self.version}" if self.version else "")
                         + f" at {self.where}")
        scales = [f" (scale {s:g})" if s != 1 else "" for s in self.scales] + [""] * len(self.monitors)
        parts.append(f"monitor{'s' * (len(self.monitors) != 1)} "
                     + ", ".join(f"{m.width}x{m.height}+{m.x}+{m.y}{s}" for m, s in zip(self.monitors, scales)))
        if self.dpi:
            parts.append(f"Xft.dpi {self.dpi}")
        return "; ".join(parts)


def _size(text):
    w, h = text.split("x")
    return int(w), int(h)


def unfit(scenario, desktop, qt=""):
    """Why the desktop cannot show the scenario, in the words "this desktop has ...", or "":
    its window manager (where the scenario names one, or none), the number of its monitors,
    their sizes where the scenario names other than the default, the second one's side, and
    Wayland's scales. Qt's own factors (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS) are the
    program's environment and apply anywhere."""
    want, have = scenario.layout, desktop.monitors
    if desktop.system == "x11":
        if not want.wm and desktop.wm:
            return f"this desktop has a window manager ({desktop.wm}), and the scenario is one without"
        if want.wm and not desktop.wm:
            return "this desktop has no window manager"
        if want.wm not in ("", WINDOW_MANAGERS[0]) and desktop.known_wm() != want.wm:
            return f"this desktop has {desktop.wm}, not {want.wm}"
        if desktop.dpi not in (0, 96) and toolkit.generation(qt) >= 6:
            return f"this desktop has Xft.dpi {desktop.dpi}, by which Qt 6 scales every screen"
    sizes = want.sizes()
    if len(have) < len(sizes):
        return f"this desktop has {len(have)} monitor{'s' * (len(have) != 1)}, and the scenario needs {len(sizes)}"
    for n, named in enumerate((want.screen, want.second)[:len(sizes)]):
        scale = desktop.scales[n] if n < len(desktop.scales) else 1
        pixels = have[n].width * scale, have[n].height * scale
        if named != DEFAULT_SIZE and pixels != _size(named):
            return f"this desktop has {pixels[0]}x{pixels[1]} as its {ORDINALS[n]} monitor, not {named}"
        if desktop.system != "x11" and scale != want.scale_of(n):
            return f"this desktop has scale {scale:g} on its {ORDINALS[n]} output, not {want.scale_of(n):g}"
    if len(sizes) > 1:
        first, second = have[0], have[1]
        if want.second_below and second.y != first.y + first.height:
            return "this desktop has its second monitor elsewhere than right below the first"
        if not want.second_below and second.x != first.x + first.width:
            return "this desktop has its second monitor elsewhere than right of the first"
    return ""


def on_desktop(scenario, desktop):
    """The scenario with the desktop's own layout in place of its own: its moves go to the
    desktop's monitors, and the judgement reads them."""
    return replace(scenario, layout=desktop.layout())


def socket_owner(path, what, variable):
    """The process id behind a Unix socket that answers (SO_PEERCRED of a connection to it), so
    that two variables can be held to one session; or a ToolError that names the variable."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.settimeout(5)
        s.connect(path)
        pid, _, _ = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))
    except OSError as e:
        raise ToolError("--running", f"nothing answers at {what} {path} (${variable}: "
                        f"{e.strerror or e}): set it to the running session's") from None
    finally:
        s.close()
    return pid


def process_name(pid):
    """The process's own name (/proc's comm), or "" where it cannot be read."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(") ", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def same_session(wayland, other, what, variables):
    """Raises a ToolError where the Wayland socket's process is neither the other one (sway's IPC,
    KWin on the bus) nor its parent (KWin's wrapper makes the socket for it)."""
    if wayland in (other, parent(other)):
        return
    raise ToolError("--running", f"$WAYLAND_DISPLAY is served by process {wayland} "
                    f"({process_name(wayland) or 'gone'}), {what} by process {other} "
                    f"({process_name(other) or 'gone'}): {' and '.join(variables)} must name one session's")


def wayland_socket(display, env):
    """$WAYLAND_DISPLAY as a path: a bare name is in $XDG_RUNTIME_DIR, as libwayland takes it."""
    return display if os.path.isabs(display) else os.path.join(env.get("XDG_RUNTIME_DIR", ""), display)
