"""GNOME Shell's back-end on fakes of the shell's real answers: what Eval of WINDOWS and MONITORS
gave GNOME Shell 43.9 for Qt 6.4.2's and 5.15.8's window and menu, and the program's protocol
log as libwayland wrote it there (the opaque region Qt declares inside its own decoration, the
pointer's events). The helper is a fake that answers Eval from those; the program's standard error
is a file the test adds to."""

import json
import os
import subprocess
import tempfile
import threading
import unittest
from types import SimpleNamespace

from harness import gnome
from harness.geometry import Rect
from harness.backend import Backend
from harness.layout import Layout, Move
from harness.process import Children, ToolError
from harness.virtualinput import Input
from harness.xdg import ProtocolLog

PID = 9210

# Eval of WINDOWS, Qt 6.4.2 on one 1280x1024 monitor: the window, then the window and its menu.
QT6_WINDOW = [{"id": 1, "pid": PID, "type": 0, "title": "Kelvarostimbrel", "frame": [44, 50, 297, 77],
               "client": [44, 50, 297, 77], "override": False, "shown": True}]
QT6_MENU = QT6_WINDOW + [{"id": 2, "pid": PID, "type": 9, "title": "", "frame": [217, 113, 133, 66],
                          "client": [217, 113, 133, 66], "override": False, "shown": True}]
# Qt 5.15.8: its decoration is a line taller, its menu larger.
QT5_MENU = [{"id": 1, "pid": PID, "type": 0, "title": "Kelvarostimbrel", "frame": [44, 46, 297, 78],
             "client": [44, 46, 297, 78], "override": False, "shown": True},
            {"id": 2, "pid": PID, "type": 9, "title": "", "frame": [217, 110, 143, 69],
             "client": [217, 110, 143, 69], "override": False, "shown": True}]
# Before the shell has placed the window: no size, then its work area's corner (under the top bar).
UNPLACED = [dict(QT6_WINDOW[0], frame=[0, 0, 0, 0], client=[0, 0, 0, 0], shown=False)]
AT_WORK_AREA = [dict(QT6_WINDOW[0], frame=[0, 32, 297, 77], client=[0, 32, 297, 77], shown=False)]
# Eval of MONITORS: two side by side; one of 2560x2048 at scale 2.
TWO_MONITORS = [[0, 0, 1280, 1024, 1], [1280, 0, 640, 600, 1]]
SCALED = [[0, 0, 1280, 1024, 2]]

# Qt 6.4.2's window: its opaque region before the toplevel exists (no decoration yet), then inside
# the decoration; its window geometry the whole surface.
QT6_TOPLEVEL = """\
[ 240777.854]  -> wl_compositor@4.create_region(new id wl_region@19)
[ 240777.907]  -> wl_region@19.add(0, 0, 291, 44)
[ 240777.913]  -> wl_surface@3.set_opaque_region(wl_region@19)
[ 240777.917]  -> wl_region@19.destroy()
[ 240779.150]  -> xdg_wm_base@20.get_xdg_surface(new id xdg_surface@22, wl_surface@3)
[ 240779.158]  -> xdg_surface@22.get_toplevel(new id xdg_toplevel@23)
[ 240849.527]  -> wl_compositor@4.create_region(new id wl_region@19)
[ 240849.563]  -> wl_region@19.add(3, 30, 291, 44)
[ 240849.569]  -> wl_surface@3.set_opaque_region(wl_region@19)
[ 240849.572]  -> wl_region@19.destroy()
[ 240852.954]  -> xdg_surface@22.set_window_geometry(0, 0, 297, 77)
"""
QT5_TOPLEVEL = """\
[ 248444.710]  -> wl_compositor@4.create_region(new id wl_region@21)
[ 248444.758]  -> wl_region@21.add(0, 0, 291, 45)
[ 248444.764]  -> wl_surface@20.set_opaque_region(wl_region@21)
[ 248444.769]  -> wl_region@21.destroy()
[ 248446.100]  -> xdg_wm_base@22.get_xdg_surface(new id xdg_surface@23, wl_surface@20)
[ 248446.123]  -> xdg_surface@23.get_toplevel(new id xdg_toplevel@24)
[ 248446.705]  -> wl_compositor@4.create_region(new id wl_region@25)
[ 248446.710]  -> wl_region@25.add(3, 30, 291, 45)
[ 248446.714]  -> wl_surface@20.set_opaque_region(wl_region@25)
[ 248446.718]  -> wl_region@25.destroy()
[ 248455.654]  -> xdg_surface@23.set_window_geometry(0, 0, 297, 78)
"""
# Qt 6.4.2's menu: made on the window's xdg_surface@22, configured, acknowledged, drawn.
QT6_MENU_LOG = """\
[ 241129.494]  -> xdg_wm_base@20.get_xdg_surface(new id xdg_surface@37, wl_surface@35)
[ 241129.524]  -> xdg_surface@37.get_popup(new id xdg_popup@39, xdg_surface@22, xdg_positioner@38)
[ 241134.037] xdg_popup@39.configure(173, 63, 133, 66)
[ 241134.050]  -> xdg_surface@37.ack_configure(12)
[ 241134.060]  -> wl_surface@35.attach(wl_buffer@40, 0, 0)
[ 241134.070]  -> wl_surface@35.commit()
"""
QT6_MENU_GONE = "[ 241300.000]  -> xdg_popup@39.destroy()\n"


def entered(x, y, surface=3):
    return f"[ 241119.942] wl_pointer@29.enter(0, wl_surface@{surface}, {x:.8f}, {y:.8f})\n"


def moved(x, y):
    return f"[ 241120.100] wl_pointer@29.motion(11953790, {x:.8f}, {y:.8f})\n"


LEFT = "[ 241121.000] wl_pointer@29.leave(7, wl_surface@3)\n"
PRESSED = "[ 241128.343] wl_pointer@29.button(2, 11953798, 272, 1)\n"
RELEASED = "[ 241135.000] wl_pointer@29.button(7, 11953805, 272, 0)\n"
MENU = Rect(217, 113, 133, 66)


class FakeHelper:
    """The input helper: Eval answered from the test's windows and monitors, every command kept;
    on "move", pointed(x, y) may write what the program hears of it."""

    def __init__(self, windows, monitors=((0, 0, 1280, 1024, 1),)):
        self.windows = windows
        self.monitors = [list(m) for m in monitors]
        self.sent = []
        self.pointed = None
        self.extent = Rect(0, 0, 1280, 1024)

    def ask(self, command):
        word, script = command.split(" ", 1)
        assert word == "eval", command
        script = json.loads(script)
        self.sent.append(script)
        if script == gnome.WINDOWS:
            answer = self.windows
        elif script == gnome.MONITORS:
            answer = self.monitors
        elif script == gnome.STATE:
            answer = {"starting": False, "overview": False}
        else:
            answer = None
        return json.dumps(json.dumps(answer)) if answer is not None else json.dumps("")

    def send(self, command):
        self.sent.append(command)
        if command.startswith("move ") and self.pointed:
            mx, my, mw, mh = (int(v) for v in command.split()[1:])
            e = self.extent
            self.pointed(e.x + mx * e.width // mw, e.y + my * e.height // mh)


class FakeShell:
    """A GNOME Shell back-end past start(), with the fake helper and the program's standard
    error in a file."""

    def __init__(self, work, windows, log="", timeout=1, monitors=((0, 0, 1280, 1024, 1),)):
        self.backend = gnome.GnomeShell(Children(), work, timeout, Layout())
        self.helper = FakeHelper(windows, monitors)
        b = self.backend
        b.helper = b.input = self.helper
        b.shell = SimpleNamespace(poll=lambda: None)
        b.outputs = [Rect(*m[:4]) for m in monitors]
        b.extent = self.helper.extent
        b.program = SimpleNamespace(pid=PID, poll=lambda: None)
        b.seen = 0
        self.path = os.path.join(work, "stderr")
        with open(self.path, "w") as f:
            f.write(log)
        b.log = ProtocolLog(self.path)

    def write(self, text):
        with open(self.path, "a") as f:
            f.write(text)


class ProtocolLogTest(unittest.TestCase):
    def test_content(self):
        # The toplevel's opaque region, from its window geometry's corner: the client area
        # inside a decoration the program draws itself.
        for name, log, want in [
            ("Qt 6.4.2", QT6_TOPLEVEL, (3, 30, 291, 44)),
            ("Qt 5.15.8", QT5_TOPLEVEL, (3, 30, 291, 45)),
            ("before the toplevel's decoration: the region it declared first", QT6_TOPLEVEL.split("[ 240849.527]")[0],
             (0, 0, 291, 44)),
            ("a window geometry inside a shadow", QT6_TOPLEVEL.replace("set_window_geometry(0, 0, 297, 77)",
                                                                        "set_window_geometry(10, 10, 297, 77)"),
             (-7, 20, 291, 44)),
            ("a region of two rectangles: their bounds", QT6_TOPLEVEL.replace(
                "[ 240849.569]", "[ 240849.565]  -> wl_region@19.add(3, 74, 291, 1)\n[ 240849.569]"),
             (3, 30, 291, 45)),
            ("the region taken away again", QT6_TOPLEVEL + "[ 240853.000]  -> wl_surface@3.set_opaque_region(nil)\n",
             None),
            ("only a popup's region", QT6_MENU_LOG.replace("[ 241129.494]", "[ 241129.467]  -> wl_compositor@4."
             "create_region(new id wl_region@36)\n[ 241129.468]  -> wl_region@36.add(0, 0, 133, 66)\n"
             "[ 241129.469]  -> wl_surface@35.set_opaque_region(wl_region@36)\n[ 241129.494]"), None),
            ("nothing yet", "", None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "stderr")
                with open(path, "w") as f:
                    f.write(log)
                self.assertEqual(ProtocolLog(path).update().content(), want)

    def test_pointer(self):
        # (surface, x, y) of the latest enter or motion, and how many there were.
        for name, log, pointer, events in [
            ("entered", entered(258, 52), (3, 258.0, 52.0), 1),
            ("entered, then moved", entered(258, 52) + moved(259, 52), (3, 259.0, 52.0), 2),
            ("left again", entered(258, 52) + LEFT, None, 1),
            ("moved after it left: no surface", entered(258, 52) + LEFT + moved(1, 1), None, 1),
            ("entered the menu", entered(258, 52) + LEFT + entered(40, 10, surface=35), (35, 40.0, 10.0), 2),
            ("a button is no motion", entered(258, 52) + "[ 241128.343] wl_pointer@29.button(2, 11953798, 272, 1)\n",
             (3, 258.0, 52.0), 1),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "stderr")
                with open(path, "w") as f:
                    f.write(log)
                got = ProtocolLog(path).update()
                self.assertEqual((got.pointer, got.pointer_events), (pointer, events))


class ShellAnswersTest(unittest.TestCase):
    def test_monitors(self):
        self.assertEqual(gnome.parse_monitors(list(reversed(TWO_MONITORS))),
                         [(Rect(0, 0, 1280, 1024), 1), (Rect(1280, 0, 640, 600), 1)])
        self.assertEqual(gnome.parse_monitors(SCALED), [(Rect(0, 0, 1280, 1024), 2)])

    def test_menu_of(self):
        # The program's menu of the configure's size; never its main window, a hidden one or
        # another program's.
        windows = gnome.parse_windows(QT6_MENU)
        other = gnome.parse_windows([dict(QT6_MENU[1], pid=4000, id=3)])
        hidden = gnome.parse_windows([dict(QT6_MENU[1], shown=False)])
        later = gnome.parse_windows([dict(QT6_MENU[1], id=5, frame=[600, 600, 133, 66])])
        for name, have, pid, size, want in [
            ("Qt 6.4.2's", windows, PID, (133, 66), Rect(217, 113, 133, 66)),
            ("Qt 5.15.8's", gnome.parse_windows(QT5_MENU), PID, (143, 69), Rect(217, 110, 143, 69)),
            ("of another size: not yet the one configured", windows, PID, (133, 70), None),
            ("the size of the main window", windows, PID, (297, 77), None),
            ("another program's", windows[:1] + other, PID, (133, 66), None),
            ("not shown yet", windows[:1] + hidden, PID, (133, 66), None),
            ("two alike: the topmost", windows + later, PID, (133, 66), Rect(600, 600, 133, 66)),
            ("a wrapper's program: any pid", windows[:1] + other, None, (133, 66), Rect(217, 113, 133, 66)),
        ]:
            with self.subTest(name):
                got = gnome.menu_of(have, pid, size)
                self.assertEqual(got.frame if got else None, want)


class GnomeWindowTest(unittest.TestCase):
    def test_find_window(self):
        for name, windows, want in [
            ("the program's own", QT6_WINDOW, 1),
            ("its own among others", [dict(QT6_WINDOW[0], id=7, pid=4000)] + QT6_WINDOW, 1),
            ("the only one, of another pid (a wrapper)", [dict(QT6_WINDOW[0], pid=4000)], 1),
            ("two, neither the program's", [dict(QT6_WINDOW[0], pid=4000), dict(QT6_WINDOW[0], id=2, pid=4001)], None),
            ("its menu is no window", QT6_MENU[1:], None),
            ("none yet", [], None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                self.assertEqual(FakeShell(work, windows).backend.find_window(), want)

    def test_geometry(self):
        # name, the shell's windows, the program's log: the client area, the frame
        for name, windows, log, client, frame in [
            ("Qt 6.4.2", QT6_WINDOW, QT6_TOPLEVEL, Rect(47, 80, 291, 44), Rect(44, 50, 297, 77)),
            ("Qt 5.15.8", QT5_MENU[:1], QT5_TOPLEVEL, Rect(47, 76, 291, 45), Rect(44, 46, 297, 78)),
            ("no opaque region: the shell's client rectangle", QT6_WINDOW, "", Rect(44, 50, 297, 77),
             Rect(44, 50, 297, 77)),
            ("not placed yet", UNPLACED, QT6_TOPLEVEL, None, None),
            ("at the work area's corner, before the shell places it", AT_WORK_AREA, QT6_TOPLEVEL, None, None),
            ("gone", [], QT6_TOPLEVEL, None, None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                backend = FakeShell(work, windows, log).backend
                self.assertEqual((backend.geometry(1), backend.frame(1)), (client, frame))
                self.assertEqual(backend.managed(1), bool(windows))

    def test_popup_geometry(self):
        # The program says whether its menu is shown; the shell where. The request is placed
        # from the window geometry (the frame), as the configure is.
        for name, windows, log, want in [
            ("shown", QT6_MENU, QT6_TOPLEVEL + QT6_MENU_LOG, Rect(217, 113, 133, 66)),
            ("configured, not yet drawn", QT6_MENU, QT6_TOPLEVEL + QT6_MENU_LOG.split("[ 241134.060]")[0], None),
            ("drawn, the shell not showing it yet", QT6_WINDOW, QT6_TOPLEVEL + QT6_MENU_LOG, None),
            ("destroyed, the shell still showing it", QT6_MENU, QT6_TOPLEVEL + QT6_MENU_LOG + QT6_MENU_GONE, None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                backend = FakeShell(work, windows, log).backend
                popup = backend.find_popup()
                self.assertIsNotNone(popup)
                self.assertEqual(backend.popup_geometry(popup), want)
                # The configure's offset from the frame is where the shell shows it.
                self.assertEqual(backend.origin(popup.parent), (44, 50))

    def test_the_clicks_own_release(self):
        # Under load the shell gave the menu, opened upwards over the button, its grab before
        # the click's release: the release came to the menu, and Qt 6.4.2 closed it at once
        # (GNOME Shell 43.9). Said as such, not waited for as a menu still to come; a release
        # the menu keeps, an entry clicked and a menu the shell dismissed are no such thing.
        on_menu = LEFT + entered(85, 54, surface=35)
        done = "[ 241135.100] xdg_popup@39.popup_done()\n"
        for name, log, want in [
            ("released on the window before the menu came", PRESSED + RELEASED + QT6_MENU_LOG, MENU),
            ("released on the menu, which the program closed", PRESSED + QT6_MENU_LOG + on_menu + RELEASED + QT6_MENU_GONE,
             "the program closed popup 1 at the click's own release"),
            ("released on the menu, which stays open", PRESSED + QT6_MENU_LOG + on_menu + RELEASED, MENU),
            ("an entry clicked", PRESSED + RELEASED + QT6_MENU_LOG + on_menu + PRESSED + RELEASED + QT6_MENU_GONE, None),
            ("dismissed by the shell", PRESSED + QT6_MENU_LOG + on_menu + RELEASED + done + QT6_MENU_GONE, None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                backend = FakeShell(work, QT6_MENU, QT6_TOPLEVEL + entered(258, 52) + log).backend
                popup = backend.find_popup()
                if isinstance(want, str):
                    with self.assertRaisesRegex(ToolError, "^gnome-shell: " + want):
                        backend.popup_geometry(popup)
                else:
                    self.assertEqual(backend.popup_geometry(popup), want)


class ClickTest(unittest.TestCase):
    def test_press_once_the_program_has_the_pointer(self):
        # The button goes down only after the program heard of the pointer at the point, a while
        # after the move (the shell's input thread); a pointer that the program hears of
        # elsewhere is no click.
        for name, offset, delay, pressed in [
            ("heard of at once", (0, 0), 0, True),
            ("heard of later", (0, 0), 0.2, True),
            ("heard of a pixel off", (1, 0), 0, False),
            ("never heard of", None, 0, False),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                shell = FakeShell(work, QT6_WINDOW, QT6_TOPLEVEL + entered(10, 10), timeout=0.3)
                heard = []

                def pointed(x, y):
                    if offset is None:
                        return
                    line = moved(x - 44 + offset[0], y - 50 + offset[1])

                    def write():
                        heard.append(True)
                        shell.write(line)
                    threading.Timer(delay, write).start() if delay else write()
                shell.helper.pointed = pointed
                sent = shell.helper.sent
                # The button's middle in the client area (47,80 291x44).
                if pressed:
                    shell.backend.click(1, 255, 22)
                    self.assertEqual(sent[-2:], ["move 605 205 2560 2048", "click"])
                    self.assertTrue(heard)
                else:
                    with self.assertRaises(TimeoutError):
                        shell.backend.click(1, 255, 22)
                    self.assertNotIn("click", sent)

    def test_the_shell_ended(self):
        # A shell gone while the click waits is the shell's failure, not a wait that runs out.
        with tempfile.TemporaryDirectory() as work:
            shell = FakeShell(work, QT6_WINDOW, QT6_TOPLEVEL + entered(10, 10), timeout=5)
            shell.backend.shell = SimpleNamespace(poll=lambda: 1)
            shell.backend.log_path = os.path.join(work, "gnome-shell.log")
            with self.assertRaisesRegex(ToolError, r"^gnome-shell: ended \(status 1\) while waiting for the program"):
                shell.backend.click(1, 255, 22)
            self.assertNotIn("click", shell.helper.sent)


class MoveTest(unittest.TestCase):
    def test_move_frame(self):
        # The frame's corner where asked, by the shell's own move; the client area once it has
        # stayed put there.
        with tempfile.TemporaryDirectory() as work:
            shell = FakeShell(work, [dict(w) for w in QT6_WINDOW], QT6_TOPLEVEL)
            shell.backend.move_quiet = 0.02
            asked = []
            ask = shell.helper.ask

            def answer(command):
                script = json.loads(command.split(" ", 1)[1])
                if "move_frame" in script:
                    asked.append(script)
                    shell.helper.windows[0]["frame"] = [400, 300, 297, 77]
                return ask(command)
            shell.helper.ask = answer
            client = shell.backend.move_window(1, 400, 300)
            self.assertEqual(client, Rect(403, 330, 291, 44))
            self.assertEqual(len(asked), 1)
            self.assertIn("get_stable_sequence() == 1", asked[0])
            self.assertIn("move_frame(true, 400, 300)", asked[0])
            self.assertEqual(shell.backend.moved_by, "GNOME Shell's move_frame")

    def test_a_move_that_does_not_arrive(self):
        with tempfile.TemporaryDirectory() as work:
            shell = FakeShell(work, QT6_WINDOW, QT6_TOPLEVEL, timeout=0.2)
            with self.assertRaisesRegex(ToolError, "gnome-shell: the window did not move"):
                shell.backend.move_window(1, 400, 300)


class TitleBarDragTest(unittest.TestCase):
    REQUEST = "[ 722908.162]  -> xdg_toplevel@23.move(wl_seat@15, 2)\n"

    def drag(self, work, windows, asks, timeout=1):
        """A real drag to 400,300 on the fake: the program hears of the pointer wherever it goes,
        asks to be moved after the press when `asks`, and the shell puts the frame where the
        pointer carried it at the release."""
        shell = FakeShell(work, [dict(w) for w in windows], QT6_TOPLEVEL + entered(10, 10), timeout=timeout)
        shell.backend.move_quiet = 0.02
        helper, frame = shell.helper, Rect(*windows[0]["frame"])
        points = []

        def pointed(x, y):
            points.append((x, y))
            shell.write(moved(x - frame.x, y - frame.y))
        helper.pointed = pointed
        send = helper.send

        def sent(command):
            send(command)
            if command == "press" and asks:
                shell.write(self.REQUEST)
            if command == "release" and len(points) > 1:
                (gx, gy), (px, py) = points[0], points[-1]
                helper.windows[0]["frame"] = [frame.x + px - gx, frame.y + py - gy, frame.width, frame.height]
        helper.send = sent
        return shell, points

    def test_drag(self):
        with tempfile.TemporaryDirectory() as work:
            shell, points = self.drag(work, QT6_WINDOW, asks=True)
            client = shell.backend.drag(1, Move(0, 400, 300, title_bar=True))
            # Pressed on the title bar (30 high, a third in), carried by the frame's way, let go.
            self.assertEqual(points[0], (44 + 297 // 3, 50 + 15))
            self.assertEqual(points[-1], (44 + 297 // 3 + 356, 50 + 15 + 250))
            self.assertGreater(len(points), 2)
            sent = [c for c in shell.helper.sent if c in ("press", "release")]
            self.assertEqual(sent, ["press", "release"])
            self.assertEqual(client, Rect(403, 330, 291, 44))
            self.assertEqual(shell.backend.moved_by, "a real drag of Qt's title bar (xdg_toplevel.move)")

    def test_no_request_to_move(self):
        # The press met no title bar: no move request, and the button goes up again.
        with tempfile.TemporaryDirectory() as work:
            shell, points = self.drag(work, QT6_WINDOW, asks=False, timeout=0.2)
            with self.assertRaisesRegex(TimeoutError, "xdg_toplevel.move"):
                shell.backend.drag(1, Move(0, 400, 300, title_bar=True))
            self.assertEqual([c for c in shell.helper.sent if c in ("press", "release")], ["press", "release"])
            self.assertEqual(len(points), 1)

    def test_no_title_bar(self):
        # A window whose content fills its frame has no title bar of the program's to drag.
        with tempfile.TemporaryDirectory() as work:
            shell = FakeShell(work, QT6_WINDOW, "")
            with self.assertRaisesRegex(ToolError, "no title bar"):
                shell.backend.drag(1, Move(0, 400, 300, title_bar=True))
            self.assertNotIn("press", shell.helper.sent)

    def test_others_refuse(self):
        with tempfile.TemporaryDirectory() as work:
            with self.assertRaisesRegex(ToolError, "cannot drag a window by its title bar"):
                Backend(None, work, 1, Layout()).drag(None, Move(0, 400, 300, title_bar=True))


class HelperAnswersTest(unittest.TestCase):
    def test_ask(self):
        # The helper's lines: "ok" for a command, "ok VALUE" for a question; anything else is
        # the helper's failure, in its name.
        for name, answer, want in [
            ("a value", 'ok "[302, 102]"', '"[302, 102]"'),
            ("an empty value", "ok ", ""),
            ("no value", "ok", ToolError),
            ("its error", "error RuntimeError: Eval failed", ToolError),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                children = Children()
                script = f"echo ready; read line; printf '%s\\n' '{answer}'; read line"
                try:
                    helper = Input(children, ["/bin/sh", "-c", script], None, subprocess.DEVNULL, 2,
                                   tool="gnome-shell's remote input")
                    if want is ToolError:
                        with self.assertRaisesRegex(ToolError, "^gnome-shell's remote input: answered"):
                            helper.ask("eval \"1\"")
                    else:
                        self.assertEqual(helper.ask("eval \"1\""), want)
                    helper.close()
                finally:
                    children.close()
                    helper.child.stdout.close()


if __name__ == "__main__":
    unittest.main()
