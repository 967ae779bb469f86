#!/usr/bin/env python3
"""KelvarostimbrelCheck.exe from the Windows ZIP, under Wine, in the harness's Wine layouts.

A layout case unpacks the ZIP (cpack writes it into the build tree), starts the harness's Wine
back-end for the layout of a scenario (an Xvfb with its monitors, openbox, a prefix with its
DPI and primary monitor) and runs the checker there. While it runs, the X server is asked,
apart from the checker, where each of the probe's menus is shown. Each of the checker's
openings must then be one the X server saw at the same place, and its verdict the judgement's
(tools/harness/judge.py) of that place and the records, with the harness's own scaling for this
Qt under Wine. It must say first that it moves the pointer, end with status 0 and a summary,
open the menu twice on the first monitor, once on each other and once more back on the first,
put the pointer back, and leave no probe running.

A bad case runs the checker beside a stand-in that cannot be checked (none at all, one that
never shows a window, one that ends at once, one whose window opens no menu): one error line,
its status, within its bound, and nothing left running. A command-line case runs it with its
standard output and error on files of their own, as `> check.txt 2> errors.txt` does, from
another folder than its own: --help, a bad option, a probe named by its bare file name, one
that is not there.

Every console line of the checker's must reach the console whole, in one write: the C
runtime's character at a time made each a round trip to Wine's console. A line of Wine's that
tests/BLACKLIST lists as a known message is set aside with a note; any other line that is not
the checker's fails the case. A layout case whose error line ends as a known fault's (an
"error =" entry for Wine and this Qt) is excused, and says so.

usage: checker.py --list
       checker.py --case CASE --fixtures TESTS_BUILD_DIR BUILD_DIR
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from harness import judge, scenarios, toolkit, wine  # noqa: E402
from harness.geometry import Rect, screen_of  # noqa: E402
from harness.layout import Layout  # noqa: E402
from harness.process import Children  # noqa: E402
from harness.report import KnownFault, read_blacklist  # noqa: E402
from harness.toolkit import Tree  # noqa: E402

BLACKLIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "BLACKLIST")

# The case, and the scenario whose layout it runs in.
LAYOUTS = {
    "one-monitor": "default screen",
    "side-by-side": "dragged onto the second screen and back",
    "primary-on-the-right": "dragged onto the screen left of the primary and back",
    "monitor-above": "dragged onto the screen above the primary and back",
    "144-dpi": "144 dpi",
}
# The case: what is beside the checker, its status and the start of its error line.
BAD = {
    "no-program": (None, 2, "no program: "),
    "no-window": ("never", 3, "no window: "),
    "exits-at-once": ("exits", 4, "the program ended (status 3) before it showed its window"),
    "no-menu": ("nomenu", 5, "no menu: "),
}
CHECKER = "KelvarostimbrelCheck.exe"
PROBE = "Kelvarostimbrel.exe"
ERROR = "KelvarostimbrelCheck: error: "
NOTICE = "KelvarostimbrelCheck: this moves the mouse pointer"
# The case: a stand-in that opens each menu only at the second click, the first writing records of
# a menu it never shows; the openings the checker makes of it on one monitor; whether Qt's core
# DLL beside it is replaced by one without a version resource (the stand-in's own image).
LOST = {"lost-clicks": ("lost", 2, False), "no-version-resource": ("lost", 2, True)}
CORE_DLLS = {4: "QtCore4.dll", 5: "Qt5Core.dll", 6: "Qt6Core.dll"}
# The case: how the launcher (tests/checker_fixture.cpp, ConsoleStart.exe) starts the checker, on
# a console of its own as Explorer does or on one it shares as a Command Prompt does; the stand-in
# beside it, the arguments, the status, and whether it must wait for Enter.
CONSOLES = {
    "console-alone": ("alone", "lost", ["--timeout", "10"], 0, True),
    "console-alone-error": ("alone", "never", ["--timeout", "3"], 3, True),
    "console-shared": ("shared", "lost", ["--timeout", "10"], 0, False),
}
PROMPT = "Press Enter to close this window."
# The case: the stand-in put beside the checker as Probe.exe, the arguments, the status, how
# standard output starts and the error line (None: none), and what the error line must name.
COMMAND_LINES = {
    "help": (None, ["--help"], 0, "usage: KelvarostimbrelCheck", None, ()),
    "unknown-option": (None, ["--frobnicate"], 1, None, "unknown option --frobnicate (usage: ", ()),
    "timeout-without-value": (None, ["--timeout"], 1, None, "--timeout wants a value", ()),
    # Found beside the checker, whatever the current folder: it starts, and shows no window.
    "bare-program": ("never", ["--timeout", "3", "--program", "Probe.exe"], 3, NOTICE, "no window: ", ()),
    "missing-program": (None, ["--program", "Nothing.exe"], 2, None, "no program: ",
                        ("Nothing.exe", "--program")),
    # A text file: Windows cannot start it, and the error says so in words.
    "not-a-program": ("text", ["--program", "Probe.exe"], 2, NOTICE, "cannot start ", ("Probe.exe", "Windows error")),
}
# How each of the checker's own lines starts; any other console line is Wine's.
OWN = re.compile(r"(KelvarostimbrelCheck: |checker: |probe: |  monitor \d+: |monitor \d+: |opening \d+: |"
                 r"reclicked \d+: |  note: |note: |summary: )")
# Every rectangle as the records write one: left / top - right / bottom, the last pixel's.
EDGES = r"(-?\d+) / (-?\d+) - (-?\d+) / (-?\d+)"
OPENING = re.compile(rf"opening (\d+): monitor (\d+) \((\d+) dpi\), menu shown at {EDGES}; "
                     rf"record 2 {EDGES}, record 3 (-?\d+) / (-?\d+): (.*)$")
MONITOR = re.compile(rf"  monitor (\d+): {EDGES} at (\d+) dpi")
BAD_BOUND = 20      # seconds: the checker's own --timeout is 3 for the bad cases


class Popups:
    """The probe's menus as the X server shows them, one per mapping of an override-redirect
    window, asked apart from the checker: the root's own events (xev), so that a menu shown
    again a moment after it closed counts again however busy the machine is; a poll of the
    windows missed such a gap under load."""

    EVENT = re.compile(r"^(\w+) event, serial \d+, synthetic \w+, window 0x[0-9a-f]+,\s+"
                       r"(?:parent 0x[0-9a-f]+, |event 0x[0-9a-f]+, )?window (0x[0-9a-f]+)(.*)$", re.S)
    GEOMETRY = re.compile(r"\((-?\d+),(-?\d+)\), width (\d+), height (\d+)")

    def __init__(self, backend, bound=10.0):
        self.backend = backend
        self.log = os.path.join(backend.work, "xev")
        env = dict(os.environ, **backend.x.env())
        with open(self.log, "wb") as out:
            self.child = backend.children.start(
                ["xev", "-root", "-event", "substructure", "-event", "property"], env=env, stdout=out,
                stderr=subprocess.STDOUT)
        # Ready once it reports a change of the root's own.
        end = time.monotonic() + bound
        while "PropertyNotify" not in self.text():
            if time.monotonic() > end or self.child.poll() is not None:
                raise AssertionError(f"xev did not report a change of the root window within {bound:g} s")
            backend.x.tool("xprop", "-root", "-f", "KELVAROSTIMBREL_CHECKER", "8s", "-set",
                           "KELVAROSTIMBREL_CHECKER", "ready")
            time.sleep(0.05)

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def seen(self):
        """Each showing's rectangle, Windows' coordinates: the geometry it was mapped with, or
        where it was moved to while mapped (Wine may place the menu again after mapping it)."""
        geometry, override, mapped, out = {}, {}, {}, []
        for block in self.text().split("\n\n"):
            m = self.EVENT.match(block.strip())
            if not m:
                continue
            kind, window, rest = m.groups()
            g = self.GEOMETRY.search(rest)
            if kind in ("CreateNotify", "ConfigureNotify") and g:
                geometry[window] = Rect(*map(int, g.groups()))
                override[window] = "override YES" in rest
                if window in mapped:
                    out[mapped[window]] = geometry[window]
            elif kind == "MapNotify" and "override YES" in rest and window in geometry:
                mapped[window] = len(out)
                out.append(geometry[window])
            elif kind in ("UnmapNotify", "DestroyNotify"):
                mapped.pop(window, None)
        # In the Qt 5.15.8 tree Wine maps a 1x1 window at -1,-1 twice before the probe's window
        # shows, of another X client than the probe's menus: on no screen, so no menu.
        screens = self.backend.layout.screens()
        return [self.backend.to_windows(r) for r in out if any(overlap(r, s) for s in screens)]

    def close(self):
        self.backend.children.end(self.child)


def overlap(a, b):
    return a.x <= b.right and b.x <= a.right and a.y <= b.bottom and b.y <= a.bottom


def from_edges(left, top, right, bottom):
    return Rect(left, top, right - left + 1, bottom - top + 1)


def unpack(build, work):
    """The ZIP's folder, unpacked under work."""
    with open(os.path.join(build, "CPackConfig.cmake")) as f:
        name = re.search(r'set\(CPACK_PACKAGE_FILE_NAME "([^"]+)"\)', f.read()).group(1)
    archive = os.path.join(build, name + ".zip")
    if not os.path.exists(archive):
        raise SystemExit(f"checker.py: no {archive} (cpack writes it)")
    with zipfile.ZipFile(archive) as z:
        z.extractall(work)
    return os.path.join(work, name)


def left_running(prefix, names=(PROBE, "Probe.exe")):
    """Processes of the prefix that run a program of those names (the probe or a stand-in), by
    pid."""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode("utf-8", "replace")
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if re.search(r"(^|[\\/])(" + "|".join(map(re.escape, names)) + ")$", argv0, re.I) and \
                f"WINEPREFIX={prefix}".encode() in environ:
            out.append(int(pid))
    return out


def pointer(backend):
    out = backend.x.tool("xdotool", "getmouselocation", "--shell")
    return tuple(int(re.search(rf"^{c}=(-?\d+)", out, re.M).group(1)) for c in "XY")


def run_checker(backend, folder, args, bound):
    """The checker's console lines, its status and seconds."""
    work = backend.work
    path = os.path.join(work, "console")
    started = time.monotonic()
    with open(path, "wb") as out:
        child = backend.launch(os.path.join(folder, CHECKER), args, {}, out, out)
    # The probe's windows are looked for by its executable's name and title.
    backend.window_class = "^" + re.escape(PROBE.lower()) + "$"
    try:
        status = child.wait(bound)
    except subprocess.TimeoutExpired:
        backend.children.end(child)
        raise AssertionError(f"the checker did not end within {bound} s") from None
    with open(path, "rb") as f:
        raw = f.read().decode("utf-8", "replace")
    lines = [line for line in backend.record_lines(raw.split("\n")) if line.strip()]
    return lines, status, time.monotonic() - started, raw


def console(lines, qt, known):
    """The checker's own lines; the lines of Wine's that tests/BLACKLIST lists as known
    messages for this Qt, each with its entry; and any other line."""
    own, aside, foreign = [], [], []
    for line in lines:
        if OWN.match(line):
            own.append(line)
            continue
        entry = next((k for k in known if isinstance(k, judge.KnownMessage) and k.covers(line, "wine", qt)), None)
        if entry:
            aside.append((line, entry))
        else:
            foreign.append(line)
    return own, aside, foreign


def known_fault(error, qt, known):
    """The entry of tests/BLACKLIST whose error ends the checker's error line, for Wine and
    this Qt; else None."""
    return next((k for k in known if isinstance(k, KnownFault) and k.system == "wine"
                 and toolkit.in_series(qt, k.versions) and error.endswith(k.error)), None)


def split_lines(own, raw):
    """The checker's lines that did not reach the console whole, by one write: Wine's console
    draws each write between cursor hide and show, so a line written in pieces is not in the
    raw text as it reads."""
    return [line for line in own if line not in raw]


def read_console(lines, raw, qt, fail):
    """The checker's own lines, each held to one write; known lines of Wine's set aside, said."""
    own, aside, foreign = console(lines, qt, read_blacklist(BLACKLIST))
    for line, entry in aside:
        print(f"checker.py: set aside, a known message of Wine's (tests/BLACKLIST: {entry.system} "
              f"{' '.join(entry.versions)}): {line!r}")
    for line in foreign:
        fail(f"a line that is neither the checker's nor a known message of Wine's: {line!r}")
    split = split_lines(own, raw)
    if split:
        fail(f"{len(split)} of the checker's {len(own)} lines reached the console in pieces, the first {split[0]!r}")
    return own


def harness_verdict(scenario, qt, screens, shown, record2, record3):
    """The judgement's verdict of an opening: its own scaling of this Qt under Wine, on the screen
    the X server shows the menu on."""
    scaling = judge.Scaling(scenario, qt, "wine", screens)
    n = screen_of(shown, screens)
    return judge.placement_verdict(toolkit.generation(qt), scaling.factors[n], screens[n], shown, record2, record3)


def layout_case(case, tree, backend, folder, fail):
    scenario = scenarios.find(LAYOUTS[case])
    screens = backend.screens()
    before = pointer(backend)
    popups = Popups(backend)
    try:
        lines, status, seconds, raw = run_checker(backend, folder, ["--timeout", "30"], 150)
        menus = popups.seen()
    finally:
        popups.close()
    print("\n".join(lines))
    print(f"checker.py: the checker ran {seconds:.1f} s; the X server showed the menu at "
          + "; ".join(str(p) for p in menus))
    if not lines:
        print(f"checker.py: the console held {len(raw)} characters: {raw[:400]!r}")
    lines = read_console(lines, raw, tree.qt, fail)
    errors = [line.split(ERROR, 1)[1] for line in lines if ERROR in line]
    fault = known_fault(errors[-1], tree.qt, read_blacklist(BLACKLIST)) if status and errors else None
    if fault:
        print(f"checker.py: excused, a known fault (tests/BLACKLIST: {fault.system} {' '.join(fault.versions)}: "
              f"{fault.why}; seen {fault.seen}): {errors[-1]}")
        return
    if status != 0:
        fail(f"the checker ended with {status}, " + (f"its error: {errors[-1]}" if errors else "and no error line"))
    if not lines or not lines[0].startswith(NOTICE):
        fail("the checker did not first say that it moves the pointer and the window")
    if not any(line.startswith("summary: ") for line in lines):
        fail("no summary line")
    qt_named(lines, tree.qt, True, fail)
    # The monitors as the checker names them, against the layout's screens and DPI.
    monitors = [MONITOR.match(line) for line in lines if MONITOR.match(line)]
    dpi = scenario.layout.dpi or 96
    monitor_of = {}
    for m in monitors:
        rect = from_edges(*map(int, m.groups()[1:5]))
        if rect not in screens or int(m.group(6)) != dpi:
            fail(f"the checker's monitor {m.group(1)}, {rect} at {m.group(6)} dpi, is none of the layout's "
                 f"({'; '.join(map(str, screens))} at {dpi} dpi)")
        else:
            monitor_of[screens.index(rect)] = int(m.group(1))
    if len(monitor_of) != len(screens):
        fail(f"the checker names {len(monitors)} monitors for the layout's {len(screens)}")
    openings = [OPENING.match(line) for line in lines if line.startswith("opening ")]
    if not all(openings):
        fail("an opening line the checker wrote is not in its format")
        return
    wanted = 2 + (len(screens) - 1) + (len(screens) > 1)
    if len(openings) != wanted:
        fail(f"{len(openings)} openings, not {wanted} for {len(screens)} monitor(s)")
    if len(menus) != len(openings):
        fail(f"the X server showed {len(menus)} menus for {len(openings)} openings")
    for m, x_popup in zip(openings, menus):
        k, v = int(m.group(1)), [int(g) for g in m.groups()[1:-1]]
        shown = from_edges(*v[2:6])
        if shown != x_popup:
            fail(f"opening {k}: the checker read the menu at {shown}, the X server shows it at {x_popup}")
        expected = harness_verdict(scenario, tree.qt, screens, x_popup, tuple(v[6:10]), tuple(v[10:12]))
        print(f"checker.py: opening {k}: the checker says {m.group(14)!r}, the judgement {expected!r}")
        if m.group(14) != expected:
            fail(f"opening {k}: the checker's verdict {m.group(14)!r} is not the judgement's {expected!r}")
        on = screen_of(x_popup, screens)
        if v[0] != monitor_of.get(on):
            fail(f"opening {k}: the checker names monitor {v[0]}, the menu is on its monitor {monitor_of.get(on)}")
    # The monitors in turn, in the checker's order: twice on the first, once on each other, once
    # more on the first.
    got = [monitor_of.get(screen_of(p, screens)) for p in menus]
    first = got[0] if got else 1
    plan = [first, first] + [n for n in range(1, len(monitors) + 1) if n != first] + ([first] if len(monitors) > 1 else [])
    if got != plan:
        fail(f"the menu opened on monitors {got}, not {plan}")
    after = pointer(backend)
    if after != before:
        fail(f"the pointer was at {before} before and at {after} after")


def bad_case(case, fixtures, backend, folder, fail):
    fixture, wanted_status, wanted_error = BAD[case]
    os.remove(os.path.join(folder, PROBE))
    if fixture:
        shutil.copy(os.path.join(fixtures, f"checker-{fixture}", PROBE), folder)
    lines, status, seconds, raw = run_checker(backend, folder, ["--timeout", "3"], BAD_BOUND)
    print("\n".join(lines))
    print(f"checker.py: the checker ran {seconds:.1f} s and ended with {status}")
    lines = read_console(lines, raw, backend.qt, fail)
    errors = [line for line in lines if ERROR in line]
    if status != wanted_status:
        fail(f"the checker ended with {status}, not {wanted_status}")
    if len(errors) != 1 or not errors[0].split(ERROR, 1)[1].startswith(wanted_error):
        fail(f"not one error line starting {wanted_error!r}: {errors}")
    if not fixture and lines != errors:
        fail("without a program the checker said more than its error")


def qt_named(lines, qt, resource, fail):
    """The checker's line naming Qt: the exact version from the core DLL's version resource, or
    the generation alone, saying so, where the DLL has none."""
    generation = toolkit.generation(qt)
    dll = CORE_DLLS[generation]
    wanted = f"; Qt {qt} ({dll})" if resource else f"; Qt {generation} (by its DLLs; {dll} has no version resource)"
    said = [line for line in lines if line.startswith("checker: ")]
    if len(said) != 1 or not said[0].endswith(wanted):
        fail(f"the checker's own line does not end {wanted!r}: {said}")


def lost_clicks_case(case, fixtures, backend, folder, fail):
    fixture, openings, no_resource = LOST[case]
    shutil.copy(os.path.join(fixtures, f"checker-{fixture}", PROBE), folder)
    if no_resource:
        # A real DLL's name on an image with no version resource.
        shutil.copy(os.path.join(fixtures, f"checker-{fixture}", PROBE),
                    os.path.join(folder, CORE_DLLS[toolkit.generation(backend.qt)]))
    lines, status, seconds, raw = run_checker(backend, folder, ["--timeout", "10"], 60)
    print("\n".join(lines))
    print(f"checker.py: the checker ran {seconds:.1f} s and ended with {status}")
    lines = read_console(lines, raw, backend.qt, fail)
    if status != 0:
        fail(f"the checker ended with {status}")
    qt_named(lines, backend.qt, not no_resource, fail)
    reclicked = [int(re.match(r"reclicked (\d+): ", line).group(1)) for line in lines if line.startswith("reclicked ")]
    verdicts = [m.group(14) for m in map(OPENING.match, lines) if m]
    wanted = list(range(1, openings + 1))
    if reclicked != wanted:
        fail(f"reclicked lines for openings {reclicked}, not {wanted}")
    # The second click's records: the first's are a screen away.
    if verdicts != ["agree"] * openings:
        fail(f"the verdicts {verdicts}, not agree at each of {openings} openings (the lost click's records taken?)")
    summary = [line for line in lines if line.startswith("summary: ")]
    said = f"reclicked at opening {', '.join(map(str, wanted))}"
    if len(summary) != 1 or said not in summary[0]:
        fail(f"the summary does not say {said!r}: {summary}")


def command_line_case(case, fixtures, backend, folder, fail):
    fixture, args, wanted_status, wanted_out, wanted_error, named = COMMAND_LINES[case]
    if fixture == "text":
        with open(os.path.join(folder, "Probe.exe"), "w") as f:
            f.write("not a program\n")
    elif fixture:
        shutil.copy(os.path.join(fixtures, f"checker-{fixture}", PROBE), os.path.join(folder, "Probe.exe"))
    env = backend.environment({})
    env["WINEPREFIX"] = backend.prefix_for(env)
    paths = [os.path.join(backend.work, name) for name in ("stdout", "stderr")]
    started = time.monotonic()
    with open(paths[0], "wb") as out, open(paths[1], "wb") as err:
        # From a folder of its own, not the checker's.
        child = backend.children.start([wine.WINE, os.path.join(folder, CHECKER)] + args, env=env, stdout=out,
                                       stderr=err, cwd=backend.work)
    try:
        status = child.wait(BAD_BOUND)
    except subprocess.TimeoutExpired:
        backend.children.end(child)
        raise AssertionError(f"the checker did not end within {BAD_BOUND} s") from None
    out, err = ([line.rstrip("\r") for line in open(p, encoding="utf-8", errors="replace").read().split("\n")
                 if line.strip()] for p in paths)
    print("\n".join([f"stdout: {line}" for line in out] + [f"stderr: {line}" for line in err]))
    print(f"checker.py: the checker ran {time.monotonic() - started:.1f} s and ended with {status}")
    if status != wanted_status:
        fail(f"the checker ended with {status}, not {wanted_status}")
    if wanted_out is None and out:
        fail(f"standard output holds {out[0]!r}, and should hold nothing")
    elif wanted_out is not None and not (out and out[0].startswith(wanted_out)):
        fail(f"standard output does not start with {wanted_out!r}")
    if any(PROMPT in line for line in out + err):
        fail("on files, the checker asked for Enter")
    errors = [line.split(ERROR, 1)[1] for line in err if line.startswith(ERROR)]
    if wanted_error is None and err:
        fail(f"standard error holds {err[0]!r}, and should hold nothing")
    elif wanted_error is not None:
        if len(err) != 1 or len(errors) != 1 or not errors[0].startswith(wanted_error):
            fail(f"standard error is not one error line starting {wanted_error!r}: {err}")
        for word in named:
            if errors and word not in errors[0]:
                fail(f"the error line does not name {word!r}")
        if errors and re.search(r"Windows error \d+(?!\d|: \w)", errors[0]):
            fail("the error line gives a Windows error by its number alone")


def console_case(case, fixtures, backend, folder, fail):
    how, fixture, args, wanted_status, waits = CONSOLES[case]
    shutil.copy(os.path.join(fixtures, f"checker-{fixture}", PROBE), folder)
    env = backend.environment({})
    env["WINEPREFIX"] = backend.prefix_for(env)
    path = os.path.join(backend.work, "launcher")
    launcher = os.path.join(fixtures, "checker-console", "ConsoleStart.exe")
    started = time.monotonic()
    with open(path, "wb") as out:
        child = backend.children.start([wine.WINE, launcher, how, wine_path(os.path.join(folder, CHECKER))] + args,
                                       env=env, stdout=out, stderr=subprocess.DEVNULL, cwd=folder)
    try:
        child.wait(150)
    except subprocess.TimeoutExpired:
        backend.children.end(child)
        raise AssertionError("the launcher did not end within 150 s") from None
    said = [line.rstrip("\r") for line in open(path, encoding="utf-8", errors="replace").read().split("\n")]
    print("\n".join(said))
    print(f"checker.py: the launcher ran {time.monotonic() - started:.1f} s")
    screen = [line[len("screen: "):] for line in said if line.startswith("screen: ")]
    # Wrapped at the console's width: joined, a line's words are found whatever the width.
    text = "".join(screen)
    status = [int(line.split()[1]) for line in said if re.fullmatch(r"status \d+", line)]
    if status != [wanted_status]:
        fail(f"the checker ended with {status}, not {wanted_status}")
    if NOTICE not in text:
        fail("the console does not hold the checker's first line")
    asked = PROMPT in text
    waited = "launcher: it waits" in said
    if waits and not (asked and waited):
        fail("alone on its console, the checker " + ("asked for Enter and ended by itself" if asked
                                                     else "did not ask for Enter"))
    if not waits and (asked or waited):
        fail("on a console it shares, the checker asked for Enter")
    if asked and not [line for line in screen if line.strip()][-1].startswith(PROMPT):
        fail("the question for Enter is not the checker's last line")
    for line in said:
        if line.startswith("launcher: ") and line != "launcher: it waits":
            fail(line)


def wine_path(path):
    """A Unix path as Wine's Z: drive names it."""
    return "Z:" + path.replace("/", "\\")


def main():
    p = argparse.ArgumentParser(usage=__doc__.strip().split("usage: ")[1])
    p.add_argument("--list", action="store_true")
    p.add_argument("--case", choices=sorted(LAYOUTS) + sorted(BAD) + sorted(LOST) + sorted(COMMAND_LINES)
                   + sorted(CONSOLES))
    p.add_argument("--fixtures")
    p.add_argument("build", nargs="?")
    a = p.parse_args()
    # Each line as it is printed, in order with the FAIL lines on standard error (CTest's log).
    sys.stdout.reconfigure(line_buffering=True)
    if a.list:
        print("\n".join(list(LAYOUTS) + list(BAD) + list(LOST) + list(COMMAND_LINES) + list(CONSOLES)))
        return 0
    if not (a.case and a.build and a.fixtures):
        p.error("--case, --fixtures and BUILD_DIR are needed")
    tree = Tree(a.build)
    failures = []
    fail = failures.append
    work = tempfile.mkdtemp(prefix="kelvarostimbrel-checker-")
    children = Children()
    backend = None
    try:
        folder = unpack(tree.path, os.path.join(work, "zip"))
        layout = scenarios.find(LAYOUTS[a.case]).layout if a.case in LAYOUTS else Layout(wm=False)
        backend = wine.Wine(children, os.path.join(work, "wine"), 30, layout)
        os.mkdir(backend.work)
        backend.qt = tree.qt
        backend.start()
        if a.case in LAYOUTS:
            layout_case(a.case, tree, backend, folder, fail)
        elif a.case in BAD:
            bad_case(a.case, a.fixtures, backend, folder, fail)
        elif a.case in LOST:
            lost_clicks_case(a.case, a.fixtures, backend, folder, fail)
        elif a.case in CONSOLES:
            console_case(a.case, a.fixtures, backend, folder, fail)
        else:
            command_line_case(a.case, a.fixtures, backend, folder, fail)
        prefix = backend.prefixes[0] if backend.prefixes else None
        if prefix:
            # The checker ends the probe before it ends itself.
            left = left_running(prefix)
            if left:
                fail(f"a probe is left running after the checker ended (pids {left})")
    finally:
        if backend is not None:
            backend.stop()
        children.close()
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f"checker.py: FAIL: {f}", file=sys.stderr)
    if not failures:
        print(f"checker.py: {a.case}: as it should be")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
