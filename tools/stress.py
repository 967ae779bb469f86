#!/usr/bin/env python3
"""Opens and closes the button's menu many times by real clicks (under openbox) and checks that
the scenario report's judgement holds at every opening, that every opening wrote the same
records 1 and 2, that the popup's geometry never changed, that the program's resident memory after the warm-up grew by less than the limit, and
that it ended normally.

usage: stress.py [-n CYCLES] [-w WARMUP] [-l LIMIT_KB|none] [--system x11|wine] [--blacklist FILE] PROGRAM
  defaults: 500 cycles, 50 of them warm-up, 1024 KiB limit ("none": report only, e.g. for
  sanitizer builds, whose allocator holds on to freed memory by design); --blacklist: the
  tests' BLACKLIST, whose known messages of the window system's gaps are set aside
"""

import argparse
import sys

from harness import judge, report
from harness.driver import Options, drive
from harness.layout import Layout
from harness.memory import resident_kib
from harness.scenarios import Scenario

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def main():
    p = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].splitlines()[0][7:])
    p.add_argument("-n", type=int, default=500, dest="cycles")
    p.add_argument("-w", type=int, default=50, dest="warmup")
    p.add_argument("-l", default="1024", dest="limit")
    p.add_argument("--system", default="x11")
    p.add_argument("--blacklist", default="")
    p.add_argument("program")
    a = p.parse_args()
    try:
        known = [k for k in report.read_blacklist(a.blacklist) if isinstance(k, judge.KnownMessage)] if a.blacklist else []
    except ValueError as e:
        p.error(f"--blacklist: {e}")
    if a.warmup >= a.cycles:
        p.error("the warm-up must be shorter than the run")
    samples = {}
    measure = resident_kib
    if a.system == "wine":
        # The program runs under a console launcher (script): Wine's process for the program is
        # the one to measure.
        from harness.wine import program_pid
        measure = lambda pid: resident_kib(program_pid(pid))  # noqa: E731
    run = drive(Options(program=a.program, system=a.system, layout=Layout(wm=True), openings=a.cycles,
                        close="wm", timeout=30,
                        after_opening=lambda k, pid: samples.__setitem__(k, measure(pid))))
    failures = []
    fail = failures.append
    # The judgement of the scenario table, on this many openings: the records, their count,
    # the popups and their sizes, record 3 where the window system shows the menu or where the
    # behaviour measured for this toolkit puts it (Qt 5.3.2: (0, 0) at the first opening).
    scenario = Scenario("stress", (a.system,), Layout(wm=True), openings=a.cycles)
    j = judge.judge(scenario, run, a.system, known)
    if j.outcome in (judge.BROKEN, judge.NOT_RUN):
        for reason in j.reasons[:5]:
            fail(f"{j.outcome}: {reason}")
    elif j.failed:
        k, o = next((k, o) for k, o in enumerate(j.openings, 1) if not o.as_recorded)
        fail(f"opening {k}: {o.differences() or 'agree'}, {j.recorded()}")
    if len(set(run.popups)) > 1:
        fail(f"the popup took {len(set(run.popups))} different geometries")
    # One menu at one place.
    distinct = {(o.object, o.left, o.top, o.right, o.bottom) for o in run.openings}
    if len(distinct) > 1:
        fail(f"records 1 and 2 took {len(distinct)} different forms")
    for line in run.stderr:
        if any(mark in line for mark in SANITIZER_MARKS):
            fail(f"a sanitizer report: {line}")
            break
    print(f"records {3 * len(run.openings)} ({len(run.openings)} sets, one menu at "
          f"{'one place' if len(distinct) == 1 else 'several places'}; {j.recorded() or j.summary()})")
    if run.openings:
        first = run.openings[0]
        print(f"record2 {first.left} / {first.top}  -  {first.right} / {first.bottom}")
        print(f"record3 {first.x} / {first.y}  -  {first.right3} / {first.bottom3}")
    before, after = samples.get(a.warmup), samples.get(a.cycles)
    if before is None or after is None:
        fail(f"no memory samples ({len(samples)} taken)")
    else:
        growth = after - before
        print(f"memory {before} kB after opening {a.warmup}, {after} kB after opening {a.cycles}, "
              f"growth {growth} kB, peak {max(samples.values())} kB (limit {a.limit})")
        if a.limit != "none" and growth >= int(a.limit):
            fail(f"memory grew by {growth} kB after the warm-up (limit {a.limit} kB)")
    print(f"reclicked {len(run.reclicked)} of {a.cycles} openings")
    if run.window:
        print(f"window {run.window}")
    if run.popups:
        print(f"popup {run.popups[0]}")
    print(f"status {run.status}")
    for f in failures:
        print(f"stress.py: FAIL: {f}", file=sys.stderr)
    if failures:
        return 1
    print(f"stress.py: {a.cycles} openings held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
