#!/usr/bin/env python3
"""Runs the program under valgrind's memcheck through one real session under openbox: start,
open the button's menu, choose "menu entry 2", close the window. Fails on any memcheck error
that tests/valgrind.supp does not name (invalid reads and writes, uninitialised values, bad
frees), or when the session does not go as usual. Leaks are LeakSanitizer's part.

usage: memcheck.py [-o LOG] PROGRAM    (a build without sanitizers; -o keeps valgrind's log)
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

from harness.driver import Options, drive
from harness.layout import Layout

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    p = argparse.ArgumentParser(usage="memcheck.py [-o LOG] PROGRAM")
    p.add_argument("-o", dest="keep", default="")
    p.add_argument("program")
    a = p.parse_args()
    if not shutil.which("valgrind"):
        p.error("valgrind not found")
    work = tempfile.mkdtemp(prefix="kelvarostimbrel-memcheck-")
    log = os.path.join(work, "memcheck.log")
    try:
        # Children that Qt forks (D-Bus autolaunch) stay silent: they are not the program.
        valgrind = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--track-origins=yes",
                    "--num-callers=40", "--child-silent-after-fork=yes", "--gen-suppressions=all",
                    f"--suppressions={os.path.join(HERE, '..', 'tests', 'valgrind.supp')}",
                    f"--log-file={log}"]
        # Valgrind makes every step slow: a long bound for each wait.
        run = drive(Options(program=a.program, layout=Layout(wm=True), wrap=valgrind, openings=1,
                            choose="menu entry 2", close="wm", timeout=120))
        if a.keep:
            shutil.copy(log, a.keep)
        try:
            with open(log, errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
    finally:
        shutil.rmtree(work, ignore_errors=True)

    failures = []
    for line in run.lines():
        if re.match(r"(window|popup|records|closed|running|status|error) ", line):
            print(line)
    if run.error:
        failures.append(f"the driver could not do its part: {run.error}")
    if run.status != 0:
        failures.append(f"the session ended with status {run.status} (99: memcheck errors)")
    if run.records_seen[:1] != [1]:
        failures.append("the menu's records did not come with the popup")
    if run.closed != ["menu entry 2"]:
        failures.append("the entry was not chosen")
    if len(run.openings) != 1 or run.reading.problems:
        failures.append("not one well-formed record set: " + "; ".join(run.reading.problems))
    summaries = re.findall(r"ERROR SUMMARY: .*", text)
    summary = summaries[-1] if summaries else "no summary"
    print(f"memcheck {summary}")
    for line in re.findall(r"(?:definitely|indirectly) lost: .*", text):
        print(f"memcheck {line}")
    if not summary.startswith("ERROR SUMMARY: 0 errors"):
        failures.append("memcheck reported errors:")
        # The reports themselves: after the header, before the summaries; the generated
        # suppressions (lines without the PID prefix) left out.
        body = text.split("HEAP SUMMARY")[0].splitlines()
        started = False
        for line in body:
            if re.fullmatch(r"==\d+== ", line):
                started = True
            elif started and re.match(r"==\d+== ", line):
                failures.append(line)
    for f in failures:
        print(f"memcheck.py: FAIL: {f}", file=sys.stderr)
    if failures:
        return 1
    print("memcheck.py: no memcheck errors")
    return 0


if __name__ == "__main__":
    sys.exit(main())
