"""Bounded child processes that are always ended, and tool failures that name the tool."""

import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class ToolError(Exception):
    """A tool the harness relies on failed or timed out; the driver's own failure."""

    def __init__(self, tool, message):
        super().__init__(f"{tool}: {message}")
        self.tool = tool


class Children:
    """Every process the harness starts, each in a process group of its own, ended on close()."""

    def __init__(self):
        self.started = []

    def start(self, argv, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        try:
            child = subprocess.Popen(argv, start_new_session=True, **kwargs)
        except OSError as e:
            raise ToolError(os.path.basename(argv[0]), e.strerror or str(e)) from e
        self.started.append(child)
        return child

    def end(self, child, grace=3.0):
        if child.poll() is None:
            _signal_group(child, signal.SIGTERM)
            try:
                child.wait(grace)
            except subprocess.TimeoutExpired:
                _signal_group(child, signal.SIGKILL)
                child.wait()
        else:
            # A wrapper may be gone while what it started lives on in its group.
            _signal_group(child, signal.SIGKILL)

    def close(self):
        while self.started:
            self.end(self.started.pop())


def wrapped_command(parser, words, what="command"):
    """The command a wrapper runs: the words after its own options, with or without "--"."""
    command = words[1:] if words[:1] == ["--"] else words
    if not command:
        parser.error(f"no {what}")
    return command


@contextlib.contextmanager
def wrapper_session(name):
    """Children and a scratch folder for a wrapper's run, both gone however it ends: a TERM
    (CTest's timeout) or an INT included."""
    children = Children()
    work = tempfile.mkdtemp(prefix=f"kelvarostimbrel-{name}-")
    try:
        for s in (signal.SIGTERM, signal.SIGINT):
            signal.signal(s, lambda signum, frame: sys.exit(128 + signum))
        yield children, work
    finally:
        children.close()
        shutil.rmtree(work, ignore_errors=True)


def _signal_group(child, sig):
    try:
        os.killpg(child.pid, sig)
    except (ProcessLookupError, PermissionError):
        # Not the leader of a group of its own (started without a session).
        if child.poll() is None:
            child.send_signal(sig)


def run_tool(argv, timeout, env=None, check=True, input=None):
    """Runs a short-lived tool to its end within timeout seconds; returns its standard output."""
    tool = os.path.basename(argv[0])
    try:
        done = subprocess.run(argv, capture_output=True, timeout=timeout, env=env, input=input,
                              stdin=None if input is not None else subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        raise ToolError(tool, f"timed out after {timeout:g}s") from e
    except OSError as e:
        raise ToolError(tool, e.strerror or str(e)) from e
    if check and done.returncode != 0:
        why = done.stderr.decode(errors="replace").strip().splitlines()
        raise ToolError(tool, f"exit status {done.returncode}" + (f": {why[-1]}" if why else ""))
    return done.stdout.decode(errors="replace")


def wait_until(what, condition, timeout, alive=None, poll=0.01):
    """Polls condition() until it gives a true value, which it returns. Raises TimeoutError, or
    ProgramEnded when alive() turns false first (after one last look)."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if alive is not None and not alive():
            value = condition()
            if value:
                return value
            raise ProgramEnded(f"the program ended while waiting for {what}")
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout:g}s waiting for {what}")
        time.sleep(poll)


class ProgramEnded(Exception):
    pass


def log_tail(path, lines=5):
    """The last lines of a tool's log, on one line, for an error message."""
    try:
        with open(path, errors="replace") as f:
            return " | ".join(f.read().strip().splitlines()[-lines:]) or "no output"
    except OSError:
        return "no log"
