#!/usr/bin/env python3
"""The driver's own contract: when it cannot do its part it says so in one "error" line naming
what failed and exits with 125, within its bound, leaving no process and no file behind outside
the folders it was given. The contract is tools/drive.py's command-line output, so the failures
run it as a command; the stand-in program (tests/driver_fixture.cpp) fails in each way a program
can.

usage: e2e_driver.py --list | e2e_driver.py --fixture STAND_IN BUILD_DIR [NAME...]
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import time

import e2e
from harness.driver import DRIVER_FAILED, Options, drive
from harness.process import bound
from harness.layout import Layout

MARK = "KELVAROSTIMBREL_TEST_MARK"


def processes_with(marker):
    """The processes whose environment carries the marker: the driver hands its environment on
    to everything it starts (the window system, the window manager, the program)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            pass
    return found


def run_driver(argv, env, bound):
    """tools/drive.py with these arguments: (its status, its standard output's lines), or None
    when it did not end within the bound (it is then ended: TERM first, so it ends its window
    system and the program too)."""
    driver = subprocess.Popen([sys.executable, e2e.DRIVE_PY] + argv, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, _ = driver.communicate(timeout=bound)
    except subprocess.TimeoutExpired:
        driver.terminate()
        try:
            driver.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            driver.kill()
            driver.communicate(timeout=10)
        return None
    return driver.returncode, out.decode("utf-8", "replace").splitlines()


class Driver(e2e.DrivenTest):
    fixture = None
    scratch_prefix = "e2e_driver "   # a blank in every path the driver is given

    def test_failures(self):
        real = self.tree.program
        missing = os.path.join(self.scratch, "missing")
        wrapper = os.path.join(self.scratch, "no-such-wrapper")
        quick = ["--timeout", "3"]
        # name, the driver's arguments, the start of its "error" line, the program's status
        # (-1: never started)
        table = [
            ("screenshot into a missing folder", quick + ["--screenshot", "/nonexistent/x.png", real],
             "drive: no such folder for the screenshot: /nonexistent", -1),
            ("screenshots into a missing folder", quick + ["--screenshots", "/nonexistent", real],
             "drive: no such folder for the screenshots: /nonexistent", -1),
            ("unwritable screenshot", quick + ["--screenshot", "/proc/nope.png", real],
             "import: exit status", 143),
            ("no such program", quick + [missing], "drive: no such program", -1),
            ("program exits at once", quick + [self.fixture, "exit"],
             "the program ended while waiting for the program's window", 3),
            ("program never maps a window", quick + [self.fixture, "nowindow"],
             f"timed out after {bound(3):g}s waiting for the program's window", 143),
            ("program never opens a menu", quick + [self.fixture, "nomenu"],
             f"timed out after {bound(2):g}s waiting for popup 1: the click at", 143),
            ("a tool that is not there", quick + ["--wrap", wrapper, real],
             f"drive: --wrap: no such command: {wrapper}", -1),
            ("an option it does not know", ["--no-such-option", real], "drive: unrecognized arguments", -1),
            ("closing through a window manager it has not", ["--close", "wm", real],
             "drive: --close wm needs --wm", -1),
        ]
        # A marker in the environment finds whatever the driver left running.
        marks = {name: f"e2e_driver-{os.getpid()}-{name.replace(' ', '-')}" for name, *_ in table}

        def attempt(name, argv):
            started = time.monotonic()
            done = run_driver(argv, dict(os.environ, **{MARK: marks[name]}), bound(60))
            return done, time.monotonic() - started

        # Most of the time goes into the driver's bounded waits: two at a time.
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            attempts = [pool.submit(attempt, name, argv) for name, argv, *_ in table]
        for (name, argv, error, status), attempted in zip(table, attempts):
            with self.subTest(name):
                done, took = attempted.result()
                self.assertIsNotNone(done, f"the driver did not finish within {bound(60):g} s")
                code, lines = done
                why = "\n".join(lines)
                self.assertLess(took, bound(30), "the driver took longer than its bounds allow")
                self.assertEqual(code, DRIVER_FAILED, why)
                errors = [line[len("error "):] for line in lines if line.startswith("error ")]
                self.assertEqual(len(errors), 1, why)
                self.assertTrue(errors[0].startswith(error), why)
                statuses = [int(line.split()[1]) for line in lines if line.startswith("status ")]
                self.assertEqual(statuses[-1] if statuses else -1, status, why)
                left = processes_with(f"{MARK}={marks[name]}".encode())
                self.assertEqual(left, [], "processes outlived the driver")
        self.assertFalse(os.path.exists("/x.png"), "wrote outside the folders it was given")

    def test_paths_with_spaces(self):
        """A program and a screenshot in folders whose names have spaces."""
        folder = os.path.join(self.scratch, "a folder")
        os.makedirs(folder, exist_ok=True)
        program = os.path.join(folder, "Kelvarostimbrel")
        shutil.copy2(self.tree.program, program)
        # What the build writes beside the program goes with it (a relocated Qt's qt.conf).
        for name in ("qt.conf", "toolkit.txt"):
            beside = os.path.join(os.path.dirname(self.tree.program), name)
            if os.path.exists(beside):
                shutil.copy2(beside, folder)
        shot = os.path.join(folder, "the menu.png")
        run = drive(Options(program=program, layout=Layout(wm=True), screenshot=shot, timeout=20))
        self.assertDriven(run)
        self.assertEqual(len(run.openings), 1, e2e.account(run))
        self.assertEqual(run.status, 0, e2e.account(run))
        self.assertGreater(os.path.getsize(shot), 0)


if __name__ == "__main__":
    sys.exit(e2e.main(Driver, options=[("--fixture", "the stand-in program (driver_fixture)")]))
