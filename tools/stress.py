#!/usr/bin/env python3
"""Opens and closes the button's menu many times by real clicks (under openbox) and checks that
every opening wrote the same three well-formed records, that the popup's geometry never
changed, that the program's resident memory after the warm-up grew by less than the limit, and
that it ended normally.

usage: stress.py [-n CYCLES] [-w WARMUP] [-l LIMIT_KB|none] [--system x11|wine] PROGRAM
  defaults: 500 cycles, 50 of them warm-up, 1024 KiB limit ("none": report only, e.g. for
  sanitizer builds, whose allocator holds on to freed memory by design)
"""

import argparse
import sys

from harness import judge
from harness.backend import Layout
from harness.driver import Options, drive
from harness.memory import resident_kib

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def main():
    p = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].splitlines()[0][7:])
    p.add_argument("-n", type=int, default=500, dest="cycles")
    p.add_argument("-w", type=int, default=50, dest="warmup")
    p.add_argument("-l", default="1024", dest="limit")
    p.add_argument("--system", default="x11")
    p.add_argument("program")
    a = p.parse_args()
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
    if run.error:
        fail(f"the driver could not do its part: {run.error}")
    if run.status != 0:
        fail(f"the program ended with status {run.status}")
    if not run.running:
        fail("the program was gone after the last opening")
    if len(run.popups) != a.cycles or len(run.closed) != a.cycles:
        fail(f"{len(run.popups)} popups shown and {len(run.closed)} closed for {a.cycles} openings")
    if len(set(run.popups)) > 1:
        fail(f"the popup took {len(set(run.popups))} different geometries")
    fail_records = run.reading.problems[:5]
    for problem in fail_records:
        fail(problem)
    if len(run.openings) != a.cycles + len(run.reclicked):
        fail(f"{len(run.openings)} record sets for {a.cycles} openings and {len(run.reclicked)} lost clicks")
    # One menu at one place; record 3 where the window system shows it, or where the behaviour
    # recorded for this toolkit puts it (Qt 5.3.2: (0, 0) at the first opening).
    distinct = {(o.object, o.left, o.top, o.right, o.bottom) for o in run.openings}
    if len(distinct) > 1:
        fail(f"records 1 and 2 took {len(distinct)} different forms")
    finding = judge.finding_for(run.qt, a.system)
    for shown in run.shown():
        k, o, popup = shown.k - 1, shown.records, shown.popup
        if o is None:
            continue
        e2, e3 = judge.expected_origins(finding, k, popup, run.window)
        if (o.left, o.top) != e2 or (o.x, o.y) != e3:
            fail(f"opening {k + 1}: records 2 and 3 at {o.left},{o.top} and {o.x},{o.y}, "
                 f"not {e2[0]},{e2[1]} and {e3[0]},{e3[1]}")
            break
    for line in run.stderr:
        if any(mark in line for mark in SANITIZER_MARKS):
            fail(f"a sanitizer report: {line}")
            break
    print(f"records {3 * len(run.openings)} ({len(run.openings)} sets, one menu at "
          f"{'one place' if len(distinct) == 1 else 'several places'}"
          f"{'; as recorded: ' + finding.text if finding else ''})")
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
