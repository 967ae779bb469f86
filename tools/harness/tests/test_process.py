"""Process handling: a child is not reaped until it is ended, what it left in its group goes
with it, a reaped child's group is never signalled, and every wait is bounded."""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

from harness import process
from harness.process import Children, ToolError


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def until(condition, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.005)
    return condition()


class ChildrenTest(unittest.TestCase):
    def setUp(self):
        self.children = Children()
        self.addCleanup(self.children.close)
        self.work = tempfile.mkdtemp(prefix="kelvarostimbrel-test-")
        self.sleepers = []

    def tearDown(self):
        # Whatever a broken end() left behind.
        for pid in self.sleepers:
            if alive(pid) and "sleep" in read(f"/proc/{pid}/cmdline"):
                os.kill(pid, signal.SIGKILL)
        for name in os.listdir(self.work):
            os.remove(os.path.join(self.work, name))
        os.rmdir(self.work)

    def wrapper(self, command):
        """A shell that starts a sleeper in its group, writes its pid and does `command`."""
        pid_file = os.path.join(self.work, "pid")
        child = self.children.start(["sh", "-c", f"sleep 30 & echo $! > {pid_file}; {command}"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(until(lambda: read(pid_file).endswith("\n")))
        self.sleepers.append(int(read(pid_file)))
        return child, self.sleepers[-1]

    def test_poll_does_not_reap(self):
        child = self.children.start(["true"])
        self.assertTrue(until(lambda: child.poll() is not None))
        self.assertEqual(child.poll(), 0)
        self.assertIsNone(child.returncode)
        # Still ours: a zombie, its process id not free for another.
        with open(f"/proc/{child.pid}/stat") as f:
            self.assertEqual(f.read().split(") ", 1)[1].split()[0], "Z")
        self.children.end(child)
        self.assertEqual(child.returncode, 0)
        self.assertFalse(os.path.exists(f"/proc/{child.pid}"))

    def test_exit_status(self):
        for command, status in [("exit 3", 3), ("kill -TERM $$", -signal.SIGTERM), ("exit 0", 0)]:
            with self.subTest(command):
                child = self.children.start(["sh", "-c", command])
                self.assertTrue(until(lambda: child.poll() is not None))
                self.assertEqual(child.poll(), status)
                self.children.end(child)
                self.assertEqual(child.returncode, status)

    def test_group_left_behind_by_a_wrapper(self):
        # The wrapper ends by itself; what it started goes when it is ended.
        child, sleeper = self.wrapper("exit 0")
        self.assertTrue(until(lambda: child.poll() is not None))
        self.assertTrue(alive(sleeper))
        self.children.end(child)
        self.assertTrue(until(lambda: not alive(sleeper), 0.5))
        self.assertEqual(child.returncode, 0)

    def test_running_group(self):
        child, sleeper = self.wrapper("wait")
        self.children.end(child)
        self.assertTrue(until(lambda: not alive(sleeper), 0.5))
        self.assertEqual(child.returncode, -signal.SIGTERM)

    def test_term_ignored(self):
        child = self.children.start(["sh", "-c", "trap '' TERM; echo ready; sleep 30"], stdout=subprocess.PIPE)
        child.stdout.readline()
        start = time.monotonic()
        self.children.end(child, grace=0.05)
        self.assertLess(time.monotonic() - start, 2)
        self.assertEqual(child.returncode, -signal.SIGKILL)
        child.stdout.close()

    def test_reaped_child_group_is_never_signalled(self):
        for how in ("wait", "end twice"):
            with self.subTest(how):
                child = self.children.start(["true"])
                if how == "wait":
                    child.wait(5)
                else:
                    self.children.end(child)
                with mock.patch("os.killpg") as killpg, mock.patch("os.kill") as kill:
                    self.children.end(child)
                    self.children.close()
                killpg.assert_not_called()
                kill.assert_not_called()

    def test_own_group_false_signals_the_child_alone(self):
        child = self.children.start([sys.executable, "-c", "import time; time.sleep(30)"], own_group=False)
        self.assertEqual(os.getpgid(child.pid), os.getpgrp())
        with mock.patch("os.killpg") as killpg:
            self.children.end(child)
        killpg.assert_not_called()
        self.assertEqual(child.returncode, -signal.SIGTERM)

    def test_wait_after_sigkill_is_bounded(self):
        # A process that outlives SIGKILL (stuck in the kernel) is the driver's failure.
        child = self.children.start(["sleep", "30"])

        def stuck(timeout=None):
            self.assertIsNotNone(timeout, "an unbounded wait")
            raise subprocess.TimeoutExpired("sleep", timeout)
        with mock.patch.object(child, "wait", stuck):
            with self.assertRaises(ToolError) as caught:
                self.children.end(child, grace=0.1)
        self.assertIn("did not end after SIGKILL", str(caught.exception))
        child.wait(5)

    def test_close_ends_all_and_reports_the_first_failure(self):
        first = self.children.start(["sleep", "30"])
        second = self.children.start(["sleep", "30"])
        real_end = Children.end

        def end(children, child, grace=3.0):
            if child is second:
                raise ToolError("sleep", "stuck")
            return real_end(children, child, grace)
        with mock.patch.object(Children, "end", end):
            with self.assertRaises(ToolError):
                self.children.close()
        self.assertEqual(first.returncode, -signal.SIGTERM)
        self.children.end(second)

    def test_start_failure_names_the_tool(self):
        with self.assertRaises(ToolError) as caught:
            self.children.start(["/nonexistent/tool"])
        self.assertEqual(str(caught.exception), "tool: No such file or directory")


# Python programs for the exit wait, each as the program may be after it was told to end: its
# main thread joins another (an untimed futex wait) or is stuck for good.
QUIET = "import os, select, sys, threading, time\n"
EXITS = {
    "ends at once": "",
    "the other thread sleeps 1.5 s": "t = threading.Thread(target=time.sleep, args=(1.5,)); t.start(); t.join()",
    "the other thread waits 1.5 s on a futex with a time-out":
        "t = threading.Thread(target=threading.Event().wait, args=(1.5,)); t.start(); t.join()",
    "the other thread polls a pipe with a time-out of 1.5 s":
        "r, w = os.pipe(); t = threading.Thread(target=select.select, args=([r], [], [], 1.5)); t.start(); t.join()",
    "the other thread works 1.5 s":
        "end = time.monotonic() + 1.5\nt = threading.Thread(target=lambda: [0 for _ in iter(lambda: time.monotonic() < end, False)])\n"
        "t.start(); t.join()",
    "another process posts the semaphore it waits on after 1.5 s":
        "import multiprocessing as mp\nsem = mp.get_context('fork').Semaphore(0)\n"
        "mp.get_context('fork').Process(target=lambda: (time.sleep(1.5), sem.release())).start(); sem.acquire()",
    "the main thread waits on a lock it holds": "lock = threading.Lock(); lock.acquire(); lock.acquire()",
    "two threads wait on each other's lock":
        "a, b = threading.Lock(), threading.Lock(); a.acquire()\n"
        "t = threading.Thread(target=lambda: (b.acquire(), a.acquire())); t.start(); time.sleep(0.1); b.acquire()",
    "a deadlock beside a thread polling a pipe for good":
        "r, w = os.pipe(); threading.Thread(target=select.select, args=([r], [], []), daemon=True).start()\n"
        "lock = threading.Lock(); lock.acquire(); lock.acquire()",
    "the main thread sleeps for good": "time.sleep(60)",
}


class ExitWaitTest(unittest.TestCase):
    """wait_for_exit on real processes, all at once: a deadlock is told after the hung time, a
    program merely slow to end (its threads sleep, poll or wait with a time-out, or work) is
    waited for, and one that never ends costs the whole timeout."""

    HUNG, TIMEOUT = 0.5, 3.0

    def test_exits(self):
        # name -> what the wait ends in: "ended", "hung" or "timed out", and within how long
        want = {"ends at once": ("ended", 1.0),
                "the other thread sleeps 1.5 s": ("ended", 2.5),
                "the other thread waits 1.5 s on a futex with a time-out": ("ended", 2.5),
                "the other thread polls a pipe with a time-out of 1.5 s": ("ended", 2.5),
                "the other thread works 1.5 s": ("ended", 2.5),
                "another process posts the semaphore it waits on after 1.5 s": ("ended", 2.5),
                "the main thread waits on a lock it holds": ("hung", 2.0),
                "two threads wait on each other's lock": ("hung", 2.0),
                "a deadlock beside a thread polling a pipe for good": ("hung", 2.0),
                "the main thread sleeps for good": ("timed out", self.TIMEOUT + 1.0)}
        children = Children()
        self.addCleanup(children.close)
        started = {name: children.start([sys.executable, "-c", QUIET + code]) for name, code in EXITS.items()}
        got = {}

        def wait(name):
            start = time.monotonic()
            try:
                process.wait_for_exit(started[name], "the program to end", self.TIMEOUT, self.HUNG)
                how, text = "ended", ""
            except process.Hung as e:
                how, text = "hung", str(e)
            except TimeoutError as e:
                how, text = "timed out", str(e)
            got[name] = how, time.monotonic() - start, text
        waits = [threading.Thread(target=wait, args=(name,)) for name in EXITS]
        for w in waits:
            w.start()
        for w in waits:
            w.join(self.TIMEOUT + 10)
        for name, (how, within) in want.items():
            with self.subTest(name):
                self.assertIn(name, got)
                got_how, took, text = got[name]
                self.assertEqual(got_how, how, text)
                self.assertLess(took, within, text)
                # The exit status is the program's: nothing reaped it.
                self.assertEqual(started[name].poll() is not None, how == "ended")
                if how == "hung":
                    self.assertGreaterEqual(took, self.HUNG)
                    # Matched by the BLACKLIST's entries of the hang; the threads and their waits said.
                    self.assertTrue(text.endswith("waiting for the program to end"), text)
                    self.assertIn(f"{started[name].pid} python3: S ", text)
                    self.assertIn("futex", text)
                elif how == "timed out":
                    self.assertEqual(text, f"timed out after {self.TIMEOUT:g}s waiting for the program to end")

    def test_deadlocked(self):
        def thread(tid, state="S", wait="futex", timed=False, shared=False):
            return process.Thread(tid, "t", state, "__futex_wait" if wait == "futex" else "do_sys_poll", wait, timed,
                                  ("1", "0", "0", "0"), shared)
        main = thread(7)
        # name, the threads of process 7 -> deadlocked
        for name, look, want in [
            ("the main thread alone on a futex", [main], True),
            ("beside another on a futex and one polling its files", [main, thread(8), thread(9, wait="poll")], True),
            ("the main thread polling", [thread(7, wait="poll"), thread(8)], False),
            ("the main thread's futex wait timed", [thread(7, timed=True)], False),
            ("the main thread's futex shared with another process", [thread(7, shared=True)], False),
            ("another's futex shared", [main, thread(8, shared=True)], False),
            ("another's poll timed", [main, thread(8, wait="poll", timed=True)], False),
            ("another running", [main, thread(8, state="R", wait="")], False),
            ("another in another wait (a sleep)", [main, thread(8, wait="")], False),
            ("another in the disk's wait", [main, thread(8, state="D")], False),
            ("no main thread among them", [thread(8)], False),
            ("no threads (the process gone)", [], False),
        ]:
            with self.subTest(name):
                self.assertEqual(process.deadlocked(7, look), want)


class FileTailTest(unittest.TestCase):
    def test_new_lines(self):
        # What is appended between looks -> the complete lines each look gives
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "stderr")
            tail = process.FileTail(path)
            self.assertEqual(tail.new_lines(), [], "no file yet")
            for appended, want in [
                (b"", []),
                (b"QMenu(0x1)\nwidget_1:", [b"QMenu(0x1)"]),
                (b"  1 / 2", []),
                (b"\r\n\nlast", [b"widget_1:  1 / 2\r", b""]),
                (b"", []),
                (b"\n", [b"last"]),
            ]:
                with self.subTest(appended=appended):
                    with open(path, "ab") as f:
                        f.write(appended)
                    self.assertEqual(tail.new_lines(), want)


class ToolTest(unittest.TestCase):
    def test_run_tool(self):
        for argv, timeout, check, want in [
            (["sh", "-c", "echo out"], 5, True, "out\n"),
            (["sh", "-c", "echo why >&2; exit 2"], 5, True, "sh: exit status 2: why"),
            (["sh", "-c", "exit 2"], 5, False, ""),
            (["sleep", "5"], 0.05, True, "sleep: timed out after 0.05s"),
            (["/nonexistent/tool"], 5, True, "tool: No such file or directory"),
        ]:
            with self.subTest(argv=argv):
                try:
                    got = process.run_tool(argv, timeout, check=check)
                except ToolError as e:
                    got = str(e)
                self.assertEqual(got, want)

    def test_wait_until(self):
        self.assertEqual(process.wait_until("x", lambda: 7, 1), 7)
        with self.assertRaises(TimeoutError):
            process.wait_until("x", lambda: None, 0.02)
        with self.assertRaises(process.ProgramEnded):
            process.wait_until("x", lambda: None, 5, alive=lambda: False)

    def test_what_a_wait_saw_last(self):
        def broken():
            raise OSError("no X server")
        # name, the condition's answer, seen, alive, the failure's text
        for name, answer, seen, alive, want in [
            ("nothing to say: the text BLACKLIST entries match the end of", None, None, None,
             "timed out after 0.02s waiting for popup 1"),
            ("a describer", None, lambda: "popup 1 configured at (173, -2, 133, 66), then destroyed", None,
             "timed out after 0.02s waiting for popup 1; last seen: popup 1 configured at (173, -2, 133, 66), "
             "then destroyed"),
            ("the condition's own answer", process.Unmet("popup 1 unmapped"), None, None,
             "timed out after 0.02s waiting for popup 1; last seen: popup 1 unmapped"),
            ("a describer before the answer", process.Unmet("unmapped"), lambda: "mapped", None,
             "timed out after 0.02s waiting for popup 1; last seen: mapped"),
            ("a describer with nothing to say", None, lambda: "", None, "timed out after 0.02s waiting for popup 1"),
            ("a look that fails", None, broken, None,
             "timed out after 0.02s waiting for popup 1; last seen: nothing (the look failed: no X server)"),
            ("the program's end", None, lambda: "mapped", lambda: False,
             "the program ended while waiting for popup 1; last seen: mapped"),
        ]:
            with self.subTest(name):
                with self.assertRaises((TimeoutError, process.ProgramEnded)) as caught:
                    process.wait_until("popup 1", lambda: answer, 0.02, alive, seen=seen)
                self.assertEqual(str(caught.exception), want)
                self.assertEqual(process.waited_for(want), want.split("; last seen")[0])

    def test_waits_end_on_events(self):
        # With the fallback between looks longer than the bound, only the event ends the wait in
        # time: a broken source would time out.
        with tempfile.TemporaryDirectory() as folder, mock.patch.object(process, "FALLBACK", 30):
            path = os.path.join(folder, "stderr")
            open(path, "wb").close()
            children = Children()
            self.addCleanup(children.close)
            tail = process.FileTail(path)
            self.addCleanup(tail.close)
            ender = children.start(["sleep", "0.2"])
            # name, what makes the event, the condition, its source
            for name, start, condition, source in [
                ("the file grows (inotify)", ["sh", "-c", f"sleep 0.2; echo record >> '{path}'"],
                 tail.new_lines, tail.events),
                ("the process ends (pidfd)", None, lambda: ender.poll() is not None, ender.ended),
                ("a file made in a watched folder", ["sh", "-c", f"sleep 0.2; touch '{folder}/ready'"],
                 lambda: os.path.exists(os.path.join(folder, "ready")),
                 lambda: process.Grows(os.path.join(folder, "ready"))),
            ]:
                with self.subTest(name):
                    if start:
                        children.start(start)
                    events = source()
                    self.assertIsNotNone(events)
                    self.assertTrue(process.wait_until(name, condition, 5, events=[events]))
                    if isinstance(events, process.Grows) and events is not tail.events():
                        events.close()

    def test_a_source_that_is_done_falls_back_to_polling(self):
        # A process's end stays ready for good: the wait drops it and goes on polling.
        children = Children()
        self.addCleanup(children.close)
        child = children.start(["true"])
        self.assertTrue(until(lambda: child.poll() is not None))
        looks = []
        with self.assertRaises(TimeoutError):
            process.wait_until("x", lambda: looks.append(1), 0.2, poll=0.05, events=[child.ended()])
        self.assertLess(len(looks), 10, "the wait spun on a source that stays ready")
        self.assertGreater(len(looks), 1)

    def test_end_waits_on_the_process_not_the_clock(self):
        children = Children()
        child = children.start(["sh", "-c", "trap 'sleep 0.2; exit 0' TERM; while :; do sleep 0.05; done"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.1)     # its trap set
        with mock.patch.object(process, "FALLBACK", 30):
            started = time.monotonic()
            children.end(child, grace=10)
        self.assertLess(time.monotonic() - started, 5, "end() waited its grace out")
        self.assertEqual(child.returncode, 0)


class TimeoutScaleTest(unittest.TestCase):
    def test_one_setting_scales_every_bound(self):
        # KELVAROSTIMBREL_TIMEOUT_SCALE -> the factor, or the failure's words
        for text, want in [
            (None, 1.0), ("", 1.0), ("1", 1.0), ("3", 3.0), (" 2.5 ", 2.5), ("0.5", 0.5),
            ("0", "wants a factor more than 0, not '0'"), ("-2", "not '-2'"), ("three", "not 'three'"),
            ("inf", "not 'inf'"), ("nan", "not 'nan'"),
        ]:
            with self.subTest(text=text):
                env = {} if text is None else {process.SCALE_VARIABLE: text}
                with mock.patch.dict(os.environ, env, clear=False):
                    if text is None:
                        os.environ.pop(process.SCALE_VARIABLE, None)
                    if isinstance(want, float):
                        self.assertEqual(process.timeout_scale(), want)
                        self.assertEqual(process.bound(20), 20 * want)
                    else:
                        with self.assertRaises(ToolError) as caught:
                            process.bound(20)
                        self.assertIn(want, str(caught.exception))
                        self.assertTrue(str(caught.exception).startswith(f"drive: {process.SCALE_VARIABLE}"))

    def test_the_bounds_are_scaled(self):
        # A tool's time-out, a child's end and a wait in the driver, at a scale of 3.
        with mock.patch.dict(os.environ, {process.SCALE_VARIABLE: "3"}):
            with self.assertRaises(ToolError) as caught:
                process.run_tool(["sleep", "5"], process.bound(0.05))
            self.assertEqual(str(caught.exception), "sleep: timed out after 0.15s")
            child = Children().start(["sleep", "30"])
            with mock.patch.object(child, "wait", side_effect=subprocess.TimeoutExpired("sleep", 1)) as waited:
                with self.assertRaises(ToolError) as caught:
                    Children().end(child, grace=0.1)
            self.assertAlmostEqual(waited.call_args.args[0], 0.3)
            self.assertIn("within 0.3s", str(caught.exception))
            os.kill(child.pid, signal.SIGKILL)
            child.wait(5)


if __name__ == "__main__":
    unittest.main()
