"""The back-ends' lookups on small fakes of each window system's answers: which window is the
program's, which new one is its menu, and where the window system has them.

X11 and Wine: what xdotool, xwininfo and xprop printed under Xvfb and openbox for Qt 6.4.2's and
5.15.8's window and menu, for openbox's own windows and for a later xmessage, and for Wine 8's
windows (its notepad's, the main window titled as the program), less xwininfo's lines about
visuals and gravity. Wayland: sway's get_tree answers with the fields the back-end reads, and the
program's protocol log as libwayland wrote it for Qt 6.4.2 under sway."""

import os
import tempfile
import unittest
from dataclasses import replace
from types import SimpleNamespace
from unittest import mock

from harness import layout, x11
from harness.geometry import Rect
from harness.layout import Layout, Move
from harness.sway import Sway
from harness.xdg import ProtocolLog
from harness.wine import Wine
from harness.x11 import X11


class FakeX:
    """The X server's tools, answering from a table of argv: standard output. A call the table
    does not have is a lookup the back-end should not make."""

    def __init__(self, answers):
        self.answers = dict(answers)

    def tool(self, *argv, check=True, timeout=None):
        if argv not in self.answers:
            raise AssertionError(f"an unexpected call: {' '.join(argv)}")
        return self.answers[argv]

    def env(self):
        return {"DISPLAY": ":99"}


def xwininfo(window):
    return ("xwininfo", "-id", window)


def extents(window):
    return ("xprop", "-id", window, "_NET_FRAME_EXTENTS")


def names(window):
    return ("xprop", "-id", window, "_NET_WM_NAME", "WM_NAME")


VISIBLE = ("xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", "")
OF_CLASS = ("xdotool", "search", "--onlyvisible", "--classname", "^Kelvarostimbrel$")

ROOT, FRAME, OPENBOX, MENU, WINDOW, XMESSAGE = "1293", "2097761", "2097675", "4194320", "4194310", "2097891"

WINDOW_INFO = """
xwininfo: Window id: 0x400006 "Kelvarostimbrel"

  Absolute upper-left X:  100
  Absolute upper-left Y:  100
  Relative upper-left X:  1
  Relative upper-left Y:  20
  Width: 291
  Height: 44
  Border width: 0
  Map State: IsViewable
  Override Redirect State: no
  -geometry 291x44+100+100

"""

MENU_INFO = """
xwininfo: Window id: 0x400010 "Kelvarostimbrel"

  Absolute upper-left X:  270
  Absolute upper-left Y:  133
  Relative upper-left X:  270
  Relative upper-left Y:  133
  Width: 133
  Height: 66
  Border width: 0
  Save Under State: yes
  Map State: IsViewable
  Override Redirect State: yes
  -geometry 133x66+270+133

"""

# Qt 5.15.8's menu after Escape: unmapped, kept for the next opening.
MENU5_CLOSED = """
xwininfo: Window id: 0x400010 "Kelvarostimbrel"

  Absolute upper-left X:  280
  Absolute upper-left Y:  136
  Relative upper-left X:  280
  Relative upper-left Y:  136
  Width: 150
  Height: 75
  Border width: 0
  Save Under State: yes
  Map State: IsUnMapped
  Override Redirect State: yes
  -geometry 150x75+280+136

"""

# The top-levels of a run under openbox: the root, openbox's frame round the program's window,
# openbox's own override-redirect window off screen, and the frame of an xmessage mapped later.
TOP_LEVELS = {
    ROOT: """
xwininfo: Window id: 0x50d (the root window) (has no name)

  Absolute upper-left X:  0
  Absolute upper-left Y:  0
  Width: 1280
  Height: 1024
  Map State: IsViewable
  Override Redirect State: no
""",
    FRAME: """
xwininfo: Window id: 0x200261 (has no name)

  Absolute upper-left X:  99
  Absolute upper-left Y:  80
  Width: 311
  Height: 72
  Map State: IsViewable
  Override Redirect State: no
""",
    OPENBOX: """
xwininfo: Window id: 0x20020b "Openbox"

  Absolute upper-left X:  -100
  Absolute upper-left Y:  -100
  Width: 1
  Height: 1
  Map State: IsViewable
  Override Redirect State: yes
""",
    XMESSAGE: """
xwininfo: Window id: 0x2002e3 (has no name)

  Absolute upper-left X:  500
  Absolute upper-left Y:  500
  Width: 72
  Height: 93
  Map State: IsViewable
  Override Redirect State: no
""",
    MENU: MENU_INFO,
}

OPENBOX_EXTENTS = "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5\n"
NO_EXTENTS = "_NET_FRAME_EXTENTS:  not found.\n"


def started(cls, layout, answers):
    """A back-end past start(), its X server the fake's."""
    backend = cls(None, None, 1, layout)
    with mock.patch.object(x11.XServer, "start"):
        backend.start()
    backend.x = FakeX(answers)
    return backend


def lines(*windows):
    return "".join(w + "\n" for w in windows)


class X11Test(unittest.TestCase):
    def test_find_window(self):
        # Qt's menu has the program's class too; the search lists the stack bottom first.
        info = {xwininfo(WINDOW): WINDOW_INFO, xwininfo(MENU): MENU_INFO, xwininfo(XMESSAGE): ""}
        for name, found, want in [
            ("not shown yet", "", None),
            ("shown", lines(WINDOW), WINDOW),
            ("raised over its open menu", lines(MENU, WINDOW), WINDOW),
            ("under its open menu", lines(WINDOW, MENU), WINDOW),
            ("only the menu", lines(MENU), None),
            # xwininfo answers nothing for a window destroyed since the search.
            ("gone since the search", lines(XMESSAGE), None),
        ]:
            with self.subTest(name):
                self.assertEqual(started(X11, Layout(), {**info, OF_CLASS: found}).find_window(), want)

    def test_title(self):
        for name, answer, want in [
            ("both names", '_NET_WM_NAME(UTF8_STRING) = "Kelvarostimbrel"\nWM_NAME(STRING) = "Kelvarostimbrel"\n',
             "Kelvarostimbrel"),
            # Qt 5.3 sets no WM_NAME.
            ("only _NET_WM_NAME", '_NET_WM_NAME(UTF8_STRING) = "Kelvarostimbrel"\nWM_NAME:  not found.\n',
             "Kelvarostimbrel"),
            ("none", "_NET_WM_NAME:  not found.\nWM_NAME:  not found.\n", ""),
        ]:
            with self.subTest(name):
                self.assertEqual(started(X11, Layout(), {names(WINDOW): answer}).title(WINDOW), want)

    def test_geometry_and_frame(self):
        qt5 = WINDOW_INFO.replace("291", "309").replace("44", "47")
        # name, wm, xwininfo's answer, xprop's, the client area, the frame, managed
        for name, wm, info, frame_extents, client, frame, managed in [
            ("under openbox", True, WINDOW_INFO, OPENBOX_EXTENTS, Rect(100, 100, 291, 44),
             Rect(99, 80, 293, 69), True),
            # The frame is where openbox's frame window is (TOP_LEVELS[FRAME]).
            ("Qt 5.15.8's under openbox", True, qt5, OPENBOX_EXTENTS, Rect(100, 100, 309, 47),
             Rect(99, 80, 311, 72), True),
            ("not yet taken on", True, WINDOW_INFO, NO_EXTENTS, Rect(100, 100, 291, 44), None, False),
            ("no window manager", False, WINDOW_INFO, None, Rect(100, 100, 291, 44), None, True),
            ("gone", True, "", "", None, None, False),
        ]:
            with self.subTest(name):
                answers = {xwininfo(WINDOW): info}
                if frame_extents is not None:
                    answers[extents(WINDOW)] = frame_extents
                backend = started(X11, Layout(wm=wm), answers)
                self.assertEqual((backend.geometry(WINDOW), backend.frame(WINDOW), backend.managed(WINDOW)),
                                 (client, frame, managed))

    def test_popup_geometry(self):
        for name, info, want in [
            ("shown", MENU_INFO, Rect(270, 133, 133, 66)),
            ("unmapped (Qt 5 keeps the window)", MENU5_CLOSED, None),
            ("destroyed (Qt 6)", "", None),
        ]:
            with self.subTest(name):
                self.assertEqual(started(X11, Layout(), {xwininfo(MENU): info}).popup_geometry(MENU), want)

    BEFORE = [ROOT, FRAME, OPENBOX]

    def test_find_popup(self):
        # Steps: ("click", the visible top-levels then): popups_now(); ("look", the visible
        # top-levels, what find_popup() must answer).
        for name, steps in [
            ("the menu", [("click", self.BEFORE), ("look", self.BEFORE + [MENU], MENU)]),
            # openbox's own window is override-redirect too, and mapped all along.
            ("nothing new yet", [("click", self.BEFORE), ("look", self.BEFORE, None)]),
            ("a new managed top-level is not the menu",
             [("click", self.BEFORE), ("look", [ROOT, FRAME, XMESSAGE, OPENBOX], None),
              ("look", [ROOT, FRAME, XMESSAGE, OPENBOX, MENU], MENU)]),
            # Qt 5 unmaps the menu at its close and maps the same window at the next opening.
            ("the same menu window at the next opening",
             [("click", self.BEFORE), ("look", self.BEFORE + [MENU], MENU),
              ("click", self.BEFORE), ("look", self.BEFORE + [MENU], MENU)]),
        ]:
            with self.subTest(name):
                answers = {xwininfo(w): info for w, info in TOP_LEVELS.items()}
                backend = started(X11, Layout(), answers)
                for step in steps:
                    backend.x.answers[VISIBLE] = lines(*step[1])
                    if step[0] == "click":
                        backend.popups_now()
                    else:
                        self.assertEqual(backend.find_popup(), step[2])


# Wine's windows: ids and texts of its notepad (the menu bar's File menu), the main window titled
# as the program.
WINE_CLASS = r"^kelvarostimbrel\.exe$"
PROGRAM = ("xdotool", "search", "--onlyvisible", "--classname", WINE_CLASS)
MAIN, POPUP, OTHER = "12582913", "12582915", "12582917"
TITLES = {
    MAIN: '_NET_WM_NAME(UTF8_STRING) = "Kelvarostimbrel"\nWM_NAME(STRING) = "Kelvarostimbrel"\n',
    POPUP: "_NET_WM_NAME(UTF8_STRING) = \nWM_NAME(STRING) = \n",
    # Without a console, Qt's message box for a fatal error is a window of the program too.
    OTHER: '_NET_WM_NAME(UTF8_STRING) = "Kelvarostimbrel.exe"\nWM_NAME(STRING) = "Kelvarostimbrel.exe"\n',
}
# On the primary, the right-hand screen of two: X's 1280,0 is Windows' 0,0.
WINE_MAIN_INFO = """
xwininfo: Window id: 0xc00001 "Kelvarostimbrel"

  Absolute upper-left X:  1284
  Absolute upper-left Y:  23
  Relative upper-left X:  1
  Relative upper-left Y:  20
  Width: 964
  Height: 702
  Border width: 0
  Map State: IsViewable
  Override Redirect State: no
  -geometry 964x702+1284+23

"""
WINE_POPUP_INFO = """
xwininfo: Window id: 0xc00003 (has no name)

  Absolute upper-left X:  1284
  Absolute upper-left Y:  42
  Relative upper-left X:  1284
  Relative upper-left Y:  42
  Width: 170
  Height: 160
  Border width: 0
  Save Under State: yes
  Map State: IsViewable
  Override Redirect State: yes
  -geometry 170x160+1284+42

"""

PRIMARY_RIGHT = Layout(second="1280x1024", primary=1)
PRIMARY_BELOW = Layout(second="1280x1024", second_below=True, primary=1)


def wine(layout=Layout(), answers=()):
    backend = started(Wine, layout, {**{names(w): t for w, t in TITLES.items()}, **dict(answers)})
    backend.window_class = WINE_CLASS
    return backend


DESKTOP = ("xprop", "-root", "_NET_DESKTOP_GEOMETRY")


class WindowManagersTest(unittest.TestCase):
    def test_each_has_a_command(self):
        # A layout may name only what XServer can start: openbox by its own start, the rest by
        # their commands.
        self.assertEqual(set(layout.WINDOW_MANAGERS), {"openbox"} | set(x11.WINDOW_MANAGERS))


class DesktopTest(unittest.TestCase):
    def test_desktop(self):
        # Two screens of 1280x1024 side by side; Wine's primary the right one. name, back-end,
        # layout, xprop's answer (None: not asked), the desktop
        two, right = Layout(second="1280x1024"), Layout(second="1280x1024", primary=1)
        for name, cls, layout, answer, want in [
            ("openbox: both screens", X11, two, "_NET_DESKTOP_GEOMETRY(CARDINAL) = 2560, 1024\n",
             Rect(0, 0, 2560, 1024)),
            # GTK leaves out a RandR monitor without an output, as Xvfb's second is.
            ("xfwm4: the first screen", X11, replace(two, wm="xfwm4"),
             "_NET_DESKTOP_GEOMETRY(CARDINAL) = 1280, 1024\n", Rect(0, 0, 1280, 1024)),
            ("kwin_x11 says nothing", X11, replace(two, wm="kwin_x11"), "_NET_DESKTOP_GEOMETRY:  not found.\n", None),
            ("no window manager: nothing to ask", X11, replace(two, wm=""), None, None),
            ("Wine: in Windows' coordinates", Wine, right, "_NET_DESKTOP_GEOMETRY(CARDINAL) = 2560, 1024\n",
             Rect(-1280, 0, 2560, 1024)),
        ]:
            with self.subTest(name):
                backend = started(cls, layout, {} if answer is None else {DESKTOP: answer})
                self.assertEqual(backend.desktop(), want)


class WineTest(unittest.TestCase):
    def test_find_window(self):
        # The program's windows, newest first as xdotool lists them.
        for name, windows, want in [
            ("the main window", [MAIN], MAIN),
            ("by its title, not its place in the list", [POPUP, MAIN], MAIN),
            ("not shown yet", [], None),
            ("only another window of the program", [OTHER], None),
        ]:
            with self.subTest(name):
                self.assertEqual(wine(answers={PROGRAM: lines(*windows)}).find_window(), want)

    def test_find_popup(self):
        # Any new window of the program, whether Wine maps it override-redirect or managed: the
        # lookup asks nothing of the window itself.
        for name, before, after, want in [
            ("the menu", [MAIN], [POPUP, MAIN], POPUP),
            ("nothing new yet: the main window is not the menu", [MAIN], [MAIN], None),
            ("listed after the main window", [MAIN], [MAIN, POPUP], POPUP),
            ("a window of the program from before the click", [OTHER, MAIN], [OTHER, MAIN], None),
            ("new beside one from before the click", [OTHER, MAIN], [POPUP, OTHER, MAIN], POPUP),
        ]:
            with self.subTest(name):
                backend = wine(answers={PROGRAM: lines(*before)})
                backend.popups_now()
                backend.x.answers[PROGRAM] = lines(*after)
                self.assertEqual(backend.find_popup(), want)

    def test_to_windows(self):
        # name, layout, X root rectangle, the same in Windows' coordinates
        for name, layout, root, want in [
            ("one screen", Layout(), Rect(100, 100, 291, 44), Rect(100, 100, 291, 44)),
            ("on the primary, right of the other", PRIMARY_RIGHT, Rect(1380, 100, 291, 44), Rect(100, 100, 291, 44)),
            ("left of the primary", PRIMARY_RIGHT, Rect(100, 100, 291, 44), Rect(-1180, 100, 291, 44)),
            ("on the primary, below the other", PRIMARY_BELOW, Rect(100, 1124, 291, 44), Rect(100, 100, 291, 44)),
            ("above the primary", PRIMARY_BELOW, Rect(100, 100, 291, 44), Rect(100, -924, 291, 44)),
            ("primary first", Layout(second="1280x1024"), Rect(1380, 100, 291, 44), Rect(1380, 100, 291, 44)),
            ("nothing", PRIMARY_RIGHT, None, None),
        ]:
            with self.subTest(name):
                backend = wine(layout)
                self.assertEqual(backend.to_windows(root), want)
                if root:
                    # A move goes back the other way.
                    self.assertEqual(backend.root_point(want.x, want.y), (root.x, root.y))

    def test_geometry_in_windows_coordinates(self):
        backend = wine(PRIMARY_RIGHT, {xwininfo(MAIN): WINE_MAIN_INFO, extents(MAIN): OPENBOX_EXTENTS,
                                       xwininfo(POPUP): WINE_POPUP_INFO})
        self.assertEqual(backend.geometry(MAIN), Rect(4, 23, 964, 702))
        self.assertEqual(backend.frame(MAIN), Rect(3, 3, 966, 727))
        self.assertEqual(backend.popup_geometry(POPUP), Rect(4, 42, 170, 160))
        # The left screen's corner, and the screenshot's top-left pixel (X's 0,0).
        self.assertEqual(backend.screens(), [Rect(-1280, 0, 1280, 1024), Rect(0, 0, 1280, 1024)])
        # A drag aims at the point of the screen it names, in Windows' coordinates.
        self.assertEqual(backend.aim(MAIN, Move(0, 100, 100)), (-1180, 100))
        self.assertEqual(backend.aim(MAIN, Move(1, 100, 100)), (100, 100))
        self.assertEqual(backend.screenshot_pixels(), (-1280, 0, 1))


# sway's tree: root, its outputs (the scratchpad's first), a workspace on each; the program's
# window a floating container (pid 3628), as the configuration floats every window.
PID = 3628


def view(con, x=100, y=100, width=291, height=44, pid=PID, kind="floating_con", inset=(0, 0)):
    """A view; inset: where the client area starts inside the container (a border, a title)."""
    dx, dy = inset
    return {"id": con, "type": kind, "name": "Kelvarostimbrel", "pid": pid, "app_id": "Kelvarostimbrel",
            "shell": "xdg_shell",
            "rect": {"x": x - dx, "y": y - dy, "width": width + 2 * dx, "height": height + dx + dy},
            "window_rect": {"x": dx, "y": dy, "width": width, "height": height}}


def tree(first=(), second=(), tiled=()):
    """get_tree's answer for two outputs side by side: floating views on the first workspace
    and the second, tiled ones on the first."""
    def output(con, name, x, workspace):
        return {"id": con, "type": "output", "name": name, "rect": {"x": x, "y": 0, "width": 1280, "height": 1024},
                "nodes": [workspace], "floating_nodes": []}

    def workspace(con, name, x, nodes, floating):
        return {"id": con, "type": "workspace", "name": name, "rect": {"x": x, "y": 0, "width": 1280, "height": 1024},
                "nodes": list(nodes), "floating_nodes": list(floating)}
    return {"id": 1, "type": "root", "name": "root", "rect": {"x": 0, "y": 0, "width": 2560, "height": 1024},
            "nodes": [output(2147483647, "__i3", 0, workspace(2147483646, "__i3_scratch", 0, [], [])),
                      output(3, "HEADLESS-1", 0, workspace(4, "1", 0, tiled, first)),
                      output(5, "HEADLESS-2", 1280, workspace(6, "2", 1280, [], second))],
            "floating_nodes": []}


class FakeSway:
    """A Wayland back-end past start(), answering from a tree that a test may change, the
    program's standard error in a file that it may add to."""

    def __init__(self, work, answer, layout=Layout(second="1280x1024")):
        self.backend = Sway(None, work, 1, layout)
        self.tree = answer
        self.backend.msg = self.msg
        self.backend.program = SimpleNamespace(pid=PID)
        self.path = os.path.join(work, "stderr")
        open(self.path, "w").close()
        self.backend.log = ProtocolLog(self.path)
        self.backend.seen = 0

    def msg(self, kind, *command, check=True):
        assert kind == "get_tree", kind
        return self.tree

    def write(self, text):
        with open(self.path, "a") as f:
            f.write(text)


class WaylandWindowTest(unittest.TestCase):
    def test_find_window(self):
        for name, answer, want in [
            ("the program's own", tree([view(7)]), 7),
            ("its own among others", tree([view(8, pid=999), view(7)]), 7),
            ("on the second output", tree(second=[view(7, x=1774)]), 7),
            ("tiled, before the configuration floats it", tree(tiled=[view(7, kind="con")]), 7),
            # A wrapper (valgrind) is the pid the driver knows.
            ("the only view, of another pid", tree([view(7, pid=4000)]), 7),
            ("two views, neither the program's", tree([view(8, pid=999), view(9, pid=998)]), None),
            ("none yet", tree(), None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                self.assertEqual(FakeSway(work, answer).backend.find_window(), want)

    def test_geometry(self):
        # name, tree, the client area, managed
        for name, answer, client, managed in [
            ("floating", tree([view(7)]), Rect(100, 100, 291, 44), True),
            ("on the second output", tree(second=[view(7, x=1774, y=490)]), Rect(1774, 490, 291, 44), True),
            # The client area starts inside the container by its border and title.
            ("inside a border and a title", tree([view(7, inset=(2, 24))]), Rect(100, 100, 291, 44), True),
            ("tiled", tree(tiled=[view(7, 0, 0, 1280, 1024, kind="con")]), Rect(0, 0, 1280, 1024), False),
            ("gone", tree([view(8, pid=999)]), None, False),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                backend = FakeSway(work, answer).backend
                self.assertEqual((backend.geometry(7), backend.managed(7)), (client, managed))
                if client:
                    self.assertEqual(backend.title(7), "Kelvarostimbrel")

    def test_drag(self):
        # Onto another output by sway's move to it; within the window's output, to the point.
        # The window's output is the one under its middle.
        # The aim: where the window's corner must end; sway centres a window it moves onto
        # another output (as measured: 1774,490 for 291x44 on the second 1280x1024).
        for name, window, move, want, aim in [
            ("onto the second output", Rect(100, 100, 291, 44), Move(1, 100, 100), ("output", "HEADLESS-2"),
             (1774, 490)),
            ("back onto the first", Rect(1774, 490, 291, 44), Move(0, 100, 100), ("output", "HEADLESS-1"), (494, 490)),
            ("within the first", Rect(100, 100, 291, 44), Move(0, 400, 300), ("to", 400, 300), (400, 300)),
            ("within the second", Rect(1774, 490, 291, 44), Move(1, 100, 100), ("to", 1380, 100), (1380, 100)),
            ("corner on the first, middle on the second", Rect(1200, 100, 291, 44), Move(1, 100, 100),
             ("to", 1380, 100), (1380, 100)),
            ("corner and middle on the first", Rect(1000, 100, 291, 44), Move(1, 100, 100),
             ("output", "HEADLESS-2"), (1774, 490)),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                backend = FakeSway(work, tree([view(7, window.x, window.y, window.width, window.height)])).backend
                backend.move_window = lambda w, x, y: ("to", x, y)
                backend.move_window_to_output = lambda w, output: ("output", output)
                self.assertEqual(backend.aim(7, move), aim)
                self.assertEqual(backend.drag(7, move), want)


# Qt 6.4.2's first menu under sway: the window's xdg_surface@30, the menu's @48 on wl_surface@46,
# its positioner below the button's corner; the compositor's configure, the acknowledgement and
# the first buffer.
MADE = """\
[2278449.469]  -> xdg_wm_base@27.get_xdg_surface(new id xdg_surface@30, wl_surface@25)
[2278556.397]  -> xdg_wm_base@27.get_xdg_surface(new id xdg_surface@48, wl_surface@46)
[2278556.404]  -> xdg_wm_base@27.create_positioner(new id xdg_positioner@49)
[2278556.408]  -> xdg_positioner@49.set_anchor_rect(170, 33, 1, 1)
[2278556.412]  -> xdg_positioner@49.set_anchor(5)
[2278556.414]  -> xdg_positioner@49.set_gravity(8)
[2278556.417]  -> xdg_positioner@49.set_size(133, 66)
[2278556.421]  -> xdg_positioner@49.set_constraint_adjustment(15)
[2278556.424]  -> xdg_surface@48.get_popup(new id xdg_popup@50, xdg_surface@30, xdg_positioner@49)
[2278556.429]  -> xdg_positioner@49.destroy()
[2278556.457]  -> wl_surface@46.commit()
"""
CONFIGURED = "[2278557.066] xdg_popup@50.configure(170, 33, 133, 66)\n"
ACKNOWLEDGED = "[2278557.073]  -> xdg_surface@48.ack_configure(11)\n"
DRAWN = """\
[2278557.459]  -> wl_surface@46.attach(wl_buffer@47, 0, 0)
[2278557.466]  -> wl_surface@46.commit()
"""
SHOWN = MADE + CONFIGURED + ACKNOWLEDGED + DRAWN
DESTROYED = """\
[2278661.191]  -> xdg_popup@50.destroy()
[2278661.218]  -> xdg_surface@48.destroy()
[2278661.229]  -> wl_surface@46.destroy()
"""
# The second opening: new objects under the numbers the first one's freed.
SECOND = """\
[2279106.805]  -> xdg_wm_base@27.get_xdg_surface(new id xdg_surface@42, wl_surface@50)
[2279106.812]  -> xdg_wm_base@27.create_positioner(new id xdg_positioner@54)
[2279106.816]  -> xdg_positioner@54.set_anchor_rect(170, 33, 1, 1)
[2279106.819]  -> xdg_positioner@54.set_anchor(5)
[2279106.822]  -> xdg_positioner@54.set_gravity(8)
[2279106.825]  -> xdg_positioner@54.set_size(133, 66)
[2279106.832]  -> xdg_surface@42.get_popup(new id xdg_popup@55, xdg_surface@30, xdg_positioner@54)
[2279107.237] xdg_popup@55.configure(170, 33, 133, 66)
[2279107.246]  -> xdg_surface@42.ack_configure(23)
[2279107.496]  -> wl_surface@50.attach(wl_buffer@47, 0, 0)
[2279107.503]  -> wl_surface@50.commit()
"""
# A submenu of the first: its parent is the menu's xdg_surface, its anchor the second entry's
# right edge.
SUBMENU = """\
[2278600.001]  -> xdg_wm_base@27.get_xdg_surface(new id xdg_surface@60, wl_surface@58)
[2278600.002]  -> xdg_wm_base@27.create_positioner(new id xdg_positioner@61)
[2278600.003]  -> xdg_positioner@61.set_anchor_rect(0, 22, 133, 22)
[2278600.004]  -> xdg_positioner@61.set_anchor(7)
[2278600.005]  -> xdg_positioner@61.set_gravity(8)
[2278600.006]  -> xdg_positioner@61.set_size(100, 44)
[2278600.007]  -> xdg_surface@60.get_popup(new id xdg_popup@62, xdg_surface@48, xdg_positioner@61)
[2278600.008] xdg_popup@62.configure(133, 22, 100, 44)
[2278600.009]  -> xdg_surface@60.ack_configure(12)
[2278600.010]  -> wl_surface@58.attach(wl_buffer@63, 0, 0)
[2278600.011]  -> wl_surface@58.commit()
"""


def with_queue(text):
    """The lines as newer libwayland writes them, with the event queue's name."""
    return text.replace("] ", "] {Default Queue} ")


def unstable(text):
    """The lines of a toolkit on xdg-shell's unstable version 6."""
    for new, old in (("zxdg_shell_v6@", "xdg_wm_base@"), ("zxdg_positioner_v6@", "xdg_positioner@"),
                     ("zxdg_surface_v6@", "xdg_surface@"), ("zxdg_popup_v6@", "xdg_popup@")):
        text = text.replace(old, new)
    return text


class WaylandPopupTest(unittest.TestCase):
    BELOW = Rect(270, 133, 133, 66)     # the window at 100,100 plus the configure's 170,33

    def test_popup_geometry(self):
        # name, the log, the tree, the last popup's place shown, and asked for
        for name, log, answer, shown, asked in [
            ("below the button", SHOWN, tree([view(7)]), self.BELOW, self.BELOW),
            ("with the queue's name", with_queue(SHOWN), tree([view(7)]), self.BELOW, self.BELOW),
            ("xdg-shell v6", unstable(SHOWN), tree([view(7)]), self.BELOW, self.BELOW),
            ("the window elsewhere", SHOWN, tree(second=[view(7, 1774, 490)]),
             Rect(1944, 523, 133, 66), Rect(1944, 523, 133, 66)),
            ("configured, not yet acknowledged", MADE + CONFIGURED, tree([view(7)]), None, self.BELOW),
            ("acknowledged, not yet drawn", MADE + CONFIGURED + ACKNOWLEDGED, tree([view(7)]), None, self.BELOW),
            ("destroyed", SHOWN + DESTROYED, tree([view(7)]), None, self.BELOW),
            ("dismissed by the compositor", SHOWN + "[2278600.000] xdg_popup@50.popup_done()\n", tree([view(7)]),
             None, self.BELOW),
            # Asked for below the button; the compositor's constraint adjustment flipped it.
            ("flipped above", SHOWN.replace("configure(170, 33,", "configure(170, -66,"), tree([view(7)]),
             Rect(270, 34, 133, 66), self.BELOW),
            ("a submenu, from its parent menu's place", SHOWN + SUBMENU, tree([view(7)]),
             Rect(403, 155, 100, 44), Rect(403, 155, 100, 44)),
            ("two windows: no telling whose", SHOWN, tree([view(7), view(8, pid=999)]), None, None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                sway = FakeSway(work, answer)
                sway.write(log)
                popup = sway.backend.log.update().popups[-1]
                self.assertEqual((sway.backend.popup_geometry(popup), sway.backend.requested_geometry(popup)),
                                 (shown, asked))

    def test_find_popup(self):
        # Steps: ("click",) popups_now(); ("write", text); ("tree", answer); ("look", the popup's
        # place or None for no popup; False for a popup not shown).
        for name, steps in [
            ("two openings", [
                ("click",), ("look", None), ("write", MADE), ("look", False),
                ("write", CONFIGURED + ACKNOWLEDGED + DRAWN), ("look", self.BELOW),
                ("write", DESTROYED), ("tree", tree(second=[view(7, 1774, 490)])), ("click",), ("look", None),
                ("write", SECOND), ("look", Rect(1944, 523, 133, 66))]),
            ("the click's popup, not an earlier one's", [
                ("write", SHOWN + DESTROYED), ("click",), ("look", None)]),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                sway = FakeSway(work, tree([view(7)]))
                backend = sway.backend
                for step in steps:
                    if step[0] == "click":
                        backend.popups_now()
                    elif step[0] == "write":
                        sway.write(step[1])
                    elif step[0] == "tree":
                        sway.tree = step[1]
                    else:
                        popup = backend.find_popup()
                        if step[1] is None:
                            self.assertIsNone(popup)
                        else:
                            self.assertIsNotNone(popup)
                            self.assertEqual(backend.popup_geometry(popup), step[1] or None)


def ppm(path, width, height, frame=None, scale=1):
    """A white picture, a black frame `scale` pixels thick on rect's edges."""
    rgb = bytearray(b"\xff" * (3 * width * height))
    if frame:
        x0, y0 = frame.x * scale, frame.y * scale
        x1, y1 = (frame.x + frame.width) * scale - 1, (frame.y + frame.height) * scale - 1
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if min(x - x0, x1 - x, y - y0, y1 - y) < scale:
                    rgb[3 * (y * width + x):3 * (y * width + x) + 3] = b"\0\0\0"
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height) + bytes(rgb))


def drawn_log(width, height, stride, scale=None):
    """The menu of SHOWN on an shm buffer of width x height, set to a buffer scale or not."""
    made = f"[2278557.400]  -> wl_shm_pool@44.create_buffer(new id wl_buffer@47, 0, {width}, {height}, {stride}, 1)\n"
    scaled = f"[2278557.455]  -> wl_surface@46.set_buffer_scale({scale})\n" if scale else ""
    return MADE + CONFIGURED + ACKNOWLEDGED + made + scaled + DRAWN


class WaylandScreenshotTest(unittest.TestCase):
    def test_check(self):
        menu = Rect(20, 30, 50, 40)
        two = Layout(screen="640x400", output_scales=(2,))
        # name, the layout, the menu drawn at, the geometry checked, the program's protocol log
        # (None: none read), (problems?, unchecked)
        for name, layout, drawn, geometry, log, want in [
            ("where the pixels show it", Layout(screen="320x200"), menu, menu, None, (False, "")),
            ("a pixel off", Layout(screen="320x200"), menu, Rect(21, 30, 50, 40), None, (True, "")),
            ("a pixel too small", Layout(screen="320x200"), menu, Rect(20, 30, 50, 39), None, (True, "")),
            ("output scale 2", two, menu, menu, None, (False, "")),
            ("output scale 2, a pixel off", two, menu, Rect(20, 31, 50, 40), None, (True, "")),
            ("hanging off the bottom", Layout(screen="320x200"), None, Rect(20, 180, 50, 40), None,
             (False, "the menu 20,180 50x40 is not wholly on the 320x200 picture")),
            ("hanging off the bottom at scale 2", two, None, Rect(20, 180, 50, 40), None,
             (False, "the menu 20,180 50x40 is not wholly on the 640x400 picture at scale 2")),
            ("against the left edge", Layout(screen="320x200"), Rect(0, 30, 50, 40), Rect(0, 30, 50, 40), None,
             (False, "the menu 0,30 50x40 has no pixels outside its frame on the 320x200 picture")),
            # The log's menu is 133x66: a buffer of 266x132 is drawn for scale 2, by buffer scale
            # or by viewport alike.
            ("drawn at scale 2 by buffer scale, a pixel off", two, menu, Rect(20, 31, 50, 40),
             drawn_log(266, 132, 1064, 2), (True, "")),
            ("drawn at scale 2 by viewport, a pixel off", two, menu, Rect(20, 31, 50, 40),
             drawn_log(266, 132, 1280), (True, "")),
            ("drawn at scale 1 on an output of scale 2", two, menu, Rect(20, 31, 50, 40),
             drawn_log(133, 66, 532, 1),
             (False, "the menu was drawn at scale 1 on the picture at scale 2: the compositor scaled it up")),
            ("drawn at scale 1 on an output of scale 1", Layout(screen="320x200"), menu, Rect(21, 30, 50, 40),
             drawn_log(133, 66, 532, 1), (True, "")),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                backend = Sway(None, work, 1, layout)
                backend.outputs = layout.screens()
                backend.log = None
                if log is not None:
                    with open(os.path.join(work, "stderr"), "w") as f:
                        f.write(log)
                    backend.log = ProtocolLog(os.path.join(work, "stderr"))
                (w, h), = layout.sizes()
                path = os.path.join(work, "shot.ppm")
                ppm(path, w, h, drawn, layout.scale_of(0))
                problems, unchecked = backend.check_screenshot(path, geometry)
                self.assertEqual((bool(problems), unchecked), want, problems)


def xwayland_view(window, kind="floating_con"):
    """sway's node of an Xwayland window: its X window id, no pid of the driver's to go by."""
    return dict(view(42, kind=kind), shell="xwayland", window=int(window), pid=PID + 1)


class XWaylandTest(unittest.TestCase):
    """The program's windows are the X server's, named to sway by their X window id."""

    def backend(self, work, answers=(), answer=None):
        from harness.xwayland import XWayland
        b = XWayland(None, work, 1, Layout())
        b.x = FakeX(answers)
        b.ignored = set()
        b.sent = []
        b.msg = lambda kind, *command, check=True: answer if kind == "get_tree" else None
        b.command = b.sent.append
        b.move_pointer = lambda x, y: b.sent.append(("pointer", x, y))
        return b

    def test_window_and_popup_from_the_x_server(self):
        answers = {OF_CLASS: WINDOW + "\n", xwininfo(WINDOW): WINDOW_INFO, xwininfo(MENU): MENU_INFO,
                   VISIBLE: "\n".join([ROOT, WINDOW, MENU])}
        with tempfile.TemporaryDirectory() as work:
            b = self.backend(work, answers)
            b.ignored.update([ROOT, WINDOW])
            self.assertEqual((b.find_window(), b.geometry(WINDOW)), (WINDOW, Rect(100, 100, 291, 44)))
            self.assertEqual(b.find_popup(), MENU)
            self.assertEqual(b.popup_geometry(MENU), Rect(270, 133, 133, 66))
            self.assertIsNone(b.requested_geometry(MENU))

    def test_managed(self):
        # sway's node for the X window: floating, as the configuration floats every window.
        for name, nodes, want in [
            ("floating", [xwayland_view(WINDOW)], True),
            ("tiled", [], False),
            ("another X window", [xwayland_view(XMESSAGE)], False),
            ("a Wayland view of the same number", [dict(view(int(WINDOW)), window=None)], False),
        ]:
            tiled = [xwayland_view(WINDOW, kind="con")] if name == "tiled" else []
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                self.assertEqual(self.backend(work, answer=tree(nodes, tiled=tiled)).managed(WINDOW), want)

    def test_commands_name_the_x_window(self):
        with tempfile.TemporaryDirectory() as work:
            b = self.backend(work)
            b.close(WINDOW, "wm")
            self.assertEqual(b.sent, [f"[id={WINDOW}] kill"])

    def test_pointer_parked_on_the_window(self):
        # Off every X window, a grabbing menu leaves Xwayland's clients deaf to later clicks; on
        # the menu, the cursor hides its frame and its first entry is highlighted. sway raises
        # the window over the open menu in the X stack after a move onto another output.
        info = {xwininfo(WINDOW): WINDOW_INFO.replace("100", "1774", 1), xwininfo(MENU): MENU_INFO}
        for name, found in [("the window alone", lines(WINDOW)), ("over its open menu", lines(MENU, WINDOW)),
                            ("under its open menu", lines(WINDOW, MENU))]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                b = self.backend(work, {**info, OF_CLASS: found})
                b.park_pointer()
                self.assertEqual(b.sent, [("pointer", 1774, 100)])
        for name, found in [("no window", ""), ("only the menu", lines(MENU))]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                b = self.backend(work, {**info, OF_CLASS: found})
                with self.assertRaises(x11.ToolError):
                    b.park_pointer()

    def test_environment(self):
        outside = {"WAYLAND_DISPLAY": "wayland-0", "WAYLAND_DEBUG": "1", "SWAYSOCK": "/s", "DISPLAY": ":0"}
        with tempfile.TemporaryDirectory() as work, mock.patch.dict(os.environ, outside):
            env = self.backend(work).environment({"QT_SCALE_FACTOR": "2"})
        self.assertEqual((env["DISPLAY"], env["QT_QPA_PLATFORM"], env["QT_SCALE_FACTOR"]), (":99", "xcb", "2"))
        for name in ("WAYLAND_DISPLAY", "WAYLAND_DEBUG", "SWAYSOCK"):
            self.assertNotIn(name, env)

    def test_display(self):
        # What sway's exec wrote (None: nothing yet), whether sway still runs -> the display or
        # the error's start.
        for name, written, running, want in [
            ("written", ":1\n", True, ":1"),
            ("written, sway ended since", ":3\n", False, ":3"),
            ("empty: sway had no DISPLAY", "\n", True, "sway's DISPLAY is ''"),
            ("not yet, sway ended", None, False, "no display (sway ended)"),
            ("not within the timeout", None, True, "no display (not within"),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                b = self.backend(work)
                b.runtime, b.log_path, b.timeout = work, os.path.join(work, "sway.log"), 0.05
                b.sway = SimpleNamespace(poll=lambda: None if running else 1)
                if written is not None:
                    with open(os.path.join(work, "display"), "w") as f:
                        f.write(written)
                if want.startswith(":"):
                    self.assertEqual(b.wait_for_display(), want)
                else:
                    with self.assertRaises(x11.ToolError) as caught:
                        b.wait_for_display()
                    self.assertIn(want, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
