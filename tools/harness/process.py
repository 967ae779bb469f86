"""Bounded child processes that are always ended, and tool failures that name the tool."""

import contextlib
import os
import select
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


class Child(subprocess.Popen):
    """A process that stays ours until it is reaped. poll() tells whether it has ended without
    reaping it: until end() (or wait()) reaps it, its process id, which is also its group's,
    cannot go to another process, so signalling the group can only reach what it started."""

    group = None  # the process group it leads, if it was started in a session of its own

    def poll(self):
        if self.returncode is not None:
            return self.returncode
        try:
            info = os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        except ChildProcessError:
            # Reaped behind our back: let Popen find out what it can.
            return super().poll()
        if info is None:
            return None
        return info.si_status if info.si_code == os.CLD_EXITED else -info.si_status


class Children:
    """Every process the harness starts, each in a process group of its own, ended on close()."""

    def __init__(self):
        self.started = []

    def start(self, argv, own_group=True, **kwargs):
        """own_group=False: the child keeps the caller's group (and terminal); end() then
        signals the child alone."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        try:
            child = Child(argv, start_new_session=own_group, **kwargs)
        except OSError as e:
            raise ToolError(os.path.basename(argv[0]), e.strerror or str(e)) from e
        if own_group:
            child.group = child.pid
        self.started.append(child)
        return child

    def end(self, child, grace=3.0):
        """Ends the child and whatever it left in its group, then reaps it. Every wait is
        bounded; a process that outlives SIGKILL (stuck in the kernel) is a ToolError."""
        if child.returncode is not None:
            return  # reaped already: its group id may belong to someone else by now
        if child.poll() is None:
            _signal(child, signal.SIGTERM)
            _wait_ended(child, grace)
        # A wrapper may be gone while what it started lives on in its group: the group goes
        # before the child is reaped, while its id is still ours.
        _signal(child, signal.SIGKILL)
        try:
            child.wait(grace)
        except subprocess.TimeoutExpired:
            raise ToolError(os.path.basename(str(child.args[0])),
                            f"process {child.pid} did not end after SIGKILL within {grace:g}s") from None

    def close(self):
        """Ends every child, the newest first; the first failure is raised once all are done."""
        failure = None
        while self.started:
            try:
                self.end(self.started.pop())
            except ToolError as e:
                failure = failure or e
        if failure:
            raise failure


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


def _signal(child, sig):
    """Signals the child's group, or the child alone when it leads none. Only called while the
    child is unreaped (see Child)."""
    if child.group is not None:
        try:
            os.killpg(child.group, sig)
            return
        except ProcessLookupError:
            return
        except PermissionError:
            # A member runs as another user (sway under setpriv); the leader is still ours.
            pass
    try:
        os.kill(child.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _wait_ended(child, timeout):
    """Waits up to timeout seconds for the child to end, without reaping it."""
    deadline = time.monotonic() + timeout
    while child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)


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


class FileTail:
    """The complete lines a growing file (a program's standard error) gained since the last
    look, as bytes without their line ends; a line not yet ended waits for its end."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""

    def new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        self.offset += len(data)
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()
        return lines


def start_telling(children, work, tool, argv, timeout):
    """Starts a tool that writes one line (its display, its address) to the file descriptor
    argv(fd) names; returns the child and that line. The tool's output goes to WORK/TOOL.log."""
    read_fd, write_fd = os.pipe()
    path = os.path.join(work, f"{tool}.log")
    log = open(path, "wb")
    try:
        child = children.start(argv(write_fd), stdout=log, stderr=log, pass_fds=(write_fd,))
    finally:
        os.close(write_fd)
        log.close()
    line = read_line(read_fd, timeout)
    if not line:
        raise ToolError(tool, "did not start: " + log_tail(path))
    return child, line


def read_line(fd, timeout):
    """One line from fd within timeout seconds, or None; fd is closed."""
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            chunk = os.read(fd, 64)
            if not chunk:
                return None
            data += chunk
    finally:
        os.close(fd)
    return data.decode().strip()


def log_tail(path, lines=5):
    """The last lines of a tool's log, on one line, for an error message."""
    try:
        with open(path, errors="replace") as f:
            return " | ".join(f.read().strip().splitlines()[-lines:]) or "no output"
    except OSError:
        return "no log"
