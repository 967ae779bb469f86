"""The scenario report: every scenario of the table against each built program, judged."""

import argparse
import configparser
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, replace

from . import bugreport, desktop as desktops, judge, reportfiles, scenarios, tally, toolkit
from .toolkit import Tree
from .driver import INTERRUPTED, NO_WINDOW, Options, Run, drive, option_problem
from .process import ToolError, bound, waited_for


def options_for(scenario, system, tree, screenshots="", timeout=20.0, running=False):
    """running: on the tester's own desktop, the scenario's layout the desktop's (desktop.on_desktop)."""
    return Options(program=tree.program, args=list(scenario.args), system=system, layout=scenario.layout,
                   env=dict(scenario.env), openings=scenario.openings, moves=scenario.moves,
                   screenshots=screenshots, timeout=timeout, qt=tree.qt, running=running)


def window_corner(run, f):
    """Which corner of the window the toolkit put at (100, 100)."""
    if not run.window:
        return "-"
    at = (judge.scaled(100, f, toolkit.generation(run.qt)),) * 2
    if (run.window.x, run.window.y) == at:
        return f"client {at[0]},{at[1]}"
    if run.frame and (run.frame.x, run.frame.y) == at:
        return f"frame {at[0]},{at[1]}"
    return f"client {run.window.x},{run.window.y}"


# The table, on standard output and per window system in --markdown's file. A cell lists the
# openings in order, " · " between them; "=" is a record that gives where the window system
# shows the menu (in its pixels, as the toolkit scales them), anything else the record as written.
COLUMNS = ("scenario", "window system", "Qt", "window", "shown at", "record 2", "record 3", "result",
           "measured")
SEP = " · "


def _header(columns):
    return "| " + " | ".join(columns) + " |\n|" + "---|" * len(columns)


HEADER = _header(COLUMNS)


@dataclass(frozen=True)
class KnownFault:
    """A toolkit fault a run may meet, from the tests' BLACKLIST: where it was seen, how the
    driver's error ends when it strikes, and how often it was seen."""
    system: str
    versions: tuple
    error: str
    why: str
    seen: str

    def strikes(self, run, system):
        """Whether the run on that window system ended in this fault (whatever else it met)."""
        return (system == self.system and toolkit.in_series(run.qt, self.versions)
                and waited_for(run.error).endswith(self.error))

    def lines(self, run):
        return []

    def covers(self, j, run):
        """Whether the fault is all that broke the run: then the rest of it is still judged."""
        return (j.outcome == judge.BROKEN and self.strikes(run, j.system)
                and j.reasons == [f"the driver failed: {run.error}"])


# How the judgement words an exit status that is not 0 (judge.judge): the one reason of its own
# that a fault at exit leaves.
_STATUS_REASON = "closing the window ended the program with status {}, not 0"


@dataclass(frozen=True)
class KnownExit:
    """A toolkit fault at exit, from the tests' BLACKLIST: the program ended by itself after
    the close, with this status and a line of standard error (no record) that says this."""
    system: str
    versions: tuple
    exit: str
    status: int
    why: str
    seen: str

    def lines(self, run):
        """The lines of standard error (no records) that the fault wrote."""
        return [line for line in (run.reading.others if run.reading else []) if self.exit in line]

    def strikes(self, run, system):
        """Whether the program, on that window system, ended by itself in this fault."""
        return (system == self.system and toolkit.in_series(run.qt, self.versions) and not run.error
                and run.status == self.status and bool(self.lines(run)))

    def covers(self, j, run):
        """Whether the fault is all that broke the run: its status and its lines' problems are
        the only reasons, so every opening before it was judged."""
        if not (j.outcome == judge.BROKEN and self.strikes(run, j.system)):
            return False
        theirs = set(run.reading.problems) - set(run.reading.problems_besides(self.lines(run)))
        return sorted(set(j.reasons) - theirs) == [_STATUS_REASON.format(self.status)]

    @property
    def error(self):
        """What the legend says the run ended with."""
        return f"status {self.status} with a line containing \"{self.exit}\""


_KINDS = ("error", "message", "exit")


def read_blacklist(path):
    """Sections "[SYSTEM QT_VERSION...]" with the keys why and seen, and one of error (a fault
    that stops the driver: KnownFault), message (a line the toolkit writes of the window
    system's gaps: judge.KnownMessage) or exit with status (a fault at exit: KnownExit). A file
    that is not so is a ValueError that says where, in one line."""
    parser = configparser.ConfigParser(interpolation=None)
    try:
        if not parser.read(path):
            raise ValueError(f"cannot read {path}")
    except (configparser.Error, UnicodeDecodeError) as e:
        raise ValueError(f"{path}: " + " ".join(str(e).split())) from None
    known = []
    for section in parser.sections():
        words = section.split()
        item = parser[section]
        if not words or words[0] not in scenarios.ALL:
            raise ValueError(f"{path}: [{section}] does not start with a window system "
                             f"({', '.join(scenarios.ALL)})")
        if len(words) < 2 or not all(toolkit.parse(w) for w in words[1:]):
            raise ValueError(f"{path}: [{section}] wants Qt versions after the window system")
        kinds = [key for key in _KINDS if item.get(key)]
        if len(kinds) != 1:
            raise ValueError(f"{path}: [{section}] wants one of {', '.join(_KINDS[:-1])} and {_KINDS[-1]}")
        missing = [key for key in ("why", "seen") if not item.get(key)]
        if missing:
            raise ValueError(f"{path}: [{section}] has no {' and no '.join(missing)}")
        status = item.get("status", "")
        if kinds == ["exit"]:
            if not (status.isdigit() and 0 < int(status) < 256):
                raise ValueError(f"{path}: [{section}] wants with exit a status, 1 to 255, not {status!r}")
            known.append(KnownExit(words[0], tuple(words[1:]), item["exit"], int(status), item["why"], item["seen"]))
            continue
        if status:
            raise ValueError(f"{path}: [{section}] has a status without exit")
        kind = KnownFault if kinds == ["error"] else judge.KnownMessage
        known.append(kind(words[0], tuple(words[1:]), item[kinds[0]], item["why"], item["seen"]))
    return known


def excused(j, run, faults):
    """The judgement less a known fault that alone broke the run, and that fault; or (j, None)."""
    for fault in faults:
        if isinstance(fault, (KnownFault, KnownExit)) and fault.covers(j, run):
            return replace(j, reasons=[]).settle(), fault
    return j, None


# A cell gives the first reasons, each cut at its first LONG characters; the driver's account
# (--check) has them all.
SAID, LONG = 2, 100


def _grouped(lines):
    """Reasons with the same words for several openings said once ("openings 1, 2: why"), the
    first SAID of them, none longer than LONG."""
    out, where = [], {}
    for line in lines:
        m = re.fullmatch(r"opening (\d+): (.*)", line)
        if not m:
            out.append(line)
        elif m.group(2) in where:
            where[m.group(2)].append(m.group(1))
        else:
            where[m.group(2)] = [m.group(1)]
            out.append(m.group(2))
    said = [f"opening{'s' if len(where[t]) > 1 else ''} {', '.join(where[t])}: {t}" if t in where else t
            for t in out]
    said = [t if len(t) <= LONG else t[:LONG - 1] + "…" for t in said]
    return "; ".join(said[:SAID] + ([f"{len(said) - SAID} more"] if len(said) > SAID else []))


def _factor(j, k):
    """The toolkit's factor on the screen the window was on at opening k, as judged."""
    return j.windows[k - 1][1] if k <= len(j.windows) else j.factor


def _openings(scenario, run, j):
    """The shown-at, record 2 and record 3 cells: each opening's place, " · " between them."""
    results = {o.k: o for o in j.openings}
    shown, second, third = [], [], []
    size, factor = None, 1
    for s in run.shown():
        p = s.popup
        text = f"{p.x},{p.y}"
        if (p.width, p.height) != size:
            text += f" {p.width}×{p.height}"
            size = p.width, p.height
        # The factor of the window's screen, where it changes (the first opening's where it is not 1).
        if _factor(j, s.k) != factor:
            factor = _factor(j, s.k)
            text += f" (×{factor:g})"
        if s.k == 1 and scenario.placement == scenarios.SPANS:
            boundary = scenario.layout.screens()[1].x
            text += (" (across the screens' boundary)" if p.x < boundary <= p.right
                     else f" (on screen {1 if p.right < boundary else 2})")
        shown.append(text)
        o, r = results.get(s.k), s.records
        if o is None or r is None:
            second.append("-")
            third.append("-")
        else:
            second.append("=" if o.d2 == (0, 0) else f"{r.left},{r.top}")
            third.append("=" if o.d3 == (0, 0) else f"{r.x},{r.y}")
    return tuple(SEP.join(cells) or "-" for cells in (shown, second, third))


class Legend:
    """What the rows refer to, each said once below the table: the findings measured (A, B, ...)
    and the known toolkit faults (K1, K2, ...)."""

    def __init__(self):
        self.findings, self.faults = {}, {}

    def finding(self, f):
        return self.findings.setdefault(f, chr(ord("A") + len(self.findings)))

    def fault(self, f):
        return self.faults.setdefault(f, f"K{len(self.faults) + 1}")

    def lines(self):
        out = [f"- **{key}** (Qt {', '.join(f.versions)}; {', '.join(f.systems)}): {f.text}"
               + (f" (where the menu is: {f.truth})" if f.truth else "") for f, key in self.findings.items()]
        out += [f"- **{key}** a known toolkit fault{' at exit' * isinstance(f, KnownExit)} (tests/BLACKLIST: "
                f"{f.system} {' '.join(f.versions)}): "
                + (f"the program ended with {f.error}" if isinstance(f, KnownExit)
                   else f"the driver's error ends \"{f.error}\"") + f": {f.why} (seen {f.seen})"
                for f, key in self.faults.items()]
        return out


def measured(j, legend):
    """The measured-behaviour cell: as recorded or not, and for which finding of the legend; NOT as
    recorded, what differs from it, as the result cell gives its reasons."""
    return j.recorded(legend.finding(j.finding) if j.finding else None, _grouped)


def cells(scenario, system, run, j, legend, fault=None):
    """One row's cells, in COLUMNS' order."""
    window = window_corner(run, j.factor) + "".join(
        f"{SEP}{k}: {run.moved[k].x},{run.moved[k].y}" for k in sorted(run.moved))
    if j.outcome == judge.BROKEN:
        result = f"{judge.BROKEN}: " + _grouped(j.reasons)
    elif j.outcome == judge.NOT_RUN:
        result = f"{judge.NOT_RUN}: " + _grouped(j.unmet)
    else:
        # The places are in the cells before; what differs besides them is said here.
        result = "; ".join([j.outcome] + j.differing(places=False) + j.notes())
    if isinstance(fault, KnownExit):
        result += f"; a known toolkit fault at exit ({legend.fault(fault)}): status {run.status}"
    elif fault:
        result += f"; a known toolkit fault ({legend.fault(fault)})"
    return (scenario.name, system, run.qt, window) + _openings(scenario, run, j) + (result, measured(j, legend))


def row(scenario, system, run, j, legend, fault=None):
    return "| " + " | ".join(cells(scenario, system, run, j, legend, fault)) + " |"


def picture_name(system, qt, scenario, k):
    return f"{system}-qt{qt}-{scenario.slug}-opening-{k}.png"


# A marked picture keeps the part of the screen around the window and the marks: this much on
# each side, and at least this size.
MARGIN = 40
LEAST = (400, 200)


def region(boxes, points):
    """The part of the screen a picture keeps (x, y, width, height): boxes (Rects) and points
    with MARGIN around them, widened about their middle to LEAST."""
    xs = [b.x for b in boxes] + [b.right for b in boxes] + [p[0] for p in points]
    ys = [b.y for b in boxes] + [b.bottom for b in boxes] + [p[1] for p in points]
    x, y = min(xs) - MARGIN, min(ys) - MARGIN
    w, h = max(xs) + MARGIN + 1 - x, max(ys) + MARGIN + 1 - y
    x, y = x - max(0, LEAST[0] - w) // 2, y - max(0, LEAST[1] - h) // 2
    return x, y, max(w, LEAST[0]), max(h, LEAST[1])


def mark_openings(scenario, system, run, j, out):
    """Each opening's screenshot marked (harness.picture) into out: the menu where the window
    system shows it, records 2 and 3 as the judgement scaled them. Returns the pictures' paths."""
    from . import picture    # Pillow, only where pictures are made
    results = {o.k: o for o in j.openings}
    made = []
    for s in run.shown():
        shot = run.screenshots.get(s.k)
        if not shot or not os.path.exists(shot):
            continue
        o, r = results.get(s.k), s.records
        note = [f"Qt {run.qt}, {system}: {scenario.name}", f"opening {s.k}"]
        if s.k in run.moved:
            note[-1] += f", the window dragged to {scenario.moves[s.k - 2]}"
        if r is not None:
            scale = f" (×{_factor(j, s.k):g} on the picture)" if _factor(j, s.k) != 1 else ""
            note.append(f"records as written{scale}: {r.left} / {r.top} - {r.right} / {r.bottom}, "
                        f"{r.x} / {r.y}")
        if o is not None:
            note.append(("shown less records: " + o.differences()) if o.differences() else "both records agree")
        second, third = (o.record2, o.record3) if o else (None, None)
        boxes = [b for b in (run.window_at(s.k), s.popup, second) if b]
        path = os.path.join(out, picture_name(system, run.qt, scenario, s.k))
        picture.mark(shot, path, s.popup, second, third, "\n".join(note), run.pixels,
                     region(boxes, [third] if third else []))
        made.append(path)
    k = run.unanswered
    if k and run.screenshots.get(k) and os.path.exists(run.screenshots[k]):
        # The opening whose real click met no menu: where the click went, on what it met.
        window = run.window_at(k)
        click = (window.x + run.unanswered_at[0], window.y + run.unanswered_at[1])
        note = [f"Qt {run.qt}, {system}: {scenario.name}",
                f"opening {k}" + (f", the window dragged to {scenario.moves[k - 2]}" if k in run.moved else ""),
                "no menu and no records for a real click on the button"]
        path = os.path.join(out, picture_name(system, run.qt, scenario, k))
        picture.mark(run.screenshots[k], path, None, None, None, "\n".join(note), run.pixels,
                     region([window], [click]), click)
        made.append(path)
    return made


def run_one(scenario, system, tree, out, pictures=True, timeout=20.0, known=(), running=False):
    """One scenario's run, its judgement and the marked pictures: with pictures, each opening's
    marked screenshot in out. known: the BLACKLIST's entries (read_blacklist), whose messages the
    judgement sets aside."""
    os.makedirs(out, exist_ok=True)
    shots = tempfile.mkdtemp(prefix="kelvarostimbrel-report-") if pictures else ""
    made = []
    try:
        run = drive(options_for(scenario, system, tree, shots, timeout, running))
        j = judge.judge(scenario, run, system, [m for m in known if isinstance(m, judge.KnownMessage)])
        if pictures and not run.error.startswith(INTERRUPTED):
            try:
                made = mark_openings(scenario, system, run, j, out)
            except OSError as e:
                # A screenshot cut short by the driver's failure: the row still says what happened.
                print(f"report.py: no marked pictures of {system} {scenario.slug} with Qt {run.qt}: {e}",
                      file=sys.stderr)
    finally:
        if shots:
            shutil.rmtree(shots, ignore_errors=True)
    return run, j, made


# The exit status of --check when every scenario asked for did not come about: CTest's
# SKIP_RETURN_CODE for the scenario entries.
SKIPPED = 77

TITLES = {"x11": "X11 (Xvfb, openbox unless the scenario names another window manager)", "wine": "Windows under Wine", "wayland": "Wayland (headless sway)",
          "kwin": "Wayland (headless KWin)", "gnome": "GNOME Shell 43 (headless, Mutter's Wayland)",
          "xwayland": "Xwayland (Qt's xcb in a headless sway)",
          "weston": "Wayland (Weston 10 on its x11 backend in Xvfb)",
          "xwayland-kwin": "Xwayland (Qt's xcb in a headless KWin)",
          "xwayland-gnome": "Xwayland (Qt's xcb in a headless GNOME Shell 43)"}


# Where each window system's table has the window and the menu from: its truth, and what
# confirms it.
TRUTHS = {
    "x11": "the X server's geometry (xwininfo) of the program's window and its override-redirect menu",
    "wine": "the X server's geometry of Wine's windows, in Windows' coordinates (the primary screen's corner)",
    "wayland": "the xdg_popup.configure sway sent the program (its protocol log), from the window's place "
               "in sway's tree; confirmed at every opening by grim's picture",
    "kwin": "a KWin script's frameGeometry of the window and the menu, held against the xdg_popup.configure "
            "the program received; confirmed at every opening by ScreenShot2's picture",
    "gnome": "GNOME Shell's Eval (each window's and menu's frame; the client area from the program's opaque "
             "region); confirmed at every opening by the shell's screenshot",
    "weston": "Weston's scene graph (weston-debug: each view's place); confirmed at every opening by the "
              "picture of Weston's output windows",
    "xwayland": "the geometry of sway's Xwayland, an X server (xwininfo); confirmed at every opening by grim's picture",
    "xwayland-kwin": "the geometry of KWin's Xwayland, an X server (xwininfo); confirmed at every opening by "
                     "ScreenShot2's picture",
    "xwayland-gnome": "the geometry of GNOME Shell's Xwayland, an X server (xwininfo); confirmed at every "
                      "opening by the shell's screenshot",
}

def _harness_commit():
    try:
        out = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--short",
                              "HEAD"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return out.stdout.strip() if out.returncode == 0 else ""


def markdown(argv, trees, rows, wanted_systems, desktop=None):
    """The whole report as a Markdown page: one table per window system, rows per scenario and
    Qt, the findings and faults they refer to below each; desktop: the tester's own it ran on."""
    commit = _harness_commit()
    lines = ["# What the probe finds: every scenario",
             "",
             f"Written by `tools/report.py {shlex.join(argv)}`"
             + (f" (harness at commit {commit})" if commit else "")
             + "; not edited by hand: run that again to renew it. The trees' Qt and window systems: "
             + ", ".join(f"{t.qt} ({', '.join(t.systems)})" for t in trees) + ".",
             ""] + ([f"On the tester's own desktop: {desktop.summary()}. A scenario it cannot show is not "
                     "run, and says what the desktop has.", ""] if desktop else []) + [
             "Each row is one scenario with one Qt. A cell lists the menu's openings in order, "
             f"\"{SEP.strip()}\" between them. *shown at*: where the window system shows the menu "
             "(its pixels; the size where it changes; (×F): the toolkit's factor on the window's screen, "
             "where it changes; Windows' coordinates under Wine; the compositor's layout on Wayland). "
             "*record 2*, *record 3*: \"=\" where the record gives that place (scaled as the toolkit "
             "scales), else the record's origin as the program wrote it. *window*: which corner the "
             "toolkit put at (100, 100), then where each drag put the client area before that opening. "
             "*result*: the verdict, and what the positions do not say (a size one opening behind, a "
             "click that opened no menu, the window's size on each factor, the toolkit's own warnings), "
             "or why the run is broken or did not come about. *measured*: the behaviour measured for "
             "that Qt and window system, below the table.",
             ""]
    for system in wanted_systems:
        here = sorted((r for r in rows if r[1] == system), key=lambda r: (r[0], toolkit.sort_key(r[2])))
        if not here:
            continue
        legend = Legend()
        body = []
        for _, _, _, scenario, run, j, fault in here:
            body.append("| " + " | ".join(c for i, c in enumerate(cells(scenario, system, run, j, legend, fault))
                                          if COLUMNS[i] != "window system") + " |")
        title = f"{system} on the tester's own desktop" if desktop else TITLES.get(system, system)
        truth = [f"Where the window and the menu are: {TRUTHS[system]}.", ""] if system in TRUTHS else []
        lines += [f"## {title}", ""] + truth + [
                  _header([c for c in COLUMNS if c != "window system"])] + body + [""] + legend.lines()
        # The versions the other tables have and this one has not, and why.
        missing = sorted({t.qt for t in trees} - {r[2] for r in here}, key=toolkit.sort_key)
        if missing:
            lines += ["", f"No rows for Qt {', '.join(missing)}: no tree of theirs offers {system}."]
        lines.append("")
    return "\n".join(lines)


# The tests' known toolkit faults, which every run of the report takes unless told otherwise.
BLACKLIST = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                          "BLACKLIST"))
NOT_TRIED = "not tried"    # the reason's start for a scenario the report did not run
TIME_LIMIT = 3600.0


def showed_no_window(run):
    """Whether the program's window never showed: the driver timed out at its first wait."""
    return run.error.startswith("timed out") and waited_for(run.error).endswith(f"waiting for {NO_WINDOW}")


def not_shown(system, tree, why):
    """The run and judgement of a scenario the running desktop cannot show: not run, for why."""
    return Run(system=system, qt=tree.qt), judge.Judgement(qt=tree.qt, system=system, unmet=[why]).settle()


def not_tried(system, tree, why):
    """The run and judgement of a scenario that was not run: broken, for why."""
    run = Run(system=system, qt=tree.qt, error=f"{NOT_TRIED}: {why}")
    return run, judge.Judgement(qt=tree.qt, system=system, reasons=[run.error]).settle()


def _seconds(text):
    """argparse's type for a bound in seconds: a number above 0."""
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not (0 < value < float("inf")):
        raise argparse.ArgumentTypeError(f"wants seconds, more than 0, not {text!r}")
    return value


def _scenario(name):
    try:
        return scenarios.find(name)
    except KeyError:
        raise argparse.ArgumentTypeError(f"no scenario named {name!r} (report.py --list prints each one's "
                                         "slug)") from None


def _planned(trees, wanted, systems, desktop=None):
    """(tree, system, scenario, why) in the report's order: each tree's window systems, those
    asked for (on a running desktop, its own), and the wanted scenarios that run on each, with
    why the running desktop cannot show it ("" where it can, or there is none). On a running
    desktop the scenario has the desktop's layout."""
    if desktop:
        systems = [desktop.system]
    plan = []
    for tree in trees:
        for system in tree.systems:
            if systems and system not in systems:
                continue
            for s in wanted:
                if system not in s.systems:
                    continue
                why = desktops.unfit(s, desktop, tree.qt) if desktop else ""
                plan.append((tree, system, desktops.on_desktop(s, desktop) if desktop and not why else s, why))
    return plan


def _check_trees(p, paths, wanted, systems, timeout, desktop=None):
    """The trees, each a build tree whose every planned run the driver would take; otherwise
    the parser's error, before anything runs."""
    trees = []
    for path in paths:
        if toolkit.stamp(path) is None:
            p.error(f"{path} is no build tree (no readable toolkit.txt)")
        tree = Tree(path)
        if toolkit.parse(tree.qt) is None:
            p.error(f"{path}: toolkit.txt names no Qt version (a line \"qt 5.15.8\")")
        if desktop and desktop.system not in tree.systems:
            hint = ("a Windows tree: on Windows run its KelvarostimbrelCheck.exe, here tools/report.py --system wine"
                    if tree.systems == ["wine"] else f"build it with a Qt that has the {desktop.system} platform")
            p.error(f"{path} offers {', '.join(tree.systems)}, not this desktop's {desktop.system}: {hint}")
        trees.append(tree)
    for tree, system, s, why in _planned(trees, wanted, systems, desktop):
        if why:
            continue
        bad = option_problem(options_for(s, system, tree, timeout=timeout, running=bool(desktop)))
        if bad:
            p.error(f"{tree.path} ({system}, {s.slug}): {bad}")
    return trees


def _running_desktop(p, a):
    """The tester's desktop (--running), read once before anything runs: X11's, or with
    --system wayland sway's."""
    from .systems import RUNNING, read_desktop
    systems = set(a.system) or {"x11"}
    if len(systems) > 1 or not systems <= set(RUNNING):
        p.error(f"argument --running: one window system of {', '.join(RUNNING)}, not {', '.join(sorted(systems))}")
    try:
        return read_desktop(systems.pop(), bound(a.timeout))
    except ToolError as e:
        p.error(str(e) if e.tool.startswith("--running") else f"argument --running: {e}")


def main(argv):
    p = argparse.ArgumentParser(prog="report.py", description=
        "Runs the menu scenarios against each build tree and prints a Markdown table: where the "
        "toolkit says the menu is (records 2 and 3) against where the window system shows it. "
        "Each opening's screenshot is marked: the menu where the window system shows it, record "
        "2's rectangle, record 3's origin.")
    p.add_argument("--out", default="", help="where each run makes its own dated folder, the bug-report "
                   "bundle: the table, report.json and report.xml, desktop.txt, each run's standard error "
                   "(stderr/) and the marked screenshots (pictures/SYSTEM-qtVERSION-SCENARIO-opening-K.png); "
                   "default: build/report")
    p.add_argument("--no-pictures", action="store_true", help="no screenshots, no marked pictures")
    p.add_argument("--markdown", default="", metavar="FILE", help="also write the tables per window "
                   "system, with what their rows refer to, to FILE (docs/findings.md)")
    p.add_argument("--system", action="append", default=[], choices=scenarios.ALL,
                   help="only this window system")
    p.add_argument("--scenario", action="append", default=[], type=_scenario,
                   help="only this scenario (name or slug)")
    p.add_argument("--check", action="store_true", help="exit 1 when a scenario is broken or not as "
                   "measured for its Qt, or when none ran at all; %d when none came about. Without it: "
                   "0 when every judged row is as recorded (or new behaviour), 1 when a row is NOT as "
                   "recorded, 2 when a row is broken or the set-up is bad" % SKIPPED)
    p.add_argument("--json", default="", metavar="FILE", help="also write every row, whole, as JSON "
                   "(docs/report.schema.json) to FILE")
    p.add_argument("--junit", default="", metavar="FILE", help="also write a JUnit XML file, one test case "
                   "per scenario, window system and Qt, to FILE")
    p.add_argument("--blacklist", default="", metavar="FILE", help="the known toolkit faults (default: the "
                   "tests' BLACKLIST): a run that nothing else broke is judged on the rest")
    p.add_argument("--no-blacklist", action="store_true", help="no known toolkit faults: each breaks its run")
    p.add_argument("--timeout", type=_seconds, default=20.0, metavar="SECONDS",
                   help="the driver's bound of every single wait (default: %(default)g)")
    p.add_argument("--time-limit", type=_seconds, default=TIME_LIMIT, metavar="SECONDS",
                   help="no scenario starts after this long; the rest are broken, not tried "
                   "(default: %(default)g). A tree whose program showed no window in one scenario "
                   "is not tried again on that window system either")
    p.add_argument("--running", action="store_true", help="on the desktop that runs already ($DISPLAY, "
                   "under its own window manager; --system wayland: sway; --system kwin: KWin's session) "
                   "instead of a window system of the report's own: its monitors decide the layout, and a "
                   "scenario it cannot show is not run. The program's window and the pointer move; the "
                   "pointer goes back where it was where the desktop tells it")
    p.add_argument("--list", action="store_true", help="print SYSTEM SLUG per scenario and exit")
    p.add_argument("trees", nargs="*")
    a = p.parse_args(argv)
    wanted = list(dict.fromkeys(a.scenario)) if a.scenario else list(scenarios.SCENARIOS)
    if a.list:
        for system in a.system or scenarios.ALL:
            for s in wanted:
                if system in s.systems:
                    print(system, s.slug)
        return 0
    if not a.trees:
        p.error("name at least one build tree")
    desktop = _running_desktop(p, a) if a.running else None
    folded = []
    if desktop and not a.scenario:
        # A tester's desktop has one window manager: the plain scenarios run under it, and a copy
        # of them named after another (or after this one) would be a row of noise each.
        folded = [s for s in wanted if scenarios.names_wm(s) and desktop.system in s.systems]
        wanted = [s for s in wanted if s not in folded]
    trees = _check_trees(p, a.trees, wanted, a.system, a.timeout, desktop)
    if a.blacklist and a.no_blacklist:
        p.error("argument --no-blacklist: not with --blacklist")
    try:
        faults = [] if a.no_blacklist else read_blacklist(a.blacklist or BLACKLIST)
    except ValueError as e:
        p.error(f"argument --blacklist: {e}")
    for flag, path in (("--markdown", a.markdown), ("--json", a.json), ("--junit", a.junit)):
        if not path:
            continue
        folder = os.path.dirname(os.path.abspath(path))
        if not os.path.isdir(folder):
            p.error(f"argument {flag}: no such folder: {folder}")
        if os.path.isdir(path):
            p.error(f"argument {flag}: {path} is a folder")
    out = a.out or os.path.join(os.path.dirname(__file__), "..", "..", "build", "report")
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        p.error(f"argument --out: cannot make {out}: {e.strerror or e}")
    if not os.access(out, os.W_OK):
        p.error(f"argument --out: cannot write into {out}")
    bundle = bugreport.make(out)
    pictures = os.path.join(bundle, "pictures")
    table = []      # what stdout gets, for the bundle

    def say(text=""):
        print(text, flush=True)
        table.append(text)
    ran = failed = not_run = 0
    rows = []
    whole, accounts = [], []    # each row for --json and --junit, and the driver's account of it
    counts = tally.Tally()
    legend = Legend()
    started = time.monotonic()
    # (tree, window system): the scenario in which its program showed no window. Another window
    # system may well show it (its own platform plugin), so each is tried once.
    no_window = {}
    if desktop:
        back = desktop.pointer_note() + (" after each run" if desktop.pointer_back else "")
        print(f"report.py: the program's window and the pointer will move on {desktop.summary()}; {back}",
              file=sys.stderr, flush=True)
        say(f"Desktop: {desktop.summary()}\n")
    say(HEADER)
    plan = _planned(trees, wanted, a.system, desktop)
    for n, (tree, system, s, why) in enumerate(plan, 1):
        tried, fault, made = False, None, []
        begun = time.monotonic()
        if why:
            run, j = not_shown(system, tree, why)
        elif (tree.path, system) in no_window:
            run, j = not_tried(system, tree, f"the program showed no window in {no_window[tree.path, system]!r}")
        elif time.monotonic() - started >= a.time_limit:
            run, j = not_tried(system, tree, f"the report's time limit of {a.time_limit:g} s was reached")
        else:
            tried = True
            print(f"report.py: {n} of {len(plan)}: {s.name} ({s.slug}) on {system} with Qt {tree.qt}",
                  file=sys.stderr, flush=True)
            run, j, made = run_one(s, system, tree, pictures, pictures=not a.no_pictures, timeout=a.timeout,
                                   known=faults, running=bool(desktop))
            bugreport.write_stderr(bundle, n, system, s, run)
            if run.error.startswith(INTERRUPTED):
                # The driver ended its run on a TERM or INT: the report ends with it.
                print(f"report.py: {run.error}", file=sys.stderr)
                return 1
            if desktop and run.status == -1 and run.error and not run.window:
                # The tester's desktop could not be driven before the program started (no input
                # device, a socket of another session): every row would break the same way.
                print(f"report.py: error: the desktop cannot be driven: {run.error}", file=sys.stderr)
                return tally.FAILED
            if showed_no_window(run):
                # It would not show one in the next scenario either: each would cost the timeout.
                no_window[tree.path, system] = s.name
            j, fault = excused(j, run, faults)
        say(row(s, system, run, j, legend, fault))
        rows.append((next(n for n, w in enumerate(wanted) if w.name == s.name), system, run.qt, s, run, j, fault))
        standing = counts.add(j, fault)
        whole.append(reportfiles.row(s, system, run, j, standing, fault, made, time.monotonic() - begun))
        accounts.append("\n".join(run.lines()) if tried and standing in (tally.BROKEN, tally.NOT_AS_RECORDED) else "")
        ran += 1
        if j.outcome == judge.NOT_RUN and not j.failed:
            not_run += 1
        elif j.failed:
            failed += 1
            if a.check and tried:
                # The driver's whole account, for whoever reads the failed test.
                print("\n".join("    " + line for line in run.lines()), file=sys.stderr)
    say("\n".join([""] + legend.lines()))
    if folded:
        wms = ", ".join(dict.fromkeys(s.layout.wm for s in folded))
        say(f"\n{len(folded)} scenarios name a window manager ({wms}) and were left out: on this desktop "
            f"the others ran under its own ({desktop.wm or 'none'}); --scenario runs one by name.")
    say(f"\nSummary: {counts.summary()}")
    with open(os.path.join(bundle, "table.md"), "w") as f:
        f.write("\n".join(table) + "\n")
    reportfiles.write_json(os.path.join(bundle, "report.json"), argv, trees, whole, counts.counts, counts.status(),
                           desktop)
    reportfiles.write_junit(os.path.join(bundle, "report.xml"), whole, accounts)
    bugreport.write_desktop(bundle, desktop, trees)
    if a.markdown:
        systems = [n for n in scenarios.ALL if not a.system or n in a.system]
        with open(a.markdown, "w") as f:
            f.write(markdown(argv, trees, rows, systems, desktop))
    if a.json:
        reportfiles.write_json(a.json, argv, trees, whole, counts.counts, counts.status(), desktop)
    if a.junit:
        reportfiles.write_junit(a.junit, whole, accounts)
    # Last, where a tester looks: what to attach to a bug.
    print(f"Bug-report bundle: {os.path.abspath(bundle)}", file=sys.stderr)
    if not a.check:
        return counts.status()
    if not ran:
        print("report.py: no scenario ran: no tree offers "
              f"{' or '.join(a.system) if a.system else 'a window system'} for "
              f"{' or '.join(s.slug for s in wanted) if a.scenario else 'the scenarios'}", file=sys.stderr)
        return 1
    if failed:
        return 1
    return SKIPPED if not_run == ran else 0
