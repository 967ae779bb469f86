"""What a window system offers the driver. A back-end starts the window system, starts the
program in it, finds its window, clicks, reads where the window system shows each popup, takes
screenshots and closes the window; geometry is in the window system's own pixels.

Scenarios, records and the judgement know nothing of back-ends; adding a window system means
adding a module with a Backend subclass and naming it in systems.py.
"""

import os
import time
from dataclasses import dataclass

from .geometry import Rect
from .process import ToolError


@dataclass(frozen=True)
class Layout:
    screen: str = "1280x1024"   # WxH of the first screen
    second: str = ""            # WxH of a second screen right of it (below it: second_below), or nothing
    second_below: bool = False  # the second screen below the first, their left edges lined up
    primary: int = 0            # the primary screen (Wine: the origin of Windows' coordinates)
    wm: bool = True             # a window manager (where the window system has a choice)
    dpi: int = 0                # Windows' LogPixels, 0 for the default
    output_scales: tuple = ()   # Wayland: each output's scale, in the screens' order; 1 where not given

    def sizes(self):
        def size(text):
            w, h = text.split("x")
            return int(w), int(h)
        return [size(self.screen)] + ([size(self.second)] if self.second else [])

    def scale_of(self, screen):
        """The Wayland output scale of a screen."""
        return self.output_scales[screen] if screen < len(self.output_scales) else 1

    @property
    def picture_scale(self):
        """Pixels per logical pixel of a screenshot of the whole layout: Wayland's grim draws
        every output at the highest output scale."""
        return max([self.scale_of(n) for n in range(len(self.sizes()))])

    def screens(self):
        """The screens from (0, 0), side by side or the second below the first, in the window
        system's logical pixels (a Wayland output's scale divides its size)."""
        rects, x, y = [], 0, 0
        for n, (w, h) in enumerate(self.sizes()):
            scale = self.scale_of(n)
            rects.append(Rect(x, y, w // scale, h // scale))
            if self.second_below:
                y += h // scale
            else:
                x += w // scale
        return rects


@dataclass(frozen=True)
class Move:
    """A drag of the window, as a user makes it between two openings: its frame's corner to
    (x, y) from the corner of screen `screen`."""
    screen: int = 0
    x: int = 100
    y: int = 100

    def __str__(self):
        return f"screen {self.screen + 1} at {self.x},{self.y}"


class Backend:
    system = None           # "x11", "wine", "wayland"
    qt = ""                 # the program's Qt version, where the window system's use differs
    checks_screenshots = False  # whether its geometry needs a screenshot at every opening
    quick_picture = ".png"      # the file type its screenshots are written and read quickest in

    def __init__(self, children, work, timeout, layout):
        self.children = children
        self.work = work            # a private folder for the window system's files
        self.timeout = timeout      # bound of every single wait, in seconds
        self.layout = layout

    # The window system.
    def start(self):
        raise NotImplementedError

    def stop(self):
        """Ends the window system; Children.close() ends whatever is left."""

    def describe(self):
        """Lines for the driver's output about the window system (e.g. "display :3")."""
        return []

    def debug_lines(self):
        """After a failure: what the window system shows (its windows and their state)."""
        return []

    # The program.
    def launch(self, program, args, env, out, err):
        """Starts the program with standard output and error to the open files out and err."""
        return self.children.start([program] + list(args), env=self.environment(env),
                                   stdout=out, stderr=err)

    def environment(self, extra):
        env = dict(os.environ)
        env.update(extra)
        return env

    def record_lines(self, lines):
        """The program's standard error lines, less what the window system adds to them."""
        return lines

    # Windows. Handles are whatever the back-end needs; None means "not there (yet)".
    def find_window(self):
        """The program's main window, once it is shown (each run has a window system of its own)."""
        raise NotImplementedError

    def title(self, window):
        raise NotImplementedError

    def geometry(self, window):
        """The client area, or None when the window is gone."""
        raise NotImplementedError

    def frame(self, window):
        """The window manager's frame around the client area, or None."""
        return None

    def managed(self, window):
        """Whether the window manager has taken the window on (True without one)."""
        return True

    def popups_now(self):
        """Call before a click: what find_popup() must not take for the new popup."""

    def find_popup(self):
        raise NotImplementedError

    def popup_geometry(self, popup):
        """Where the window system shows the popup, or None when it is no longer shown."""
        raise NotImplementedError

    def requested_geometry(self, popup):
        """Where the program asked for the popup, where the window system has it ask rather than
        place (Wayland's xdg_positioner); None elsewhere."""
        return None

    def click(self, window, x, y):
        """A real click at (x, y) relative to the window's client area."""
        raise NotImplementedError

    def click_popup(self, popup, x, y):
        """A real click at (x, y) relative to the popup."""
        raise NotImplementedError

    def press_escape(self, window):
        raise NotImplementedError

    def screenshot(self, path, window=None):
        """The whole screen, or only the window."""
        raise NotImplementedError

    def screenshot_pixels(self):
        """(x, y, scale): the point of this back-end's coordinates at a whole-screen screenshot's
        top-left pixel, and pixels per unit, for marking geometry on the picture."""
        return 0, 0, 1

    def check_screenshot(self, path, popup):
        """What in the screenshot contradicts the popup's geometry; where the window system's
        own geometry is the truth (X11), nothing to check."""
        return []

    def close(self, window, how):
        """how: "wm" (the window manager's close) or "key" (Alt+F4 through it)."""
        raise NotImplementedError

    # Moving the window between openings, as a user drags it.
    move_quiet = 0.3    # seconds a moved window's geometry must stay put before it counts as settled

    def move_window(self, window, x, y):
        """Drags the window: its frame's top-left corner (the client area's, where there is no
        frame) to (x, y) in the window system's coordinates, through the window manager or the
        compositor. Returns the client area once the move has settled (settled())."""
        raise NotImplementedError

    def screens(self):
        """The layout's screens, in this back-end's coordinates."""
        return self.layout.screens()

    def aim(self, window, move):
        """Where a drag as move says puts the window's frame's corner (the client area's, where
        there is no frame): the point it names on its screen."""
        corner = self.screens()[move.screen]
        return corner.x + move.x, corner.y + move.y

    def drag(self, window, move):
        """Drags the window as move says; returns the client area once it has settled."""
        return self.move_window(window, *self.aim(window, move))

    def placement(self, window):
        """(client area, frame) as the window system has them now; a move compares the two."""
        return self.geometry(window), self.frame(window)

    def reached(self, x, y, before):
        """The arrival test of a move to (x, y) from `before` (placement()): the corner is there,
        or the window has moved at all (a toolkit that rescales it for the new screen may nudge it
        by a pixel before the first look)."""
        def arrived(client, frame):
            corner = frame or client
            return (corner.x, corner.y) == (x, y) or (client, frame) != before
        return arrived

    def settled(self, window, tool, where, arrived):
        """The client area once arrived(client, frame) has held and the window has then stayed put
        for move_quiet seconds: the toolkit may resize it for the new screen's scale factor tens
        of milliseconds after the window system moved it. Client and frame are read one after
        the other, so a pair can straddle the move; only a pair that stays the same counts.
        Bounded by the timeout; a window that does not get there is `tool`'s failure."""
        deadline = time.monotonic() + self.timeout
        seen, since, got_there = None, 0.0, False
        while True:
            now = self.placement(window)
            t = time.monotonic()
            if now[0] is None:
                raise ToolError(tool, f"the window is gone while moving it to {where}")
            if now != seen:
                seen, since = now, t
            got_there = got_there or arrived(*now)
            if got_there and t - since >= self.move_quiet:
                return now[0]
            if t > deadline:
                client, frame = now
                at = f"frame {frame}, client {client}" if frame else f"client {client}"
                why = "did not stay put" if got_there else "did not move"
                raise ToolError(tool, f"the window {why} within {self.timeout:g}s of a move to {where}: {at}")
            time.sleep(0.01)
