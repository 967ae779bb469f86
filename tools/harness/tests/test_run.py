"""The driver's side of a run without a window system: each popup paired with its own record
set, standard error read as it grows, and any failure inside the driver as one error."""

import os
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

from harness import driver, process
from harness.backend import Backend
from harness.geometry import Rect

from .fakes import POPUP, records_at, run

A, B, C = (records_at(POPUP, third=(n, n)) for n in (1, 2, 3))


class ShownTest(unittest.TestCase):
    def test_pairs(self):
        # sets, popups, reclicked, seen -> (records, in time) per popup
        for name, sets, popups, reclicked, seen, want in [
            ("one set per popup", [A, B], 2, [], [1, 2], [(A, True), (B, True)]),
            ("records came at Hide", [A, B], 2, [], [0, 1], [(A, False), (B, False)]),
            ("the second came late", [A, B], 2, [], [1, 1], [(A, True), (B, False)]),
            ("a set missing", [A], 2, [], [1, 1], [(A, True), (None, False)]),
            ("none at all", [], 2, [], [0, 0], [(None, False), (None, False)]),
            ("a lost click before the second", [A, B, C], 2, [2], [1, 3], [(A, True), (C, True)]),
            ("a lost click before the first", [A, B, C], 2, [1], [2, 3], [(B, True), (C, True)]),
            ("lost clicks before both", [A, B, C, A], 2, [1, 2], [2, 4], [(B, True), (A, True)]),
            ("a lost click, its popup's records late", [A, B, C], 2, [1], [1, 3], [(B, False), (C, True)]),
            ("more sets than popups", [A, B, C], 2, [], [1, 2], [(A, True), (B, True)]),
        ]:
            with self.subTest(name):
                r = run(sets, [POPUP] * popups, reclicked=reclicked, seen=seen)
                shown = r.shown()
                self.assertEqual([(s.records, s.in_time) for s in shown], want)
                self.assertEqual([s.k for s in shown], list(range(1, popups + 1)))
                self.assertEqual([s.popup for s in shown], [POPUP] * popups)

    def test_lines(self):
        r = run([A], [POPUP], reclicked=[1], seen=[1], error="drive: ValueError: x")
        r.stderr = ["QMenu(0x1)"]
        lines = r.lines()
        for want in ["popup 1 270 133 133 66", "records 1 1", "reclicked 1", "closed 1 escape",
                     "opening 1 270 133 402 198 1 1 402 198 QMenu(0x1)", "stderr QMenu(0x1)",
                     "error drive: ValueError: x"]:
            self.assertIn(want, lines)
        self.assertEqual(lines[-1], "error drive: ValueError: x")
        self.assertEqual(r.exit_status, driver.DRIVER_FAILED)


    def test_window_at_each_opening(self):
        # Where the last drag before an opening put the window; the start until the first.
        moved = {2: Rect(1380, 100, 291, 44), 4: Rect(100, 400, 291, 44)}
        r = run([A] * 4, [POPUP] * 4, moved=moved)
        self.assertEqual([r.window_at(k) for k in (1, 2, 3, 4)],
                         [r.window, moved[2], moved[2], moved[4]])
        lines = r.lines()
        self.assertEqual(lines.index("moved 2 1380 100 291 44") + 1, lines.index("popup 2 270 133 133 66"))
        self.assertEqual([line for line in lines if line.startswith("moved")],
                         ["moved 2 1380 100 291 44", "moved 4 100 400 291 44"])
        # How each drag was made, where the back-end said.
        r.moved_by = {2: "wmctrl -e", 4: ""}
        self.assertEqual([line for line in r.lines() if line.startswith("moved")],
                         ["moved 2 1380 100 291 44 by wmctrl -e", "moved 4 100 400 291 44"])


    def test_unanswered(self):
        # Where the drag before it put the window, then where the clicks went that opened nothing.
        r = run([A], [POPUP], moved={2: Rect(1381, 120, 291, 44)}, unanswered=2,
                error="timed out after 5s waiting for popup 2 after a second real click")
        lines = r.lines()
        self.assertEqual(lines.index("moved 2 1381 120 291 44") + 1, lines.index("unanswered 2 254 22"))
        self.assertLess(lines.index("closed 1 escape"), lines.index("moved 2 1381 120 291 44"))
        self.assertEqual(r.exit_status, driver.DRIVER_FAILED)


class FakeWindow(Backend):
    """A window system of nothing but the program's one window; the program sleeps."""

    def launch(self, program, args, env, out, err):
        return self.children.start([sys.executable, "-c", "import time; time.sleep(60)"], stdout=out, stderr=err)

    def find_window(self):
        return "w"

    def title(self, window):
        return "Kelvarostimbrel"

    def geometry(self, window):
        return Rect(100, 100, 291, 44)


class Unanswered(FakeWindow):
    """A window whose button opens nothing: every click is counted, no popup ever shows; the
    first click's menu writes its records where `lost` says so (a lost click's)."""
    clicks = []
    lost = False

    def start(self):
        pass

    def launch(self, program, args, env, out, err):
        self.err = err.name
        return super().launch(program, args, env, out, err)

    def click(self, window, x, y):
        Unanswered.clicks.append((x, y))
        if self.lost and len(Unanswered.clicks) == 1:
            with open(self.err, "a") as f:
                f.write("QMenu(0x1)\nwidget_1:  1 / 2  -  3 / 4\nwidget_2:  1 / 2  -  3 / 4\n")

    def find_popup(self):
        return None


class UnansweredTest(unittest.TestCase):
    def test_the_run_ends_there(self):
        real = driver.wait_until

        def hurried(what, condition, timeout, alive=None, **kwargs):
            # The popup's waits, at once: only what the driver does after them is under test.
            return real(what, condition, 0.05 if what.startswith("popup") else timeout, alive, **kwargs)
        # name, whether the first click's menu writes records, the clicks, the error's end
        for name, lost, clicks, error in [
            ("no records: nothing reached a menu", False, 1, ": the click at 255,22 of the window wrote no records "
             "either; last seen: 0 complete record sets on standard error"),
            ("a lost click's records: one click more", True, 2, " after a second real click; last seen: 1 complete "
             "record set on standard error, its last line 'widget_2:  1 / 2  -  3 / 4'"),
        ]:
            with self.subTest(name):
                Unanswered.clicks, Unanswered.lost = [], lost
                with mock.patch.object(driver, "backend_class", lambda system: Unanswered), \
                        mock.patch.object(driver, "wait_until", hurried):
                    r = driver.drive(driver.Options(program=sys.executable, qt="6.4.2", openings=3, timeout=2))
                self.assertEqual(Unanswered.clicks, [(255, 22)] * clicks)
                self.assertEqual((r.unanswered, r.unanswered_at, r.reclicked, r.popups), (1, (255, 22), [], []))
                self.assertEqual(r.error, "timed out after 0.05s waiting for popup 1" + error)
                self.assertIn("unanswered 1 255 22", r.lines())
                self.assertEqual(r.exit_status, driver.DRIVER_FAILED)


class Pipe:
    """An event source the test writes to."""

    def __init__(self):
        self.read_end, self.write_end = os.pipe()

    def fileno(self):
        return self.read_end

    def drain(self):
        os.read(self.read_end, 4096)
        return True

    def tell(self):
        os.write(self.write_end, b"!")

    def close(self):
        for fd in (self.read_end, self.write_end):
            try:
                os.close(fd)
            except OSError:
                pass


class Evented(FakeWindow):
    """A window system whose popup shows, and whose program answers a ping, `later` seconds after
    the click or the ping, with an event then where `evented` says so."""
    evented = True
    later = 0.15

    def start(self):
        self.pipe = Pipe()
        self.popup_at = self.pong_at = None
        self.pings = 0

    def events(self):
        return [self.pipe] if self.evented else []

    def soon(self):
        if self.evented:
            threading.Timer(self.later, self.pipe.tell).start()
        return time.monotonic() + self.later

    def click(self, window, x, y):
        self.popup_at = self.soon()

    def find_popup(self):
        return "p" if self.popup_at and time.monotonic() >= self.popup_at else None

    def popup_geometry(self, popup):
        return POPUP if self.popup_at else None

    def press_escape(self, window):
        self.popup_at = None

    def ping(self, window):
        self.pings += 1
        at = self.soon()
        return lambda: time.monotonic() >= at

    def pause(self):
        raise AssertionError("paused where the program answers pings")


class EventWaitTest(unittest.TestCase):
    def test_the_waits_wake_on_the_window_systems_events(self):
        # With the fallback between looks longer than the bounds (20 s), a run of two openings
        # ends well within one bound only if its waits wake on the back-end's events, or poll
        # where it has none; a wait that slept to its bound would take it all. Half a bound
        # leaves a loaded machine room (seen: 5.6 s on two busy cores, 0.3 s idle).
        for name, evented in [("events of its own", True), ("none: the waits poll", False)]:
            with self.subTest(name), mock.patch.object(process, "FALLBACK", 30), \
                    mock.patch.object(driver, "FALLBACK", 30), \
                    mock.patch.object(driver, "backend_class", lambda system: Evented):
                Evented.evented = evented
                backends = []
                real = Evented.start

                def start(backend):
                    backends.append(backend)
                    real(backend)
                started = time.monotonic()
                with mock.patch.object(Evented, "start", start):
                    r = driver.drive(driver.Options(program=sys.executable, qt="6.4.2", openings=2, timeout=20,
                                                    close="kill", target="combo2"))
                took = time.monotonic() - started
                self.assertEqual((r.error, r.popups), ("", [POPUP, POPUP]))
                self.assertLess(took, 10, "a wait slept to its bound")
                # While each popup is open, before it closes, and between the openings.
                self.assertEqual(backends[0].pings, 3, "the program is pinged at each popup and between the openings")
                backends[0].pipe.close()


class Console(Backend):
    """A window system that writes into the program's standard error (as Wine's console and
    Wayland's protocol log do)."""

    def record_lines(self, lines):
        return [line.replace("<drawn>", "") for line in lines if not line.startswith("[protocol]")]


class TailTest(unittest.TestCase):
    def test_reads_what_was_added(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "stderr")
            tail = driver._RecordTail(path, Console(None, work, 1, None), 6, strict=False)
            self.assertEqual(tail.complete(), 0)  # no file yet
            chunks = [
                (b"[protocol] wl_display@1.sync()\nQMenu(0x1)\r\n", 0),
                (b"widget_1:  1 / 2  -  3 / 4\nwidget_2:  1 / 2  -  3 ", 0),   # a line not yet ended
                (b"/ 4\n", 1),
                (b"a warning\n<drawn>QMenu(0x1)\nwidget_1:  1 / 2  -  3 / 4\nwidget_2:  1 / 2  -  3 / 4\n", 2),
                (b"", 2),
            ]
            for data, want in chunks:
                with open(path, "ab") as f:
                    f.write(data)
                self.assertEqual(tail.complete(), want)
            self.assertEqual(tail.reader.reading.others, ["a warning"])


class Failing(Backend):
    """Starts a stand-in program, then fails in the way named by `how`."""
    how = ""
    started = []

    def start(self):
        if self.how == "start":
            raise ValueError("an unexpected configure")

    def launch(self, program, args, env, out, err):
        child = self.children.start([sys.executable, "-c", "import time; time.sleep(60)"], stdout=out, stderr=err)
        Failing.started.append(child)
        return child

    def find_window(self):
        if self.how == "window":
            raise KeyError("con_id")
        return "w"

    def debug_lines(self):
        raise OSError("no account")


class DriveFailureTest(unittest.TestCase):
    def test_any_failure_is_one_error(self):
        for how, error in [("start", "drive: ValueError: an unexpected configure"),
                           ("window", "drive: KeyError: 'con_id'")]:
            with self.subTest(how):
                Failing.how = how
                Failing.started = []
                with mock.patch.object(driver, "backend_class", lambda system: Failing):
                    r = driver.drive(driver.Options(program=sys.executable, qt="6.4.2", timeout=2))
                self.assertEqual(r.error, error)
                self.assertEqual(r.exit_status, driver.DRIVER_FAILED)
                self.assertEqual([line for line in r.lines() if line.startswith("error")], [f"error {error}"])
                self.assertIn("no account of the window system: drive: OSError: no account", r.debug)
                for child in Failing.started:
                    self.assertIsNotNone(child.returncode)  # ended and reaped
                if how == "window":
                    self.assertEqual(r.status, 128 + 15)

    def test_a_bad_timeout_scale(self):
        # Refused before anything starts, as a bad option is.
        for text in ("0", "x3"):
            with self.subTest(text), mock.patch.dict(os.environ, {"KELVAROSTIMBREL_TIMEOUT_SCALE": text}), \
                    mock.patch.object(driver, "backend_class", lambda system: Failing):
                Failing.how, Failing.started = "", []
                r = driver.drive(driver.Options(program=sys.executable, qt="6.4.2", timeout=2))
                self.assertEqual(r.error, f"drive: KELVAROSTIMBREL_TIMEOUT_SCALE wants a factor more than 0, not {text!r}")
                self.assertEqual(Failing.started, [])

    def test_missing_program(self):
        r = driver.drive(driver.Options(program="/nonexistent/Kelvarostimbrel", qt="6.4.2"))
        self.assertEqual(r.error, "drive: no such program: /nonexistent/Kelvarostimbrel")
        self.assertEqual(r.status, -1)


class Checked(Backend):
    """A window system whose screenshots need the pixels' word (as Wayland's), the word given."""
    checks_screenshots = True
    answer = None   # check_screenshot()'s, or None for the interface's own

    def screenshot(self, path, window=None):
        open(path, "wb").close()

    def check_screenshot(self, path, popup):
        return self.answer if self.answer is not None else super().check_screenshot(path, popup)


class ScreenshotCheckTest(unittest.TestCase):
    def test_what_the_check_says_is_recorded(self):
        off = "the menu 270,980 133x66 is not wholly on the 1280x1024 picture"
        # name, the check's (problems, unchecked), the run's screenshot problems, its unchecked
        for name, answer, problems, unchecked in [
            ("the geometry is the truth", None, [], []),
            ("checked and agreeing", ([], ""), [], []),
            ("checked and contradicted", (["the top edge is 3% of the frame's colour"], ""),
             ["opening 2: the top edge is 3% of the frame's colour"], []),
            ("not checked", ([], off), [], [f"opening 2: the screenshot was not checked: {off}"]),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                backend = Checked(None, work, 1, None)
                backend.answer = answer
                r = driver.Run()
                driver._screenshot(r, backend, driver.Options(program="p", openings=3), 2, POPUP, work)
                self.assertEqual((r.screenshot_problems, r.unchecked), (problems, unchecked))
                lines = r.lines()
                self.assertEqual([line for line in lines if line.startswith("unchecked ")],
                                 [f"unchecked {text}" for text in unchecked])
                self.assertEqual([line for line in lines if line.startswith("screenshot ")],
                                 [f"screenshot {text}" for text in problems])


class GeometryTest(unittest.TestCase):
    def test_rect(self):
        r = Rect.parse("-10 20 5 6")
        self.assertEqual((r.x, r.y, r.right, r.bottom, str(r)), (-10, 20, -6, 25, "-10 20 5 6"))


if __name__ == "__main__":
    unittest.main()
