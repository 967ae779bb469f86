#!/usr/bin/env python3
"""The real program, driven in X servers of its own: real clicks, the X server's own idea of
where the windows are, and the program's real standard error. Where the menu goes in each
scenario, against the records, is the scenario report's part (tools/report.py, one CTest entry
per scenario).

usage: e2e_endtoend.py --list | e2e_endtoend.py BUILD_DIR [NAME...]
"""

import os
import subprocess
import sys
import tempfile

import e2e
from harness import report, toolkit
from harness.driver import Options, drive
from harness.layout import Layout, Move

# The known toolkit faults (tests/BLACKLIST), as the scenario entries take them: QtWayland's
# hang at exit, a fault at exit.
KNOWN = [k for k in report.read_blacklist(report.BLACKLIST) if isinstance(k, (report.KnownFault, report.KnownExit))]


def pixels(png):
    """The picture's pixels, to compare two screenshots."""
    try:
        return subprocess.run(["convert", png, "rgb:-"], capture_output=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return b""


def known_fault(run):
    """The known toolkit fault the run ended in, or None."""
    return next((k for k in KNOWN if k.strikes(run, run.system)), None)


class EndToEnd(e2e.DrivenTest):
    scratch_prefix = "e2e_endtoend-"

    def assertDriven(self, run):
        """The driver did its part and the records are as the program writes them; a run that
        ended in a known toolkit fault says so, and everything before it is still held to the
        test (the fault's own lines and the exit status aside)."""
        fault = known_fault(run)
        if fault is None:
            return super().assertDriven(run)
        # The section alone in the parentheses: tools/flakes.py counts the runs each one excused.
        print(f"{self.id().rsplit('.', 1)[-1]}: the run ended in a known toolkit fault (tests/BLACKLIST: "
              f"{fault.system} {' '.join(fault.versions)}): {run.error or f'status {run.status}'}; "
              "its openings are still checked", flush=True)
        self.assertFalse(run.reading.problems_besides(fault.lines(run)), e2e.account(run))

    def assertStatus(self, run, status, why):
        """The program's exit status, unless a known toolkit fault ended it."""
        if known_fault(run) is None:
            self.assertEqual(run.status, status, why)

    def shot(self, name):
        return os.path.join(self.scratch, name + ".png")

    def drive(self, wm=True, args=(), **options):
        return drive(Options(program=self.tree.program, args=list(args), layout=Layout(wm=wm),
                             qt=self.tree.qt, **options))

    def test_window(self):
        table = [("no window manager", dict(wm=False, close="kill")),
                 ("openbox", dict(wm=True))]
        for name, options in table:
            with self.subTest(name):
                run = self.drive(openings=0, **options)
                self.assertDriven(run)
                self.assertEqual(run.title, "Kelvarostimbrel")
                # The window's own Show event is no menu's: nothing is written.
                self.assertEqual(run.stderr, [])
                corner = (run.window.x, run.window.y)
                if not run.frame:
                    # No window manager: the client window's top-left corner is at (100, 100).
                    self.assertEqual(corner, (100, 100), e2e.account(run))
                    continue
                # Under openbox the frame (title bar, borders) sits around the client.
                frame = run.frame
                self.assertTrue(frame.x <= run.window.x and frame.y <= run.window.y
                                and frame.right >= run.window.right and frame.bottom >= run.window.bottom
                                and frame != run.window, e2e.account(run))
                if toolkit.at_least(run.qt, 5, 4):
                    # Measured with Qt 5.15 and 6: the xcb plugin asks for the client's top-left
                    # corner at (100, 100); the frame goes up and left by the decoration's size
                    # (99,80 with openbox's default theme).
                    self.assertEqual(corner, (100, 100), e2e.account(run))
                    self.assertNotEqual((frame.x, frame.y), (100, 100), e2e.account(run))
                else:
                    # Qt 4 and Qt 5.3 take a top-level window's position as its frame's, as
                    # documented for QWidget::pos: the frame's top-left corner is at (100, 100),
                    # the client below and right of it (101,120 with openbox's default theme).
                    self.assertEqual((frame.x, frame.y), (100, 100), e2e.account(run))
                    self.assertNotEqual(corner, (100, 100), e2e.account(run))

    def test_openings(self):
        table = [("once, Escape", 1, ""),
                 ("three times, Escape", 3, ""),
                 ("once, choose menu entry 2", 1, "menu entry 2")]
        for name, count, choose in table:
            with self.subTest(name):
                run = self.drive(openings=count, choose=choose)
                self.assertDriven(run)
                why = e2e.account(run)
                # Three records for each opening and not one more: choosing an entry writes nothing.
                self.assertEqual(run.reclicked, [], why)
                self.assertEqual(len(run.openings), count, why)
                self.assertEqual(len(run.stderr), 3 * count, why)
                self.assertEqual(len(run.popups), count, why)
                self.assertEqual(run.closed, [choose or "escape"] * count, why)
                first = run.openings[0]
                for k, opening in enumerate(run.openings):
                    # The same menu, put at the same place each time.
                    self.assertEqual(opening.object, first.object, why)
                    self.assertEqual((opening.left, opening.top, opening.right, opening.bottom),
                                     (first.left, first.top, first.right, first.bottom), why)
                    self.assertEqual(run.popups[k], run.popups[0], why)
                # Each opening's records were complete when its popup showed.
                self.assertEqual(run.records_seen, list(range(1, count + 1)), why)
                self.assertTrue(run.running, why)
                self.assertStatus(run, 0, why)

    def test_screenshots(self):
        """A screenshot at every opening, each while its own popup is open where the window
        system shows it: after a drag, the second has the menu at its new place, not its old."""
        from harness.picture import Image  # Pillow
        folder = tempfile.mkdtemp(dir=self.scratch)
        run = self.drive(openings=2, moves=(Move(0, 500, 400),), screenshots=folder)
        self.assertDriven(run)
        why = e2e.account(run)
        self.assertEqual(sorted(run.screenshots), [1, 2], why)
        before, after = run.popups
        self.assertTrue(after.x > before.right or after.y > before.bottom, why)

        def dark(k, popup):
            """The share of the root window's black where the popup is, in opening k's picture."""
            image = Image.open(run.screenshots[k]).convert("RGB")
            colours = image.crop((popup.x, popup.y, popup.x + popup.width, popup.y + popup.height)).getcolors(1 << 16)
            return sum(n for n, c in colours if c == (0, 0, 0)) / (popup.width * popup.height)
        # name, opening, where, black or not
        for name, k, popup, black in [("opening 1 at its place", 1, before, False),
                                      ("opening 1 not yet at the new place", 1, after, True),
                                      ("opening 2 at its place", 2, after, False),
                                      ("opening 2 gone from the old place", 2, before, True)]:
            with self.subTest(name):
                self.assertEqual(dark(k, popup) > 0.9, black, why)

    def test_combo_list_writes_nothing(self):
        run = self.drive(target="combo2")
        self.assertDriven(run)
        why = e2e.account(run)
        # The list did pop up: under the middle control, not where the button's menu goes.
        self.assertEqual(len(run.popups), 1, why)
        middle = run.window.x + run.window.width // 2
        self.assertTrue(run.popups[0].x < middle < run.popups[0].right, why)
        self.assertEqual(run.stderr, [], why)
        self.assertTrue(run.running, why)
        self.assertStatus(run, 0, why)

    def test_close_window(self):
        for name, how in [("wmctrl -c", "wm"), ("Alt+F4", "key")]:
            with self.subTest(name):
                run = self.drive(close=how)
                self.assertDriven(run)
                self.assertEqual(len(run.openings), 1, e2e.account(run))
                # Closing the last window ends the event loop normally.
                self.assertStatus(run, 0, e2e.account(run))

    def test_unknown_arguments(self):
        """Nothing the toolkit does not know changes the window, the menu, the records or the
        picture."""
        reference = self.drive(screenshot=self.shot("reference"))
        self.assertDriven(reference)
        expected = pixels(self.shot("reference"))
        self.assertTrue(expected)
        table = [("words", ["alpha", "beta gamma"]),
                 ("options", ["--no-such-option", "-x", "7"]),
                 ("empty", [""])]
        for name, args in table:
            with self.subTest(name):
                shot = self.shot(name)
                run = self.drive(args=args, screenshot=shot)
                self.assertDriven(run)
                why = e2e.account(run, reference)
                self.assertEqual(run.window, reference.window, why)
                self.assertEqual(run.popups, reference.popups, why)
                self.assertEqual(len(run.openings), 1, why)
                # The same records but for the menu's address.
                self.assertEqual(run.stderr[1:], reference.stderr[1:], why)
                self.assertStatus(run, 0, why)
                self.assertTrue(pixels(shot) == expected, "the screen differs from the run without arguments")

    def test_style(self):
        """-style reaches the toolkit: another style draws the window and the menu differently."""
        # Styles every build has built in: the default one and another.
        default = "Fusion" if toolkit.generation(self.tree.qt) >= 5 else "Plastique"
        own = self.drive(args=["-style", default], screenshot=self.shot("style-default"))
        self.assertDriven(own)
        other = self.drive(args=["-style", "Windows"], screenshot=self.shot("style-other"))
        self.assertDriven(other)
        self.assertEqual(len(other.openings), 1, e2e.account(other))
        self.assertNotEqual(pixels(self.shot("style-default")), pixels(self.shot("style-other")))
        # Not only colours: the styles' metrics differ (measured: 291x44 and 297x46 with Qt 6).
        self.assertTrue((own.window.width, own.window.height) != (other.window.width, other.window.height)
                        or own.popups != other.popups, e2e.account(own, other))

    def test_kwin_moves(self):
        """KWin's own move (a script's frameGeometry) puts the window's corner exactly where it was
        sent, says so on the moved line, and the menu follows by the same distance; every
        opening's picture shows it there."""
        if "kwin" not in self.tree.systems:
            self.skipTest("this tree does not offer KWin")
        table = [("within one screen", Layout(), Move(0, 400, 300), (400, 300)),
                 ("onto the second screen", Layout(second="1280x1024"), Move(1, 100, 100), (1380, 100))]
        for name, layout, move, corner in table:
            with self.subTest(name):
                run = drive(Options(program=self.tree.program, system="kwin", layout=layout, openings=2,
                                    moves=(move,), qt=self.tree.qt))
                self.assertDriven(run)
                why = e2e.account(run)
                moved = run.moved[2]
                self.assertEqual((moved.x, moved.y), corner, why)
                self.assertIn(f"moved 2 {moved} by KWin script (frameGeometry)", run.lines(), why)
                shift = (moved.x - run.window.x, moved.y - run.window.y)
                first, second = run.popups
                self.assertEqual((second.x - first.x, second.y - first.y), shift, why)
                self.assertEqual((run.screenshot_problems, run.unchecked), ([], []), why)

    def test_without_display(self):
        # The toolkit's own messages are no records: step over them.
        run = drive(Options(program=self.tree.program, no_display=True, strict=False, timeout=30,
                            qt=self.tree.qt))
        self.assertDriven(run)
        why = e2e.account(run)
        self.assertEqual(run.openings, [], why)
        text = "\n".join(run.stderr)
        if toolkit.generation(run.qt) >= 5:
            # The xcb plugin cannot start, and the toolkit aborts.
            self.assertIn("could not connect to display", text.lower(), why)
            self.assertEqual(run.status, 134, why)
        else:
            self.assertIn("cannot connect to X server", text, why)
            self.assertEqual(run.status, 1, why)


if __name__ == "__main__":
    sys.exit(e2e.main(EndToEnd))
