"""tools/flakes.py on real CTest: a tiny project of fake entries (one steady, one failing every
other run, one hanging until its time-out, one passing on a known toolkit fault, one skipped),
its counts, its busy loops and its pinning."""

import contextlib
import io
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import flakes

# name -> the entry's Python, run once per CTest run; COUNTER counts this entry's runs.
ENTRIES = {
    "steady": "print('fine')",
    "flip": """
        n = int(open(COUNTER).read()) if os.path.exists(COUNTER) else 0
        open(COUNTER, 'w').write(str(n + 1))
        if n % 2:
            print(f'error: odd run {n + 1}', file=sys.stderr, flush=True)
            print('closing down')
            sys.exit(1)
        """,
    "hang": "print('waiting', flush=True); time.sleep(60)",
    "excused": """
        print('| default screen | wayland | 6.4.2 | agrees; a known toolkit fault (K1) | as recorded (A) |')
        print('- **K1** a known toolkit fault (tests/BLACKLIST: wayland 6.4.2 5.15.8): the driver\\'s error ends "waiting"')
        """,
    "skip": "print('did not come about'); sys.exit(77)",
    # Started like a driver's compositor: it must hear of an interrupted run to end its own.
    "sleeper": """
        import signal
        signal.signal(signal.SIGTERM, lambda *_: (open(os.path.join(HERE, 'terminated'), 'w').close(), sys.exit(143)))
        open(os.path.join(HERE, 'started'), 'w').close()
        time.sleep(60)
        """,
    "pinned": "open(os.path.join(HERE, 'affinity'), 'w').write(' '.join(map(str, sorted(os.sched_getaffinity(0)))))",
}

PROJECT = """
cmake_minimum_required(VERSION 3.16)
project(fakes NONE)
enable_testing()
foreach(name {names})
    add_test(NAME fake/${{name}} COMMAND {python} ${{CMAKE_CURRENT_SOURCE_DIR}}/${{name}}.py
             ${{CMAKE_CURRENT_BINARY_DIR}})
endforeach()
set_tests_properties(fake/hang PROPERTIES TIMEOUT 1)
set_tests_properties(fake/skip PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(fake/sleeper PROPERTIES TIMEOUT 90)
"""

PRELUDE = "import os, sys, time\nHERE = sys.argv[1]\nCOUNTER = os.path.join(HERE, os.path.basename(__file__) + '.runs')\n"


def table_rows(text):
    """The table's rows by entry: runs, failed, excused, skipped, reason."""
    rows = {}
    for line in text.splitlines():
        if line.startswith("| `"):
            cells = [c.strip() for c in line.strip("|").split(" | ")]
            rows[cells[0].strip("`")] = tuple(cells[1:])
    return rows


@unittest.skipUnless(shutil.which("cmake") and shutil.which("ctest"), "no CMake")
class FakeTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="flakes-test-")
        source, cls.build = os.path.join(cls.dir, "src"), os.path.join(cls.dir, "fake-tree")
        os.mkdir(source)
        for name, code in ENTRIES.items():
            with open(os.path.join(source, f"{name}.py"), "w") as f:
                f.write(PRELUDE + textwrap.dedent(code))
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT.format(names=" ".join(ENTRIES), python=sys.executable))
        subprocess.run(["cmake", "-S", source, "-B", cls.build], check=True, capture_output=True, timeout=60)
        with open(os.path.join(cls.build, "toolkit.txt"), "w") as f:
            f.write("qt 9.8.7\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def flakes(self, *args):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = flakes.main([self.build, *args])
        return status, out.getvalue()

    def test_counts(self):
        md = os.path.join(self.dir, "flakes.md")
        status, out = self.flakes("--runs", "4", "--load", "jobs:6", "-E", "pinned|sleeper", "--markdown", md)
        self.assertEqual(status, 0)
        rows = table_rows(out)
        # entry -> runs, failed, excused, skipped, and how the first failure's reason starts
        for name, want in [
            ("fake/steady", ("4", "0", "0", "0", "-")),
            ("fake/flip", ("4", "2", "0", "0", "run 2: error: odd run 2")),
            ("fake/hang", ("4", "4 (4 time-outs)", "0", "0", "run 1: CTest's time-out (1 s); last said: waiting")),
            ("fake/excused", ("4", "0", "4", "0", "-")),
            ("fake/skip", ("4", "0", "0", "4", "-")),
        ]:
            with self.subTest(name):
                self.assertEqual(rows.get(name), want)
        self.assertNotIn("fake/pinned", rows)
        with open(md) as f:
            written = f.read()
        self.assertEqual(table_rows(written), rows)
        for line in ["## fake-tree (Qt 9.8.7)", "- load: 6 entries at once",
                     f"kernel {platform.release()}", "- 4 runs of 5 entries in",
                     "2 entries failed at least once, 6 failures, 4 excused",
                     "- excused by `[wayland 6.4.2 5.15.8]`: 4 runs, of 1 entry (4 runs of it)"]:
            with self.subTest(line):
                self.assertIn(line, written)
        # Read again from the runs it kept, the section is the same.
        status, again = self.flakes("--reread", "-E", "pinned|sleeper", "--markdown", md)
        self.assertEqual(status, 0)
        with open(md) as f:
            self.assertEqual(f.read(), written)
        self.assertEqual(again.strip(), written[written.index("## "):].strip())

    def test_cores(self):
        core = min(os.sched_getaffinity(0))
        status, out = self.flakes("--runs", "1", "--cores", str(core), "--load", "spin:1", "-R", "pinned")
        self.assertEqual(status, 0)
        self.assertEqual(table_rows(out), {"fake/pinned": ("1", "0", "0", "0", "-")})
        with open(os.path.join(self.build, "affinity")) as f:
            self.assertEqual(f.read(), str(core))
        self.assertIn(f"pinned to cores {core}", out)

    def test_interrupted(self):
        mark = f"FLAKES_TEST={self.build}"
        env = dict(os.environ, FLAKES_TEST=self.build)
        for name in ("started", "terminated"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(self.build, name))
        tool = os.path.join(os.path.dirname(flakes.__file__), "flakes.py")
        child = subprocess.Popen([sys.executable, tool, self.build, "--runs", "3", "--load", "spin:1", "-R", "sleeper"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(os.path.join(self.build, "started")):
                self.assertLess(time.monotonic(), deadline, "the entry did not start in 30 s")
                self.assertIsNone(child.poll(), "flakes.py ended before its entry started")
                time.sleep(0.05)
            child.terminate()
            _, err = child.communicate(timeout=90)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        self.assertEqual(child.returncode, 130, err)
        self.assertIn("interrupted", err)
        self.assertTrue(os.path.exists(os.path.join(self.build, "terminated")), "the entry was not terminated")
        self.assertEqual(marked(mark), [], "left running")


def marked(mark):
    """The processes whose environment holds MARK."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        with contextlib.suppress(OSError):
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark.encode() in f.read().split(b"\0"):
                    found.append(pid)
    return found


class SpinnersTest(unittest.TestCase):
    def alive(self, pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().split(") ")[1][0] != "Z"
        except FileNotFoundError:
            return False

    def test_pinned_and_always_ended(self):
        core = min(os.sched_getaffinity(0))
        # how the block ends -> the exception that leaves it
        for how, error in [("normally", None), ("by an error", RuntimeError), ("by an interrupt", KeyboardInterrupt)]:
            with self.subTest(how):
                pids = []
                with contextlib.suppress(error or ()):
                    with flakes.Spinners(2, [core]) as s:
                        pids = s.pids()
                        self.assertEqual(len(pids), 2)
                        for pid in pids:
                            self.assertTrue(self.alive(pid))
                            self.assertEqual(os.sched_getaffinity(pid), {core})
                        if error:
                            raise error
                for pid in pids:
                    self.assertFalse(self.alive(pid), f"busy loop {pid} left running")

    def test_they_spin(self):
        with flakes.Spinners(1, []) as s:
            pid = s.pids()[0]

            def ticks():
                with open(f"/proc/{pid}/stat") as f:
                    return sum(map(int, f.read().split(") ")[1].split()[11:13]))
            before = ticks()
            deadline = time.monotonic() + 10
            while ticks() - before < 10 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertGreaterEqual(ticks() - before, 10, "the busy loop used no CPU in 10 s")


class ReadingTest(unittest.TestCase):
    def test_reasons(self):
        # an entry's output -> the reason the table gives
        for output, want in [
            # the driver's error line, over the assertion that quotes it and unittest's tally
            ("AssertionError: 'timed out' is not false : --- the driver's account:\nstatus 143\n"
             "error timed out after 20s waiting for the program to end\ndebug process S\n\nRan 1 test in 22.664s\n"
             "FAILED (failures=1)\n", "timed out after 20s waiting for the program to end"),
            ("Traceback (most recent call last):\n  File x\nAssertionError: 1 != 2\n\nFAILED (failures=1)\n",
             "AssertionError: 1 != 2"),
            # a scenario row: its result and measured cells
            ("| scenario | window system | result | measured |\n|---|---|---|---|\n"
             "| default screen | weston | not run: the set-up did not come about | NOT as recorded: it came about (A) |\n"
             "Marked screenshots: /tmp/report\n",
             "not run: the set-up did not come about | NOT as recorded: it came about (A)"),
            ("| x | wayland | agrees | NOT as recorded (A) |\n", "agrees | NOT as recorded (A)"),
            ("| -reverse | weston | disagree; opening 1: shown 0x0 | as recorded (A) |\n",
             "disagree; opening 1: shown 0x0 | as recorded (A)"),
            ("| x | x11 | agrees | as recorded (A) |\nwindow 1 2 3 4\n", "window 1 2 3 4"),
            ("starting\nsomething failed here\nclosing\nOK\n", "something failed here"),
            ("just this\n\n", "just this"),
            ("", "(no output)"),
        ]:
            with self.subTest(output):
                self.assertEqual(flakes.last_error_line(output), want)
        self.assertEqual(flakes.reason_cell("a | b\n c"), "a \\| b c")
        self.assertEqual(len(flakes.reason_cell("x" * 500)), flakes.REASON_WIDTH)

    def test_sections(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "flakes.md")
            # trees written in this order -> the headings' order after
            for writes, want in [
                (["qt6"], ["qt6"]),
                (["qt6", "qt5"], ["qt6", "qt5"]),
                (["qt6", "qt5", "qt6"], ["qt6", "qt5"]),
                (["qt6", "qt6-sanitize", "qt6"], ["qt6", "qt6-sanitize"]),
            ]:
                with self.subTest(writes):
                    if os.path.exists(path):
                        os.remove(path)
                    for k, tree in enumerate(writes):
                        flakes.write_section(path, tree, [f"## {tree} (Qt 6.4.2)", "", f"write {k}", ""])
                    with open(path) as f:
                        text = f.read()
                    self.assertTrue(text.startswith("# Flake rates"))
                    headings = [line[3:].split(" (")[0] for line in text.splitlines() if line.startswith("## ")]
                    self.assertEqual(headings, want)
                    last = max(k for k, t in enumerate(writes) if t == "qt6")
                    self.assertIn(f"write {last}", text)
                    self.assertEqual(text.count("write "), len(want))

    def test_bad_options(self):
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "CTestTestfile.cmake"), "w").close()
            for args in (["--load", "spin:0"], ["--load", "fast:2"], ["--cores", "99999"], ["--cores", "a"],
                         ["--runs", "0"]):
                with self.subTest(args), contextlib.redirect_stderr(io.StringIO()):
                    with self.assertRaises(SystemExit) as e:
                        flakes.main([d, *args])
                    self.assertEqual(e.exception.code, 2)
            with contextlib.redirect_stderr(io.StringIO()), self.assertRaises(SystemExit):
                flakes.main([os.path.join(d, "none")])


if __name__ == "__main__":
    unittest.main()
