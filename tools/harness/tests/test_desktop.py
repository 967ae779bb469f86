"""The layout read from a running desktop, and which scenarios it can show: on the texts
xrandr, xdpyinfo, xprop and xdotool printed for Xvfb displays (with openbox, mutter, icewm, and
without a window manager), and on sway's get_outputs and get_version answers, as the running
desktop's back-ends read them."""

import unittest
from dataclasses import replace
from types import SimpleNamespace

from harness import desktop, runningsway, runningx11, scenarios
from harness.desktop import Desktop
from harness.geometry import Rect
from harness.layout import Layout, Move
from harness.runningx11 import RunningX11
from harness.tests.test_backends import OF_CLASS, FakeX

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
    return {("xrandr", "--listmonitors"): monitors, ("xdpyinfo", "-ext", "XINERAMA"): xinerama,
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
        ]
        for why, before, now, found in table:
            with self.subTest(why):
                b = self.backend({("xdotool", "search", "--classname", "^Kelvarostimbrel$"): before, OF_CLASS: now})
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


if __name__ == "__main__":
    unittest.main()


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
