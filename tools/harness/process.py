"""Bounded child processes that are always ended, and tool failures that name the tool."""

import contextlib
import ctypes
import math
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass


SCALE_VARIABLE = "KELVAROSTIMBREL_TIMEOUT_SCALE"
LAST_SEEN = "; last seen: "     # what a time-out's text says last: what the wait saw before it gave up
FALLBACK = 0.1  # seconds between looks of a wait on events, for a change no event marks


def timeout_scale(env=None):
    """The factor KELVAROSTIMBREL_TIMEOUT_SCALE gives every bound of the harness (default 1): a
    slow or loaded machine says "x3" once, not per time-out."""
    text = (os.environ if env is None else env).get(SCALE_VARIABLE, "").strip()
    try:
        factor = float(text) if text else 1.0
    except ValueError:
        factor = math.nan
    if not (math.isfinite(factor) and factor > 0):
        raise ToolError("drive", f"{SCALE_VARIABLE} wants a factor more than 0, not {text!r}")
    return factor


def bound(seconds):
    """A time-out of the harness, scaled by KELVAROSTIMBREL_TIMEOUT_SCALE: every one comes
    through here (the driver's, the back-ends' through theirs, the tools')."""
    return seconds * timeout_scale()


def waited_for(error):
    """A wait's failure without what it saw last: the part BLACKLIST entries match the end of."""
    return error.split(LAST_SEEN, 1)[0]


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
    _ended = None

    def ended(self):
        """An event source (see wait_until) that turns ready when the process ends: its pidfd,
        opened while the process is unreaped, so it names this process only."""
        if self._ended is None and self.returncode is None:
            self._ended = Ended(self.pid)
        return self._ended

    def close_ended(self):
        if self._ended is not None:
            self._ended.close()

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
            _wait_ended(child, bound(grace))
        # A wrapper may be gone while what it started lives on in its group: the group goes
        # before the child is reaped, while its id is still ours.
        _signal(child, signal.SIGKILL)
        try:
            child.wait(bound(grace))
        except subprocess.TimeoutExpired:
            raise ToolError(os.path.basename(str(child.args[0])),
                            f"process {child.pid} did not end after SIGKILL within {bound(grace):g}s") from None
        finally:
            if child.returncode is not None:
                child.close_ended()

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
    try:
        wait_until("the process to end", lambda: child.poll() is not None, timeout, events=[child.ended()])
    except TimeoutError:
        pass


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


def wait_until(what, condition, timeout, alive=None, poll=0.01, seen=None, events=(), fallback=FALLBACK):
    """Looks at condition() until it gives a true value, which it returns: again whenever one of
    the event sources has something (inotify on a growing file, a process's end, the X server's
    events: objects with fileno(), and drain(), which is false once the source is done), and at
    least every `fallback` seconds (sources that mark only some of the changes it looks for want
    a shorter one), or every `poll` seconds without sources. Raises TimeoutError, or
    ProgramEnded when alive() turns false first (after one last look); either text ends with what
    the wait saw last: seen(), else the condition's last answer where it says something (Unmet)."""
    deadline = time.monotonic() + timeout
    sources = [e for e in events if e is not None and e.fileno() >= 0]
    while True:
        value = condition()
        if value:
            return value
        if alive is not None and not alive():
            value = condition()
            if value:
                return value
            raise ProgramEnded(f"the program ended while waiting for {what}{_last_seen(seen, value)}")
        left = deadline - time.monotonic()
        if left < 0:
            raise TimeoutError(f"timed out after {timeout:g}s waiting for {what}{_last_seen(seen, value)}")
        sources = wait_for_events(sources, min(left, fallback if sources else poll))


class Unmet(str):
    """A condition's answer that the wait is not over, saying what it saw instead (a time-out's
    "last seen")."""

    def __bool__(self):
        return False


def _last_seen(seen, value):
    if seen is not None:
        try:
            text = seen()
        except Exception as e:
            text = f"nothing (the look failed: {e})"
    else:
        text = value if isinstance(value, Unmet) else ""
    return f"{LAST_SEEN}{text}" if text is not None and len(text) else ""


def wait_for_events(sources, timeout):
    """Waits up to timeout seconds for one of the sources to have something, and drains those
    that do; returns the sources that are not done."""
    if not sources:
        time.sleep(max(timeout, 0))
        return sources
    ready = select.select(sources, [], [], max(timeout, 0))[0]
    done = [s for s in ready if not s.drain()]
    return [s for s in sources if s not in done]


class Ended:
    """A process's end as an event source: its pidfd, readable once it has ended."""

    def __init__(self, pid):
        try:
            self.fd = os.pidfd_open(pid)
        except (OSError, AttributeError):
            self.fd = None   # gone already, or no pidfd here: the waits poll

    def fileno(self):
        return self.fd if self.fd is not None else -1

    def drain(self):
        return False    # ended: nothing more to wait for from it

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


_IN_MODIFY, _IN_CLOSE_WRITE, _IN_MOVED_TO, _IN_CREATE = 0x2, 0x8, 0x80, 0x100
_libc = None


def _inotify():
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL(None, use_errno=True)
    return _libc


class Grows:
    """A file's growth as an event source (inotify): ready when the file, or the folder it will
    be made in, was written to. None where inotify refuses (the waits then poll)."""

    def __new__(cls, path):
        libc = _inotify()
        fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if fd < 0:
            return None
        # The file where it is there; else its folder, which also sees it made and written.
        target = path if os.path.exists(path) else (os.path.dirname(path) or ".")
        mask = _IN_MODIFY | _IN_CLOSE_WRITE | _IN_MOVED_TO | _IN_CREATE
        if libc.inotify_add_watch(fd, os.fsencode(target), mask) < 0:
            os.close(fd)
            return None
        self = super().__new__(cls)
        self.fd = fd
        return self

    def fileno(self):
        return self.fd

    def drain(self):
        try:
            while os.read(self.fd, 4096):
                pass
        except BlockingIOError:
            pass
        return True

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class ProgramEnded(Exception):
    pass


class Hung(TimeoutError):
    """The program's threads sat waiting, unchanged, on each other after it was told to end."""


# The waits, per machine, that only something else can end: futex(2) and the polls of a
# thread's files, each by its syscall number, the argument that bounds it (1-based) and
# whether that bound is a pointer (none: 0) or milliseconds (none: -1). A futex's second
# argument says whether it is the process's own (FUTEX_PRIVATE_FLAG) or shared with others.
_WAITS = {
    "x86_64": {"202": ("futex", 4, "pointer"), "7": ("poll", 3, "ms"), "271": ("poll", 3, "pointer"),
               "232": ("poll", 4, "ms"), "281": ("poll", 4, "ms"), "23": ("poll", 5, "pointer"),
               "270": ("poll", 5, "pointer")},
    "aarch64": {"98": ("futex", 4, "pointer"), "73": ("poll", 3, "pointer"), "22": ("poll", 4, "ms"),
                "72": ("poll", 5, "pointer")},
}.get(os.uname().machine, {})
FUTEX_PRIVATE_FLAG = 128


@dataclass(frozen=True)
class Thread:
    """One thread of a process as /proc has it: what it waits in, and what would show that it ran."""
    tid: int
    name: str
    state: str          # R, S, D, ... (stat's third field)
    wchan: str          # the kernel function it sleeps in, or "0"
    wait: str           # "futex", "poll" (its files), or "" (another wait, or none)
    timed: bool         # that wait has a time-out: it ends by itself
    ran: tuple          # context switches and CPU time: any change means it ran
    shared: bool = False    # a futex another process may wake

    def waiting(self, kind):
        return self.state == "S" and self.wait == kind and not (self.timed or self.shared)

    def describe(self):
        wait = self.wchan if self.wchan not in ("", "0") else "running"
        said = [w for w, on in (("timed", self.timed), ("shared", self.shared)) if on]
        return f"{self.tid} {self.name}: {self.state} {wait}" + (f" ({self.wait}, {', '.join(said)})" if said else "")


def _thread(base, tid):
    with open(f"{base}/stat") as f:
        stat = f.read()
    with open(f"{base}/wchan") as f:
        wchan = f.read().strip()
    with open(f"{base}/status") as f:
        switches = tuple(line.split()[1] for line in f if "ctxt_switches" in line)
    with open(f"{base}/syscall") as f:
        syscall = f.read().split()
    name = stat[stat.index("(") + 1:stat.rindex(")")]
    fields = stat[stat.rindex(")") + 2:].split()
    kind, argument, unit = _WAITS.get(syscall[0], ("", 0, "")) if len(syscall) > 6 else ("", 0, "")
    bound = int(syscall[argument], 16) if kind else 0
    timed = bool(kind) and (bound != 0 if unit == "pointer" else bound & 0xffffffff != 0xffffffff)
    shared = kind == "futex" and not int(syscall[2], 16) & FUTEX_PRIVATE_FLAG
    # utime and stime: stat's 14th and 15th fields, the 12th and 13th after the name.
    return Thread(tid, name, fields[0], wchan, kind, timed, switches + (fields[11], fields[12]), shared)


def threads(pid):
    """The process's threads (Thread); [] once it is gone, or where a thread cannot be read
    (one ended meanwhile: the next look has the rest)."""
    try:
        return [_thread(f"/proc/{pid}/task/{tid}", tid)
                for tid in sorted(int(t) for t in os.listdir(f"/proc/{pid}/task"))]
    except (OSError, ValueError, IndexError):
        return []


def deadlocked(pid, look):
    """Whether a look at the process's threads finds its main thread waiting on a futex of its
    own and every other on one or polling its files, none with a time-out: no thread runs
    that could wake another."""
    main = [t for t in look if t.tid == pid]
    return (bool(main) and main[0].waiting("futex")
            and all(t.waiting("futex") or t.waiting("poll") for t in look))


def wait_for_exit(child, what, timeout, hung=2.0):
    """wait_until(what) the child (a Child) has ended, on its pidfd, without reaping it. Raises
    Hung once its threads have sat deadlocked (see deadlocked()), each unchanged, for hung
    seconds: nothing in it runs to wake another, and waiting on would cost the whole timeout."""
    watch = _ExitWatch(child, what, hung)
    try:
        wait_until(what, watch.ended, timeout)
    finally:
        watch.close()


class _ExitWatch:
    LOOK = 0.05     # seconds between looks at the threads, each spent waiting on the exit

    def __init__(self, child, what, hung):
        self.child, self.what, self.hung = child, what, hung
        self.start = time.monotonic()
        self.since, self.last = None, None
        try:
            self.pidfd = os.pidfd_open(child.pid)
        except (OSError, AttributeError):
            self.pidfd = None   # reaped already, or no pidfds here: the looks alone pace it

    def ended(self):
        if self.pidfd is not None:
            select.select([self.pidfd], [], [], self.LOOK)
        if self.child.poll() is not None:
            return True
        look = threads(self.child.pid)
        now = time.monotonic()
        if not (deadlocked(self.child.pid, look) and look == self.last):
            self.since = now
        self.last = look
        if now - self.since >= self.hung:
            waits = "; ".join(t.describe() for t in look)
            raise Hung(f"hung: its {len(look)} threads sat unchanged for {now - self.since:.1f}s, the main one on a "
                       f"futex, each with no time-out ({waits}), after {now - self.start:.1f}s waiting for {self.what}")
        return False

    def close(self):
        if self.pidfd is not None:
            os.close(self.pidfd)
            self.pidfd = None


class FileTail:
    """The complete lines a growing file (a program's standard error) gained since the last
    look, as bytes without their line ends; a line not yet ended waits for its end."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self._grows = None

    def events(self):
        """The file's growth as an event source for wait_until (inotify), or None."""
        if self._grows is None:
            self._grows = Grows(self.path) or False
        return self._grows or None

    def close(self):
        if self._grows:
            self._grows.close()
        self._grows = None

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


def log_tail(path, lines=5):
    """The last lines of a tool's log, on one line, for an error message."""
    try:
        with open(path, errors="replace") as f:
            return " | ".join(f.read().strip().splitlines()[-lines:]) or "no output"
    except OSError:
        return "no log"


def start_telling(children, tool, argv, log_path, timeout):
    """Starts a tool that writes one line (its display, its address) to the file descriptor
    argv(fd) names, and returns (that line, the child); the tool's output goes to log_path."""
    read_fd, write_fd = os.pipe()
    log = open(log_path, "wb")
    try:
        child = children.start(argv(write_fd), stdout=log, stderr=log, pass_fds=(write_fd,))
    finally:
        os.close(write_fd)
        log.close()
    line = _read_line(read_fd, timeout)
    if not line:
        raise ToolError(tool, "did not start: " + log_tail(log_path))
    return line, child


def _read_line(fd, timeout):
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
