"""The layout read from a running desktop, and which scenarios it can show: on the texts
xrandr, xdpyinfo, xprop and xdotool printed for Xvfb displays (with openbox, mutter, icewm, and
without a window manager), on sway's get_outputs and get_version answers, and on KWin 5.27's
supportInformation and its scripts' lines, as the running desktop's back-ends read them."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest
import unittest.mock
from dataclasses import replace
from types import SimpleNamespace

from harness import desktop, runningkwin, runningsway, runningx11, scenarios
from harness.desktop import Desktop
from harness.geometry import Rect
from harness.layout import Layout, Move
from harness.process import ToolError
from harness.runningkwin import RunningKWin
from harness.runningsway import RunningSway
from harness.runningx11 import RunningX11
from harness.tests.test_backends import MENU, MENU_INFO, OF_CLASS, WINDOW_INFO, FakeX
from harness.tests.test_kwin import PID, WINDOW_ID, client_line
from harness.tests.test_kwin import WINDOW as KWIN_WINDOW

# Two monitors made by xrandr --setmonitor, the first on the screen's only output.
TWO = "Monitors: 2\n 0: left 1280/338x1024/270+0+0  screen\n 1: right 1280/338x1024/270+1280+0 \n"
# One screen: RandR's own monitor of the output, marked primary ('*').
ONE = "Monitors: 1\n 0: +*screen 1920/508x1080/286+0+0  screen\n"
# The primary and a monitor left of it, at a negative x.
LEFT_OF_PRIMARY = "Monitors: 2\n 0: +*screen 1920/508x1080/286+0+0  screen\n 1: left 640/169x600/158+-640+0 \n"
# The lines of the one before, swapped: xrandr lists the primary second.
PRIMARY_SECOND = "Monitors: 2\n 0: left 640/169x600/158+-640+0 \n 1: +*screen 1920/508x1080/286+0+0  screen\n"
XINERAMA = ("  dimensions:    2560x1024 pixels (650x260 millimeters)\nXINERAMA version 1.1 opcode: 141\n"
            "  head #0: 1280x1024 @ 0,0\n  head #1: 640x600 @ -640,0\n")
NO_RANDR = 'xrandr: Failed to get size of gamma for output default\n'
CHECK = "_NET_SUPPORTING_WM_CHECK(WINDOW): window id # 0x20020b\n"
NO_CHECK = "_NET_SUPPORTING_WM_CHECK:  no such atom on any window.\n"
NO_RESOURCES = "RESOURCE_MANAGER:  not found.\n"
DPI_144 = 'RESOURCE_MANAGER(STRING) = "Xft.dpi:\\t144\\n"\n'


def name(text):
    return f'_NET_WM_NAME(UTF8_STRING) = "{text}"\n'


def answers(monitors=TWO, check=CHECK, wm=name("Openbox"), resources=NO_RESOURCES, xinerama=""):
    return {("xdpyinfo", "-queryExtensions"): "name of display:    :5\n",
            ("xrandr", "--listmonitors"): monitors, ("xdpyinfo", "-ext", "XINERAMA"): xinerama,
            ("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"): check,
            ("xprop", "-id", "0x20020b", "_NET_WM_NAME", "WM_NAME"): wm,
            ("xprop", "-root", "RESOURCE_MANAGER"): resources}


def read(**given):
    x = FakeX(answers(**given))
    x.display = ":5"
    return runningx11.read(x)


class ReadTest(unittest.TestCase):
    def test_monitors(self):
        table = [
            ("two side by side", dict(monitors=TWO), (Rect(0, 0, 1280, 1024), Rect(1280, 0, 1280, 1024))),
            ("one, the primary", dict(monitors=ONE), (Rect(0, 0, 1920, 1080),)),
            ("one left of the primary", dict(monitors=LEFT_OF_PRIMARY),
             (Rect(0, 0, 1920, 1080), Rect(-640, 0, 640, 600))),
            # Qt's first screen is the primary, wherever xrandr lists it.
            ("the primary listed second", dict(monitors=PRIMARY_SECOND),
             (Rect(0, 0, 1920, 1080), Rect(-640, 0, 640, 600))),
            ("no RandR: Xinerama's heads", dict(monitors=NO_RANDR, xinerama=XINERAMA),
             (Rect(0, 0, 1280, 1024), Rect(-640, 0, 640, 600))),
        ]
        for why, given, monitors in table:
            with self.subTest(why):
                self.assertEqual(read(**given).monitors, monitors)

    def test_no_monitors_is_an_error(self):
        with self.assertRaisesRegex(Exception, "no monitors on display :5"):
            read(monitors=NO_RANDR, xinerama="")

    def test_window_manager(self):
        table = [
            ("openbox", dict(), "Openbox", "openbox"),
            ("mutter", dict(wm=name("Mutter")), "Mutter", "mutter"),
            # icewm names its version too.
            ("icewm", dict(wm=name("IceWM 3.3.1 (Linux/x86_64)")), "IceWM 3.3.1 (Linux/x86_64)", "icewm"),
            ("one the layout does not know", dict(wm=name("i3")), "i3", ""),
            ("a check window without a name", dict(wm='_NET_WM_NAME:  not found.\n'), "unnamed", ""),
            ("none", dict(check=NO_CHECK), "", ""),
        ]
        for why, given, wm, known in table:
            with self.subTest(why):
                d = read(**given)
                self.assertEqual((d.wm, d.known_wm()), (wm, known))
                # The layout says whether a window manager runs: the driver closes through it.
                self.assertEqual(bool(d.layout().wm), bool(wm))

    def test_dpi(self):
        self.assertEqual(read(resources=DPI_144).dpi, 144)
        self.assertEqual(read().dpi, 0)

    def test_layout_is_the_monitors(self):
        layout = read(monitors=LEFT_OF_PRIMARY).layout()
        self.assertEqual(layout.screens(), [Rect(0, 0, 1920, 1080), Rect(-640, 0, 640, 600)])
        self.assertEqual(layout.sizes(), [(1920, 1080), (640, 600)])


OPENBOX_TWO = Desktop("x11", ":5", wm="Openbox", monitors=(Rect(0, 0, 1280, 1024), Rect(1280, 0, 1280, 1024)))


class SetUpTest(unittest.TestCase):
    """A running desktop's variables held to what answers there, before any row runs."""

    def listening(self, folder, name, own=True):
        """A Unix socket at folder/name that answers: this process's, or a child's (own False),
        whose process id it returns with the path."""
        path = os.path.join(folder, name)
        if own:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(path)
            s.listen(4)
            self.addCleanup(s.close)
            return path, os.getpid()
        child = subprocess.Popen([sys.executable, "-c", "import socket, sys, time\n"
                                  "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(4)\n"
                                  "print('ready', flush=True); time.sleep(60)", path],
                                 stdout=subprocess.PIPE, text=True)
        self.addCleanup(child.stdout.close)
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        self.assertEqual(child.stdout.readline(), "ready\n")
        return path, child.pid

    def test_socket_owner_and_session(self):
        with tempfile.TemporaryDirectory() as folder:
            mine, me = self.listening(folder, "wayland-9")
            theirs, other = self.listening(folder, "sway-ipc.sock", own=False)
            self.assertEqual(desktop.socket_owner(mine, "the Wayland socket", "WAYLAND_DISPLAY"), me)
            self.assertEqual(desktop.socket_owner(theirs, "sway's IPC socket", "SWAYSOCK"), other)
            desktop.same_session(me, me, "$SWAYSOCK", ("$WAYLAND_DISPLAY", "$SWAYSOCK"))
            # KWin's wrapper listens on the socket for its child.
            desktop.same_session(os.getppid(), me, "the bus's KWin", ("$WAYLAND_DISPLAY", "$DBUS_SESSION_BUS_ADDRESS"))
            with self.assertRaises(ToolError) as e:
                desktop.same_session(other, me, "$SWAYSOCK", ("$WAYLAND_DISPLAY", "$SWAYSOCK"))
            self.assertEqual(str(e.exception), f"--running: $WAYLAND_DISPLAY is served by process {other} "
                             f"({desktop.process_name(other)}), $SWAYSOCK by process {me} "
                             f"({desktop.process_name(me)}): $WAYLAND_DISPLAY and $SWAYSOCK must name one session's")
            for path in (os.path.join(folder, "wayland-none"), os.path.join(folder, "plain")):
                open(os.path.join(folder, "plain"), "w").close()
                with self.subTest(path), self.assertRaises(ToolError) as e:
                    desktop.socket_owner(path, "the Wayland socket", "WAYLAND_DISPLAY")
                self.assertTrue(str(e.exception).startswith(f"--running: nothing answers at the Wayland socket "
                                                            f"{path} ($WAYLAND_DISPLAY: "), e.exception)

    def test_x_display_that_does_not_answer(self):
        # A display number no server here has: the real xdpyinfo's answer.
        x = runningx11.server(None, "", None, 10.0, display=":987")
        with self.assertRaises(ToolError) as e:
            runningx11.read(x)
        self.assertTrue(str(e.exception).startswith("--running: the X display :987 does not answer ("), e.exception)
        self.assertIn("is $DISPLAY the running desktop's", str(e.exception))


class UnfitTest(unittest.TestCase):
    def test_x11(self):
        one = replace(OPENBOX_TWO, monitors=OPENBOX_TWO.monitors[:1])
        small = replace(one, monitors=(Rect(0, 0, 640, 170),))
        stacked = replace(OPENBOX_TWO, monitors=(Rect(0, 0, 1280, 1024), Rect(0, 1024, 1280, 1024)))
        table = [
            ("default screen", OPENBOX_TWO, "6.4.2", ""),
            ("dragged onto the second screen and back", OPENBOX_TWO, "6.4.2", ""),
            ("dragged onto the second screen and back", one, "6.4.2",
             "this desktop has 1 monitor, and the scenario needs 2"),
            ("dragged onto the second screen and back", stacked, "6.4.2",
             "this desktop has its second monitor elsewhere than right of the first"),
            ("small screen 640x170: menu opens upwards", OPENBOX_TWO, "6.4.2",
             "this desktop has 1280x1024 as its first monitor, not 640x170"),
            ("small screen 640x170: menu opens upwards", small, "6.4.2", ""),
            ("two screens 320+640 side by side, button across the boundary", OPENBOX_TWO, "6.4.2",
             "this desktop has 1280x1024 as its first monitor, not 320x600"),
            # Qt's own factors are the program's environment: any desktop.
            ("QT_SCREEN_SCALE_FACTORS=1;2, dragged onto the second screen and back", OPENBOX_TWO, "6.4.2", ""),
            ("default screen under mutter", OPENBOX_TWO, "6.4.2", "this desktop has Openbox, not mutter"),
            ("default screen under mutter", replace(OPENBOX_TWO, wm="Mutter"), "6.4.2", ""),
            ("no window manager", OPENBOX_TWO, "6.4.2",
             "this desktop has a window manager (Openbox), and the scenario is one without"),
            ("no window manager", replace(OPENBOX_TWO, wm=""), "6.4.2", ""),
            ("default screen", replace(OPENBOX_TWO, wm=""), "6.4.2", "this desktop has no window manager"),
            # Any window manager, known or not, for a scenario that names none.
            ("default screen", replace(OPENBOX_TWO, wm="i3"), "6.4.2", ""),
            ("default screen", replace(OPENBOX_TWO, dpi=144), "6.4.2",
             "this desktop has Xft.dpi 144, by which Qt 6 scales every screen"),
            ("default screen", replace(OPENBOX_TWO, dpi=144), "5.15.8", ""),
            ("default screen", replace(OPENBOX_TWO, dpi=96), "6.4.2", ""),
        ]
        for name, d, qt, why in table:
            with self.subTest(f"{name} on {d.summary()}, Qt {qt}"):
                self.assertEqual(desktop.unfit(scenarios.find(name), d, qt), why)

    def test_on_desktop(self):
        s = desktop.on_desktop(scenarios.find("dragged onto the second screen and back"),
                               replace(OPENBOX_TWO, monitors=(Rect(0, 0, 1920, 1080), Rect(1920, 0, 1280, 1024))))
        # The moves go to the desktop's own monitors.
        self.assertEqual(s.layout.screens()[1], Rect(1920, 0, 1280, 1024))
        self.assertEqual(s.moves, (Move(1, 100, 100), Move(0, 100, 100)))
        self.assertEqual(s.layout.wm, "Openbox")


WINDOW, EARLIER = "4194310", "2097163"


class RunningX11Test(unittest.TestCase):
    def backend(self, answers):
        b = RunningX11(None, "", 1.0, Layout(monitors=OPENBOX_TWO.monitors, wm="Openbox"))
        b.x = FakeX(answers)
        b.ignored, b.earlier, b.pointer = set(), set(), None
        return b

    def test_find_window(self):
        table = [
            ("only ours", "", WINDOW + "\n", WINDOW),
            ("the tester's own copy open before the run", EARLIER + "\n", EARLIER + "\n" + WINDOW + "\n", WINDOW),
            ("only the tester's own so far", EARLIER + "\n", EARLIER + "\n", None),
            # Qt's menu has the program's class too; stacked below the window, it is listed first.
            ("the open menu listed first", "", MENU + "\n" + WINDOW + "\n", WINDOW),
        ]
        for why, before, now, found in table:
            with self.subTest(why):
                b = self.backend({("xdotool", "search", "--classname", "^Kelvarostimbrel$"): before, OF_CLASS: now,
                                  ("xwininfo", "-id", WINDOW): WINDOW_INFO, ("xwininfo", "-id", MENU): MENU_INFO})
                b.children = SimpleNamespace(start=lambda argv, **kw: argv)
                b.launch("Kelvarostimbrel", [], {}, None, None)
                self.assertEqual(b.find_window(), found)

    def test_the_pointer_goes_back(self):
        # And nothing else: the server and the window manager are the tester's.
        calls = []

        class Recording(FakeX):
            def tool(self, *argv, check=True, timeout=None):
                calls.append(argv)
                return super().tool(*argv, check=check, timeout=timeout)
        b = self.backend({})
        b.x = Recording({("xdotool", "mousemove", "33", "44"): ""})
        b.pointer = runningx11.pointer("X=33\nY=44\nSCREEN=0\nWINDOW=1293\n")
        b.stop()
        self.assertEqual(calls, [("xdotool", "mousemove", "33", "44")])


# sway 1.7's get_outputs (the fields read) for two headless outputs of scales 1 and 2, listed
# right to left here as a session may list them, and one disabled; its get_version.
SWAY_OUTPUTS = [
    {"name": "HEADLESS-2", "active": True, "rect": {"x": 1280, "y": 0, "width": 640, "height": 512}, "scale": 2.0},
    {"name": "HEADLESS-1", "active": True, "rect": {"x": 0, "y": 0, "width": 1280, "height": 1024}, "scale": 1.0},
    {"name": "HEADLESS-3", "active": False, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}, "scale": -1.0},
]
SWAY_VERSION = {"human_readable": "1.7", "variant": "sway", "major": 1, "minor": 7, "patch": 0}


class SwayDesktopTest(unittest.TestCase):
    def test_outputs(self):
        d = runningsway.desktop(SWAY_OUTPUTS, SWAY_VERSION, "/run/user/1000/wayland-1")
        self.assertEqual(d.monitors, (Rect(0, 0, 1280, 1024), Rect(1280, 0, 640, 512)))
        self.assertEqual(d.scales, (1, 2))
        self.assertEqual(d.summary(), "Wayland, sway 1.7 at /run/user/1000/wayland-1; "
                                      "monitors 1280x1024+0+0, 640x512+1280+0 (scale 2)")
        self.assertEqual([n for n, _, _ in runningsway.outputs(SWAY_OUTPUTS)], ["HEADLESS-1", "HEADLESS-2"])

    def test_unfit(self):
        d = runningsway.desktop(SWAY_OUTPUTS, SWAY_VERSION, "wayland-1")
        one = replace(d, monitors=d.monitors[:1], scales=(2,))
        table = [
            ("output scales 1 and 2, dragged onto the second output and back", d, ""),
            ("dragged onto the second screen and back", d, "this desktop has scale 2 on its second output, not 1"),
            ("output scale 2", d, "this desktop has scale 1 on its first output, not 2"),
            ("output scale 2", one, ""),
            # A window manager is X11's question; sway is always there.
            ("default screen", replace(d, monitors=d.monitors[:1], scales=(1,)), ""),
        ]
        for name, desk, why in table:
            with self.subTest(f"{name} on {desk.summary()}"):
                self.assertEqual(desktop.unfit(scenarios.find(name), desk, "6.4.2"), why)

    def test_sockets(self):
        table = [
            ("a name in the runtime folder", dict(SWAYSOCK="/run/s.sock", WAYLAND_DISPLAY="wayland-1",
                                                  XDG_RUNTIME_DIR="/run/user/7"), ("/run/s.sock", "/run/user/7/wayland-1")),
            ("a path", dict(SWAYSOCK="/run/s.sock", WAYLAND_DISPLAY="/tmp/w/wayland-2"), ("/run/s.sock", "/tmp/w/wayland-2")),
            ("no sway", dict(WAYLAND_DISPLAY="wayland-1"), None),
        ]
        for why, env, expected in table:
            with self.subTest(why):
                if expected is None:
                    with self.assertRaisesRegex(Exception, "SWAYSOCK"):
                        runningsway.sockets(env)
                else:
                    self.assertEqual(runningsway.sockets(env), expected)


class TilingSway(RunningSway):
    """sway's side of a float, played by hand: its tree's node of the program's window (tiled at
    the output's size, its natural size the program's first), its answers to the commands, and
    the program's window geometry, which follows sway's size `lag` looks later. crossing: the
    command (1, the float; 2, the first resize) that a commit of the program's tiled size crosses,
    sway taking it for the floating window's own. minimum: sway's floating minimum size.
    stubborn: the program keeps its tiled size whatever it is asked."""

    def __init__(self, lag=2, crossing=0, minimum=(1, 1), border=0, stubborn=False):
        super().__init__(None, "", 0.5, Layout())
        self.lag, self.crossing, self.minimum, self.border, self.stubborn = lag, crossing, minimum, border, stubborn
        self.kind, self.size, self.said, self.looks = "con", (1280, 1024), [(291, 44)], 0
        self.commands = []

    def node(self, window):
        self.looks += 1
        if not self.stubborn and self.looks % self.lag == 0 and self.said[-1] != self.size:
            self.said.append(self.size)
        w, h = self.size
        b = self.border
        return {"id": window, "type": self.kind, "geometry": {"width": 291, "height": 44},
                "rect": {"x": 100 - b, "y": 100 - b, "width": w + 2 * b, "height": h + 2 * b},
                "window_rect": {"x": b, "y": b, "width": w, "height": h}}

    def geometry(self, window):
        return Rect(100, 100, *self.size)

    def program_size(self):
        return self.said[-1]

    def command(self, text):
        self.commands.append(text.split("] ", 1)[1])
        if text.endswith("floating enable"):
            self.kind = "floating_con"
            self.size = (291, 44)
        else:
            w, h = (int(v) - 2 * self.border for v in text.split()[-2:])
            self.size = max(w, self.minimum[0]), max(h, self.minimum[1])
        if len(self.commands) == self.crossing:
            self.size = (1280, 1024)
            self.said.append(self.size)


class SwayFloatTest(unittest.TestCase):
    """A window sway tiled first is floated at its own size before it is placed."""

    def test_float(self):
        # name, sway, the commands sent, the window's size once floated
        for name, sway, commands, size in [
            ("floated at its own size", TilingSway(), ["floating enable", "resize set 291 44"], (291, 44)),
            ("the program's tiled commit crosses the float", TilingSway(crossing=1),
             ["floating enable", "resize set 291 44"], (291, 44)),
            ("it crosses the resize: asked again", TilingSway(crossing=2),
             ["floating enable", "resize set 291 44", "resize set 291 44"], (291, 44)),
            ("sway's floating minimum bounds it", TilingSway(minimum=(75, 50)),
             ["floating enable", "resize set 291 44"], (291, 50)),
            ("resize set counts the border", TilingSway(border=2), ["floating enable", "resize set 295 48"], (291, 44)),
        ]:
            with self.subTest(name):
                self.assertEqual(sway.float_window(9), Rect(100, 100, *size))
                self.assertEqual(sway.commands, commands)
                self.assertEqual((sway.kind, sway.program_size()), ("floating_con", size))

    def test_float_before_the_program_has_its_tiled_size(self):
        # Not floated until the program has taken the tiled size: its commit of it would cross.
        sway = TilingSway(lag=5)
        seen = []
        sway.command = lambda text, command=sway.command: (seen.append(sway.program_size()), command(text))
        sway.float_window(9)
        self.assertEqual(seen[0], (1280, 1024))

    def test_a_program_that_keeps_its_tiled_size(self):
        sway = TilingSway(stubborn=True)
        sway.said = [(1280, 1024)]
        with self.assertRaisesRegex(ToolError, r"did not take its own size 291x44 as a floating window within 0.5s: "
                                               r"sway has 291x44, the program 1280x1024"):
            sway.float_window(9)


# KWin 5.27.5's supportInformation (the parts read, as it wrote them) for two virtual outputs of
# scale 2, 1280x1024 logical each.
KWIN_INFO = """\
Version
=======
KWin version: 5.27.5
Qt Version: 5.15.8
Qt compile version: 5.15.8

Screens
=======
Active screen follows mouse:  yes
Number of Screens: 2

Screen 0:
---------
Name: Virtual-0
Enabled: 1
Geometry: 0,0,1280x1024
Scale: 2
Refresh Rate: 60000
Adaptive Sync: incapable

Screen 1:
---------
Name: Virtual-1
Enabled: 1
Geometry: 1280,0,1280x1024
Scale: 2
Refresh Rate: 60000
Adaptive Sync: incapable

Compositing
===========
Compositing is active
"""
SCREEN_0, SCREEN_1 = KWIN_INFO.split("Screen 0:")[1].split("Compositing")[0].split("Screen 1:")
# What fake-input says where KWin keeps its global from clients it does not trust.
NO_FAKE_INPUT = ("fake-input: the compositor offers no org_kde_kwin_fake_input (version 4); KWin does only with "
                 "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1\n")


def kwin_info(*screens):
    return "Screens\n=======\nNumber of Screens: 2\n\n" + "".join(f"Screen {n}:{s}" for n, s in enumerate(screens))


class KWinDesktopTest(unittest.TestCase):
    def test_outputs(self):
        table = [
            ("two of scale 2", KWIN_INFO, [("Virtual-0", Rect(0, 0, 1280, 1024), 2),
                                           ("Virtual-1", Rect(1280, 0, 1280, 1024), 2)]),
            # KWin's order is not the layout's: left to right.
            ("listed right to left", kwin_info(SCREEN_1, SCREEN_0), [("Virtual-0", Rect(0, 0, 1280, 1024), 2),
                                                                     ("Virtual-1", Rect(1280, 0, 1280, 1024), 2)]),
            ("a fractional scale kept", kwin_info(SCREEN_0.replace("Scale: 2", "Scale: 1.25")),
             [("Virtual-0", Rect(0, 0, 1280, 1024), 1.25)]),
            ("one disabled", kwin_info(SCREEN_0, SCREEN_1.replace("Enabled: 1", "Enabled: 0")),
             [("Virtual-0", Rect(0, 0, 1280, 1024), 2)]),
            ("left of the first, at a negative x", kwin_info(SCREEN_1.replace("1280,0,", "-1280,0,")),
             [("Virtual-1", Rect(-1280, 0, 1280, 1024), 2)]),
            ("no Screens part", "Version\n=======\nKWin version: 5.27.5\n", []),
        ]
        for name, info, want in table:
            with self.subTest(name):
                self.assertEqual(runningkwin.outputs(info), want)

    def test_desktop(self):
        d = runningkwin.desktop(KWIN_INFO, "/run/user/1000/wayland-0", (33, 44))
        self.assertEqual(d.summary(), "Wayland, KWin 5.27.5 at /run/user/1000/wayland-0; "
                                      "monitors 1280x1024+0+0 (scale 2), 1280x1024+1280+0 (scale 2)")
        self.assertEqual(d.pointer_note(), "the pointer goes back where it was")
        untold = runningkwin.desktop(KWIN_INFO, "wayland-0", None)
        self.assertEqual(untold.pointer_note(), "KWin does not tell where the pointer is, so it is not put back")
        with self.assertRaisesRegex(ToolError, "no enabled output"):
            runningkwin.desktop("KWin version: 5.27.5\n", "wayland-0", None)

    def test_cursor(self):
        table = [
            ("whole", ["cursor 33 44"], (33, 44)),
            # KWin 6 may say where between pixels: given back exactly so.
            ("between pixels", ["cursor 33.5 -44"], (33.5, -44)),
            ("not told", ["no cursor"], None),
            ("another line only", ["cursor x y"], None),
        ]
        for name, said, want in table:
            with self.subTest(name):
                self.assertEqual(runningkwin.cursor(said), want)

    def test_unfit(self):
        d = runningkwin.desktop(KWIN_INFO, "wayland-0", None)
        ones = replace(d, scales=(1, 1))
        table = [
            ("output scale 2", replace(d, monitors=d.monitors[:1], scales=(2,)), ""),
            ("output scale 2", ones, "this desktop has scale 1 on its first output, not 2"),
            ("dragged onto the second screen and back", d, "this desktop has scale 2 on its first output, not 1"),
            ("dragged onto the second screen and back", ones, ""),
            ("small screen 640x170: menu opens upwards", ones,
             "this desktop has 1280x1024 as its first monitor, not 640x170"),
        ]
        for name, desk, why in table:
            with self.subTest(f"{name} on {desk.summary()}"):
                self.assertEqual(desktop.unfit(scenarios.find(name), desk, "6.4.2"), why)

    def test_sockets(self):
        table = [
            ("a name in the runtime folder", dict(WAYLAND_DISPLAY="wayland-0", DBUS_SESSION_BUS_ADDRESS="unix:path=/b",
                                                  XDG_RUNTIME_DIR="/run/user/7"), ("/run/user/7/wayland-0", "unix:path=/b")),
            ("a path", dict(WAYLAND_DISPLAY="/tmp/w/k", DBUS_SESSION_BUS_ADDRESS="unix:path=/b"), ("/tmp/w/k", "unix:path=/b")),
            ("no session bus", dict(WAYLAND_DISPLAY="wayland-0"), None),
            ("no Wayland", dict(DBUS_SESSION_BUS_ADDRESS="unix:path=/b"), None),
        ]
        for why, env, expected in table:
            with self.subTest(why):
                if expected is None:
                    with self.assertRaisesRegex(ToolError, "DBUS_SESSION_BUS_ADDRESS are not both set"):
                        runningkwin.sockets(env)
                else:
                    self.assertEqual(runningkwin.sockets(env), expected)

    def test_input_problem(self):
        table = [
            ("no fake-input global", NO_FAKE_INPUT, "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1"),
            ("authentication refused", "fake-input: the compositor refused the authentication\n", "authentication"),
            ("no display", "fake-input: cannot connect to the Wayland display\n", None),
        ]
        for name, log, says in table:
            with self.subTest(name):
                why = runningkwin.input_problem(log)
                if says is None:
                    self.assertEqual(why, "")
                else:
                    self.assertIn(says, why)


class FakeSession:
    """KWin's scripts as the running back-end sends them, answered with the clients a test sets."""

    def __init__(self, clients):
        self.clients = clients
        self.scripts = []

    def script(self, body):
        self.scripts.append(body)
        if "frameGeometry =" in body:
            self.clients = [client_line("window", 100, 100, 291, 44)]
            return ["moved"]
        return list(self.clients)

    def close(self):
        pass


class FakeInput:
    def __init__(self):
        self.sent = []

    def send(self, command):
        self.sent.append(command)

    def close(self):
        pass


def running_kwin(clients):
    b = RunningKWin(None, "", 1, Layout(second="1280x1024"))
    b.session = FakeSession(clients)
    b.program = SimpleNamespace(pid=PID)
    b.placed = set()
    b.move_quiet, b.timeout = 0.02, 0.5
    return b


class RunningKWinTest(unittest.TestCase):
    OTHERS = [client_line("window", 0, 0, 800, 600, pid=777, ident="{tester}"),
              client_line("popup", 10, 10, 80, 20, pid=777, ident="{tester-menu}")]

    def test_find_window(self):
        table = [
            ("the program's own, among the tester's", self.OTHERS + [client_line("window", 640, 480, 291, 44)],
             WINDOW_ID),
            # Unlike the harness's own KWin: the only window is the tester's, not the program's.
            ("the tester's only", self.OTHERS[:1], None),
            ("none yet", [], None),
        ]
        for name, clients, want in table:
            with self.subTest(name):
                b = running_kwin(clients)
                self.assertEqual(b.find_window(), want)
                moves = [s for s in b.session.scripts if "frameGeometry =" in s]
                # Placed at (100, 100) once, by a script for that window alone.
                self.assertEqual(len(moves), 1 if want else 0)
                if want:
                    self.assertIn(f'internalId == "{WINDOW_ID}"', moves[0])
                    self.assertIn("x: 100 - (g.x - f.x), y: 100 - (g.y - f.y)", moves[0])
                    self.assertEqual(b.find_window(), want)
                    self.assertEqual(len([s for s in b.session.scripts if "frameGeometry =" in s]), 1)

    def test_clients_are_the_programs(self):
        b = running_kwin(self.OTHERS + [KWIN_WINDOW])
        self.assertEqual([c.id for c in b.clients()], [WINDOW_ID])
        b.program = None
        self.assertEqual(b.clients(), [])

    def test_stop_puts_the_pointer_back(self):
        table = [("told", (33, 44), ["at 33 44"]), ("between pixels", (33.5, 44), ["at 33.5 44"]),
                 ("not told", None, [])]
        for name, pointer, sent in table:
            with self.subTest(name):
                b = running_kwin([KWIN_WINDOW])
                b.pointer, b.input = pointer, FakeInput()
                b.children = SimpleNamespace(end=lambda child: None)
                b.input.child = None
                b.stop()
                self.assertEqual(b.input.sent, sent)

    def test_fake_input_refused(self):
        with tempfile.TemporaryDirectory() as work:
            b = running_kwin([])
            b.folder, b.children = work, None
            with open(os.path.join(work, "fake-input.log"), "w") as f:
                f.write(NO_FAKE_INPUT)

            def refused(paths):
                raise ToolError("fake-input", "closed its output (status 1) before 'ready'")
            with unittest.mock.patch("harness.wayland.Compositor.start_input", side_effect=refused):
                with self.assertRaises(ToolError) as caught:
                    b.start_input(["/p"])
            self.assertIn("offers the harness no fake input", str(caught.exception))
            self.assertIn("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1", str(caught.exception))

    def test_screenshot_refused(self):
        table = [
            ("refused", "org.kde.KWin.ScreenShot2.CaptureArea: The process is not authorized to take a screenshot",
             "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1"),
            ("another failure, as it was", "org.kde.KWin.ScreenShot2.CaptureArea: Invalid area", None),
        ]
        for name, answer, says in table:
            with self.subTest(name):
                b = running_kwin([])

                def call(*args, signature=None):
                    raise ToolError("kwin", answer)
                b.session.call = call
                with self.assertRaises(ToolError) as caught:
                    b.capture(Rect(0, 0, 10, 10))
                self.assertTrue(str(caught.exception).startswith("kwin: " + answer), str(caught.exception))
                if says:
                    self.assertIn(says, str(caught.exception))
                else:
                    self.assertEqual(str(caught.exception), "kwin: " + answer)


if __name__ == "__main__":
    unittest.main()
