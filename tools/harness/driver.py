"""One run of the program in a window system of its own: wait for the window, open the menu by
real clicks, read where the window system shows it, close the window, collect what the program
wrote. Every wait is bounded; every process started is ended; a failure of the driver itself is
reported as such (Run.error), never as the program's."""

import dataclasses
import math
import numbers
import os
import re
import shutil
import signal
import tempfile
from dataclasses import dataclass, field

from . import records, toolkit
from .layout import WINDOW_MANAGERS, Layout
from .systems import NAMES, RUNNING, backend_class, managed, running_class
from .process import (FALLBACK, LAST_SEEN, FileTail, Children, ProgramEnded, ToolError, bound, threads,
                      timeout_scale, wait_for_exit, wait_until)

DRIVER_FAILED = 125
INTERRUPTED = "drive: interrupted by"   # the error's start when a TERM or INT ended the run
NO_WINDOW = "the program's window"      # what the first wait is for: timing out there, no window showed
ENTRIES = ("menu entry 1", "menu entry 2", "menu entry 3")  # the menu's, top to bottom
TARGETS = ("button", "combo2")
CLOSES = ("", "wm", "key", "kill", "none")
HUNG = 2.0  # seconds the program's threads may sit deadlocked, unchanged, after the close (process.deadlocked)
LARGEST = 8192      # a screen's width and height at most: two side by side stay within X's 16-bit coordinates


@dataclass
class Options:
    program: str
    args: list = field(default_factory=list)
    system: str = "x11"
    layout: Layout = Layout()
    env: dict = field(default_factory=dict)
    wrap: list = field(default_factory=list)    # words put before the program
    openings: int = 1
    target: str = "button"                      # or "combo2", the second combo box
    choose: str = ""                            # close each popup by this entry, not Escape
    screenshot: str = ""                        # taken while the last popup is open
    screenshots: str = ""                       # a folder: opening-K while popup K is open (Run.screenshots)
    close: str = ""                             # wm, key, kill or none
    timeout: float = 20.0                       # scaled by KELVAROSTIMBREL_TIMEOUT_SCALE (process.bound)
    no_display: bool = False
    strict: bool = True                         # nothing but records on standard error
    qt: str = ""                                # the program's Qt version, when known
    after_opening: object = None                # called with (k, program pid) after popup k closed
    moves: tuple = ()                           # Move before opening 2, 3, ...: a drag of the window
    running: bool = False                       # on the tester's own desktop: the layout is its (desktop.py)


@dataclass
class Shown:
    """Popup k and its opening's records."""
    k: int
    popup: object           # Rect: where the window system shows it
    records: object         # records.Opening, or None when the program wrote none for it
    in_time: bool           # whether they were all on standard error when the popup showed


@dataclass
class Run:
    system: str = ""
    qt: str = ""
    described: list = field(default_factory=list)
    title: str = ""
    window: object = None
    frame: object = None
    moved: dict = field(default_factory=dict)        # opening k: the window where a drag before it put it
    moved_frames: dict = field(default_factory=dict)  # opening k: its frame then, where it has one
    aimed: dict = field(default_factory=dict)        # opening k: where that drag aimed the (frame's) corner
    moved_by: dict = field(default_factory=dict)     # opening k: how the back-end made that drag
    screens: list = field(default_factory=list)      # the layout's screens, in the window system's coordinates
    desktop: object = None  # Rect: where the window manager says it keeps windows (Backend.desktop()), or None
    popups: list = field(default_factory=list)       # Rect per opening
    requested: list = field(default_factory=list)    # where the program asked for it, or None
    records_seen: list = field(default_factory=list)  # complete openings read when each popup showed
    closed: list = field(default_factory=list)
    reclicked: list = field(default_factory=list)    # openings that took a second click
    unanswered: int = 0     # the opening whose real clicks opened no popup: the run ends there
    unanswered_at: tuple = ()   # where in the window they went
    screenshot_problems: list = field(default_factory=list)
    unchecked: list = field(default_factory=list)   # the openings whose screenshot could not be checked, and why
    screenshots: dict = field(default_factory=dict)  # opening k: its screenshot, in the back-end's quickest type
    pixels: tuple = (0, 0, 1)   # the screenshots' top-left pixel in the window system's coordinates, pixels per unit
    running: bool = False
    stdout: list = field(default_factory=list)
    stderr: list = field(default_factory=list)
    reading: records.Reading = None
    status: int = -1
    error: str = ""
    debug: list = field(default_factory=list)

    @property
    def openings(self):
        return self.reading.openings if self.reading else []

    def shown(self):
        """Each popup shown, with the record set its opening wrote (Shown). The sets come in
        order, one per opening, and one more before an opening's own for each lost click (see
        reclicked): that click's menu wrote records, but never showed."""
        pairs = []
        for k, popup in enumerate(self.popups, 1):
            index = k - 1 + sum(1 for r in self.reclicked if r <= k)
            own = self.openings[index] if index < len(self.openings) else None
            seen = self.records_seen[k - 1] if k <= len(self.records_seen) else 0
            pairs.append(Shown(k, popup, own, own is not None and seen > index))
        return pairs

    def window_at(self, k):
        """The window (client area) when opening k was clicked: where the last drag put it."""
        dragged = [self.moved[j] for j in sorted(self.moved) if j <= k]
        return dragged[-1] if dragged else self.window

    def lines(self):
        """The driver's output, one item a line, the keyword first."""
        out = [f"system {self.system}", f"qt {self.qt}"] + self.described
        if self.title or self.window:
            out.append(f"title {self.title}")
        if self.window:
            out.append(f"window {self.window}")
        if self.frame:
            out.append(f"frame {self.frame}")
        if self.desktop:
            out.append(f"desktop {self.desktop}")
        for k, popup in enumerate(self.popups, 1):
            if k in self.moved:
                out.append(f"moved {k} {self.moved[k]}" + (f" by {self.moved_by[k]}" if self.moved_by.get(k) else ""))
                if self.moved_frames.get(k):
                    out.append(f"moved-frame {k} {self.moved_frames[k]}")
            out.append(f"popup {k} {popup}")
            if k <= len(self.requested) and self.requested[k - 1]:
                out.append(f"requested {k} {self.requested[k - 1]}")
            out.append(f"records {k} {self.records_seen[k - 1]}")
            if k in self.reclicked:
                out.append(f"reclicked {k}")
            if k <= len(self.closed):
                out.append(f"closed {k} {self.closed[k - 1]}")
        if self.unanswered:
            if self.unanswered in self.moved:
                by = self.moved_by.get(self.unanswered)
                out.append(f"moved {self.unanswered} {self.moved[self.unanswered]}" + (f" by {by}" if by else ""))
            out.append(f"unanswered {self.unanswered} {self.unanswered_at[0]} {self.unanswered_at[1]}")
        if self.window:
            out.append(f"running {'yes' if self.running else 'no'}")
        for k, opening in enumerate(self.openings, 1):
            out.append(f"opening {k} {opening.line()}")
        for problem in (self.reading.problems if self.reading else []):
            out.append(f"broken {problem}")
        for problem in self.screenshot_problems:
            out.append(f"screenshot {problem}")
        out += [f"unchecked {text}" for text in self.unchecked]
        out += [f"stdout {line}" for line in self.stdout]
        out += [f"stderr {line}" for line in self.stderr]
        out.append(f"status {self.status}")
        if self.error:
            out.append(f"error {self.error}")
            out += [f"debug {line}" for line in self.debug]
        return out

    @property
    def exit_status(self):
        return DRIVER_FAILED if self.error else self.status


def _lines(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", errors="surrogateescape")
    except OSError:
        return []
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


class _RecordTail:
    """The program's standard error, read once, as the file grows: its lines (less what the
    window system adds to them) and the records in them, complete openings counted as they come."""

    def __init__(self, path, backend, generation, strict):
        self.tail = FileTail(path)
        self.backend = backend
        self.reader = records.Reader(generation, strict)
        self.lines = []

    def feed(self, raw):
        text = [line.decode("utf-8", errors="surrogateescape") for line in raw]
        text = [t[:-1] if t.endswith("\r") else t for t in text]
        for line in self.backend.record_lines(text) if self.backend else text:
            self.lines.append(line)
            self.reader.feed(line)

    def complete(self):
        self.feed(self.tail.new_lines())
        return len(self.reader.reading.openings)

    def finish(self):
        """(lines, reading) once the program has ended: a last line without its end included."""
        self.complete()
        if self.tail.rest:
            self.feed([self.tail.rest])
            self.tail.rest = b""
        return self.lines, self.reader.finish()


def _status(returncode):
    # As a shell reports it: 128 + the signal that ended the program.
    return 128 - returncode if returncode < 0 else returncode


class _Interrupted(Exception):
    pass


def _interrupt(signum, frame):
    raise _Interrupted(signal.Signals(signum).name)


def _failure(e):
    """The error line's text for what stopped the driver: the tool's own words, or else what
    went wrong inside the driver."""
    if isinstance(e, (ToolError, TimeoutError, ProgramEnded)):
        return str(e)
    if isinstance(e, _Interrupted):
        return f"{INTERRUPTED} {e}"
    return f"drive: {type(e).__name__}: {e}"


def option_problem(options):
    """Why the options cannot make a run, in drive.py's words (Options mirrors its options), or
    "": the first reason only. drive() refuses such options before it starts anything, so a bad
    value costs no window system and no wait; drive.py's parser asks the same question."""
    return next(_problems(options), "")


def _whole(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _problems(o):
    layout = o.layout
    if o.system not in NAMES:
        yield f"--system wants one of {', '.join(NAMES)}, not {o.system!r}"
    for option, size in (("--screen", layout.screen), ("--second", layout.second)):
        m = re.fullmatch(r"(\d+)x(\d+)", size) if isinstance(size, str) else None
        if (size or option == "--screen") and not (m and all(1 <= int(n) <= LARGEST for n in m.groups())):
            yield f"{option} wants WxH, each 1 to {LARGEST}, not {size!r}"
    if o.running and o.system not in RUNNING:
        yield f"--running: only on {', '.join(RUNNING)}, not {o.system}"
    if o.running and not layout.monitors:
        yield "--running wants the desktop's own monitors (desktop.py)"
    # A running desktop's window manager is whichever runs there, by its own name.
    if not o.running and layout.wm not in ("",) + WINDOW_MANAGERS:
        yield f"--wm wants one of {', '.join(WINDOW_MANAGERS)}, not {layout.wm!r}"
    if layout.second_below and not layout.second:
        yield "--below needs --second"
    screens = len(layout.sizes())
    if layout.primary == 1 and screens == 1:
        yield "--primary 1 needs --second"
    if not _whole(layout.primary) or not 0 <= layout.primary < screens:
        yield f"--primary wants 0 or 1, not {layout.primary!r}"
    if not _whole(layout.dpi) or layout.dpi < 0:
        yield f"--dpi wants a whole number, 0 (the default) or more, not {layout.dpi!r}"
    scales = tuple(layout.output_scales)
    for scale in scales if not o.running else ():    # a running sway's may be fractional
        if not _whole(scale) or scale < 1:
            yield f"--output-scale wants whole numbers, 1 or more, not {scale!r}"
    if len(scales) > screens:
        yield f"--output-scale gives {len(scales)} scales for {screens} screen{'s' * (screens > 1)}: " \
              "one per screen, or one for all"
    for name, value in o.env.items():
        if not (isinstance(name, str) and isinstance(value, str)) or not name or "=" in name \
                or "\0" in name + value:
            yield f"--env wants NAME=VALUE, not {f'{name}={value}'!r}"
    if o.wrap and not shutil.which(o.wrap[0]):
        yield f"--wrap: no such command: {o.wrap[0]}"
    if not os.path.exists(o.program):
        yield f"no such program: {o.program}"
    if not os.path.isfile(o.program):
        yield f"the program is no file: {o.program}"
    # Wine runs a Windows program (unpacked from a ZIP, it need not be executable); a wrapper
    # runs what it is given as it sees fit.
    if (o.no_display or o.system != "wine") and not o.wrap and not os.access(o.program, os.X_OK):
        yield f"the program is not executable: {o.program}"
    if o.qt and toolkit.parse(o.qt) is None:
        yield f"--qt wants a version like 5.15.8, not {o.qt!r}"
    if not _whole(o.openings) or o.openings < 0:
        yield f"--open wants a whole number, 0 or more, not {o.openings!r}"
    for move in o.moves:
        if not 0 <= move.screen < screens:
            yield f"--move to {move}: the layout has no screen {move.screen + 1}" \
                  + (" (no --second)" if screens == 1 else "")
    if len(o.moves) >= max(o.openings, 1):
        n, k = len(o.moves), o.openings
        yield f"--move: {n} move{'s' * (n != 1)} for {k} opening{'s' * (k != 1)}: one before each opening " \
              "from the second on"
    if o.target not in TARGETS:
        yield f"--target wants one of {', '.join(TARGETS)}, not {o.target!r}"
    if o.choose and o.choose not in ENTRIES:
        yield f"--choose wants one of {', '.join(map(repr, ENTRIES))}, not {o.choose!r}"
    if o.no_display and (o.screenshot or o.screenshots):
        yield f"--screenshot{'s' * bool(o.screenshots)} needs a window system, not --no-display"
    if o.screenshot:
        folder = os.path.dirname(os.path.abspath(o.screenshot))
        if not os.path.isdir(folder):
            yield f"no such folder for the screenshot: {folder}"
        if os.path.isdir(o.screenshot):
            yield f"the screenshot is a folder: {o.screenshot}"
    if o.screenshots and not os.path.isdir(o.screenshots):
        yield f"no such folder for the screenshots: {o.screenshots}"
    if o.close not in CLOSES:
        yield f"--close wants one of {', '.join(c for c in CLOSES if c)}, not {o.close!r}"
    if o.close in ("wm", "key") and not managed(o.system, layout.wm):
        yield f"--close {o.close} needs --wm"
    if not isinstance(o.timeout, numbers.Real) or not (math.isfinite(o.timeout) and o.timeout > 0):
        shown = f"{o.timeout:g}" if isinstance(o.timeout, numbers.Real) else repr(o.timeout)
        yield f"--timeout wants seconds, more than 0, not {shown}"
    try:
        timeout_scale()
    except ToolError as e:
        yield str(e).split(": ", 1)[1]


def drive(options):
    """One run. Whatever goes wrong in the driver itself, a tool's failure or its own fault,
    ends in Run.error (one "error" line, status 125), never in an exception."""
    run = Run(system="none" if options.no_display else options.system)
    previous = {s: signal.signal(s, _interrupt) for s in (signal.SIGTERM, signal.SIGINT)}
    try:
        _drive(run, options)
    except Exception as e:
        run.error = run.error or _failure(e)
    finally:
        for s, handler in previous.items():
            signal.signal(s, handler)
    return run


def _drive(run, options):
    bad = option_problem(options)
    if bad:
        raise ToolError("drive", bad)
    # Every bound of the run, scaled once here: the back-end's and the waits' alike.
    options = dataclasses.replace(options, timeout=bound(options.timeout))
    run.qt = options.qt or toolkit.version(options.program)
    generation = toolkit.generation(run.qt)
    children = Children()
    work = tempfile.mkdtemp(prefix="kelvarostimbrel-drive-")
    backend = None
    program = None
    tail = None
    sources = []
    err_path = os.path.join(work, "stderr")
    out_path = os.path.join(work, "stdout")
    try:
        env = {"QT_FORCE_STDERR_LOGGING": "1", "QT_LOGGING_RULES": "default.debug=true",
               "XDG_RUNTIME_DIR": os.path.join(work, "runtime")}
        os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
        env.update(options.env)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            if options.no_display:
                program = _launch_without_display(children, options, env, out, err)
            else:
                kind = running_class if options.running else backend_class
                backend = kind(options.system)(children, work, options.timeout, options.layout)
                backend.qt = run.qt
                backend.start()
                run.described = backend.describe()
                run.screens = backend.screens()
                run.desktop = backend.desktop()
                run.pixels = backend.screenshot_pixels()
                program = _launch(backend, options, env, out, err)
        alive = lambda: program.poll() is None  # noqa: E731 (does not reap: see Child)
        tail = _RecordTail(err_path, backend, generation, options.strict)
        if options.no_display:
            wait_until("the program to end without a display", lambda: not alive(), options.timeout)
        else:
            # What ends the waits: the window system's events, the program's standard error
            # growing (Wayland's protocol log is in it), the program's end.
            sources += backend.events() + [tail.tail.events(), program.ended()]
            _session(run, backend, options, program, alive, tail, work, sources)
    except Exception as e:
        run.error = _failure(e)
        if program is not None and program.poll() is None:
            run.debug = _debug(program)
        if backend is not None:
            try:
                run.debug += backend.debug_lines()
            except Exception as more:
                run.debug.append(f"no account of the window system: {_failure(more)}")
    finally:
        # Each step runs, whatever the one before it did; the first failure is the run's error
        # unless it had one already.
        def end_program():
            if program is not None:
                children.end(program)
                run.status = _status(program.returncode)
        def close_sources():
            for source in sources + [tail and tail.tail]:
                if source:
                    source.close()
        for step in (end_program, close_sources, backend and backend.stop, children.close):
            if step:
                try:
                    step()
                except Exception as e:
                    run.error = run.error or _failure(e)
        run.stdout = _lines(out_path)
        # What the window system writes into the program's standard error (Wayland's protocol
        # log) is not the program's output: the tail leaves it out.
        run.stderr, run.reading = (tail or _RecordTail(err_path, backend, generation, options.strict)).finish()
        shutil.rmtree(work, ignore_errors=True)


def _launch(backend, options, env, out, err):
    argv = options.wrap + [options.program] + options.args
    return backend.launch(argv[0], argv[1:], env, out, err)


def _launch_without_display(children, options, env, out, err):
    full = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        full.pop(name, None)
    full.update(env)
    return children.start(options.wrap + [options.program] + options.args, env=full, stdout=out, stderr=err)


def _debug(program):
    """What the program was doing when the driver gave up: each thread's state and wait."""
    lines = []
    try:
        with open(f"/proc/{program.pid}/stat") as f:
            lines.append("process " + f.read().split(") ", 1)[-1].split()[0])
        with open(f"/proc/{program.pid}/wchan") as f:
            lines.append("waiting in " + f.read().strip())
    except OSError:
        pass
    return lines + [f"thread {t.describe()}" for t in threads(program.pid)]


def _screenshot(run, backend, options, k, popup, work):
    """The screen while popup k is open: for the caller (Options.screenshots at every opening,
    Options.screenshot at the last), and where the back-end's geometry needs the pixels' word
    for it (checks_screenshots), at every opening. One picture serves them all. Without a popup
    (an unanswered opening: popup None), only the caller's Options.screenshots, to show what the
    click met."""
    if popup is None:
        if options.screenshots:
            run.screenshots[k] = os.path.join(options.screenshots, f"opening-{k}{backend.quick_picture}")
            backend.screenshot(run.screenshots[k])
        return
    last = k == options.openings
    wanted = [options.screenshot] if last and options.screenshot else []
    if options.screenshots:
        run.screenshots[k] = os.path.join(options.screenshots, f"opening-{k}{backend.quick_picture}")
        wanted.insert(0, run.screenshots[k])
    if not wanted and backend.checks_screenshots:
        wanted = [os.path.join(work, f"opening-{k}{backend.quick_picture}")]
    if not wanted:
        return
    shot = wanted[0]
    backend.screenshot(shot)
    for other in wanted[1:]:
        # The same picture in the same format is a copy; another format, another shot.
        if os.path.splitext(other)[1].lower() == os.path.splitext(shot)[1].lower():
            shutil.copyfile(shot, other)
        else:
            backend.screenshot(other)
    problems, unchecked = backend.check_screenshot(shot, popup)
    run.screenshot_problems += [f"opening {k}: {p}" for p in problems]
    if unchecked:
        run.unchecked.append(f"opening {k}: the screenshot was not checked: {unchecked}")


def target_point(window, target, args):
    """Where in the window (client area) a real click meets the target: the window's row is
    the two combo boxes and the button, the button last (first with -reverse, which mirrors
    the layout) and the second combo box in the middle; each control's middle is a safe
    distance from its neighbours at every size the toolkits give the window."""
    w, h = window.width, window.height
    if target == "combo2":
        return w // 2, h // 2
    if "-reverse" in args or "--reverse" in args:
        return w // 8, h // 2
    return w - w // 8, h // 2


def _session(run, backend, options, program, alive, tail, work, sources=()):
    timeout = options.timeout
    seen = backend.last_seen
    # Where the window system has no events of its own, the program's standard error and end
    # mark only some of what the waits look for: they look again as often as they polled.
    fallback = FALLBACK if backend.events() else 0.01

    def wait(what, condition, seen):
        return wait_until(what, condition, timeout, alive, seen=seen, events=sources, fallback=fallback)
    window = wait(NO_WINDOW, backend.find_window, seen)
    wait("the window manager to take the window on", lambda: backend.managed(window), lambda: seen(window))
    run.title = backend.title(window)
    run.window = wait("the window's geometry", lambda: backend.geometry(window), lambda: seen(window))
    run.frame = backend.frame(window)
    opening = _Opening(run, backend, options, window, alive, tail, work, sources, fallback)
    for k in range(1, options.openings + 1):
        if 2 <= k <= len(options.moves) + 1:
            # Where the drag put the window, once the toolkit has done with it: it may resize
            # the window for the new screen's scale factor.
            move = options.moves[k - 2]
            run.aimed[k] = backend.aim(window, move)
            run.moved[k] = backend.drag(window, move)
            run.moved_by[k] = backend.moved_by
            run.moved_frames[k] = backend.frame(window)
        opening.open(k)
        if k < options.openings:
            opening.settle(k)
        if options.after_opening:
            options.after_opening(k, program.pid)
    if options.openings == 0 and options.screenshot:
        backend.screenshot(options.screenshot, window)
    run.running = alive()

    close = options.close or ("wm" if managed(options.system, options.layout.wm) else "kill")
    if close in ("wm", "key"):
        backend.close(window, close)
    elif close == "kill":
        program.send_signal(signal.SIGTERM)
    else:
        return
    wait_for_exit(program, "the program to end", timeout, HUNG)


class _Opening:
    """One opening of the menu after another: a real click on the target, the popup and its
    records, the popup closed again."""

    def __init__(self, run, backend, options, window, alive, tail, work, sources=(), fallback=FALLBACK):
        self.run, self.backend, self.options, self.window = run, backend, options, window
        self.alive, self.tail, self.work, self.sources = alive, tail, work, list(sources)
        self.fallback = fallback
        self.grace = bound(1.0)     # how long to wait for an opening's records once its popup is there

    def wait(self, what, condition, timeout, seen=None):
        return wait_until(what, condition, timeout, self.alive, seen=seen, events=self.sources,
                          fallback=self.fallback)

    def records_seen(self):
        """What standard error held at a time-out: the complete openings and the last line."""
        n = self.tail.complete()
        last = self.tail.lines[-1] if self.tail.lines else ""
        return f"{n} complete record set{'s' * (n != 1)} on standard error" + (f", its last line {last!r}" if last else "")

    def round_trip(self, when):
        """Waits for the program's answer to a ping: its event loop has handled all that came
        before it. False where the window system has no ping."""
        answered = self.backend.ping(self.window)
        if answered is None:
            return False
        self.wait(f"the program to answer a ping {when}", answered, self.options.timeout,
                  seen=lambda: self.backend.last_seen(self.window))
        return True

    def settle(self, k):
        """Before the next click: the toolkit ends the menu's own event loop after the popup
        unmaps, and Qt 5.3.2 shows the menu for a click that comes sooner and closes it again
        before it maps. Where there is no ping, a fixed pause."""
        if not self.round_trip(f"after popup {k} closed"):
            self.backend.pause()

    def handled(self, k):
        """Before popup k closes: the toolkit has handled what the window system told it of the
        menu (its place, confirmed after the map), so the next opening's record 3 says where this
        one was shown. Seen under Wine on a loaded machine: an Escape that came first left Qt's
        menu window at 0,0. Where there is no ping, nothing to wait for."""
        self.round_trip(f"while popup {k} is open")

    def open(self, k):
        run, backend, options = self.run, self.backend, self.options
        x, y = target_point(run.window_at(k), options.target, options.args)
        popup = self.click(k, x, y)
        if options.target == "button" and self.grace:
            # The records come with the menu's Show event, before it maps: usually there already.
            # Once they have failed to come, the run's account shows it; waiting again would
            # only slow the failure down. Opening k's records come after those of every lost
            # click so far.
            needed = k + len(run.reclicked)
            try:
                self.wait(f"the records of opening {k}", lambda: self.tail.complete() >= needed, self.grace)
            except TimeoutError:
                self.grace = 0
        geometry = self.wait(f"popup {k}'s geometry", lambda: backend.popup_geometry(popup), options.timeout,
                             seen=lambda: backend.last_seen(popup))
        run.popups.append(geometry)
        run.requested.append(backend.requested_geometry(popup))
        run.records_seen.append(self.tail.complete())
        _screenshot(run, backend, options, k, geometry, self.work)
        self.handled(k)
        if options.choose:
            # Three entries of equal height fill the menu: the middle of the chosen one.
            entry = ENTRIES.index(options.choose)
            backend.click_popup(popup, geometry.width // 2, geometry.height * (2 * entry + 1) // (2 * len(ENTRIES)))
            how = options.choose
        else:
            backend.press_escape(self.window)
            how = "escape"
        self.wait(f"popup {k} to close", lambda: backend.popup_geometry(popup) is None, options.timeout,
                  seen=lambda: backend.last_seen(popup))
        run.closed.append(how)

    def click(self, k, x, y):
        """Popup k, for a real click at x, y of the window (a second one where the first was lost)."""
        run, backend, options = self.run, self.backend, self.options
        backend.popups_now()
        backend.click(self.window, x, y)
        patience = max(bound(2.0), options.timeout / 4)
        before = k - 1 + len(run.reclicked)     # the record sets of the openings and lost clicks so far
        seen = lambda: "; ".join(filter(None, (backend.last_seen(), self.records_seen())))  # noqa: E731
        try:
            return self.wait(f"popup {k}", backend.find_popup, patience, seen)
        except TimeoutError as e:
            if options.target == "button" and self.tail.complete() == before:
                # No menu and no records: the click reached no menu at all. Seen with Qt 6 on a
                # screen of twice the factor: the toolkit draws the window's content twice as
                # large, and the button is not where it was.
                self.unanswered(k, x, y)
                waited, _, last = str(e).partition(LAST_SEEN)
                more = f": the click at {x},{y} of the window wrote no records either"
                raise TimeoutError(waited + more + (LAST_SEEN + last if last else "")) from None
        # Seen with Qt 5.3.2: a click that comes while the button still ends its last menu is
        # lost (its menu writes its records, but never maps). One more, and the run says so.
        run.reclicked.append(k)
        backend.click(self.window, x, y)
        try:
            return self.wait(f"popup {k} after a second real click", backend.find_popup, patience, seen)
        except TimeoutError:
            run.reclicked.pop()
            self.unanswered(k, x, y)
            raise

    def unanswered(self, k, x, y):
        self.run.unanswered, self.run.unanswered_at = k, (x, y)
        _screenshot(self.run, self.backend, self.options, k, None, self.work)
