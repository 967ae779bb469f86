"""Bad option values of tools/drive.py and tools/report.py: one error line naming the option, a
status that says so, no traceback, and nothing started (no window system, no wait). And the
report's bound on its whole run: a program that shows no window is not waited for again, and
no scenario starts after the time limit."""

import atexit
import concurrent.futures
import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest
from unittest import mock

from harness import driver, judge, report, scenarios
from harness.backend import Backend
from harness.layout import Layout, Move
from harness.process import bound

from .fakes import POPUP, records_at, run

TOOLS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DRIVE_PY = os.path.join(TOOLS, "drive.py")
REPORT_PY = os.path.join(TOOLS, "report.py")
# What a run would start first, each a stand-in here that leaves its name in STARTED: a refusal
# starts none of them.
WINDOW_SYSTEMS = ("Xvfb", "Xwayland", "openbox", "sway", "weston", "kwin_wayland", "gnome-shell", "wine",
                  "wine64", "wineserver", "dbus-daemon", "xdotool", "xrandr")
STAND_INS = tempfile.mkdtemp(prefix="test_options-stand-ins-")
STARTED = os.path.join(STAND_INS, "started")
atexit.register(shutil.rmtree, STAND_INS, True)


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def tree(folder, program, qt="6.4.2", systems="x11"):
    """A build tree's toolkit.txt in folder."""
    os.makedirs(folder, exist_ok=True)
    lines = ([f"qt {qt}"] if qt else []) + [f"program {program}", f"systems {systems}"]
    write(os.path.join(folder, "toolkit.txt"), "\n".join(lines) + "\n")
    return folder


def stand_ins():
    for name in WINDOW_SYSTEMS:
        write(os.path.join(STAND_INS, name), f"#!/bin/sh\necho {name} >>'{STARTED}'\nexit 1\n", 0o755)


def started():
    """What the stand-ins were started as, since the last look; they forget it."""
    try:
        with open(STARTED) as f:
            names = f.read().split()
        os.remove(STARTED)
        return names
    except FileNotFoundError:
        return []


def tool(script, argv, path=False):
    """(status, standard output, standard error, seconds) of script with these arguments; path:
    with the window systems' stand-ins first on $PATH."""
    env = dict(os.environ)
    if path:
        env["PATH"] = STAND_INS + os.pathsep + env.get("PATH", "")
    started = time.monotonic()
    done = subprocess.run([sys.executable, script] + argv, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=60, env=env)
    return done.returncode, done.stdout, done.stderr, time.monotonic() - started


def said(stderr):
    """Standard error less argparse's usage (its first line and the indented rest)."""
    return [line for line in stderr.splitlines() if not line.startswith(("usage:", " "))]


class Fixture(unittest.TestCase):
    """A scratch folder with a program, files that are no program, and build trees."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="test_options-")
        s = cls.scratch
        cls.program = write(os.path.join(s, "program"), "#!/bin/sh\nexit 0\n", 0o755)
        cls.plain = write(os.path.join(s, "plain"), "no program\n")
        cls.folder = os.path.join(s, "folder")
        os.mkdir(cls.folder)
        cls.missing = os.path.join(s, "missing")
        cls.tree = tree(os.path.join(s, "tree"), cls.program)
        cls.out = os.path.join(s, "out")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def attempts(self, script, table):
        """Each row's tool() run, four at a time."""
        stand_ins()
        started()
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            return list(pool.map(lambda row: tool(script, row[1], path=True), table))


class ProblemTest(Fixture):
    """driver.option_problem, as the driver's other callers (report, stress, memcheck) meet it."""

    def test_accepted(self):
        t = report.Tree(self.tree)
        exe = write(os.path.join(self.scratch, "Kelvarostimbrel.exe"), "MZ")   # unpacked: not executable
        # name, options
        table = [("the defaults", driver.Options(program=self.program))]
        table += [(f"{s.slug} on {system}", report.options_for(s, system, t, screenshots=self.folder))
                  for s in scenarios.SCENARIOS for system in s.systems]
        table += [
            ("a Windows program that is not executable", driver.Options(program=exe, system="wine")),
            ("a wrapper runs what it is given", driver.Options(program=self.plain, wrap=["/bin/sh"])),
            ("one output scale for the first of two screens",
             driver.Options(program=self.program, layout=Layout(second="640x480", output_scales=(2,)))),
            ("the second screen the primary", driver.Options(program=self.program,
                                                             layout=Layout(second="640x480", primary=1))),
            ("no openings, a screenshot of the window",
             driver.Options(program=self.program, openings=0, screenshot=os.path.join(self.folder, "w.png"))),
            ("a drag before each later opening", driver.Options(
                program=self.program, openings=3, layout=Layout(second="640x480"),
                moves=(Move(1, 10, 10), Move(0, -5, 10)))),
            ("a whole-number timeout", driver.Options(program=self.program, timeout=3)),
            ("an empty value", driver.Options(program=self.program, env={"QT_LOGGING_RULES": ""})),
        ]
        for name, options in table:
            with self.subTest(name):
                self.assertEqual(driver.option_problem(options), "")

    def test_refused(self):
        # Values drive.py's parser cannot make; the command line's are in CommandLineTest.
        p = self.program
        # name, options, the problem's start
        for name, options, problem in [
            ("an unknown window system", driver.Options(program=p, system="mir"), "--system wants one of"),
            ("a scale of 0", driver.Options(program=p, layout=Layout(output_scales=(0,))), "--output-scale wants"),
            ("a fractional scale", driver.Options(program=p, layout=Layout(output_scales=(1.5,))),
             "--output-scale wants"),
            ("a name with =", driver.Options(program=p, env={"A=B": "c"}), "--env wants NAME=VALUE"),
            ("a NUL in a value", driver.Options(program=p, env={"A": "b\0c"}), "--env wants NAME=VALUE"),
            ("openings not whole", driver.Options(program=p, openings=1.5), "--open wants"),
            ("a move onto screen 0", driver.Options(program=p, openings=2, moves=(Move(-1, 1, 1),)),
             "--move to screen 0"),
            ("an unknown target", driver.Options(program=p, target="combo9"), "--target wants"),
            ("a timeout of no number", driver.Options(program=p, timeout="5"), "--timeout wants"),
            ("an endless timeout", driver.Options(program=p, timeout=float("inf")), "--timeout wants"),
            ("a primary that is no number", driver.Options(program=p, layout=Layout(primary="0")),
             "--primary wants"),
            ("a dpi that is no number", driver.Options(program=p, layout=Layout(dpi=96.0)), "--dpi wants"),
            ("a window manager the back-end cannot start", driver.Options(program=p, layout=Layout(wm="twm")),
             "--wm wants one of openbox, kwin_x11"),
        ]:
            with self.subTest(name):
                self.assertTrue(driver.option_problem(options).startswith(problem),
                                driver.option_problem(options))

    def test_drive_starts_nothing(self):
        """drive() refuses bad options before the work folder and the window system."""
        started = []

        class Recorded(Backend):
            def start(self):
                started.append(self)

        with mock.patch.object(driver, "backend_class", lambda system: Recorded), \
                mock.patch.object(driver.tempfile, "mkdtemp", side_effect=AssertionError("a work folder")):
            r = driver.drive(driver.Options(program=self.program, layout=Layout(screen="12x")))
        self.assertEqual(r.error, "drive: --screen wants WxH, each 1 to 8192, not '12x'")
        self.assertEqual((r.status, r.exit_status, started), (-1, driver.DRIVER_FAILED, []))
        self.assertEqual([line for line in r.lines() if line.startswith("error")], [f"error {r.error}"])


class CommandLineTest(Fixture):
    def test_drive_refuses(self):
        p, shot = self.program, os.path.join(self.scratch, "x.png")
        # name, drive.py's arguments, what the error line names
        table = [
            ("--screen without a height", ["--screen", "12x", p], "--screen"),
            ("--screen of no pixels", ["--screen", "0x100", p], "--screen"),
            ("--screen larger than X's coordinates", ["--screen", "100000x100", p], "--screen"),
            ("--second not WxH", ["--second", "640", p], "--second"),
            ("--below without --second", ["--below", p], "--below"),
            ("--primary 1 with one screen", ["--primary", "1", p], "--primary"),
            ("--primary beyond two screens", ["--primary", "2", "--second", "640x480", p], "--primary"),
            ("--primary not a number", ["--primary", "x", p], "--primary"),
            ("--dpi below 0", ["--dpi", "-1", p], "--dpi"),
            ("--output-scale 0", ["--output-scale", "0", p], "--output-scale"),
            ("--output-scale not numbers", ["--output-scale", "1,x", p], "--output-scale"),
            ("--output-scale for more screens than there are", ["--output-scale", "1,2", p], "--output-scale"),
            ("--env without =", ["--env", "NAME", p], "--env"),
            ("--env without a name", ["--env", "=value", p], "--env"),
            ("--move not SCREEN:X,Y", ["--open", "2", "--move", "1:100", p], "--move"),
            ("--move to a screen the layout has not", ["--open", "2", "--move", "2:100,100", p], "--move"),
            ("--move with no opening after it", ["--move", "1:100,100", p], "--move"),
            ("--move by a title bar misspelt", ["--open", "2", "--move", "1:100,100:title", p], "--move"),
            ("--open below 0", ["--open", "-3", p], "--open"),
            ("--open not a number", ["--open", "two", p], "--open"),
            ("--timeout below 0", ["--timeout", "-5", p], "--timeout"),
            ("--timeout 0", ["--timeout", "0", p], "--timeout"),
            ("--timeout nan", ["--timeout", "nan", p], "--timeout"),
            ("--timeout not a number", ["--timeout", "x", p], "--timeout"),
            ("--choose no entry of the menu", ["--choose", "menu entry 4", p], "--choose"),
            ("--screenshot into a missing folder", ["--screenshot", "/nonexistent/x.png", p], "screenshot"),
            ("--screenshot onto a folder", ["--screenshot", self.folder, p], "screenshot"),
            ("--screenshot without a window system", ["--no-display", "--screenshot", shot, p], "--screenshot"),
            ("--screenshots into a missing folder", ["--screenshots", "/nonexistent", p], "screenshots"),
            ("--screenshots into a file", ["--screenshots", self.plain, p], "screenshots"),
            ("--close wm without a window manager", ["--close", "wm", p], "--close"),
            ("--wm naming none the back-end can start", ["--wm=twm", p], "--wm"),
            ("--close unknown", ["--close", "soon", p], "--close"),
            ("--system unknown", ["--system", "mir", p], "--system"),
            ("--target unknown", ["--target", "combo9", p], "--target"),
            ("--qt not a version", ["--qt", "5.x", p], "--qt"),
            ("--wrap not there", ["--wrap", "/nonexistent/wrapper", p], "--wrap"),
            ("an unknown option", ["--no-such-option", p], "--no-such-option"),
            ("no program", [], "program"),
            ("no such program", [self.missing], "program"),
            ("the program a folder", [self.folder], "program"),
            ("the program not executable", [self.plain], "program"),
            ("a Windows program not there", ["--system", "wine", self.missing + ".exe"], "program"),
            ("a Windows program a folder", ["--system", "wine", self.folder], "program"),
        ]
        attempts = self.attempts(DRIVE_PY, table)
        # A refusal starts nothing: not one window system's program ran for any row.
        self.assertEqual(started(), [])
        for (name, argv, named), (status, out, err, took) in zip(table, attempts):
            with self.subTest(name):
                why = f"status {status}\n{out}{err}"
                self.assertEqual(status, driver.DRIVER_FAILED, why)
                self.assertNotIn("Traceback", out + err)
                # The driver's output is that line alone: no window system was described.
                self.assertEqual(len(out.splitlines()), 1, why)
                self.assertTrue(out.startswith("error drive: "), why)
                self.assertIn(named, out, why)
                self.assertEqual(said(err), ["drive.py: " + out[len("error drive: "):].rstrip("\n")], why)

    def test_wm_alone(self):
        # --wm alone names openbox, as before there was a choice; a window manager's name after it
        # is its value, and whatever comes after the program is the program's.
        import drive
        p = self.program
        # name, drive.py's arguments, the window manager, the program, its arguments
        for name, argv, wm, program, args in [
            ("alone before the program", ["--wm", p], "openbox", p, []),
            ("with a name", ["--wm", "icewm", p], "icewm", p, []),
            ("with =", ["--wm=kwin_x11", p], "kwin_x11", p, []),
            ("before another option", ["--wm", "--open", "2", p], "openbox", p, []),
            ("after an option's value", ["--screen", "640x170", "--wm", p], "openbox", p, []),
            ("none", [p], "", p, []),
            ("the program's own", ["--wm", "mutter", p, "--wm", "x"], "mutter", p, ["--wm", "x"]),
            ("after --", ["--", p, "--wm"], "", p, ["--wm"]),
        ]:
            with self.subTest(name):
                parser = drive.parser()
                a = parser.parse_args(drive.wm_alone(parser, argv))
                self.assertEqual((a.wm, a.program, a.args), (wm, program, args))

    def test_report_refuses(self):
        s, t, out = self.scratch, self.tree, ["--out", self.out]
        blacklists = {name: write(os.path.join(s, f"{name}.ini"), text) for name, text in [
            ("headless", "error = x\n"),
            ("keyless", "[x11 6.4.2]\nerror = timed out\n"),
            ("unknown-system", "[mir 6.4.2]\nerror = e\nwhy = w\nseen = s\n"),
            ("versionless", "[x11]\nerror = e\nwhy = w\nseen = s\n"),
        ]}
        no_qt = tree(os.path.join(s, "no-qt"), self.program, qt="")
        no_program = tree(os.path.join(s, "no-program"), self.missing)
        not_executable = tree(os.path.join(s, "not-executable"), self.plain)
        # name, report.py's arguments, what the error line names
        table = [
            ("--scenario unknown", out + ["--scenario", "no-such-scenario", t], "--scenario"),
            ("--scenario unknown with --list", ["--list", "--scenario", "no-such-scenario"], "--scenario"),
            ("--system unknown", out + ["--system", "bogus", t], "--system"),
            ("--system unknown with --list", ["--list", "--system", "bogus"], "--system"),
            ("no tree", out, "build tree"),
            ("a tree that is not there", out + [self.missing], self.missing),
            ("a folder without toolkit.txt", out + [self.folder], "toolkit.txt"),
            ("a tree without its Qt version", out + [no_qt], "Qt version"),
            ("a tree without its program", out + [no_program], "no such program"),
            ("a tree whose program is not executable", out + [not_executable], "not executable"),
            ("--blacklist not there", out + ["--blacklist", self.missing, t], "--blacklist"),
            ("--blacklist a folder", out + ["--blacklist", self.folder, t], "--blacklist"),
            ("--blacklist without sections", out + ["--blacklist", blacklists["headless"], t], "--blacklist"),
            ("--blacklist a section without its keys", out + ["--blacklist", blacklists["keyless"], t],
             "--blacklist"),
            ("--blacklist an unknown window system", out + ["--blacklist", blacklists["unknown-system"], t],
             "--blacklist"),
            ("--blacklist no Qt version", out + ["--blacklist", blacklists["versionless"], t], "--blacklist"),
            ("--blacklist with --no-blacklist", out + ["--blacklist", report.BLACKLIST, "--no-blacklist", t], "--no-blacklist"),
            ("--out under a file", ["--out", os.path.join(self.plain, "sub"), t], "--out"),
            ("--markdown into a missing folder", out + ["--markdown", "/nonexistent/findings.md", t], "--markdown"),
            ("--markdown onto a folder", out + ["--markdown", self.folder, t], "--markdown"),
            ("--timeout below 0", out + ["--timeout", "-5", t], "--timeout"),
            ("--time-limit 0", out + ["--time-limit", "0", t], "--time-limit"),
            ("--time-limit not a number", out + ["--time-limit", "soon", t], "--time-limit"),
            ("an unknown option", out + ["--no-such-option", t], "--no-such-option"),
        ]
        attempts = self.attempts(REPORT_PY, table)
        self.assertEqual(started(), [])
        for (name, argv, named), (status, stdout, err, took) in zip(table, attempts):
            with self.subTest(name):
                why = f"status {status}\n{stdout}{err}"
                self.assertEqual(status, 2, why)
                self.assertNotIn("Traceback", stdout + err)
                self.assertEqual(stdout, "", why)     # not even the table's header
                lines = said(err)
                self.assertEqual(len(lines), 1, why)
                self.assertTrue(lines[0].startswith("report.py: error: "), why)
                self.assertIn(named, lines[0], why)

    def test_help(self):
        for script in (DRIVE_PY, REPORT_PY):
            with self.subTest(os.path.basename(script)):
                status, out, err, _ = tool(script, ["--help"])
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith("usage: "), out)
                self.assertIn("--timeout", out)


def no_window(timeout=20):
    return run([], [], error=f"timed out after {timeout}s waiting for the program's window", status=143,
               window=None, running=False)


class BoundTest(Fixture):
    """The report's bookkeeping, with each scenario's run made up (report.run_one)."""

    def report(self, runs, *options, clock=None):
        """report.main --check on a tree of x11 and wayland; runs(scenario, system) gives each
        run. Returns (status, table, [(system, slug) per run tried])."""
        t = tree(os.path.join(self.scratch, "both"), self.program, systems="x11 wayland")
        tried = []

        def run_one(s, system, tree, out, pictures=True, timeout=20.0, known=(), running=False):
            tried.append((system, s.slug))
            r = runs(s, system)
            return r, judge.judge(s, r, system), []
        out, err = io.StringIO(), io.StringIO()
        with mock.patch.object(report, "run_one", run_one), \
                mock.patch.object(report, "time", clock or time), \
                contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = report.main(["--check", "--no-pictures", "--out", self.out] + list(options) + [t])
        return status, out.getvalue(), tried

    @staticmethod
    def planned(system):
        return [s.slug for s in scenarios.SCENARIOS if system in s.systems]

    def test_no_window_once_per_window_system(self):
        good = run([records_at(POPUP)] * 2, [POPUP, POPUP])
        status, table, tried = self.report(lambda s, system: no_window() if system == "x11" else good,
                                           "--scenario", "default-screen", "--scenario", "reverse",
                                           "--scenario", "dragged-within-one-screen")
        # X11 is waited for once; Wayland, where the program may well show its window, is tried.
        self.assertEqual(tried, [("x11", "default-screen"), ("wayland", "default-screen"),
                                 ("wayland", "reverse"), ("wayland", "dragged-within-one-screen")])
        self.assertEqual(table.count("broken: not tried: the program showed no window in 'default screen'"), 2,
                         table)
        self.assertEqual(status, 1, table)

    def test_time_limit(self):
        now = [0.0]

        def runs(s, system):
            now[0] += 10    # each run takes 10 s
            return run([records_at(POPUP)] * 2, [POPUP, POPUP])
        clock = types.SimpleNamespace(monotonic=lambda: now[0])
        status, table, tried = self.report(runs, "--time-limit", "25", clock=clock)
        every = [("x11", slug) for slug in self.planned("x11")] + [("wayland", slug)
                                                                   for slug in self.planned("wayland")]
        # Started at 0, 10 and 20 s; none after 25 s.
        self.assertEqual(tried, every[:3])
        rows = [line for line in table.splitlines() if line.startswith("| ") and "---" not in line][1:]
        self.assertEqual(len(rows), len(every), table)
        self.assertEqual(sum("not tried: the report's time limit of 25 s was reached" in r for r in rows),
                         len(every) - 3, table)

    def test_not_tried_fails_the_check(self):
        # Every run tried agrees; the one the time limit left out still fails --check.
        now = [0.0]

        def runs(s, system):
            now[0] += 10
            return run([records_at(POPUP)] * 2, [POPUP, POPUP])
        clock = types.SimpleNamespace(monotonic=lambda: now[0])
        status, table, tried = self.report(runs, "--system", "x11", "--scenario", "default-screen",
                                           "--scenario", "reverse", "--time-limit", "5", clock=clock)
        self.assertEqual(tried, [("x11", "default-screen")])
        self.assertIn("| agree |", table)
        self.assertEqual(status, 1, table)


TOOLS_FOR_X11 = ("Xvfb", "openbox", "xdotool", "xwininfo")


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS_FOR_X11), "needs " + ", ".join(TOOLS_FOR_X11))
class BoundEndToEndTest(Fixture):
    def test_a_program_without_a_window(self):
        """A real run in Xvfb: the first scenario waits the timeout out, the rest are not tried."""
        quiet = write(os.path.join(self.scratch, "quiet"), "#!/bin/sh\nexec sleep 30\n", 0o755)
        t = tree(os.path.join(self.scratch, "quiet-tree"), quiet)
        status, out, err, took = tool(REPORT_PY, ["--check", "--no-pictures", "--system", "x11", "--timeout", "2",
                                                  "--out", self.out, t])
        why = f"status {status}\n{out}{err}"
        rows = [line for line in out.splitlines() if line.startswith("| ") and "---" not in line][1:]
        self.assertEqual(len(rows), len([s for s in scenarios.SCENARIOS if "x11" in s.systems]), why)
        self.assertIn(f"timed out after {bound(2):g}s waiting for the program's window", rows[0], why)
        first = scenarios.SCENARIOS[0].name
        for r in rows[1:]:
            self.assertIn(f"broken: not tried: the program showed no window in '{first}'", r, why)
        self.assertEqual(status, 1, why)
        self.assertNotIn("Traceback", out + err)
        self.assertLess(took, bound(10), why)


if __name__ == "__main__":
    unittest.main()
