"""The report's check: what fails a scenario entry, what skips it, known toolkit faults from the
tests' BLACKLIST, and a check that ran nothing."""

import collections
import contextlib
import io
import json
import os
import shutil
import tempfile
import unittest
from unittest import mock

from harness import debian, judge, report, scenarios
from harness.geometry import Rect
from harness.layout import Layout, Move
from harness.scenarios import ABOVE, Scenario

from .fakes import POPUP, logical, records_at, run, scenario, written
from harness.picture import ARM

BLACKLIST = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tests", "BLACKLIST")
HANG = "timed out after 20s waiting for the program to end"
SCHEMA = os.path.join(os.path.dirname(__file__), "..", "..", "..", "docs", "report.schema.json")
# The same hang as the driver now tells it, 2 s after the close (process.wait_for_exit).
HUNG = ("hung: its 3 threads sat unchanged for 2.0s, the main one on a futex, each with no time-out (5069 "
        "Kelvarostimbrel: S __futex_wait; 5075 WaylandEventThr: S __futex_wait; 5076 QDBusConnection: S "
        "do_sys_poll), after 2.1s waiting for the program to end")
LOCAL = records_at(POPUP, second=(170, 33))     # Qt 6.4.2 on Wayland: as asked, window-local


def wayland(sets=(LOCAL, LOCAL), qt="6.4.2", **kwargs):
    return run(list(sets), [POPUP, POPUP], qt=qt, system="wayland", requested=[POPUP, POPUP], **kwargs)


# GNOME Shell with Qt 6.4.2, as measured: the client area inside Qt's decoration, both records
# window-local; then libwayland's assertion as the program ends.
G_WINDOW, G_POPUP = Rect(47, 80, 291, 44), Rect(217, 113, 133, 66)
G_LOCAL = records_at(G_POPUP, second=(170, 33))
ABORT = "Kelvarostimbrel: ../src/wayland-client.c:235: wl_proxy_unref: Assertion `proxy->refcount > 0' failed."


def gnome(lines=(), status=134, qt="6.4.2", before=(), system="gnome", **kwargs):
    """Two openings' records (lines: what the program wrote after them, before: among them)."""
    stderr = written(G_LOCAL) + list(before) + written(G_LOCAL) + list(lines)
    return run([], [G_POPUP] * 2, qt=qt, system=system, window=G_WINDOW, requested=[G_POPUP] * 2, status=status,
               stderr=stderr, **kwargs)


def blacklist(text):
    """read_blacklist of a file with this text."""
    with tempfile.NamedTemporaryFile("w", suffix=".ini") as f:
        f.write(text)
        f.flush()
        return report.read_blacklist(f.name)


class BlacklistTest(unittest.TestCase):
    def test_the_tests_blacklist(self):
        known = report.read_blacklist(BLACKLIST)
        # Both kinds: the faults of the driver's error, and the toolkit's lines of a window
        # system's gaps, which the judgement sets aside.
        self.assertEqual({type(k) for k in known}, {report.KnownFault, report.KnownExit, judge.KnownMessage})
        for k in known:
            self.assertTrue(k.versions and (k.start if isinstance(k, judge.KnownMessage) else k.error) and k.seen)

    def test_forms(self):
        """Each section's form: a fault of the driver's error, a line of the window system's
        gaps, or a fault at exit (its line and status together); anything else says where."""
        keys = "why = w\nseen = s\n"
        # name, the section's keys -> its kind and what it holds, or the error's words
        for name, text, want in [
            ("error", "error = waiting for the program to end\n", (report.KnownFault, "waiting for the program to end")),
            ("message", "message = EnableNonClientDpiScaling\n", (judge.KnownMessage, "EnableNonClientDpiScaling")),
            ("exit with its status", "exit = wl_proxy_unref\nstatus = 134\n", (report.KnownExit, ("wl_proxy_unref", 134))),
            ("exit without a status", "exit = wl_proxy_unref\n", "wants with exit a status"),
            ("exit with a status that is no number", "exit = wl_proxy_unref\nstatus = abort\n",
             "wants with exit a status"),
            ("exit with a status past 255", "exit = wl_proxy_unref\nstatus = 390\n", "wants with exit a status"),
            ("a status without exit", "error = e\nstatus = 134\n", "a status without exit"),
            ("exit and error both", "exit = x\nstatus = 134\nerror = e\n", "wants one of"),
            ("none of them", "", "wants one of"),
        ]:
            with self.subTest(name):
                try:
                    got = blacklist(f"[gnome 6.4.2]\n{text}{keys}")
                except ValueError as e:
                    self.assertIsInstance(want, str, e)
                    self.assertIn(want, str(e))
                    self.assertIn("[gnome 6.4.2]", str(e))
                    continue
                self.assertNotIsInstance(want, str, got)
                kind, held = want
                self.assertEqual([type(k) for k in got], [kind])
                k = got[0]
                self.assertEqual((k.system, k.versions, k.why, k.seen), ("gnome", ("6.4.2",), "w", "s"))
                self.assertEqual((k.exit, k.status) if kind is report.KnownExit
                                 else k.start if kind is judge.KnownMessage else k.error, held)

    def test_excused_at_exit(self):
        """A fault at exit excuses a run whose only reasons are its status and its lines: the
        openings before it still judged, the row saying so."""
        fault = report.KnownExit("gnome", ("6.4.2",), "wl_proxy_unref", 134, "aborts", "once")
        s = scenario(systems=("gnome",))
        # name, run, system -> outcome after the fault, whether it is excused, failed
        for name, r, system, outcome, excused, failed in [
            ("the abort after both openings", gnome([ABORT]), "gnome", judge.DISAGREE, True, False),
            ("the abort, records not as measured",
             run([], [G_POPUP] * 2, system="gnome", window=G_WINDOW, requested=[G_POPUP] * 2, status=134,
                 stderr=written(G_LOCAL) + written(records_at(G_POPUP, second=(173, 63))) + [ABORT]),
             "gnome", judge.DISAGREE, True, True),
            ("the line without the status", gnome([ABORT], status=0), "gnome", judge.BROKEN, False, True),
            ("the status without the line", gnome(), "gnome", judge.BROKEN, False, True),
            ("another status", gnome([ABORT], status=139), "gnome", judge.BROKEN, False, True),
            ("another line besides", gnome([ABORT, "Segmentation fault"]), "gnome", judge.BROKEN, False, True),
            ("between the openings: the program gone after the menu closed", gnome(before=[ABORT], running=False),
             "gnome", judge.BROKEN, False, True),
            ("after the driver failed", gnome([ABORT], error=HANG), "gnome", judge.BROKEN, False, True),
            ("another Qt", gnome([ABORT], qt="5.15.8"), "gnome", judge.BROKEN, False, True),
            ("another window system", gnome([ABORT], system="kwin"), "kwin", judge.BROKEN, False, True),
        ]:
            with self.subTest(name):
                sc = scenario(systems=(system,)) if system != "gnome" else s
                j, got = report.excused(judge.judge(sc, r, system), r, [fault])
                self.assertEqual(j.outcome, outcome, j.summary())
                self.assertEqual(got is fault, excused)
                self.assertEqual(j.failed, failed)
                legend = report.Legend()
                line = report.row(sc, system, r, j, legend, got)
                self.assertEqual("a known toolkit fault at exit (K1): status 134" in line, excused, line)
                self.assertEqual(any("the program ended with status 134 with a line containing \"wl_proxy_unref\""
                                     in text for text in legend.lines()), excused)

    def test_strikes(self):
        """What the end-to-end tests ask: whether a run ended in a known fault, whatever else it met."""
        hang = report.KnownFault("kwin", ("5.15.8",), "waiting for the program to end", "hangs", "often")
        fault = report.KnownExit("gnome", ("6.4.2",), "wl_proxy_unref", 134, "aborts", "once")
        # name, fault, run -> strikes
        for name, k, r, want in [
            ("the hang", hang, run([], [], qt="5.15.8", system="kwin", error=HANG, status=143), True),
            ("the hang of another Qt", hang, run([], [], qt="6.4.2", system="kwin", error=HANG, status=143), False),
            ("the hang elsewhere", hang, run([], [], qt="5.15.8", system="wayland", error=HANG, status=143), False),
            ("another error", hang, run([], [], qt="5.15.8", system="kwin", error="timed out after 20s waiting for "
                                        "popup 1", status=143), False),
            ("the abort", fault, gnome([ABORT]), True),
            ("the abort's status alone", fault, gnome(), False),
            ("the abort's line alone", fault, gnome([ABORT], status=0), False),
            ("the abort after an error", fault, gnome([ABORT], error=HANG), False),
        ]:
            with self.subTest(name):
                self.assertEqual(k.strikes(r, r.system), want)

    def test_excused(self):
        hang = report.KnownFault("wayland", ("6.4.2", "5.15.8"), "waiting for the program to end", "hangs", "often")
        s = scenario(systems=("wayland",))
        # name, scenario, run, system -> outcome after the known fault, whether it is excused, failed
        for name, sc, r, system, outcome, excused, failed in [
            ("only the hang", s, wayland(error=HANG, status=143), "wayland", judge.DISAGREE, True, False),
            ("only the hang, told early", s, wayland(error=HUNG, status=143), "wayland", judge.DISAGREE, True, False),
            ("the hang and records not as measured", s,
             wayland(sets=(LOCAL, records_at(POPUP)), error=HANG, status=143), "wayland",
             judge.DISAGREE, True, True),
            ("the hang and a late record", s, wayland(error=HANG, status=143, seen=[0, 1]), "wayland",
             judge.BROKEN, False, True),
            ("the hang where the set-up did not come about",
             scenario(layout=Layout(screen="640x170"), placement=ABOVE, systems=("wayland",)),
             wayland(error=HANG, status=143), "wayland", judge.NOT_RUN, True, True),
            ("the hang on a release of the same series", s, wayland(qt="6.4.3", error=HANG, status=143), "wayland",
             judge.DISAGREE, True, False),
            ("another error", s, wayland(error="timed out after 20s waiting for popup 1", status=143),
             "wayland", judge.BROKEN, False, True),
            ("another Qt", s, wayland(qt="6.5.0", error=HANG, status=143), "wayland", judge.BROKEN, False, True),
            ("another window system", scenario(), run([records_at(POPUP)] * 2, [POPUP, POPUP], error=HANG),
             "x11", judge.BROKEN, False, True),
        ]:
            with self.subTest(name):
                j, fault = report.excused(judge.judge(sc, r, system), r, [hang])
                self.assertEqual(j.outcome, outcome, j.summary())
                self.assertEqual(fault is hang, excused)
                self.assertEqual(j.failed, failed)
                legend = report.Legend()
                line = report.row(sc, system, r, j, legend, fault)
                self.assertEqual("a known toolkit fault (K1)" in line, excused)
                self.assertEqual(any(hang.why in text for text in legend.lines()), excused)


W1, P1 = Rect(100, 100, 291, 44), POPUP                 # the window at (100, 100), its menu
W2, P2 = Rect(1380, 100, 291, 44), Rect(1550, 133, 133, 66)  # dragged onto the second screen
DRAGGED = Scenario("dragged", ("x11", "wine"), Layout(second="1280x1024"),
                   moves=(Move(1, 100, 100), Move(0, 100, 100)), openings=3)
STALE = [records_at(P1), records_at(P2, third=(P1.x, P1.y)), records_at(P1, third=(P2.x, P2.y))]


class TableTest(unittest.TestCase):
    """The rows: each opening's place and records in a cell of its own, " · " between them."""

    def test_cells(self):
        # name, scenario, run, {column: cell}
        for name, sc, r, want in [
            ("agree", scenario(), run([records_at(POPUP)] * 2, [POPUP, POPUP]),
             {"window": "client 100,100", "shown at": "270,133 133×66 · 270,133", "record 2": "= · =",
              "record 3": "= · =", "result": "agree", "measured": "as recorded (A)"}),
            # Qt 5.15.8 dragged: record 3 where the menu was last shown, the drags in the window's cell.
            ("stale record 3", DRAGGED, run(STALE, [P1, P2, P1], qt="5.15.8", window=W1, moved={2: W2, 3: W1}),
             {"window": "client 100,100 · 2: 1380,100 · 3: 100,100",
              "shown at": "270,133 133×66 · 1550,133 · 270,133", "record 2": "= · = · =",
              "record 3": "= · 270,133 · 1550,133", "result": "disagree", "measured": "as recorded (A)"}),
            # Scaled records agree as "="; one that does not is given as written.
            ("QT_SCALE_FACTOR=2", scenario(qt_scale=2.0),
             run([logical(270, 133, 133, 66), logical(270, 133, 133, 66, 271, 133)], [Rect(540, 266, 266, 132)] * 2),
             {"window": "client 100,100", "shown at": "540,266 266×132 (×2) · 540,266", "record 2": "= · =",
              "record 3": "= · 271,133",
              "measured": "NOT as recorded (A): opening 2: record 3 at 271,133 (scaled 542,266), expected 540,266"}),
            # What the positions do not say is said in the result: no menu, and the window's size.
            ("no menu on a screen of twice the factor",
             scenario(openings=3, layout=Layout(second="1280x1024"), screen_factors=(1, 2), moves=DRAGGED.moves),
             run([records_at(POPUP)], [POPUP], window=W1, moved={2: Rect(1381, 120, 291, 44)}, unanswered=2,
                 error="timed out after 5s waiting for popup 2 after a second real click", status=143),
             {"window": "client 100,100 · 2: 1381,120", "shown at": "270,133 133×66", "record 2": "=",
              "result": "disagree; opening 2: no menu for a real click on the button (the window at 1381,120 on "
              "screen 2, factor 2); the window 291x44 on ×1, 291x44 on ×2; the exit status was not checked: "
              "the driver failed", "measured": "as recorded (A)"}),
            # A size is given again where it changes.
            ("the size changes", scenario(),
             run([records_at(POPUP), records_at(Rect(270, 133, 150, 70))], [POPUP, Rect(270, 133, 150, 70)]),
             {"shown at": "270,133 133×66 · 270,133 150×70"}),
            ("no records for a popup", scenario(), run([records_at(POPUP)], [POPUP, POPUP]),
             {"record 2": "= · -", "result": "broken: 1 record sets for 2 openings; "
              "opening 2: no records for its popup", "measured": ""}),
            # The same reason at several openings said once.
            ("not run", scenario(layout=Layout(screen="640x170"), placement=ABOVE),
             run([records_at(POPUP)] * 2, [POPUP, POPUP]),
             {"result": "not run: the set-up did not come about (above); openings 1, 2: the menu's top 133 "
              "is not above the window's 100"}),
            ("many reasons: the first few, long ones cut", scenario(),
             run([records_at(POPUP)] * 2, [POPUP, POPUP],
                 problems=[f"line {n} is no record: '{'x' * 10 * n}'" for n in range(1, 6)]),
             {"result": f"broken: line 1 is no record: '{'x' * 10}'; line 2 is no record: '{'x' * 20}'; 3 more"}),
            ("a long reason cut", scenario(), run([records_at(POPUP)] * 2, [POPUP, POPUP], problems=["y" * 150]),
             {"result": f"broken: {'y' * 99}…"}),
            ("never measured", scenario(), run([records_at(POPUP)] * 2, [POPUP, POPUP], qt="7.0.0"),
             {"measured": "new behaviour: Qt 7.0.0 was never measured on x11"}),
            ("inferred", scenario(), run([records_at(POPUP)] * 2, [POPUP, POPUP], qt="6.6.0"),
             {"measured": "as recorded (A, inferred from 6.4.2 and 6.8.2, measured alike)"}),
        ]:
            with self.subTest(name):
                got = dict(zip(report.COLUMNS, report.cells(sc, "x11", r, judge.judge(sc, r, "x11"), report.Legend())))
                self.assertEqual({c: got[c] for c in want}, want)

    def test_legend(self):
        """Each finding once, lettered in the order the rows first name it."""
        legend = report.Legend()
        for qt, sets in (("5.15.8", STALE), ("5.3.2", [records_at(P1, third=(0, 0))] + STALE[1:]), ("5.15.8", STALE)):
            r = run(sets, [P1, P2, P1], qt=qt, window=W1, moved={2: W2, 3: W1})
            report.cells(DRAGGED, "x11", r, judge.judge(DRAGGED, r, "x11"), legend)
        lines = legend.lines()
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[0].startswith("- **A** (Qt 5.15.8; x11): record 3 is right"), lines)
        self.assertTrue(lines[1].startswith("- **B** (Qt 5.3.2, 5.4.2, 5.5.1; x11, wine): record 3's origin is (0, 0)"),
                        lines)

    def test_markdown(self):
        """One table per window system, rows by scenario and then Qt, each finding's text once below
        it, the command and the trees in the header, and the trees without that window system."""
        class T:
            def __init__(self, path, qt, systems):
                self.path, self.qt, self.systems = path, qt, systems
        trees = [T("/b/qt6", "6.4.2", ["x11", "wayland"]), T("/b/qt5", "5.15.8", ["x11"])]
        rows = []
        for qt in ("6.4.2", "5.15.8"):
            for index, sc in enumerate((scenario(), DRAGGED)):
                sets = STALE if qt == "5.15.8" else [records_at(P1), records_at(P2), records_at(P1)]
                r = run(sets[:sc.openings], [P1, P2, P1][:sc.openings], qt=qt, window=W1, moved={2: W2, 3: W1})
                rows.append((index, "x11", qt, sc, r, judge.judge(sc, r, "x11"), None))
        local = scenario(systems=("wayland",))
        r = run([records_at(P1, second=(170, 33))] * 2, [P1, P1], system="wayland", requested=[P1, P1])
        rows.append((0, "wayland", "6.4.2", local, r, judge.judge(local, r, "wayland"), None))
        text = report.markdown(["--markdown", "docs/findings.md", "/b/qt6", "/b/qt5"], trees, rows, ["x11", "wayland"])
        lines = text.split("\n")
        self.assertIn("`tools/report.py --markdown docs/findings.md /b/qt6 /b/qt5`", text)
        self.assertIn("window systems: 6.4.2 (x11, wayland), 5.15.8 (x11).", text)
        x11, wayland = text.split("\n## ")[1:]
        table = [line for line in x11.split("\n") if line.startswith("| fake") or line.startswith("| dragged")]
        self.assertEqual([line.split(" | ")[:2] for line in table],
                         [["| fake", "5.15.8"], ["| fake", "6.4.2"], ["| dragged", "5.15.8"], ["| dragged", "6.4.2"]])
        # The findings' words once each, below the table, not in the rows.
        for words in ("where the menu was last shown at every later one", "the records agree"):
            self.assertEqual(x11.count(words), 1, text)
        self.assertIn("the toolkit asked for the menu", wayland)
        self.assertNotIn("No rows for", x11)
        self.assertIn("No rows for Qt 5.15.8: no tree of theirs offers wayland.", wayland)
        # Each table says where its truth came from, right under its title.
        self.assertEqual(wayland.split("\n")[2], f"Where the window and the menu are: {report.TRUTHS['wayland']}.")
        self.assertIn("sway sent the program", wayland)
        self.assertTrue(text.endswith("\n"))

    def test_every_window_system_says_its_truth(self):
        self.assertEqual(sorted(report.TRUTHS), sorted(scenarios.ALL))

    def test_pictures(self):
        """Each opening's screenshot marked where the window system and the judged records put
        things; Windows' coordinates onto the X root's pixels."""
        from harness.picture import Image, RECORD2, RECORD3, SHOWN
        # Under Wine with the primary screen on the right: Windows' 0,0 is X's 1280,0.
        wine = Scenario("left", ("wine",), Layout(second="1280x1024", primary=1),
                        moves=(Move(0, 100, 100),), openings=2)
        left, menu = Rect(-1180, 120, 302, 44), Rect(-1004, 156, 130, 72)
        first = Rect(276, 156, 130, 72)
        r = run([records_at(first), records_at(menu, third=(first.x, first.y))], [first, menu],
                qt="5.15.8", system="wine", window=Rect(104, 123, 302, 44), moved={2: left})
        r.pixels = (-1280, 0, 1)
        with tempfile.TemporaryDirectory() as work:
            for k in (1, 2):
                r.screenshots[k] = os.path.join(work, f"opening-{k}.bmp")
                Image.new("RGB", (2560, 1024), (0, 0, 0)).save(r.screenshots[k])
            made = report.mark_openings(wine, "wine", r, judge.judge(wine, r, "wine"), work)
            self.assertEqual([os.path.basename(m) for m in made],
                             ["wine-qt5.15.8-left-opening-1.png", "wine-qt5.15.8-left-opening-2.png"])
            image = Image.open(made[1]).convert("RGB")
            colours = {c for _, c in image.getcolors(1 << 16)}
            self.assertLessEqual({SHOWN, RECORD2, RECORD3}, colours)
            # The part of the screen kept, in Windows' coordinates; X's are 1280 to the right.
            x0, y0, _, _ = report.region([left, menu, menu], [(first.x, first.y)])
            # Record 2 agrees: its rectangle just inside the shown one...
            self.assertEqual(image.getpixel((menu.x - x0, menu.y + 10 - y0)), RECORD2)
            self.assertEqual(image.getpixel((menu.x - 1 - x0, menu.y + 10 - y0)), SHOWN)
            # ... and record 3's cross where the menu was shown at opening 1, far right of it.
            self.assertEqual(image.getpixel((first.x - x0, first.y - y0)), RECORD3)
            self.assertEqual(image.getpixel((first.x - x0 + 5, first.y - y0 + 5)), (0, 0, 0))

    def test_unanswered_picture(self):
        """The opening whose real click opened no menu has its picture too: a ring where the click
        went, on the window as it was then."""
        from harness.picture import CLICK, Image
        sc = Scenario("factors 1;2", ("x11",), Layout(second="1280x1024"), screen_factors=(1, 2),
                      moves=(Move(1, 100, 100),), openings=2)
        dragged = Rect(1381, 120, 291, 44)
        r = run([records_at(POPUP)], [POPUP], window=W1, moved={2: dragged}, unanswered=2,
                error="timed out after 5s waiting for popup 2", status=143)
        with tempfile.TemporaryDirectory() as work:
            for k in (1, 2):
                r.screenshots[k] = os.path.join(work, f"opening-{k}.bmp")
                Image.new("RGB", (2560, 1024), (0, 0, 0)).save(r.screenshots[k])
            made = report.mark_openings(sc, "x11", r, judge.judge(sc, r, "x11"), work)
            self.assertEqual([os.path.basename(m)[-13:] for m in made], ["opening-1.png", "opening-2.png"])
            click = (dragged.x + r.unanswered_at[0], dragged.y + r.unanswered_at[1])
            x0, y0, _, _ = report.region([dragged], [click])
            image = Image.open(made[1]).convert("RGB")
            self.assertEqual(image.getpixel((click[0] - x0 - ARM, click[1] - y0)), CLICK)

    def test_unreadable_screenshot(self):
        """A screenshot cut short (the driver failed while taking it) costs its pictures, not the report."""
        def drive(options):
            r = run([records_at(POPUP)] * 2, [POPUP, POPUP], error="import: exit status 1")
            r.screenshots[1] = os.path.join(options.screenshots, "opening-1.bmp")
            with open(r.screenshots[1], "wb") as f:
                f.write(b"BM\0\0")
            return r

        class T:
            program, qt = "/nonexistent", "6.4.2"
        err = io.StringIO()
        with tempfile.TemporaryDirectory() as out, mock.patch.object(report, "drive", drive), \
                contextlib.redirect_stderr(err):
            r, j, made = report.run_one(scenario(), "x11", T(), out)
            self.assertEqual(made, [])
            self.assertEqual(os.listdir(out), [])
        self.assertEqual(j.outcome, judge.BROKEN)
        self.assertIn("report.py: no marked pictures of x11 fake with Qt 6.4.2", err.getvalue())

    def test_region(self):
        # name, boxes, points, the region
        for name, boxes, points, want in [
            ("the margin around a large box", [Rect(100, 100, 600, 300)], [], (60, 60, 680, 380)),
            ("a point far off", [Rect(1380, 100, 291, 44)], [(280, 136)], (240, 22, 1471, 200)),
            ("widened about the middle", [Rect(100, 100, 100, 50)], [], (-50, 25, 400, 200)),
        ]:
            with self.subTest(name):
                self.assertEqual(report.region(boxes, points), want)


class CheckTest(unittest.TestCase):
    """report.py --check on a fake tree, with each scenario's run made up."""

    def check(self, runs, *options, check=True, then=None, blacklist=True):
        """then(folder): a look at the files the report wrote there, before they go; blacklist:
        name the tests' BLACKLIST, else the options alone (the report's default)."""
        with tempfile.TemporaryDirectory() as tree:
            with open(os.path.join(tree, "toolkit.txt"), "w") as f:
                f.write(f"qt 6.4.2\nprogram {tree}/Kelvarostimbrel\nsystems x11 wayland\n")
            # The report takes no tree whose program the driver would refuse.
            with open(os.path.join(tree, "Kelvarostimbrel"), "w"):
                pass
            os.chmod(os.path.join(tree, "Kelvarostimbrel"), 0o755)

            def run_one(s, system, t, out, pictures=True, timeout=20.0, known=(), running=False):
                r = runs[f"{system}/{s.slug}"] if f"{system}/{s.slug}" in runs else runs[s.slug]
                return r, judge.judge(s, r, system, [m for m in known if isinstance(m, judge.KnownMessage)]), []
            out, err = io.StringIO(), io.StringIO()
            with mock.patch.object(report, "run_one", run_one), \
                    contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                status = report.main(["--check"] * check + ["--out", tree] + ["--blacklist", BLACKLIST] * blacklist
                                     + [o.replace("{folder}", tree) for o in options] + [tree])
            if then:
                then(tree)
            return status, out.getvalue(), err.getvalue()

    def test_status(self):
        good = run([records_at(POPUP)] * 2, [POPUP, POPUP])
        unmeasured = run([records_at(POPUP)] * 2, [POPUP, POPUP], qt="7.0.0")
        for name, options, runs, status, says in [
            ("agree", ["--system", "x11", "--scenario", "default-screen"], {"default-screen": good}, 0, "| agree |"),
            ("broken", ["--system", "x11", "--scenario", "default-screen"],
             {"default-screen": run([records_at(POPUP)], [POPUP, POPUP], seen=[1, 1])}, 1, "broken: "),
            ("not as measured for a measured Qt", ["--system", "x11", "--scenario", "default-screen"],
             {"default-screen": run([records_at(POPUP, third=(0, 0))] * 2, [POPUP, POPUP])}, 1, "NOT as recorded"),
            ("not run", ["--system", "x11", "--scenario", "small-screen-640x170-menu-opens-upwards"],
             {"small-screen-640x170-menu-opens-upwards": unmeasured}, report.SKIPPED, "not run: "),
            ("not run where it was measured to come about",
             ["--system", "x11", "--scenario", "small-screen-640x170-menu-opens-upwards"],
             {"small-screen-640x170-menu-opens-upwards": good}, 1, "NOT as recorded: it came about when measured"),
            ("not run, and another that ran", ["--system", "x11", "--scenario", "default-screen",
                                               "--scenario", "small-screen-640x170-menu-opens-upwards"],
             {"default-screen": good, "small-screen-640x170-menu-opens-upwards": unmeasured}, 0, "not run: "),
            ("a known toolkit fault alone", ["--system", "wayland", "--scenario", "default-screen"],
             {"default-screen": wayland(error=HANG, status=143)}, 0, "known toolkit fault"),
            ("interrupted: the report ends there", ["--system", "x11", "--scenario", "default-screen",
                                                    "--scenario", "reverse"],
             {"default-screen": run([], [], error="drive: interrupted by SIGTERM", status=143), "reverse": good},
             1, "report.py: drive: interrupted by SIGTERM"),
            ("no scenario for this window system", ["--system", "wine"], {}, 1, "no scenario ran"),
            ("no such scenario here", ["--system", "x11", "--scenario", "144-dpi"], {}, 1, "no scenario ran"),
        ]:
            with self.subTest(name):
                got, out, err = self.check(runs, *options)
                self.assertEqual(got, status, out + err)
                self.assertIn(says, out + err)

    def test_blacklist_by_default(self):
        hang = {"default-screen": wayland(error=HANG, status=143)}
        one = ["--system", "wayland", "--scenario", "default-screen"]
        # name, options -> status, what the output says
        for name, options, status, says in [
            ("the tests' BLACKLIST unless told", one, 0, "a known toolkit fault (K1)"),
            ("--no-blacklist", one + ["--no-blacklist"], 1, "broken: the driver failed: " + HANG),
        ]:
            with self.subTest(name):
                got, out, err = self.check(hang, *options, blacklist=False)
                self.assertEqual(got, status, out + err)
                self.assertIn(says, out)


    def test_status_and_summary(self):
        """Without --check: 0 when every judged row is as recorded, 1 when one is NOT, 2 when one
        is broken; the summary counts each kind."""
        good = run([records_at(POPUP)] * 2, [POPUP, POPUP])
        unmeasured = run([records_at(POPUP)] * 2, [POPUP, POPUP], qt="7.0.0")
        stale = run([records_at(POPUP, third=(0, 0))] * 2, [POPUP, POPUP])
        broken = run([records_at(POPUP)], [POPUP, POPUP], seen=[1, 1])
        wayland_good = wayland()
        both = ["--system", "x11", "--system", "wayland", "--scenario", "default-screen",
                "--scenario", "small-screen-640x170-menu-opens-upwards"]
        small = "small-screen-640x170-menu-opens-upwards"
        for name, runs, status, summary in [
            ("all as recorded", {"x11/default-screen": good, "wayland/default-screen": wayland_good, small: unmeasured},
             0, "2 judged: 2 as recorded; 2 not run (of 4 rows)"),
            ("one NOT as recorded", {"x11/default-screen": stale, "wayland/default-screen": wayland_good,
                                     small: unmeasured}, 1, "2 judged: 1 as recorded, 1 NOT as recorded; 2 not run (of 4 rows)"),
            ("one not run where it came about when measured", {"x11/default-screen": good,
                                                               "wayland/default-screen": wayland_good,
                                                               f"x11/{small}": good, small: unmeasured}, 1,
             "3 judged: 2 as recorded, 1 NOT as recorded; 1 not run (of 4 rows)"),
            ("one broken", {"x11/default-screen": broken, "wayland/default-screen": wayland_good, small: unmeasured},
             2, "1 judged: 1 as recorded; 1 broken; 2 not run (of 4 rows)"),
            ("never measured", {"default-screen": unmeasured, small: unmeasured}, 0,
             "2 judged: 2 new behaviour; 2 not run (of 4 rows)"),
        ]:
            with self.subTest(name):
                got, out, err = self.check(runs, *both, check=False)
                self.assertEqual(got, status, out + err)
                self.assertIn(f"\nSummary: {summary}\n", out)
                self.assertIn("report.py: 1 of 4: default screen (default-screen) on x11 with Qt 6.4.2", err)
                self.assertIn("report.py: 4 of 4: ", err)
        got, out, err = self.check({"default-screen": wayland(error=HANG, status=143)}, "--system", "wayland",
                                   "--scenario", "default-screen", check=False)
        self.assertEqual(got, 0, out + err)
        self.assertIn("Summary: 1 judged: 1 as recorded; 1 judged despite a known toolkit fault (of 1 rows)", out)

    def test_named_window_managers_folded_on_a_running_desktop(self):
        """On a tester's desktop the scenarios named after a window manager are one line, not a
        row each, and none runs twice; named with --scenario, one still runs."""
        from harness.desktop import Desktop
        icewm = Desktop("x11", ":5", wm="IceWM", monitors=(Rect(0, 0, 1280, 1024), Rect(1280, 0, 1280, 1024)))
        good = run([records_at(POPUP)] * 2, [POPUP, POPUP])
        runs = collections.defaultdict(lambda: good)
        with mock.patch.object(report, "_running_desktop", lambda p, a: icewm):
            got, out, err = self.check(runs, "--running", check=False)
            named = [s for s in scenarios.SCENARIOS if scenarios.names_wm(s)]
            self.assertEqual([line for line in out.splitlines() if " under " in line and line.startswith("| ")], [])
            self.assertIn(f"\n{len(named)} scenarios name a window manager (kwin_x11, mutter, xfwm4, fluxbox, "
                          "icewm) and were left out: on this desktop the others ran under its own (IceWM)", out)
            self.assertEqual(len([line for line in out.splitlines() if line.startswith("| default screen |")]), 1)
            got, out, err = self.check(runs, "--running", "--scenario", "default-screen-under-icewm", check=False)
            self.assertIn("| default screen under icewm |", out)
            self.assertNotIn("were left out", out)

    def test_bundle(self):
        """Each run its own dated folder, named last on standard error, with all a bug report
        needs; a second run does not touch the first's."""
        good = run([], [POPUP, POPUP], stderr=written(records_at(POPUP), records_at(POPUP)))
        broken = run([records_at(POPUP)], [POPUP, POPUP], seen=[1, 1])
        small = "small-screen-640x170-menu-opens-upwards"
        seen = {}

        parent = tempfile.mkdtemp(prefix="test-bundle-")
        self.addCleanup(shutil.rmtree, parent, True)

        def look(folder):
            bundles = sorted(os.listdir(parent))
            before = seen.get("bundles", [[]])[-1]
            seen.setdefault("bundles", []).append(bundles)
            here = os.path.join(parent, *set(bundles) - set(before))
            seen["files"] = sorted(os.listdir(here))
            seen["stderr"] = sorted(os.listdir(os.path.join(here, "stderr")))
            with open(os.path.join(here, "stderr", seen["stderr"][0])) as f:
                seen["first"] = f.read()
            with open(os.path.join(here, "table.md")) as f:
                seen["table"] = f.read()
            with open(os.path.join(here, "desktop.txt")) as f:
                seen["desktop"] = f.read()
            with open(os.path.join(here, "report.json")) as f:
                seen["json"] = json.load(f)
            seen["here"] = here
        for _ in range(2):
            got, out, err = self.check({"default-screen": good, small: broken}, "--system", "x11", "--scenario",
                                       "default-screen", "--scenario", small, "--out", parent,
                                       check=False, then=look)
        self.assertEqual(got, 2, out + err)
        self.assertEqual(len(seen["bundles"][0]), 1)
        self.assertEqual(len(seen["bundles"][1]), 2)
        self.assertRegex(seen["bundles"][1][0], r"^\d{4}-\d\d-\d\d-\d{6}-")
        self.assertEqual(err.splitlines()[-1], f"Bug-report bundle: {seen['here']}")
        self.assertEqual(seen["files"], ["desktop.txt", "pictures", "report.json", "report.xml", "stderr", "table.md"])
        self.assertEqual(seen["stderr"], ["001-x11-qt6.4.2-default-screen.txt",
                                          f"002-x11-qt6.4.2-{small}.txt"])
        self.assertTrue(seen["first"].startswith("\n".join(good.stderr) + "\n--- the driver's account:\nsystem x11\n"),
                        seen["first"])
        self.assertNotIn("stderr ", seen["first"])
        self.assertEqual(seen["table"], out)
        self.assertIn("desktop the harness's own window systems", seen["desktop"])
        self.assertEqual(len(seen["json"]["rows"]), 2)

    def test_json_and_junit(self):
        """The files read back by a JSON Schema validator and a JUnit parser: one row and one test
        case per scenario, with the right counts of each kind."""
        debian.on_path()
        import jsonschema
        import junitparser
        with open(SCHEMA) as f:
            schema = json.load(f)
        stale = run([records_at(POPUP, third=(0, 0))] * 2, [POPUP, POPUP])
        broken = run([records_at(POPUP)], [POPUP, POPUP], seen=[1, 1])
        unmeasured = run([records_at(POPUP)] * 2, [POPUP, POPUP], qt="7.0.0")
        small = "small-screen-640x170-menu-opens-upwards"
        runs = {"x11/default-screen": stale, "wayland/default-screen": wayland(), f"x11/{small}": broken,
                f"wayland/{small}": unmeasured}
        seen = {}

        def read(folder):
            with open(os.path.join(folder, "report.json")) as f:
                seen["json"] = json.load(f)
            seen["junit"] = junitparser.JUnitXml.fromfile(os.path.join(folder, "report.xml"))
        got, out, err = self.check(runs, "--system", "x11", "--system", "wayland", "--scenario", "default-screen",
                                   "--scenario", small, "--json", "{folder}/report.json",
                                   "--junit", "{folder}/report.xml", check=False, then=read)
        self.assertEqual(got, 2, out + err)
        doc = seen["json"]
        jsonschema.validate(doc, schema)
        self.assertEqual(doc["status"], 2)
        self.assertEqual(doc["summary"], {"as recorded": 1, "NOT as recorded": 1, "new behaviour": 0,
                                          "broken": 1, "not run": 1})
        rows = {(r["system"], r["slug"]): r for r in doc["rows"]}
        self.assertEqual({k: r["standing"] for k, r in rows.items()},
                         {("x11", "default-screen"): "NOT as recorded", ("wayland", "default-screen"): "as recorded",
                          ("x11", small): "broken", ("wayland", small): "not run"})
        first = rows["x11", "default-screen"]["openings"][0]
        self.assertEqual(first["shown"], {"x": POPUP.x, "y": POPUP.y, "width": POPUP.width, "height": POPUP.height})
        self.assertEqual((first["records"]["record2"]["left"], first["records"]["record3"]["x"]), (POPUP.x, 0))
        self.assertFalse(first["judged"]["agrees"])
        self.assertEqual(first["judged"]["record3_off"], [POPUP.x, POPUP.y])
        self.assertTrue(rows["wayland", "default-screen"]["openings"][1]["judged"]["as_recorded"])
        # Reasons whole, however long: the table's cell cuts them, the file does not.
        reasons = rows["x11", small]["reasons"]
        self.assertTrue(reasons)
        self.assertTrue(all(r in rows["x11", small]["verdict"] for r in reasons))
        suite = next(iter(seen["junit"]))
        self.assertEqual((suite.tests, suite.failures, suite.errors, suite.skipped), (4, 1, 1, 1))
        results = {(case.classname, case.name): [type(r).__name__ for r in case.result] for case in suite}
        self.assertEqual(results, {("x11.qt6_4_2", "default-screen"): ["Failure"],
                                   ("wayland.qt6_4_2", "default-screen"): [],
                                   ("x11.qt6_4_2", small): ["Error"], ("wayland.qt7_0_0", small): ["Skipped"]})


if __name__ == "__main__":
    unittest.main()
