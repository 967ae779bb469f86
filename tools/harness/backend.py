"""What a window system offers the driver. A back-end starts the window system, starts the
program in it, finds its window, clicks, reads where the window system shows each popup, takes
screenshots and closes the window; geometry is in the window system's own pixels.

Scenarios, records and the judgement know nothing of back-ends; adding a window system means
adding a module with a Backend subclass and naming it in systems.py.
"""

import os
import time

from . import settle
from .process import ToolError


PAUSE = 0.1     # seconds between a popup's closing and the next click, where the program cannot be pinged


class Backend:
    system = None           # "x11", "wine", "wayland", "xwayland", "kwin", "gnome"
    qt = ""                 # the program's Qt version, where the window system's use differs
    checks_screenshots = False  # whether its geometry needs a screenshot at every opening
    quick_picture = ".png"      # the file type its screenshots are written and read quickest in
    earlier = frozenset()       # the program's windows there before its start (a tester's): not this run's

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

    # Waiting on the window system's events rather than looking again and again.
    def events(self):
        """Event sources (process.wait_until) that mark the changes its lookups see: a wait looks
        again when one has something. [] where there are none: the waits poll."""
        return []

    def last_seen(self, handle=None):
        """What the window system said last of a window or popup (of any window: None), for a
        time-out's "last seen"; "" where it keeps no account."""
        return ""

    def ping(self, window):
        """Asks the program's toolkit for a round trip through its event loop; a condition that
        turns true with its answer, or None where the window system has no such request."""
        return None

    def pause(self):
        """Where ping() has no answer to wait for: a fixed pause instead (PAUSE)."""
        time.sleep(PAUSE)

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
        """(problems, unchecked): what in the screenshot contradicts the popup's geometry, and ""
        when the pixels were checked, else why they could not be. Where the window system's own
        geometry is the truth (X11, Wine), nothing to check: ([], "")."""
        return [], ""

    def close(self, window, how):
        """how: "wm" (the window manager's close) or "key" (Alt+F4 through it)."""
        raise NotImplementedError

    # Moving the window between openings, as a user drags it.
    move_quiet = settle.QUIET   # how long a moved window must stay put (a test may shorten it)
    moved_by = ""               # how move_window() or drag() last moved it: the tool and its request

    def move_window(self, window, x, y):
        """Drags the window: its frame's top-left corner (the client area's, where there is no
        frame) to (x, y) in the window system's coordinates, through the window manager or the
        compositor. Returns the client area once the move has settled (settle.settled())."""
        raise NotImplementedError

    def screens(self):
        """The layout's screens, in this back-end's coordinates."""
        return self.layout.screens()

    def desktop(self):
        """The part of the screens the window manager says it keeps windows in, in this
        back-end's coordinates; None where it says nothing (or there is none)."""
        return None

    def aim(self, window, move):
        """Where a drag as move says puts the window's frame's corner (the client area's, where
        there is no frame): the point it names on its screen."""
        corner = self.screens()[move.screen]
        return corner.x + move.x, corner.y + move.y

    def drag(self, window, move):
        """Drags the window as move says; returns the client area once it has settled."""
        if move.title_bar:
            raise ToolError("drive", f"the {self.system} back-end cannot drag a window by its title bar")
        return self.move_window(window, *self.aim(window, move))
