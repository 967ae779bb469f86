"""KWin's and GNOME Shell's Xwayland back-ends on fakes of what they answered with Qt 6.4.2: xprop's
frame extents (KWin 5.27 gives none, GNOME Shell 43.9 a title bar of 37), xdotool's pointer in
Xwayland, the display KWin's session script wrote, the scripts and Evals that move the X window.
The session script itself runs for real, under a parent that ends."""

import os
import subprocess
import tempfile
import time
import unittest
from unittest import mock
from types import SimpleNamespace

from harness import xwayland
from harness.geometry import Rect
from harness.layout import Layout
from harness.process import FileTail, ToolError
from harness.xwayland import XWaylandGnome, XWaylandKWin, named_root, parse_pointer, root_window, wait_for_display

from .test_backends import MENU, MENU_INFO, WINDOW, WINDOW_INFO, FakeX, extents, xwininfo

WINDOW_HEX = "0x400006"
KWIN_EXTENTS = "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0\n"
SHELL_EXTENTS = "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 37, 0\n"
NO_EXTENTS = "_NET_FRAME_EXTENTS:  not found.\n"
# xdotool getmouselocation --shell in KWin's Xwayland: off every X window (its root), then on the
# program's window; at the window's point but in another client's override-redirect window over it
# (wish's, 0x600005), or in its root; GNOME Shell's over Qt's menu, in no window.
ON_ROOT = "X=640\nY=512\nSCREEN=0\nWINDOW=1313\n"
ON_WINDOW = "X=150\nY=120\nSCREEN=0\nWINDOW=4194310\n"
COVERED = "X=150\nY=120\nSCREEN=0\nWINDOW=6291461\n"
ROOT_THERE = "X=150\nY=120\nSCREEN=0\nWINDOW=1313\n"
ON_MENU_IN_NONE = "X=336\nY=166\nSCREEN=0\nWINDOW=0\n"
POINTER = ("xdotool", "getmouselocation", "--shell")
ROOT, COVER = "1313", "6291461"
# xwininfo -root and -id of that cover in KWin's Xwayland, as they answered (the lines that matter).
ROOT_INFO = """
xwininfo: Window id: 0x521 (the root window) (has no name)

  Absolute upper-left X:  0
  Absolute upper-left Y:  0
  Relative upper-left X:  0
  Relative upper-left Y:  0
  Width: 1280
  Height: 1024
  Class: InputOutput
  Map State: IsViewable
  Override Redirect State: no
  -geometry 1280x1024+0+0

"""
COVER_INFO = """
xwininfo: Window id: 0x600005 "wish"

  Absolute upper-left X:  90
  Absolute upper-left Y:  90
  Relative upper-left X:  90
  Relative upper-left Y:  90
  Width: 311
  Height: 64
  Class: InputOutput
  Map State: IsViewable
  Override Redirect State: yes
  -geometry 311x64+90+90

"""


# KWin's side of the protocol (WAYLAND_DEBUG=server) as it answered fake input's press: handed to
# Xwayland; or, the X window's surface then 1x1 (its first buffer), taken away; and a motion that
# entered the window again.
DELIVERED = """[ 250819.237] org_kde_kwin_fake_input@4.button(272, 1)
[ 250819.273]  -> wl_pointer@22.button(6, 3827066679, 272, 1)
"""
TAKEN = """[ 339242.593] org_kde_kwin_fake_input@4.button(272, 1)
[ 339242.616]  -> wl_pointer@22.leave(6, wl_surface@33)
[ 339242.618]  -> wl_pointer@22.frame()
"""
ENTERED = """[ 339238.971] org_kde_kwin_fake_input@4.pointer_motion_absolute(355.00000000, 122.00000000)
[ 339239.011]  -> wl_pointer@22.enter(5, wl_surface@33, 255.00000000, 22.00000000)
[ 339239.014]  -> wl_pointer@22.frame()
"""
RELEASED = """[ 339242.745] org_kde_kwin_fake_input@4.button(272, 0)
"""


def answering(b, work, sent, presses=(DELIVERED,), motions=("",)):
    """b's KWin log, which gains KWin's answer to each press and motion as fake input sends it:
    the next of presses or motions (the last kept); the commands sent go to sent."""
    path = os.path.join(work, "kwin.log")
    open(path, "w").close()
    b.kwin_log, b.kwin_lines, b.protocol_lines = FileTail(path), [], []
    presses, motions = list(presses), list(motions)

    def send(command):
        sent.append(command)
        answers = {"press": presses, "release": [RELEASED]}.get(command, motions if command.startswith("at ") else None)
        if answers is not None:
            with open(path, "a") as f:
                f.write(answers.pop(0) if len(answers) > 1 else answers[0])
    b.input = SimpleNamespace(send=send)


class Answers(FakeX):
    """FakeX whose answer to an argv may be a list: one item a call, the last one kept."""

    def tool(self, *argv, check=True, timeout=None):
        answer = super().tool(*argv, check=check, timeout=timeout)
        if isinstance(answer, list):
            return answer.pop(0) if len(answer) > 1 else answer[0]
        return answer


def at(x, y, info=WINDOW_INFO):
    """xwininfo's answer for the program's window with its corner moved to (x, y)."""
    return info.replace("X:  100", f"X:  {x}").replace("Y:  100", f"Y:  {y}")


class PointerTest(unittest.TestCase):
    def test_parse(self):
        for name, text, want in [
            ("off every X window", ON_ROOT, (640, 512, 1313)),
            ("on the window", ON_WINDOW, (150, 120, 4194310)),
            ("over Qt's menu, in no window", ON_MENU_IN_NONE, (336, 166, 0)),
            ("no X server", "", None),
            ("no Y", "X=1\nSCREEN=0\nWINDOW=1\n", None),
            ("no window", "X=1\nY=1\nSCREEN=0\n", None),
            ("not a number", "X=a\nY=1\nWINDOW=1\n", None),
        ]:
            with self.subTest(name):
                self.assertEqual(parse_pointer(text), want)


class RootTest(unittest.TestCase):
    """The account of the X server's windows names its root, which the search lists too."""

    def test_root_window(self):
        for name, text, want in [
            ("KWin's Xwayland", ROOT_INFO, 1313),
            ("another window's", COVER_INFO, None),
            ("no X server", "", None),
        ]:
            with self.subTest(name):
                self.assertEqual(root_window(text), want)

    def test_named_root(self):
        lines = ["window 1313 IsViewable 0 0 1280 1024 (ignored)", "window 13130 IsViewable 0 0 9 9",
                 "window 2097164 IsViewable 100 100 291 44 (ignored)"]
        for name, root, want in [
            ("the root said", 1313, ["window 1313 IsViewable 0 0 1280 1024 (ignored) (the root)"] + lines[1:]),
            ("root unknown", None, lines),
        ]:
            with self.subTest(name):
                self.assertEqual(named_root(lines, root), want)


class FrameTest(unittest.TestCase):
    """The compositor, the X server's window manager, says it took the window on by its extents."""

    def test_managed_and_frame(self):
        for name, cls, answer, want in [
            ("KWin: no decoration", XWaylandKWin, KWIN_EXTENTS, Rect(100, 100, 291, 44)),
            ("GNOME Shell: its title bar", XWaylandGnome, SHELL_EXTENTS, Rect(100, 63, 291, 81)),
            ("not yet taken on", XWaylandKWin, NO_EXTENTS, None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                b = cls(None, work, 1, Layout(wm=""))
                b.x = FakeX({extents(WINDOW): answer, xwininfo(WINDOW): WINDOW_INFO})
                self.assertEqual((b.managed(WINDOW), b.frame(WINDOW)), (want is not None, want))


def running(pid):
    """Whether the process runs: not gone, nor ended and waiting for whoever adopted it to reap it."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class DisplayTest(unittest.TestCase):
    def test_wait_for_display(self):
        # What the session wrote (None: nothing yet), whether the compositor still runs -> the
        # display and cookie, or the error's start.
        for name, written, running, want in [
            ("KWin as root: no cookie", ":7\n\n", True, (":7", "")),
            ("a cookie", ":1\n/run/xauth_Ab\n", True, (":1", "/run/xauth_Ab")),
            ("written, KWin ended since", ":3\n", False, (":3", "")),
            ("no DISPLAY", "\n\n", True, "kwin: kwin's DISPLAY is ''"),
            ("not yet, KWin ended", None, False, "kwin: no display (kwin ended)"),
            ("not within the timeout", None, True, "kwin: no display (not within"),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "display")
                if written is not None:
                    with open(path, "w") as f:
                        f.write(written)
                wait = lambda: wait_for_display(path, "kwin", lambda: running, 0.05, "kwin", lambda: "log")  # noqa: E731
                if isinstance(want, tuple):
                    self.assertEqual(wait(), want)
                else:
                    with self.assertRaises(ToolError) as caught:
                        wait()
                    self.assertTrue(str(caught.exception).startswith(want), str(caught.exception))

    def test_session_script(self):
        # KWin runs it with DISPLAY (and XAUTHORITY, where it made a cookie); KWin ends with it, so
        # it lasts until its parent is gone, and no longer.
        for name, cookie in [("no cookie", None), ("a cookie", "/run/xauth_Ab")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                script = os.path.join(work, "session.sh")
                with open(script, "w") as f:
                    f.write(xwayland.KWIN_SESSION.format(folder=work))
                env = {k: v for k, v in os.environ.items() if k != "XAUTHORITY"}
                env.update(DISPLAY=":5", **({"XAUTHORITY": cookie} if cookie else {}))
                parent = subprocess.Popen(["sh", "-c", f"sh '{script}' & wait"], env=env)
                try:
                    shown = wait_for_display(os.path.join(work, "display"), "sh", lambda: parent.poll() is None,
                                             5, "sh", lambda: "")
                    self.assertEqual(shown, (":5", cookie or ""))
                    tail = subprocess.run(["pgrep", "-P", str(parent.pid)], capture_output=True, text=True)
                    session = int(tail.stdout.split()[0])
                finally:
                    parent.kill()
                    parent.wait(5)
                deadline = time.monotonic() + 5
                while running(session) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(running(session), "the session outlived its parent")


class KWinMoveTest(unittest.TestCase):
    def test_move_names_the_x_window(self):
        with tempfile.TemporaryDirectory() as work:
            b = XWaylandKWin(None, work, 1, Layout(second="1280x1024", wm=""))
            b.move_quiet = 0.02
            b.x = Answers({extents(WINDOW): KWIN_EXTENTS, xwininfo(WINDOW): [WINDOW_INFO, WINDOW_INFO, at(1380, 100)]})
            scripts = []
            b.script = lambda body: scripts.append(body) or ["moved"]
            self.assertEqual(b.move_window(WINDOW, 1380, 100), Rect(1380, 100, 291, 44))
            self.assertEqual(len(scripts), 1)
            self.assertIn(f"c.windowId == {WINDOW}", scripts[0])
            self.assertIn("{x: 1380, y: 100,", scripts[0])
            self.assertEqual(b.moved_by, "KWin script (frameGeometry)")

    def test_pointer_on_the_pixel_xwayland_has(self):
        # KWin's fractional position is rounded by Xwayland: a pixel's middle was the next pixel.
        with tempfile.TemporaryDirectory() as work:
            b = XWaylandKWin(None, work, 1, Layout())
            sent = []
            b.input = SimpleNamespace(send=sent.append)
            b.move_pointer(150, 120)
            self.assertEqual(sent, ["at 150 120"])


class ClickTest(unittest.TestCase):
    def test_click_once_the_x_server_has_the_pointer(self):
        # The X server's pointer after each look -> the press follows, or the wait's error.
        for cls in (XWaylandKWin, XWaylandGnome):
            for name, looks, want in [
                ("at once", [ON_WINDOW], True),
                ("off the window first", [ON_ROOT, ON_ROOT, ON_WINDOW], True),
                ("another client's window over it first", [COVERED, COVERED, ON_WINDOW], True),
                ("never there", [ON_ROOT], "the X server to have the pointer at 150,120 in window 4194310: "
                                           "it has it at 640,512 in window 1313 0 0 1280 1024"),
                # The press would go to the window over the program's: the click is lost.
                ("there, in another client's window over it", [COVERED],
                 "it has it at 150,120 in window 6291461 override-redirect 90 90 311 64"),
                # The compositor has not handed Xwayland the pointer over the window: no X window has it.
                ("there, in no window but the root", [ROOT_THERE], "it has it at 150,120 in window 1313 0 0 1280 1024"),
            ]:
                with self.subTest(f"{cls.__name__}: {name}"), tempfile.TemporaryDirectory() as work:
                    b = cls(None, work, 0.2, Layout(wm=""))
                    b.x = Answers({xwininfo(WINDOW): WINDOW_INFO, POINTER: list(looks),
                                   xwininfo(ROOT): ROOT_INFO, xwininfo(COVER): COVER_INFO})
                    sent = []
                    b.input = SimpleNamespace(send=sent.append)
                    if cls is XWaylandKWin:
                        answering(b, work, sent)
                    b.move_pointer = lambda x, y: sent.append(("pointer", x, y))
                    b.alive = lambda: True
                    b.leave_overview = lambda: sent.append("overview left")
                    before = ["overview left"] if cls is XWaylandGnome else []
                    if want is True:
                        b.click(WINDOW, 50, 20)
                        self.assertEqual(sent, before + [("pointer", 150, 120), "press", "release"])
                    else:
                        with self.assertRaises(ToolError) as caught:
                            b.click(WINDOW, 50, 20)
                        self.assertIn(want, str(caught.exception))
                        self.assertNotIn("press", sent)


    def test_popup_click_wherever_the_x_server_has_it(self):
        # The menu has the pointer grabbed: its press goes to it in whichever window the X server
        # has the pointer, only not before the pointer is there.
        for name, looks, want in [
            ("over the menu, in no window (GNOME Shell)", [ON_MENU_IN_NONE], True),
            ("not there yet", [ON_ROOT, ON_MENU_IN_NONE], True),
            ("never there", [ON_ROOT], "the X server to have the pointer at 336,166: it has it at 640,512"),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                b = XWaylandKWin(None, work, 0.2, Layout(wm=""))
                b.x = Answers({xwininfo(MENU): MENU_INFO, POINTER: list(looks), xwininfo(ROOT): ROOT_INFO})
                sent = []
                answering(b, work, sent)
                b.alive = lambda: True
                if want is True:
                    b.click_popup(MENU, 66, 33)
                    self.assertEqual(sent[-2:], ["press", "release"])
                    self.assertEqual(set(sent[:-2]), {"at 336 166"})
                else:
                    with self.assertRaises(ToolError) as caught:
                        b.click_popup(MENU, 66, 33)
                    self.assertIn(want, str(caught.exception))
                    self.assertNotIn("press", sent)

    def test_pointer_moved_again(self):
        # KWin gave a window that showed after the pointer's last motion no pointer until the next.
        for name, again, want in [("moved again", 0, 3), ("not yet", 10, 1)]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work, mock.patch.object(xwayland, "AGAIN", again):
                b = XWaylandKWin(None, work, 1, Layout(wm=""))
                b.x = Answers({xwininfo(WINDOW): WINDOW_INFO, POINTER: [ON_ROOT, ON_ROOT, ON_WINDOW]})
                sent = []
                answering(b, work, sent)
                b.alive = lambda: True
                b.click(WINDOW, 50, 20)
                self.assertEqual(sent, ["at 150 120"] * want + ["press", "release"])

    def test_press_made_again_where_kwin_took_the_pointer(self):
        # KWin's answers to each press and motion, the X server's pointer -> the commands, or the
        # error's end. The X server has the pointer in the window throughout: only KWin's own
        # account tells a lost press.
        again = ["at 150 120", "press", "release"]
        for name, presses, motions, want in [
            ("handed to Xwayland", [DELIVERED], [""], again),
            ("taken away, entered again at the next motion", [TAKEN, DELIVERED], [ENTERED], again * 2),
            ("taken away, not entered at once", [TAKEN, DELIVERED], ["", "", ENTERED], None),
            ("taken away at every press", [TAKEN], [ENTERED],
             "3 presses at 150,120 lost: KWin answered it with wl_pointer.leave"),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work, mock.patch.object(xwayland, "AGAIN", 0):
                b = XWaylandKWin(None, work, 0.5, Layout(wm=""))
                b.x = Answers({xwininfo(WINDOW): WINDOW_INFO, POINTER: [ON_WINDOW]})
                sent = []
                answering(b, work, sent, presses, motions)
                b.alive = lambda: True
                if isinstance(want, str):
                    with self.assertRaises(ToolError) as caught:
                        b.click(WINDOW, 50, 20)
                    self.assertTrue(str(caught.exception).endswith(want), str(caught.exception))
                    self.assertEqual(sent.count("press"), 3)
                elif want is None:
                    # Moved again until KWin entered the window, then pressed once more.
                    b.click(WINDOW, 50, 20)
                    self.assertEqual(sent[:3] + sent[-3:], again * 2)
                    self.assertEqual(sent.count("press"), 2)
                    between = sent[sent.index("release") + 1:len(sent) - 2]
                    self.assertGreaterEqual(between.count("at 150 120"), 2)
                else:
                    b.click(WINDOW, 50, 20)
                    self.assertEqual(sent, want)

    def test_after_last_press(self):
        for name, text, want in [
            ("handed to Xwayland", ENTERED + DELIVERED, ["button"]),
            ("taken away", ENTERED + TAKEN, ["leave"]),
            ("taken away, then entered again", TAKEN + RELEASED + ENTERED, ["leave", "enter"]),
            ("the last press counts", TAKEN + RELEASED + ENTERED + DELIVERED, ["button"]),
            ("no press yet", ENTERED, None),
        ]:
            with self.subTest(name):
                self.assertEqual(xwayland.after_last_press(text.splitlines()), want)


class GnomeTest(unittest.TestCase):
    def backend(self, work, answers, layout=Layout(wm="")):
        b = XWaylandGnome(None, work, 1, layout)
        b.x = Answers(answers)
        b.evals, b.sent = [], []
        b.shell_eval = lambda script: b.evals.append(script)
        b.leave_overview = lambda: None
        b.alive = lambda: True
        b.input = SimpleNamespace(send=b.sent.append)
        b.move_pointer = lambda x, y: b.sent.append(("pointer", x, y))
        return b

    def test_move_frame_of_the_x_window(self):
        with tempfile.TemporaryDirectory() as work:
            b = self.backend(work, {extents(WINDOW): SHELL_EXTENTS,
                                    xwininfo(WINDOW): [WINDOW_INFO, WINDOW_INFO, at(1380, 137)]},
                             Layout(second="1280x1024", wm=""))
            b.move_quiet = 0.02
            self.assertEqual(b.move_window(WINDOW, 1380, 100), Rect(1380, 137, 291, 44))
            self.assertEqual(b.evals, [f"global.get_window_actors().map(a => a.meta_window)"
                                       f".find(w => w.get_description() == '{WINDOW_HEX}').move_frame(true, 1380, 100)"])
            self.assertEqual(b.moved_by, "GNOME Shell's move_frame")


class PictureAgainTest(unittest.TestCase):
    """The compositor draws a window the X server has mapped a frame or more later."""

    def test_taken_again_until_it_shows_the_menu(self):
        # The compositor's check of each picture in turn -> how many were taken again, the answer.
        late = ["the top edge is 15% of the frame's colour"]
        for name, checks, within, want in [
            ("shown at once", [([], "")], 1.0, (0, [])),
            ("shown on the second picture", [(late, ""), ([], "")], 1.0, (1, [])),
            ("off the picture at first", [([], "off"), ([], "")], 1.0, (1, [])),
            ("never shown: the last problems", [(late, "")], 0.1, None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                b = XWaylandKWin(None, work, 1, Layout())
                taken, answers = [], list(checks)
                b.screenshot = taken.append
                with mock.patch.object(xwayland.KWin, "check_screenshot",
                                                lambda self, path, popup: answers.pop(0) if len(answers) > 1
                                                else answers[0]), \
                        mock.patch.object(xwayland, "SHOWN_WITHIN", within):
                    problems, unchecked = b.check_screenshot("shot.ppm", Rect(270, 133, 133, 66))
                if want is None:
                    self.assertEqual(problems, late)
                    self.assertGreater(len(taken), 0)
                else:
                    self.assertEqual((len(taken), problems, unchecked), (want[0], want[1], ""))
                    self.assertEqual(taken, ["shot.ppm"] * want[0])


if __name__ == "__main__":
    unittest.main()
