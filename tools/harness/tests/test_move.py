"""Moving the window between openings: when a move counts as settled (scripted geometry), and the
X11 back-end's move of real windows under openbox, whatever gravity the client asks for."""

import os
import subprocess
import sys
import tempfile
import shutil
import time
import unittest
from unittest import mock

from harness import settle
from harness.geometry import Rect
from harness.layout import Layout
from harness.process import Children, ToolError, wait_until
from harness.x11 import X11

BEFORE = (Rect(100, 100, 309, 47), Rect(99, 80, 311, 72))


def at(x, y, width=309, height=47):
    """Client area and openbox's frame (1 pixel each side, 20 on top, 5 below) for a frame at x, y."""
    return Rect(x + 1, y + 20, width, height), Rect(x, y, width + 2, height + 25)


class Scripted:
    """A window whose placement follows a script: (seconds after the move, (client, frame)) steps;
    a step with "jitter" changes the window at every look from then on."""

    def __init__(self, script, timeout=0.2):
        self.script = script
        self.timeout = timeout
        self.move_quiet = 0.03
        self.start_time = time.monotonic()
        self.looks = 0

    def placement(self):
        self.looks += 1
        now = time.monotonic() - self.start_time
        current = BEFORE
        for when, state in self.script:
            if now >= when:
                current = state
        if current == "jitter":
            return at(400 + self.looks % 2, 300)
        return current


class SettledTest(unittest.TestCase):
    CASES = [
        # name, script, target, the client area returned (or the failure's words)
        ("there at once", [(0, at(1400, 100))], (1400, 100), at(1400, 100)[0]),
        ("a no-op move", [], (99, 80), BEFORE[0]),
        # Qt 5.15.8 on a screen of factor 2: resized and one pixel off before the first look.
        ("nudged as it is rescaled", [(0, (Rect(1402, 120, 542, 94), Rect(1401, 100, 544, 119)))], (1400, 100),
         Rect(1402, 120, 542, 94)),
        ("resized after it got there", [(0, at(1400, 100)), (0.02, at(1400, 100, 542, 94))], (1400, 100),
         at(1400, 100, 542, 94)[0]),
        # The client read before the move, the frame after it.
        ("a straddling pair first", [(0, (BEFORE[0], at(1400, 100)[1])), (0.01, at(1400, 100))], (1400, 100),
         at(1400, 100)[0]),
        ("never moves", [], (1400, 100), "did not move"),
        ("never stays put", [(0, "jitter")], (400, 300), "did not stay put"),
        ("gone", [(0, (None, None))], (1400, 100), "gone"),
    ]

    def test_cases(self):
        for name, script, target, want in self.CASES:
            with self.subTest(name):
                window = Scripted(script)
                arrived = settle.reached(*target, BEFORE)

                def settled():
                    return settle.settled(window.placement, "wmctrl", "there", arrived, window.timeout,
                                          window.move_quiet)
                started = time.monotonic()
                if isinstance(want, Rect):
                    self.assertEqual(settled(), want)
                    # Returned only once it has stayed put for the quiet period.
                    self.assertGreaterEqual(time.monotonic() - started, window.move_quiet)
                else:
                    with self.assertRaises(ToolError) as caught:
                        settled()
                    self.assertEqual(caught.exception.tool, "wmctrl")
                    self.assertIn(want, str(caught.exception))
                    self.assertLess(time.monotonic() - started, window.timeout + 0.5)


class FakeWindowManager:
    """The X server's tools as a window manager answers them, for one client window: xwininfo's
    geometry and xprop's frame extents from its state, and wmctrl's move (-e G,X,Y,W,H) as
    grows() says: with no size asked (-1), fluxbox grew the client by its title bar and borders
    (22 lines) at every move."""

    def __init__(self, client, extents, grows=False):
        self.client, self.extents, self.grows = client, extents, grows

    def tool(self, *argv, check=True, timeout=None):
        c, (left, right, top, bottom) = self.client, self.extents
        if argv[0] == "wmctrl":
            gravity, x, y, w, h = (int(v) for v in argv[argv.index("-e") + 1].split(","))
            if gravity != 1:
                raise AssertionError(f"gravity {gravity}, not north-west")
            height = c.height + top + 2 if h == -1 and self.grows else (c.height if h == -1 else h)
            self.client = Rect(x + left, y + top, c.width if w == -1 else w, height)
            return ""
        if argv[:1] == ("xwininfo",):
            return (f"  Absolute upper-left X:  {c.x}\n  Absolute upper-left Y:  {c.y}\n"
                    f"  Width: {c.width}\n  Height: {c.height}\n  Map State: IsViewable\n")
        if argv[-1] == "_NET_FRAME_EXTENTS":
            return f"_NET_FRAME_EXTENTS(CARDINAL) = {left}, {right}, {top}, {bottom}\n"
        raise AssertionError(f"an unexpected call: {' '.join(argv)}")


class FakeWindowManagerTest(unittest.TestCase):
    def test_a_move_keeps_the_size(self):
        # name, the window manager's frame extents, whether a move without a size grows the client
        for name, extents, grows in [
            ("openbox", (1, 1, 20, 5), False),
            ("fluxbox", (1, 1, 20, 4), True),
            ("kwin_x11 without decorations", (0, 0, 0, 0), False),
        ]:
            with self.subTest(name):
                backend = X11(None, None, 2, Layout(second="1280x1024", wm=name.split()[0]))
                backend.x = FakeWindowManager(Rect(100, 100, 291, 44), extents, grows)
                backend.move_quiet = 0.01
                for x, y in ((400, 300), (1380, 100), (100, 100)):
                    client = backend.move_window("4194310", x, y)
                    frame = backend.frame("4194310")
                    self.assertEqual((frame.x, frame.y, client.width, client.height), (x, y, 291, 44))


# A client of our own through libX11: a window at 100,100 with the win_gravity asked for, so that
# openbox's reading of the client's gravity is tested without a toolkit.
# What both clients below start with: libX11's calls they make, typed.
XLIB = r"""
import ctypes, struct, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + [ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFlush.argtypes = [ctypes.c_void_p]
"""

CLIENT = XLIB + r"""
class Hints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long)] + [(n, ctypes.c_int) for n in (
        "x", "y", "width", "height", "min_width", "min_height", "max_width", "max_height",
        "width_inc", "height_inc", "min_aspect_x", "min_aspect_y", "max_aspect_x", "max_aspect_y",
        "base_width", "base_height", "win_gravity")]
d = x.XOpenDisplay(None)
w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 100, 100, 200, 50, 0, 0, 0xffffff)
hints = Hints(flags=(1 << 0) | (1 << 9), x=100, y=100, win_gravity=int(sys.argv[1]))  # USPosition, PWinGravity
x.XSetWMNormalHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Hints)]
x.XSetWMNormalHints(d, w, ctypes.byref(hints))
x.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
x.XStoreName(d, w, b"mover")
x.XMapWindow(d, w)
x.XFlush(d)
print(w, flush=True)
time.sleep(600)
"""

# A client that answers _NET_WM_PING as the toolkits do (the event back to the root, with the
# structure masks), once it has slept as long as its argument says: a busy event loop.
PONGER = XLIB + r"""
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_char_p]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
w = x.XCreateSimpleWindow(d, root, 100, 100, 200, 50, 0, 0, 0xffffff)
x.XMapWindow(d, w)
x.XFlush(d)
print(w, flush=True)
event = ctypes.create_string_buffer(192)
while True:
    x.XNextEvent(d, event)
    if struct.unpack_from("i", event.raw)[0] == 33:     # ClientMessage: type, serial, send_event, display, window
        time.sleep(float(sys.argv[1]))
        struct.pack_into("L", event, 32, root)
        x.XSendEvent(d, root, 0, (1 << 19) | (1 << 20), event)
        x.XFlush(d)
"""

NORTH_WEST, STATIC = 1, 10


class X11MoveTest(unittest.TestCase):
    """Two monitors side by side, as the dragged scenarios have them; one X server with openbox
    for the class, one without for its own test."""

    @classmethod
    def setUpClass(cls):
        cls.children = Children()
        cls.work = tempfile.mkdtemp(prefix="kelvarostimbrel-test-move-")
        try:
            cls.managed = cls.server(wm=True)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.children.close()
        finally:
            shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def server(cls, wm):
        work = tempfile.mkdtemp(dir=cls.work)
        backend = X11(cls.children, work, 10, Layout(screen="1280x1024", second="1280x1024", wm=wm))
        backend.move_quiet = 0.05
        backend.start()
        return backend

    def client(self, backend, gravity):
        child = backend.children.start([sys.executable, "-c", CLIENT, str(gravity)], env=dict(
            os.environ, **backend.x.env()), stdout=subprocess.PIPE)
        self.addCleanup(backend.children.end, child)
        window = str(int(child.stdout.readline()))
        child.stdout.close()
        wait_until("the window manager to take the window on", lambda: backend.managed(window), 10)
        return window

    def test_frame_moves_whatever_the_gravity(self):
        backend = self.managed
        for name, gravity in (("north-west", NORTH_WEST), ("static", STATIC)):
            window = self.client(backend, gravity)
            for x, y in ((1400, 100), (100, 100)):
                with self.subTest(gravity=name, to=(x, y)):
                    client = backend.move_window(window, x, y)
                    frame = backend.frame(window)
                    self.assertEqual((frame.x, frame.y), (x, y))
                    self.assertTrue(backend.moved_by.startswith("wmctrl -e"), backend.moved_by)
                    self.assertEqual(client, backend.geometry(window))
                    # The frame is round the client area, which is where the frame says.
                    self.assertEqual((client.x, client.y, client.width), (x + 1, y + 20, 200))

    def test_a_window_that_is_gone(self):
        with self.assertRaises(ToolError) as caught:
            self.managed.move_window("0x7fffffff", 1400, 100)
        self.assertEqual(caught.exception.tool, "wmctrl")

    def test_a_move_waits_on_the_x_servers_events(self):
        # With the X server's configures, a settled move takes a few looks (each one two tool
        # calls), not one every 10 ms of the quiet time; the events seen are its account. No
        # looks between events: only the configure can end the wait before the bound.
        backend = self.managed
        window = self.client(backend, NORTH_WEST)
        looks = []
        real = settle.placement

        def counted(b, w):
            looks.append(1)
            return real(b, w)
        backend.move_quiet = 0.3
        self.addCleanup(setattr, backend, "move_quiet", 0.05)
        for x, y in ((1400, 100), (100, 100)):
            with self.subTest(to=(x, y)):
                looks.clear()
                with mock.patch.object(settle, "placement", counted), mock.patch.object(settle, "FALLBACK", 30):
                    client = backend.move_window(window, x, y)
                self.assertEqual((client.x, client.y), (x + 1, y + 20))
                self.assertLess(len(looks), 10, "looked as often as a poll")
                self.assertIn(f"configured at ({x}, {y}, ", backend.last_seen(window) + backend.last_seen())

    def test_a_ping_is_answered_by_the_clients_event_loop(self):
        backend = self.managed
        # name, how long the client's event loop is busy, the bound, whether the answer comes in it
        for name, busy, bound, answered in [
            ("an idle event loop", 0, 5, True),
            ("a busy one, answered later", 0.3, 5, True),
            ("a busy one, past the bound", 2, 0.2, False),
        ]:
            with self.subTest(name):
                child = backend.children.start([sys.executable, "-c", PONGER, str(busy)], env=dict(
                    os.environ, **backend.x.env()), stdout=subprocess.PIPE)
                self.addCleanup(backend.children.end, child)
                window = str(int(child.stdout.readline()))
                child.stdout.close()
                wait_until("the window to map", lambda: backend.geometry(window), 5)
                answer = backend.ping(window)
                if answered:
                    started = time.monotonic()
                    self.assertTrue(wait_until("the pong", answer, bound, events=backend.events()))
                    self.assertGreaterEqual(time.monotonic() - started, busy * 0.9)
                    self.assertIn("answered a ping", backend.last_seen(window))
                else:
                    with self.assertRaises(TimeoutError) as caught:
                        wait_until("the pong", answer, bound, events=backend.events(),
                                   seen=lambda: backend.last_seen(window))
                    self.assertIn("; last seen: the X server: ", str(caught.exception))
                    self.assertNotIn("answered a ping", str(caught.exception))
                # A pong for another ping does not answer this one.
                self.assertFalse(backend.ping(window)())

    def test_without_window_manager_the_client_moves(self):
        backend = self.server(wm=False)
        window = self.client(backend, STATIC)
        client = backend.move_window(window, 1400, 100)
        self.assertEqual((client.x, client.y, client.width, client.height), (1400, 100, 200, 50))
        self.assertTrue(backend.moved_by.startswith("xdotool windowmove"), backend.moved_by)
        self.assertIsNone(backend.frame(window))


if __name__ == "__main__":
    unittest.main()
