"""The scenario report: every scenario of the table against each built program, judged."""

import configparser
import os
import sys
from dataclasses import dataclass, replace

from . import judge, scenarios, toolkit
from .driver import Options, drive


class Tree:
    """A build tree, as its toolkit.txt describes it: the program, its Qt, its window systems."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        info = {}
        try:
            with open(os.path.join(self.path, "toolkit.txt")) as f:
                for line in f:
                    key, _, value = line.strip().partition(" ")
                    info[key] = value
        except OSError:
            raise SystemExit(f"report.py: {path} is no build tree (no toolkit.txt)")
        self.qt = info.get("qt", "unknown")
        self.program = info.get("program", os.path.join(self.path, "Kelvarostimbrel"))
        self.systems = info.get("systems", "x11").split()


def options_for(scenario, system, tree, screenshot, timeout=20.0):
    return Options(program=tree.program, args=list(scenario.args), system=system, layout=scenario.layout,
                   env=dict(scenario.env), openings=scenario.openings, moves=scenario.moves,
                   screenshot=screenshot, timeout=timeout, qt=tree.qt)


def window_corner(run, f):
    """Which corner of the window the toolkit put at (100, 100)."""
    if not run.window:
        return "-"
    at = (judge.scaled(100, f, toolkit.generation(run.qt)),) * 2
    if (run.window.x, run.window.y) == at:
        return f"client at {at[0]},{at[1]}"
    if run.frame and (run.frame.x, run.frame.y) == at:
        return f"frame at {at[0]},{at[1]} (client {run.window.x},{run.window.y})"
    return f"client at {run.window.x},{run.window.y}"


HEADER = ("| scenario | window system | Qt | window | records 2, 3 at opening 1 | shown at | "
          "result | recorded behaviour |\n|---|---|---|---|---|---|---|---|")


@dataclass(frozen=True)
class KnownFault:
    """A toolkit fault a run may meet, from the tests' BLACKLIST: where it was seen, how the
    driver's error ends when it strikes, and how often it was seen."""
    system: str
    versions: tuple
    error: str
    why: str
    seen: str

    def covers(self, j, run):
        """Whether the fault is all that broke the run: then the rest of it is still judged."""
        return (j.outcome == judge.BROKEN and j.system == self.system and run.qt in self.versions
                and run.error.endswith(self.error) and j.reasons == [f"the driver failed: {run.error}"])


def read_blacklist(path):
    """Sections "[SYSTEM QT_VERSION...]" with the keys error, why and seen."""
    parser = configparser.ConfigParser(interpolation=None)
    if not parser.read(path):
        raise SystemExit(f"report.py: cannot read {path}")
    faults = []
    for section in parser.sections():
        words = section.split()
        item = parser[section]
        faults.append(KnownFault(words[0], tuple(words[1:]), item["error"], item["why"], item["seen"]))
    return faults


def excused(j, run, faults):
    """The judgement less a known fault that alone broke the run, and that fault; or (j, None)."""
    for fault in faults:
        if fault.covers(j, run):
            return replace(j, reasons=[]).settle(), fault
    return j, None


def row(scenario, system, run, j, fault=None):
    first = run.openings[0] if run.openings else None
    records = (f"{first.left}, {first.top}, {first.right}, {first.bottom} / {first.x}, {first.y}"
               if first else "-")
    popup = run.popups[0] if run.popups else None
    shown = f"{popup.x}, {popup.y}, {popup.width}×{popup.height}" if popup else "-"
    if popup and j.factor != 1:
        shown += f" (×{j.factor:g})"
    if popup and scenario.placement == scenarios.SPANS:
        boundary = scenario.layout.screens()[1].x
        shown += (" (across the screens' boundary)" if popup.x < boundary <= popup.right
                  else f" (on screen {1 if popup.right < boundary else 2})")
    result = j.summary()
    if fault:
        result += f"; a known toolkit fault (BLACKLIST): {run.error}: {fault.why} (seen {fault.seen})"
    return (f"| {scenario.name} | {system} | {run.qt} | {window_corner(run, j.factor)} | {records} | {shown} | "
            f"{result} | {j.recorded()} |")


def run_one(scenario, system, tree, out):
    os.makedirs(out, exist_ok=True)
    shot = os.path.join(out, f"{system}-qt{tree.qt}-{scenario.slug}.png")
    run = drive(options_for(scenario, system, tree, shot))
    return run, judge.judge(scenario, run, system)


# The exit status of --check when every scenario asked for did not come about: CTest's
# SKIP_RETURN_CODE for the scenario entries.
NOT_RUN = 77


def main(argv):
    import argparse
    p = argparse.ArgumentParser(prog="report.py", description=
        "Runs the menu scenarios against each build tree and prints a Markdown table: where the "
        "toolkit says the menu is (records 2 and 3) against where the window system shows it.")
    p.add_argument("--out", default="", help="folder for the screenshots (default: build/report)")
    p.add_argument("--system", action="append", default=[], help="only this window system")
    p.add_argument("--scenario", action="append", default=[], help="only this scenario (name or slug)")
    p.add_argument("--check", action="store_true", help="exit 1 when a scenario is broken or not as "
                   "measured for its Qt, or when none ran at all; %d when none came about" % NOT_RUN)
    p.add_argument("--blacklist", default="", help="known toolkit faults (tests/BLACKLIST): a run "
                   "that nothing else broke is judged on the rest")
    p.add_argument("--list", action="store_true", help="print SYSTEM SLUG per scenario and exit")
    p.add_argument("trees", nargs="*")
    a = p.parse_args(argv)
    wanted = [scenarios.find(n) for n in a.scenario] if a.scenario else list(scenarios.SCENARIOS)
    if a.list:
        for system in a.system or scenarios.ALL:
            for s in wanted:
                if system in s.systems:
                    print(system, s.slug)
        return 0
    if not a.trees:
        p.error("name at least one build tree")
    faults = read_blacklist(a.blacklist) if a.blacklist else []
    out = a.out or os.path.join(os.path.dirname(__file__), "..", "..", "build", "report")
    ran = failed = not_run = 0
    print(HEADER)
    for path in a.trees:
        tree = Tree(path)
        for system in tree.systems:
            if a.system and system not in a.system:
                continue
            for s in wanted:
                if system not in s.systems:
                    continue
                run, j = run_one(s, system, tree, out)
                j, fault = excused(j, run, faults)
                print(row(s, system, run, j, fault), flush=True)
                ran += 1
                if j.outcome == judge.NOT_RUN:
                    not_run += 1
                elif j.failed:
                    failed += 1
                    if a.check:
                        # The driver's whole account, for whoever reads the failed test.
                        print("\n".join("    " + line for line in run.lines()), file=sys.stderr)
    print(f"Screenshots: {os.path.abspath(out)}", file=sys.stderr)
    if not a.check:
        return 0
    if not ran:
        print("report.py: no scenario ran: no tree offers "
              f"{' or '.join(a.system) if a.system else 'a window system'} for "
              f"{' or '.join(a.scenario) if a.scenario else 'the scenarios'}", file=sys.stderr)
        return 1
    if failed:
        return 1
    return NOT_RUN if not_run == ran else 0
