"""The KWin back-end on fakes of KWin's answers: its script's js: lines as KWin 5.27 wrote them on
its standard error (Qt 6.4.2's window and menu, two outputs), and the program's protocol log as
libwayland wrote it for Qt 6.4.2 under KWin. Its own popup rectangle against the configure the
program received, the outputs its command line can make, and ScreenShot2's raw pixels."""

import os
import tempfile
import unittest
from types import SimpleNamespace
from unittest import mock

from harness import kwin
from harness.geometry import Rect
from harness.kwin import KWin, parse_clients, parse_screens, script_lines
from harness.layout import Layout
from harness.process import ToolError
from harness.xdg import ProtocolLog

PID = 9978
WINDOW_ID = "{99b95bb5-e6bf-4912-a74d-bbaf40eed9a4}"
POPUP_ID = "{615a4a21-bb27-43ce-a462-60c7f6849ddc}"

# KWin's standard error while the menu was open: the outputs' script, the clients' script (a
# popup's caption is empty), and a line of KWin's own between them.
KWIN_LOG = f"""\
js: kelvarostimbrel2 screen 0 0 0 1280 1024
js: kelvarostimbrel2 screen 1 1280 0 1280 1024
js: kelvarostimbrel2 end
kwin_core: Parse error in tiles configuration for monitor "58a75119" : "illegal value" Creating default setup
js: kelvarostimbrel5 window {WINDOW_ID} {PID} 100 100 291 44 Kelvarostimbrel Kelvarostimbrel
js: kelvarostimbrel5 popup {POPUP_ID} {PID} 270 133 133 66 Kelvarostimbrel 
js: kelvarostimbrel5 end
""".splitlines()

# Qt 6.4.2's first menu under KWin: the window's xdg_surface@35, the menu's @51 on wl_surface@49.
SHOWN = """\
[4078518.478]  -> xdg_wm_base@32.get_xdg_surface(new id xdg_surface@35, wl_surface@15)
[4080027.282]  -> xdg_wm_base@32.get_xdg_surface(new id xdg_surface@51, wl_surface@49)
[4080027.293]  -> xdg_wm_base@32.create_positioner(new id xdg_positioner@52)
[4080027.299]  -> xdg_positioner@52.set_anchor_rect(170, 33, 1, 1)
[4080027.304]  -> xdg_positioner@52.set_anchor(5)
[4080027.307]  -> xdg_positioner@52.set_gravity(8)
[4080027.311]  -> xdg_positioner@52.set_size(133, 66)
[4080027.315]  -> xdg_positioner@52.set_constraint_adjustment(15)
[4080027.320]  -> xdg_surface@51.get_popup(new id xdg_popup@53, xdg_surface@35, xdg_positioner@52)
[4080027.329]  -> xdg_positioner@52.destroy()
[4080027.333]  -> xdg_popup@53.grab(wl_seat@7, 8)
[4080027.365]  -> wl_surface@49.commit()
[4080029.559] xdg_popup@53.configure(170, 33, 133, 66)
[4080029.569]  -> xdg_surface@51.ack_configure(10)
[4080030.154]  -> wl_surface@49.attach(wl_buffer@50, 0, 0)
[4080030.162]  -> wl_surface@49.commit()
"""
DESTROYED = "[4080822.200]  -> xdg_popup@53.destroy()\n"


def client_line(kind, x, y, w, h, pid=PID, ident=None):
    ident = ident or (WINDOW_ID if kind == "window" else POPUP_ID)
    caption = "Kelvarostimbrel" if kind == "window" else ""
    return f"{kind} {ident} {pid} {x} {y} {w} {h} Kelvarostimbrel {caption}"


WINDOW = client_line("window", 100, 100, 291, 44)
MENU = client_line("popup", 270, 133, 133, 66)


class ScriptLinesTest(unittest.TestCase):
    def test_script_lines(self):
        for name, tag, want in [
            ("the outputs' script", "kelvarostimbrel2",
             ["screen 0 0 0 1280 1024", "screen 1 1280 0 1280 1024", "end"]),
            ("the clients' script, past KWin's own line", "kelvarostimbrel5", [WINDOW, MENU, "end"]),
            # kelvarostimbrel5 must not be taken for a line of script 5's neighbour 50's, or of 2's for 20's.
            ("another script's tag that starts alike", "kelvarostimbrel50", []),
            ("no such script", "kelvarostimbrel3", []),
        ]:
            with self.subTest(name):
                self.assertEqual(script_lines(tag, KWIN_LOG), want)

    def test_parse_clients(self):
        lines = script_lines("kelvarostimbrel5", KWIN_LOG)
        self.assertEqual(parse_clients(lines), [
            kwin.Client(False, WINDOW_ID, PID, Rect(100, 100, 291, 44), "Kelvarostimbrel", "Kelvarostimbrel"),
            kwin.Client(True, POPUP_ID, PID, Rect(270, 133, 133, 66), "Kelvarostimbrel", "")])

    def test_parse_clients_rows(self):
        for name, line, want in [
            ("a caption with blanks", client_line("window", 1, 2, 3, 4).replace("Kelvarostimbrel Kelvarostimbrel",
                                                                                  "Kelvarostimbrel a b  c"),
             "a b  c"),
            ("no pid (an internal window)", f"window {WINDOW_ID} undefined 0 0 10 10 kwin ", ""),
            ("negative coordinates", client_line("window", -10, -20, 291, 44), "Kelvarostimbrel"),
        ]:
            with self.subTest(name):
                clients = parse_clients([line])
                self.assertEqual(len(clients), 1)
                self.assertEqual(clients[0].caption, want)
        # A fractional place is no pixel: said so, not rounded away.
        with self.assertRaises(ValueError):
            parse_clients([client_line("window", "100.5", 100, 291, 44)])
        self.assertEqual(parse_clients(["end", "screen 0 0 0 1280 1024"]), [])

    def test_parse_screens(self):
        self.assertEqual(parse_screens(script_lines("kelvarostimbrel2", KWIN_LOG)),
                         [Rect(0, 0, 1280, 1024), Rect(1280, 0, 1280, 1024)])
        # In KWin's order whatever order the lines come in.
        self.assertEqual(parse_screens(["screen 1 640 0 640 512", "screen 0 0 0 640 512"]),
                         [Rect(0, 0, 640, 512), Rect(640, 0, 640, 512)])


class CommandLineTest(unittest.TestCase):
    def test_outputs(self):
        # name, layout, the outputs' arguments, the scales set once KWin runs
        for name, layout, want, later in [
            ("one output", Layout(), ["--width", "1280", "--height", "1024", "--scale", "1", "--output-count", "1"], ()),
            ("two side by side", Layout(second="1280x1024"),
             ["--width", "1280", "--height", "1024", "--scale", "1", "--output-count", "2"], ()),
            # The layout's size is the output's pixels; KWin's --width and --height its logical size.
            ("scale 2", Layout(output_scales=(2,)),
             ["--width", "640", "--height", "512", "--scale", "2", "--output-count", "1"], ()),
            ("both of scale 2", Layout(second="1280x1024", output_scales=(2, 2)),
             ["--width", "640", "--height", "512", "--scale", "2", "--output-count", "2"], ()),
            ("scales 1 and 2: the second changed later", Layout(second="1280x1024", output_scales=(1, 2)),
             ["--width", "1280", "--height", "1024", "--scale", "1", "--output-count", "2"], ((1, 2),)),
            ("scales 2 and 1: the first on the command line", Layout(second="1280x1024", output_scales=(2, 1)),
             ["--width", "640", "--height", "512", "--scale", "2", "--output-count", "2"], ((1, 1),)),
            ("the small screen", Layout(screen="640x170"),
             ["--width", "640", "--height", "170", "--scale", "1", "--output-count", "1"], ()),
        ]:
            with self.subTest(name):
                argv, scales = kwin.command_line(layout)
                self.assertEqual(argv[0], "--virtual")
                self.assertEqual((argv[1:9], scales), (want, later))

    def test_layouts_it_cannot_make(self):
        for name, layout, says in [
            ("outputs of two sizes", Layout(screen="320x600", second="640x600"), "320x600 and 640x600"),
            ("one below the other", Layout(second="1280x1024", second_below=True), "one below the other"),
        ]:
            with self.subTest(name), self.assertRaises(ToolError) as caught:
                kwin.command_line(layout)
            self.assertIn(says, str(caught.exception))


class FakeKWin:
    """A KWin back-end past start(): its scripts answer with the clients a test sets, the
    program's standard error in a file it may add to."""

    def __init__(self, work, clients, layout=Layout(second="1280x1024")):
        self.backend = KWin(None, work, 1, layout)
        self.clients = clients
        self.backend.script = self.script
        self.backend.program = SimpleNamespace(pid=PID)
        self.path = os.path.join(work, "stderr")
        open(self.path, "w").close()
        self.backend.log = ProtocolLog(self.path)
        self.backend.seen = 0
        self.scripts = []

    def script(self, body):
        self.scripts.append(body)
        return list(self.clients)

    def write(self, text):
        with open(self.path, "a") as f:
            f.write(text)


class KWinWindowTest(unittest.TestCase):
    def test_find_window(self):
        for name, clients, want in [
            ("the program's own", [WINDOW], WINDOW_ID),
            ("its own among others", [client_line("window", 0, 0, 9, 9, pid=999, ident="{other}"), WINDOW],
             WINDOW_ID),
            ("the window, not its menu", [MENU, WINDOW], WINDOW_ID),
            ("the only window, of another pid", [client_line("window", 100, 100, 291, 44, pid=4000)], WINDOW_ID),
            ("two windows, neither the program's", [client_line("window", 0, 0, 9, 9, pid=999, ident="{a}"),
                                                     client_line("window", 0, 0, 9, 9, pid=998, ident="{b}")], None),
            ("only a popup", [MENU], None),
            ("none yet", [], None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                self.assertEqual(FakeKWin(work, clients).backend.find_window(), want)

    def test_geometry(self):
        for name, clients, want in [
            ("where KWin has it", [WINDOW, MENU], Rect(100, 100, 291, 44)),
            ("on the second output", [client_line("window", 1380, 100, 291, 44)], Rect(1380, 100, 291, 44)),
            ("gone", [MENU], None),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                backend = FakeKWin(work, clients).backend
                self.assertEqual(backend.geometry(WINDOW_ID), want)
                self.assertEqual(backend.title(WINDOW_ID), "Kelvarostimbrel" if want else "")


class KWinPopupTest(unittest.TestCase):
    BELOW = Rect(270, 133, 133, 66)

    def test_popup_geometry(self):
        # name, the log, KWin's clients, where the popup is (None: not shown), or the error's start
        for name, log, clients, want in [
            ("below the button, where the configure says", SHOWN, [WINDOW, MENU], self.BELOW),
            ("on the second output", SHOWN, [client_line("window", 1380, 100, 291, 44),
                                             client_line("popup", 1550, 133, 133, 66)], Rect(1550, 133, 133, 66)),
            # Qt 6.4.2 on the small screen: KWin flipped it above the window, and said so.
            ("flipped above the window", SHOWN.replace("configure(170, 33,", "configure(170, -32,"),
             [WINDOW, client_line("popup", 270, 68, 133, 66)], Rect(270, 68, 133, 66)),
            ("mapped, not yet listed by KWin", SHOWN, [WINDOW], None),
            ("configured, not yet drawn", SHOWN.split("[4080030.154]")[0], [WINDOW, MENU], None),
            ("destroyed", SHOWN + DESTROYED, [WINDOW, MENU], None),
            ("two windows: no telling whose", SHOWN, [WINDOW, client_line("window", 0, 0, 9, 9, ident="{b}"), MENU],
             None),
            # KWin shows it elsewhere than it told the program: the method sway's back-end relies on fails.
            ("KWin shows it a pixel lower", SHOWN, [WINDOW, client_line("popup", 270, 134, 133, 66)],
             "popup 1: KWin (its script) shows it at 270 134 133 66, but the xdg_popup.configure 170,33,133,66 "
             "the program received puts it at 270 133 133 66 from the window at 100,100"),
            ("KWin shows it at another size", SHOWN, [WINDOW, client_line("popup", 270, 133, 140, 66)],
             "popup 1: KWin (its script) shows it at 270 133 140 66"),
            ("flipped by KWin, the configure not", SHOWN, [WINDOW, client_line("popup", 270, 68, 133, 66)],
             "popup 1: KWin (its script) shows it at 270 68 133 66"),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                fake = FakeKWin(work, clients)
                fake.write(log)
                popup = fake.backend.log.update().popups[-1]
                if isinstance(want, str):
                    with self.assertRaises(ToolError) as caught:
                        fake.backend.popup_geometry(popup)
                    self.assertTrue(str(caught.exception).startswith("kwin: " + want), str(caught.exception))
                else:
                    self.assertEqual(fake.backend.popup_geometry(popup), want)

    def test_no_script_once_closed(self):
        # Waiting for the menu to close asks the log only: a script costs tens of milliseconds.
        with tempfile.TemporaryDirectory() as work:
            fake = FakeKWin(work, [WINDOW, MENU])
            fake.write(SHOWN + DESTROYED)
            popup = fake.backend.log.update().popups[-1]
            self.assertIsNone(fake.backend.popup_geometry(popup))
            self.assertEqual(fake.scripts, [])


# Where KWin 5.27 told Qt 6.4.2 the pointer was (numbered as SHOWN): on the window at the button's
# point 255,22 (KWin's 355,122) as it came there, then on the menu, after leaving the window.
TOPLEVEL = "[4078518.480]  -> xdg_surface@35.get_toplevel(new id xdg_toplevel@36)\n"
ENTERED = "[3514546.410] wl_pointer@23.enter(7, wl_surface@15, {x}, {y})\n"
MOVED = "[3514546.500] wl_pointer@23.motion(3826035445, {x}, {y})\n"
LEFT = "[3514664.645] wl_pointer@23.leave(12, wl_surface@15)\n"
# A toolkit's own decoration: the window geometry starts inside the surface, past its shadow.
SHADOW = "[4080030.200]  -> xdg_surface@35.set_window_geometry(24, 24, 291, 44)\n"
ON_MENU = LEFT + "[3514664.654] wl_pointer@23.enter(12, wl_surface@49, 66.00000000, 33.00000000)\n"


def pointer(line, x, y):
    return line.format(x=f"{x:.8f}", y=f"{y:.8f}")


class KWinClickTest(unittest.TestCase):
    """A press once the program has heard of the pointer where it goes."""

    def click(self, work, before, answers, target):
        """The commands sent for a click; before: the log so far; answers: what the log gains at
        each of the pointer's motions (the last kept)."""
        fake = FakeKWin(work, [WINDOW, MENU])
        fake.write(SHOWN.replace("\n", "\n" + TOPLEVEL, 1) + before)
        b = fake.backend
        b.timeout = 0.2
        b.program.poll = lambda: None
        sent = []

        def send(command):
            sent.append(command)
            if command.startswith("at "):
                fake.write(answers.pop(0) if len(answers) > 1 else answers[0])
        b.input = SimpleNamespace(send=send)
        if target == "window":
            b.click(WINDOW_ID, 255, 22)
        else:
            b.click_popup(b.log.update().popups[-1], 66, 33)
        return sent

    def test_click(self):
        # name, the log before, its answers to the motions, what is clicked -> the commands, or the
        # error's end
        there = pointer(ENTERED, 255, 22)
        for name, before, answers, target, want in [
            ("entered there", "", [there], "window", ["at 355 122", "press", "release"]),
            ("there since the last click: no new event", there, [""], "window", ["at 355 122", "press", "release"]),
            # Moved again until it is heard of there (twice at least; more, where a look came late).
            ("on the window elsewhere, the motion heard later", pointer(ENTERED, 10, 10),
             ["", pointer(MOVED, 255, 22)], "window", ["at 355 122", "at 355 122", "press", "release"]),
            ("inside the decoration's shadow", SHADOW, [pointer(ENTERED, 279, 46)], "window",
             ["at 355 122", "press", "release"]),
            ("on the menu", "", [ON_MENU], "popup", ["at 336 166", "press", "release"]),
            # KWin rounds a pixel's middle onto the next pixel.
            ("a pixel off", "", [pointer(ENTERED, 256, 23)], "window", "its pointer is on wl_surface@15 at 256,23"),
            ("gone to another client's window", there, [LEFT], "window", "its pointer is on no surface of its"),
            ("still on the window, not the menu", "", [there], "popup", "its pointer is on wl_surface@15 at 255,22"),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work, \
                    mock.patch.object(kwin, "AGAIN", 0.05 if len(answers) > 1 else 10):
                if isinstance(want, list):
                    sent = self.click(work, before, list(answers), target)
                    moves = len(want) - 2
                    self.assertEqual(sent[:moves] + sent[-2:], want)
                    self.assertEqual(set(sent[moves:-2]), {want[0]} if len(sent) > len(want) else set())
                else:
                    with self.assertRaises(ToolError) as caught:
                        self.click(work, before, list(answers), target)
                    self.assertTrue(str(caught.exception).endswith(want), str(caught.exception))
                    self.assertIn("waiting for the program to have the pointer at", str(caught.exception))


class KWinMoveTest(unittest.TestCase):
    def test_move(self):
        # name, where KWin has the window after each look, the aim, the error's start or the place
        for name, places, aim, want in [
            ("there", [(100, 100), (1380, 100)], (1380, 100), Rect(1380, 100, 291, 44)),
            ("kept inside the screens", [(100, 100), (989, 100)], (1100, 100),
             "kwin: KWin script (frameGeometry) moved the window to 989,100, not 1100,100"),
            ("not moved at all", [(100, 100)], (1380, 100), "kwin: the window did not move"),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                fake = FakeKWin(work, [])
                backend = fake.backend
                backend.move_quiet = 0.02
                backend.timeout = 0.2
                looks = iter(places)
                here = {"at": places[0]}

                def script(body):
                    fake.scripts.append(body)
                    if "frameGeometry =" in body:
                        return ["moved"]
                    here["at"] = next(looks, here["at"])
                    return [client_line("window", *here["at"], 291, 44)]
                backend.script = script
                if isinstance(want, str):
                    with self.assertRaises(ToolError) as caught:
                        backend.move_window(WINDOW_ID, *aim)
                    self.assertTrue(str(caught.exception).startswith(want), str(caught.exception))
                else:
                    self.assertEqual(backend.move_window(WINDOW_ID, *aim), want)
                self.assertEqual(backend.moved_by, "KWin script (frameGeometry)")
                moves = [s for s in fake.scripts if "frameGeometry =" in s]
                self.assertEqual(len(moves), 1)
                self.assertIn(f"{{x: {aim[0]}, y: {aim[1]},", moves[0])
                self.assertIn(WINDOW_ID, moves[0])


class PictureTest(unittest.TestCase):
    def test_write_picture(self):
        from harness.pixels import read_image
        # 2x1 pixels, a stride of 12 (4 bytes of padding a row): blue-green-red-alpha in memory.
        data = bytes([255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0]) * 2
        for name, reply, want in [
            ("premultiplied ARGB32 (as KWin answers)", {"width": 2, "height": 2, "stride": 12, "format": 6},
             [(0, 0, 255), (255, 0, 0)]),
            ("RGB32", {"width": 2, "height": 2, "stride": 12, "format": 4}, [(0, 0, 255), (255, 0, 0)]),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "shot.ppm")
                kwin.write_picture(path, reply, data)
                image = read_image(path)
                self.assertEqual((image.width, image.height), (2, 2))
                self.assertEqual([image.pixel(0, 1), image.pixel(1, 1)], want)
        for name, reply, size in [
            ("a format of another byte order", {"width": 2, "height": 2, "stride": 12, "format": 13}, 24),
            ("fewer bytes than the rows", {"width": 2, "height": 2, "stride": 12, "format": 6}, 20),
            ("no size", {"format": 6}, 24),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                with self.assertRaises(ToolError):
                    kwin.write_picture(os.path.join(work, "shot.ppm"), reply, data[:size])


if __name__ == "__main__":
    unittest.main()
