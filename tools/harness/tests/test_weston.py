"""The Weston back-end's lookups on a small fake of Weston 10's answers: its scene graph as
`weston-debug scene-graph` printed it with Qt 6.4.2's window and open menu on two outputs of
640x600 (the desktop shell's background views shortened to one), and the program's protocol log
as libwayland wrote it; the title-bar drags it plans, held to what Weston and Qt's decoration
allow; X root pixels for the compositor's points."""

import os
import tempfile
import unittest
from types import SimpleNamespace

from harness.geometry import Rect, screen_of
from harness.layout import Layout
from harness.process import Children, ToolError, wait_until
from harness.weston import Weston, drag_leg, parse_scene_graph, window_frame
from harness.xdg import ProtocolLog

PID, SHELL = 11627, 11560

SCENE = """Weston scene graph at 11762.713452191:

Output 0 (X1):
	position: (0, 0) -> (640, 600)
	mode: 640x600@60.000Hz
	scale: 1
	repaint status: no repaint
	Head 0 (X1): connected
Output 1 (X2):
	position: (640, 0) -> (1280, 600)
	mode: 640x600@60.000Hz
	scale: 1
	repaint status: repaint scheduled
	Head 0 (X2): connected

Layer 0 (pos 0xffffffff):
	[no views]

Layer 1 (pos 0xfffffffe):
	View 0 (role wl_pointer-cursor, PID 11627, surface ID 31, cursor, 0x563a7f624100):
		position: (635, 595) -> (659, 619)
		[not opaque]
		outputs: 0 (X1), 1 (X2) (primary)
		[buffer not available]

Layer 5 (pos 0x50000000):
	View 0 (role xdg_popup, PID 11627, surface ID 33, [no description available], 0x563a7f624ad0):
		position: (482, 439) -> (615, 505)
		[fully opaque]
		outputs: 0 (X1) (primary)
		[buffer not available]
	View 1 (role xdg_toplevel, PID 11627, surface ID 18, top-level window 'Kelvarostimbrel' of Kelvarostimbrel, 0x563a7f623060):
		position: (309, 376) -> (606, 453)
		[opaque: (312, 406) -> (603, 450)]
		outputs: 0 (X1) (primary)
		[buffer not available]

Layer 6 (pos 0x2):
	View 0 (role (null), PID 11560, surface ID 20, background for output X1, 0x563a7f5f5ee0):
		position: (0, 0) -> (640, 600)
		[opaque: (0, 0) -> (1, 1)]
		outputs: 0 (X1) (primary)
		[buffer not available]
"""

# The program's side: the toplevel with Qt's decoration in its window geometry, then the menu.
MADE = """[  49452.492]  -> xdg_wm_base@20.get_xdg_surface(new id xdg_surface@21, wl_surface@18)
[  49452.500]  -> xdg_surface@21.get_toplevel(new id xdg_toplevel@22)
[  49517.106]  -> xdg_surface@21.set_window_geometry(0, 0, 297, 77)
[  49886.100]  -> xdg_wm_base@20.create_positioner(new id xdg_positioner@36)
[  49886.110]  -> xdg_positioner@36.set_anchor_rect(173, 63, 1, 1)
[  49886.120]  -> xdg_positioner@36.set_anchor(5)
[  49886.130]  -> xdg_positioner@36.set_gravity(8)
[  49886.140]  -> xdg_positioner@36.set_size(133, 66)
[  49886.212]  -> xdg_wm_base@20.get_xdg_surface(new id xdg_surface@35, wl_surface@33)
[  49886.244]  -> xdg_surface@35.get_popup(new id xdg_popup@37, xdg_surface@21, xdg_positioner@36)
[  49886.800] xdg_popup@37.configure(173, 63, 133, 66)
"""
DESTROYED = "[  50000.000]  -> xdg_popup@37.destroy()\n"
# The menu's configure acknowledged and its first buffer committed: it is shown.
DRAWN = """[  49886.900]  -> xdg_surface@35.ack_configure(9)
[  49887.000]  -> wl_surface@33.attach(wl_buffer@40, 0, 0)
[  49887.010]  -> wl_surface@33.commit()
"""

WINDOW, FRAME, MENU = Rect(312, 406, 291, 44), Rect(309, 376, 297, 77), Rect(482, 439, 133, 66)


def scene_with(**changes):
    """The scene graph with its text changed: old=new pairs as (old, new) tuples."""
    text = SCENE
    for old, new in changes.values():
        assert old in text, old
        text = text.replace(old, new)
    return text


class SceneGraphTest(unittest.TestCase):
    def test_outputs(self):
        graph = parse_scene_graph(SCENE)
        self.assertEqual([(o.name, o.position, o.scale, o.repaint) for o in graph.outputs],
                         [("X1", Rect(0, 0, 640, 600), 1, "no repaint"),
                          ("X2", Rect(640, 0, 640, 600), 1, "repaint scheduled")])
        scaled = parse_scene_graph(SCENE.replace("position: (640, 0) -> (1280, 600)\n\tmode: 640x600@60.000Hz\n"
                                                 "\tscale: 1", "position: (640, 0) -> (960, 300)\n"
                                                 "\tmode: 640x600@60.000Hz\n\tscale: 2"))
        self.assertEqual((scaled.outputs[1].position, scaled.outputs[1].scale), (Rect(640, 0, 320, 300), 2))

    def test_views(self):
        views = parse_scene_graph(SCENE).views
        # role, pid, surface, position, opaque (the whole view when fully opaque), outputs
        for n, want in enumerate([
            ("wl_pointer-cursor", PID, 31, Rect(635, 595, 24, 24), None, ("X1", "X2")),
            ("xdg_popup", PID, 33, MENU, MENU, ("X1",)),
            ("xdg_toplevel", PID, 18, FRAME, WINDOW, ("X1",)),
            ("(null)", SHELL, 20, Rect(0, 0, 640, 600), Rect(0, 0, 1, 1), ("X1",)),
        ]):
            with self.subTest(want[0]):
                v = views[n]
                self.assertEqual((v.role, v.pid, v.surface, v.position, v.opaque, v.outputs), want)
        self.assertEqual([v.layer for v in views], [1, 5, 5, 6])

    def test_nothing_yet(self):
        # Before the compositor answers, or from a weston-debug that failed: no outputs, no views.
        for text in ("", "weston-debug: no debug stream\n"):
            with self.subTest(text):
                graph = parse_scene_graph(text)
                self.assertEqual((graph.outputs, graph.views), ([], []))


class FakeWeston:
    """The back-end past start(), its scene graph a text a test may change, the program's
    standard error a file it may add to."""

    def __init__(self, work, scene=SCENE, pid=PID):
        self.backend = Weston(None, work, 1, Layout(screen="640x600", second="640x600"))
        self.text = scene
        self.backend.scene = lambda: parse_scene_graph(self.text)
        self.backend.program = SimpleNamespace(pid=pid)
        self.backend.client_pid = None
        self.backend.outputs = [Rect(0, 0, 640, 600), Rect(640, 0, 640, 600)]
        self.backend.scales = [1, 1]
        self.path = os.path.join(work, "stderr")
        open(self.path, "w").close()
        self.backend.log = ProtocolLog(self.path)
        self.backend.seen = 0

    def write(self, text):
        with open(self.path, "a") as f:
            f.write(text)


class WestonWindowTest(unittest.TestCase):
    def test_find_window(self):
        for name, text, pid, want in [
            ("the program's own", SCENE, PID, 18),
            # A wrapper (valgrind) is the pid the driver knows.
            ("the only toplevel, of another pid", SCENE, 4000, 18),
            ("none yet", scene_with(role=("role xdg_toplevel", "role (null)")), PID, None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                self.assertEqual(FakeWeston(work, text, pid).backend.find_window(), want)

    def test_window_and_frame(self):
        # The client area is the opaque region inside Qt's decoration; the frame is the window
        # geometry inside the surface, the whole surface where the program set none.
        for name, log, client, frame in [
            ("the window geometry set", MADE, WINDOW, FRAME),
            ("none set", MADE.replace("set_window_geometry(0, 0, 297, 77)", "set_title(\"Kelvarostimbrel\")"),
             WINDOW, FRAME),
            ("a shadow round it", MADE.replace("set_window_geometry(0, 0, 297, 77)",
                                               "set_window_geometry(10, 8, 277, 61)"), WINDOW, Rect(319, 384, 277, 61)),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                weston = FakeWeston(work)
                weston.write(log)
                backend = weston.backend
                window = backend.find_window()
                self.assertEqual((backend.geometry(window), backend.frame(window), backend.title(window)),
                                 (client, frame, "Kelvarostimbrel"))

    def test_gone(self):
        with tempfile.TemporaryDirectory() as work:
            weston = FakeWeston(work)
            window = weston.backend.find_window()
            weston.text = SCENE.replace("surface ID 18", "surface ID 19")
            self.assertEqual((weston.backend.geometry(window), weston.backend.frame(window)), (None, None))

    def test_popup(self):
        # Where the scene graph has the menu's view; asked for from the window's frame, as the
        # configure is (xdg window geometry), not from the client area.
        for name, log, text, shown in [
            ("open", MADE + DRAWN, SCENE, MENU),
            ("destroyed by the program", MADE + DRAWN + DESTROYED, SCENE, None),
            ("no longer in the scene graph", MADE + DRAWN, scene_with(role=("role xdg_popup", "role (null)")), None),
            ("its surface id in another client", MADE + DRAWN,
             scene_with(pid=("PID 11627, surface ID 33", "PID 11560, surface ID 33")), None),
            ("configured, not yet drawn", MADE, SCENE, None),
            # Weston lists the view before its first buffer: at the origin, of no size.
            ("drawn, its view not yet placed", MADE + DRAWN,
             scene_with(view=("position: (482, 439) -> (615, 505)", "position: (0, 0) -> (0, 0)")), None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                weston = FakeWeston(work, text)
                weston.write(log)
                backend = weston.backend
                backend.find_window()
                popup = backend.log.update().popups[-1]
                self.assertEqual(backend.popup_geometry(popup), shown)
                self.assertEqual(backend.requested_geometry(popup), Rect(482, 439, 133, 66))


class ProtocolLogTest(unittest.TestCase):
    def test_window_geometry_and_moves(self):
        # name, the log, the wl_surface asked about, its window geometry, the drags begun
        for name, text, surface, geometry, moves in [
            ("set", MADE, 18, (0, 0, 297, 77), 0),
            ("set again", MADE + "[  50001.000]  -> xdg_surface@21.set_window_geometry(0, 0, 297, 78)\n",
             18, (0, 0, 297, 78), 0),
            ("the menu's surface sets none", MADE, 33, None, 0),
            # A new xdg_surface on the wl_surface starts without one.
            ("made anew", MADE + "[  50002.000]  -> xdg_wm_base@20.get_xdg_surface(new id xdg_surface@40, wl_surface@18)\n",
             18, None, 0),
            # An xdg_surface id used again, for another wl_surface, has none of the old one's.
            ("an id used again", MADE + "[  50002.000]  -> xdg_wm_base@20.get_xdg_surface(new id xdg_surface@21, wl_surface@30)\n",
             30, None, 0),
            ("a drag began", MADE + "[  50003.000]  -> xdg_toplevel@22.move(wl_seat@10, 29)\n", 18, (0, 0, 297, 77), 1),
            ("the compositor's events are not requests", MADE + "[  50004.000] xdg_toplevel@22.move(wl_seat@10, 29)\n",
             18, (0, 0, 297, 77), 0),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "stderr")
                with open(path, "w") as f:
                    f.write(text)
                log = ProtocolLog(path).update()
                self.assertEqual((log.geometry_of_surface(surface), log.moves), (geometry, moves))

    def test_moving(self):
        # Weston's move grab takes the pointer from the window once it begins: a leave after
        # the request, not before it.
        move = "[  50010.000]  -> xdg_toplevel@22.move(wl_seat@10, 29)\n"
        leave = "[  50011.000] wl_pointer@3.leave(31, wl_surface@18)\n"
        for name, text, want in [
            ("no drag", MADE, False),
            ("asked for, not begun", MADE + move, False),
            ("begun", MADE + move + leave, True),
            ("a leave before the request", MADE + leave + move, False),
            ("a second drag asked for", MADE + move + leave + move.replace("29", "44"), False),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "stderr")
                with open(path, "w") as f:
                    f.write(text)
                self.assertEqual(ProtocolLog(path).update().moving(), want)

    def test_pointer_focus(self):
        # The surface the pointer is on, as the compositor said last: a click waits for it.
        enter = "[  50020.000] wl_pointer@3.enter(26, wl_surface@18, 10.00000000, 15.00000000)\n"
        leave = "[  50021.000] wl_pointer@3.leave(27, wl_surface@18)\n"
        on_menu = "[  50022.000] wl_pointer@3.enter(28, wl_surface@33, 5.00000000, 5.00000000)\n"
        for name, text, want in [
            ("never entered", MADE, None),
            ("on the window", MADE + enter, 18),
            ("left it", MADE + enter + leave, None),
            ("on the menu", MADE + enter + leave + on_menu, 33),
            ("asked for, not said", MADE + enter.replace("] wl_pointer", "]  -> wl_pointer"), None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "stderr")
                with open(path, "w") as f:
                    f.write(text)
                self.assertEqual(ProtocolLog(path).update().pointer_surface, want)

    def test_window_frame(self):
        view = parse_scene_graph(SCENE).views[2]
        self.assertEqual(window_frame(view, None), FRAME)
        self.assertEqual(window_frame(view, (3, 2, 291, 70)), Rect(312, 378, 291, 70))


# Qt 5.15's and 6.4's decoration: 3 pixels of border that resize, the title bar 27 more above the
# client area, and at its right end the buttons (three of 18 with 5 between, 8 from the edge).
BORDER, BUTTONS = 3, 8 + 3 * 18 + 2 * 5


class DragTest(unittest.TestCase):
    def test_legs(self):
        # The window's frame, the target of its corner, the outputs. Played out as Weston does
        # it: a held pointer stays on its output, and the window follows it from the press.
        one, two = [Rect(0, 0, 1280, 1024)], [Rect(0, 0, 1280, 1024), Rect(1280, 0, 1280, 1024)]
        narrow = [Rect(0, 0, 320, 600), Rect(320, 0, 640, 600)]
        for name, frame, target, outputs, legs in [
            ("within one output", Rect(747, 376, 297, 77), (400, 300), one, 1),
            ("onto the second output", Rect(747, 376, 297, 77), (1380, 100), two, 2),
            ("back onto the first", Rect(1380, 100, 297, 77), (100, 100), two, 2),
            ("onto a narrow first output", Rect(600, 100, 297, 77), (10, 10), narrow, 2),
            ("within the second", Rect(1380, 100, 297, 77), (1500, 600), two, 1),
            # The first leg ends on the pointer's output, above the target's height.
            ("low onto a taller second output", Rect(300, 100, 297, 77), (700, 800),
             [Rect(0, 0, 640, 300), Rect(640, 0, 640, 1024)], 2),
        ]:
            with self.subTest(name):
                client = Rect(frame.x + BORDER, frame.y + 30, frame.width - 2 * BORDER, frame.height - 33)
                planned = []
                for _ in range(3):
                    if (frame.x, frame.y) == target:
                        break
                    press, release = drag_leg(frame, client, target, outputs)
                    planned.append((press, release))
                    on = screen_of(Rect(*press, 1, 1), outputs)
                    o = outputs[on]
                    self.assertTrue(o.x <= release[0] <= o.right and o.y <= release[1] <= o.bottom,
                                    f"{release} is off output {on + 1}, where the press held the pointer")
                    self.assertTrue(frame.x + BORDER <= press[0] < frame.x + frame.width - BUTTONS,
                                    f"{press} is not on the title bar of {frame} clear of its buttons")
                    self.assertTrue(frame.y + BORDER <= press[1] < client.y, f"{press} is not on the title bar")
                    dx, dy = release[0] - press[0], release[1] - press[1]
                    frame = Rect(frame.x + dx, frame.y + dy, frame.width, frame.height)
                    client = Rect(client.x + dx, client.y + dy, client.width, client.height)
                self.assertEqual((frame.x, frame.y), target)
                self.assertEqual(len(planned), legs)


def scene_at(x, y):
    """The scene graph with the toplevel's frame at (x, y)."""
    dx, dy = x - FRAME.x, y - FRAME.y
    return scene_with(
        frame=("position: (309, 376) -> (606, 453)", f"position: ({x}, {y}) -> ({x + 297}, {y + 77})"),
        client=("[opaque: (312, 406) -> (603, 450)]", f"[opaque: ({312 + dx}, {406 + dy}) -> ({603 + dx}, {450 + dy})]"))


class MoveTest(unittest.TestCase):
    def test_move_window(self):
        # Each leg moves the window by moved(how far the pointer moved while held): a drag that
        # does not put the frame's corner at the target is the back-end's failure, whether the
        # window stays put or stops on the way.
        whole, stuck, halfway = (lambda d: d), (lambda d: 0), (lambda d: d // 2)
        for name, target, moved, want in [
            ("within the first output", (100, 50), whole, Rect(103, 80, 291, 44)),
            ("onto the second", (700, 100), whole, Rect(703, 130, 291, 44)),
            ("not moved", (100, 50), stuck, None),
            ("halfway at every leg", (100, 50), halfway, None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                weston = FakeWeston(work)
                weston.write(MADE)
                backend = weston.backend
                backend.timeout, backend.move_quiet = 0.2, 0
                window = backend.find_window()
                legs = []

                def drag_once(window, press, release):
                    legs.append((press, release))
                    frame = backend.frame(window)
                    weston.text = scene_at(frame.x + moved(release[0] - press[0]),
                                           frame.y + moved(release[1] - press[1]))
                backend.drag_once = drag_once
                if want is None:
                    with self.assertRaises(ToolError):
                        backend.move_window(window, *target)
                else:
                    self.assertEqual(backend.move_window(window, *target), want)
                    self.assertEqual(len(legs), 1 + (screen_of(want, backend.outputs) != 0))


class InputTest(unittest.TestCase):
    def test_x_point(self):
        # The output windows side by side in the X root, each in its output's pixels.
        for name, outputs, scales, windows, point, want in [
            ("the first output", [Rect(0, 0, 640, 600), Rect(640, 0, 640, 600)], [1, 1],
             [Rect(0, 0, 640, 600), Rect(640, 0, 640, 600)], (100, 50), (100, 50)),
            ("the second output", [Rect(0, 0, 640, 600), Rect(640, 0, 640, 600)], [1, 1],
             [Rect(0, 0, 640, 600), Rect(640, 0, 640, 600)], (700, 50), (700, 50)),
            ("at scale 2", [Rect(0, 0, 640, 512)], [2], [Rect(0, 0, 1280, 1024)], (100, 50), (200, 100)),
            ("the second at scale 2", [Rect(0, 0, 1280, 1024), Rect(1280, 0, 640, 512)], [1, 2],
             [Rect(0, 0, 1280, 1024), Rect(1280, 0, 1280, 1024)], (1380, 50), (1480, 100)),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                backend = Weston(None, work, 1, Layout())
                backend.outputs, backend.scales, backend.windows = outputs, scales, windows
                self.assertEqual(backend.x_point(*point), want)


class StopTest(unittest.TestCase):
    def test_weston_gone_first(self):
        # A Weston that ended before the harness ends it, by a crash or on its own, while the
        # program did not end well, is the run's failure in Weston's name (the program then only
        # reports its broken connection); one that still runs is ended, and nothing is said; so
        # is a crash after the program ended with status 0.
        crash = "weston: ended by signal 11 (SIGSEGV) before the harness ended it"
        for name, command, program, error in [
            ("still running", "exec sleep 30", 1, None),
            ("crashed, the program's status 1", "kill -SEGV $$", 1, crash),
            ("crashed, no program yet", "kill -SEGV $$", None, crash),
            ("ended on its own", "exit 3", 1, "weston: ended with status 3 before the harness ended it"),
            ("crashed after the program ended well", "kill -SEGV $$", 0, None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                children = Children()
                backend = Weston(children, work, 1, Layout())
                backend.program = None if program is None else SimpleNamespace(returncode=program)
                backend.weston = children.start(["sh", "-c", command])
                if command != "exec sleep 30":
                    wait_until("the stand-in to end", lambda: backend.weston.poll() is not None, 5)
                if error:
                    with self.assertRaises(ToolError) as caught:
                        backend.stop()
                    self.assertEqual(str(caught.exception), error)
                else:
                    backend.stop()
                self.assertIsNotNone(backend.weston.returncode)
                children.close()


if __name__ == "__main__":
    unittest.main()
