#!/usr/bin/env python3
"""Repeats a tree's CTest entries, on a loaded machine, and counts how often each fails: the flake
rates behind the counts in tests/BLACKLIST.

usage: flakes.py [--runs N] [--load spin:K|jobs:K]... [--cores A,B] [-R REGEX] [-E REGEX] [--budget SECONDS] [--markdown FILE [--reread]] BUILD_DIR
  N runs of `ctest -R REGEX` (default 10); spin:K starts K busy loops of its own, jobs:K runs K
  entries at once (default 1); --cores pins CTest, its entries and the busy loops to those
  cores; --budget starts no run after that many seconds; --markdown writes (or renews) the tree's
  section of FILE; --reread renews it from the last measurement's runs (kept under
  BUILD_DIR/flakes), without running anything. An entry that passes on a known toolkit fault (its output says so) is counted
  as excused, not failed; a skipped one as skipped.
"""

import argparse
import dataclasses
import datetime
import fcntl
import json
import os
import platform
import re
import shlex
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

EXCUSED_MARK = "known toolkit fault"
# The report's legend names each fault it excused by its BLACKLIST section.
FAULT = re.compile(r"a known toolkit fault \(tests/BLACKLIST: ([^)]*)\)")
# ctest's line for a finished entry: "3/4 Test #2: flip ......***Failed    0.00 sec".
RESULT = re.compile(r"Test\s+#\d+: (?P<name>.+?) \.+\s*(?:\*\*\*)?(?P<status>[A-Za-z][^\n]*?)\s+[\d.]+ sec$", re.M)
EXCEPTION = re.compile(r"^(?:[\w.]+\.)?\w*(?:Error|Exception|Interrupt): .+")
ROW_WORDS = re.compile(r"broken|not run|NOT as recorded|disagree")
TALLY = re.compile(r"^(?:FAILED \(|Ran \d+ tests? in|OK\b)")
ERROR_WORDS = re.compile(r"error|fail|broken|traceback|exception|assert|timed out|not ok|abort", re.I)
REASON_WIDTH = 200
RUN_FILE = re.compile(r"^run-\d+\.(?:log|xml)$")


@dataclasses.dataclass
class Tally:
    """One entry's counts over the runs, and its first failure."""
    name: str
    runs: int = 0
    failed: int = 0
    excused: int = 0
    skipped: int = 0
    timeouts: int = 0
    first: str = ""
    faults: dict = dataclasses.field(default_factory=dict)     # BLACKLIST section -> runs it excused

    def add(self, outcome, reason, run):
        self.runs += 1
        if outcome == "failed" or outcome == "timeout":
            self.failed += 1
            self.timeouts += outcome == "timeout"
            if not self.first:
                self.first = f"run {run}: {reason}"
        elif outcome == "excused":
            self.excused += 1
            self.faults[reason] = self.faults.get(reason, 0) + 1
        elif outcome == "skipped":
            self.skipped += 1


def parse_load(text):
    """('spin', K) or ('jobs', K) from spin:K / jobs:K."""
    kind, _, count = text.partition(":")
    if kind not in ("spin", "jobs") or not count.isdigit() or int(count) < 1:
        raise argparse.ArgumentTypeError(f"{text!r}: want spin:K or jobs:K, K at least 1")
    return kind, int(count)


def parse_cores(text):
    """The cores of A,B,C-D, each one this machine has."""
    cores = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        if not low.isdigit() or (high and not high.isdigit()):
            raise argparse.ArgumentTypeError(f"{text!r}: want cores as A,B or A-B")
        cores.update(range(int(low), int(high or low) + 1))
    unknown = sorted(cores - os.sched_getaffinity(0))
    if unknown:
        raise argparse.ArgumentTypeError(f"cores {unknown} are not this process's to use")
    return sorted(cores)


def last_error_line(output):
    """What an entry said last of its failure, by how plainly it says it: the driver's error line,
    a Python exception, a scenario row's result, any line of a failure but unittest's tally, its
    last line."""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    for rule in (driver_error, exception, row_result, error_words):
        for line in reversed(lines):
            said = rule(line)
            if said:
                return said
    return lines[-1] if lines else "(no output)"


def driver_error(line):
    return line[len("error "):] if line.startswith("error ") else None


def exception(line):
    return line if EXCEPTION.match(line) else None


def row_result(line):
    """A scenario row's result and measured cells, where they say the entry's failure."""
    if line.startswith("|") and line.endswith("|") and ROW_WORDS.search(line):
        return " | ".join(c.strip() for c in line.strip("|").split("|")[-2:])
    return None


def error_words(line):
    return line if ERROR_WORDS.search(line) and not TALLY.match(line) else None


def reason_cell(text):
    """A reason short enough for a table cell, and no cell break in it."""
    text = " ".join(text.split()).replace("|", "\\|")
    return text if len(text) <= REASON_WIDTH else text[:REASON_WIDTH - 1] + "…"


def outcomes(ctest_output, junit_text, timeouts):
    """Each entry's outcome (passed, excused, skipped, failed, timeout) and failure's reason in one
    run, from ctest's own result lines (only they tell a time-out) and the JUnit file's outputs."""
    status = {m["name"]: m["status"].strip() for m in RESULT.finditer(ctest_output)}
    output = {}
    if junit_text:
        for case in ET.fromstring(junit_text).iter("testcase"):
            out = case.find("system-out")
            output[case.get("name")] = (out.text or "") if out is not None else ""
    result = {}
    for name in status.keys() | output.keys():
        s, text = status.get(name, "Not Run"), output.get(name, "")
        if s == "Passed":
            fault = ", ".join(f"[{f}]" for f in sorted(set(FAULT.findall(text)))) or "(unnamed)"
            result[name] = ("excused", fault) if EXCUSED_MARK in text else ("passed", "")
        elif s == "Skipped":
            result[name] = ("skipped", "")
        elif s == "Timeout":
            limit = timeouts.get(name)
            said = last_error_line(text)
            result[name] = ("timeout", f"CTest's time-out{f' ({limit:g} s)' if limit else ''}; last said: {said}")
        else:
            result[name] = ("failed", last_error_line(text) if text else f"ctest: {s}")
    return result


def listed(build, selection):
    """The entries a run selects, in CTest's order, and each one's time-out (seconds, or None)."""
    out = subprocess.run(["ctest", "--test-dir", build, *selection, "--show-only=json-v1"],
                         capture_output=True, text=True, check=True, timeout=120).stdout
    tests = json.loads(out).get("tests", [])
    timeouts = {}
    for t in tests:
        for prop in t.get("properties", []):
            if prop["name"] == "TIMEOUT":
                timeouts[t["name"]] = float(prop["value"])
    return [t["name"] for t in tests], timeouts


def pinned(cores):
    """A child's pre-exec: onto the cores (all of them when none are named)."""
    return (lambda: os.sched_setaffinity(0, cores)) if cores else None


class Spinners:
    """K busy loops on the cores, started on entry and ended on exit, whatever ended the block."""

    def __init__(self, count, cores):
        self.count, self.cores, self.children = count, cores, []

    def __enter__(self):
        try:
            for _ in range(self.count):
                self.children.append(subprocess.Popen(
                    [sys.executable, "-c", "while True: pass"], preexec_fn=pinned(self.cores),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def pids(self):
        return [c.pid for c in self.children]

    def __exit__(self, *exc):
        for c in self.children:
            c.kill()
        for c in self.children:
            c.wait(timeout=10)
        self.children = []


def run_ctest(build, selection, jobs, cores, junit, log):
    """One run of the selected entries; ctest's own output (its result lines)."""
    cmd = ["ctest", "--test-dir", build, *selection, "-j", str(jobs), "--output-junit", junit,
           "--test-output-size-passed", "1048576", "--test-output-size-failed", "1048576"]
    with open(log, "w") as f:
        child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                 preexec_fn=pinned(cores), start_new_session=True)
        try:
            child.wait()
        except BaseException:
            # The entries share ctest's process group: a termination lets each driver end what
            # it started (its compositor, its X server), which a kill of the group would orphan.
            os.killpg(child.pid, signal.SIGTERM)
            try:
                child.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
            raise
    with open(log) as f:
        return f.read()


def tree_qt(build):
    """The tree's Qt version, as its toolkit.txt says."""
    try:
        with open(os.path.join(build, "toolkit.txt")) as f:
            for line in f:
                if line.startswith("qt "):
                    return line.split()[1]
    except OSError:
        pass
    return "unknown"


def machine(cores, load_before, load_after):
    """Where the table was measured: the cores, the load at start and end, the kernel, the system."""
    system = platform.system()
    try:
        with open("/etc/os-release") as f:
            system = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)["PRETTY_NAME"].strip('"')
    except (OSError, KeyError):
        pass
    pins = f"pinned to cores {','.join(map(str, cores))}" if cores else "not pinned"
    loads = " → ".join(f"{a:.1f}" for a in (load_before, load_after))
    return f"{platform.node()}: {os.cpu_count()} cores ({pins}), load average {loads}, " \
           f"kernel {platform.release()}, {system}"


def table(tallies):
    rows = ["| entry | runs | failed | excused | skipped | first failure's reason |",
            "|---|---|---|---|---|---|"]
    for t in tallies:
        failed = f"{t.failed}" + (f" ({t.timeouts} time-outs)" if t.timeouts else "")
        rows.append(f"| `{t.name}` | {t.runs} | {failed} | {t.excused} | {t.skipped} | {reason_cell(t.first) or '-'} |")
    return rows


def duration(seconds):
    return f"{seconds:.0f} s" if seconds < 600 else f"{seconds / 60:.0f} min"


def section(tree, qt, command, when, where, runs, load, took, tallies):
    """The tree's Markdown section: its heading, how and where it was measured, its table."""
    failed = sum(t.failed > 0 for t in tallies)
    lines = [f"## {tree} (Qt {qt})", "",
             f"- date: {when}", f"- machine: {where}", f"- load: {load}",
             f"- command: `{command}`",
             f"- {runs} runs of {len(tallies)} entries in {took}; "
             f"{failed} entries failed at least once, {sum(t.failed for t in tallies)} failures, "
             f"{sum(t.excused for t in tallies)} excused (a known toolkit fault, tests/BLACKLIST)"]
    lines += faults(tallies)
    return lines + [""] + table(tallies) + [""]


def faults(tallies):
    """Each known toolkit fault met: how many runs it excused, in how many entries (and their runs),
    as BLACKLIST's seen = wants them."""
    met = {}
    for t in tallies:
        for fault, n in t.faults.items():
            runs, entries, total = met.get(fault, (0, 0, 0))
            met[fault] = (runs + n, entries + 1, total + t.runs)
    return [f"- excused by `{f}`: {n} run{'s' if n != 1 else ''}, of {e} entr{'ies' if e != 1 else 'y'} "
            f"({total} runs of {'them' if e != 1 else 'it'})"
            for f, (n, e, total) in sorted(met.items(), key=lambda kv: -kv[1][0])]


HEADER = ["# Flake rates", "",
          "Each tree's CTest entries repeated on a loaded machine by `tools/flakes.py`, one section per",
          "tree (its command renews it). \"excused\": the entry passed on a known toolkit fault of",
          "tests/BLACKLIST; \"failed\" counts CTest's time-outs too. The first failure's reason is the",
          "entry's last line that speaks of an error.", ""]


def write_section(path, tree, lines):
    """FILE with the tree's section renewed (or added), the others as they were; one writer at a
    time, so two trees measured at once both keep their sections."""
    folder = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        _write_section(path, tree, lines)
    finally:
        os.close(folder)


def _write_section(path, tree, lines):
    try:
        with open(path) as f:
            old = f.read().splitlines()
    except FileNotFoundError:
        old = HEADER[:]
    heading = re.compile(rf"## {re.escape(tree)} \(")
    out, skipping, placed = [], False, False
    for line in old:
        if line.startswith("## "):
            skipping = bool(heading.match(line))
            if skipping and not placed:
                out += lines
                placed = True
        if not skipping:
            out.append(line)
    if not placed:
        if out and out[-1]:
            out.append("")
        out += lines
    while out and not out[-1]:
        out.pop()
    tmp = f"{path}.tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(out) + "\n")
    os.replace(tmp, path)


def tally(tallies, run, ctest_output, junit_text, timeouts):
    """One run's outcomes, added to each entry's tally."""
    result = outcomes(ctest_output, junit_text, timeouts)
    for name, t in tallies.items():
        outcome, reason = result.get(name, ("failed", "ctest: no result"))
        t.add(outcome, reason, run)
    return result


def reread(p, a, build, tree, out, tallies, timeouts):
    """The tree's section renewed from the runs kept under BUILD_DIR/flakes, as this version of the
    command reads them, with the header of the measurement that made them."""
    if not a.markdown:
        p.error("--reread renews a section of --markdown FILE")
    header = measured_header(a.markdown, tree)
    if header is None:
        p.error(f"{a.markdown}: no section of {tree} with its measurement's header")
    done = 0
    while True:
        log, junit = (os.path.join(out, f"run-{done + 1}.{ext}") for ext in ("log", "xml"))
        if not os.path.exists(log):
            break
        with open(log) as f:
            text = f.read()
        junit_text = open(junit).read() if os.path.exists(junit) else ""
        tally(tallies, done + 1, text, junit_text, timeouts)
        done += 1
    if not done:
        p.error(f"{out}: no runs kept there")
    lines = section(tree, tree_qt(build), header["command"], header["date"], header["machine"], done,
                    header["load"], header["took"], list(tallies.values()))
    write_section(a.markdown, tree, lines)
    print("\n".join(lines))
    return 0


def measured_header(path, tree):
    """The date, machine, load, command and duration a tree's section says it was measured with."""
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return None
    m = re.search(rf"^## {re.escape(tree)} \(.*?(?=^## |\Z)", text, re.M | re.S)
    if not m:
        return None
    header = dict(re.findall(r"^- (date|machine|load|command): (.*)$", m.group(0), re.M))
    took = re.search(r"^- \d+ runs of \d+ entries in ([^;]+);", m.group(0), re.M)
    if len(header) < 4 or not took:
        return None
    header["command"] = header["command"].strip("`")
    header["took"] = took.group(1)
    return header


def interrupted(*_):
    raise KeyboardInterrupt


def main(argv=None):
    p = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].splitlines()[0][7:])
    p.add_argument("build")
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--load", type=parse_load, action="append", default=[])
    p.add_argument("--cores", type=parse_cores, default=[])
    p.add_argument("-R", dest="include", default="")
    p.add_argument("-E", dest="exclude", default="")
    p.add_argument("--budget", type=float, default=0)
    p.add_argument("--markdown", default="")
    p.add_argument("--reread", action="store_true")
    a = p.parse_args(argv)
    if a.runs < 1:
        p.error("--runs: at least 1")
    if not os.path.isfile(os.path.join(a.build, "CTestTestfile.cmake")):
        p.error(f"{a.build}: no CTest tree there")
    build = os.path.abspath(a.build)
    spin = sum(k for kind, k in a.load if kind == "spin")
    jobs = max([k for kind, k in a.load if kind == "jobs"] or [1])
    selection = (["-R", a.include] if a.include else []) + (["-E", a.exclude] if a.exclude else [])
    names, timeouts = listed(build, selection)
    if not names:
        p.error("no entry matches")
    tallies = {n: Tally(n) for n in names}
    tree = os.path.basename(build.rstrip("/"))
    command = shlex.join(["tools/flakes.py", *(argv if argv is not None else sys.argv[1:])])
    load = ", ".join(filter(None, [f"{spin} busy loop{'s' if spin > 1 else ''} of its own" if spin else "",
                                   f"{jobs} entries at once"]))
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    out = os.path.join(build, "flakes")
    if a.reread:
        return reread(p, a, build, tree, out, tallies, timeouts)
    os.makedirs(out, exist_ok=True)
    for old in os.listdir(out):
        if RUN_FILE.match(old):
            os.remove(os.path.join(out, old))
    load_before, started, done = os.getloadavg()[0], time.monotonic(), 0
    # A termination ends the runs as an interrupt does: the busy loops and ctest end with them.
    signal.signal(signal.SIGTERM, interrupted)

    def report():
        wall = time.monotonic() - started
        lines = section(tree, tree_qt(build), command, when, machine(a.cores, load_before, os.getloadavg()[0]),
                        done, load, duration(wall), list(tallies.values()))
        if a.markdown:
            write_section(a.markdown, tree, lines)
        return lines

    try:
        with Spinners(spin, a.cores):
            for run in range(1, a.runs + 1):
                if a.budget and done and time.monotonic() - started >= a.budget:
                    print(f"flakes: the budget of {a.budget:g} s is spent after {done} runs", file=sys.stderr)
                    break
                junit, log = os.path.join(out, f"run-{run}.xml"), os.path.join(out, f"run-{run}.log")
                if os.path.exists(junit):
                    os.remove(junit)
                begun = time.monotonic()
                text = run_ctest(build, selection, jobs, a.cores, junit, log)
                try:
                    with open(junit) as f:
                        junit_text = f.read()
                except FileNotFoundError:
                    junit_text = ""
                result = tally(tallies, run, text, junit_text, timeouts)
                done += 1
                bad = sum(o in ("failed", "timeout") for o, _ in result.values())
                print(f"flakes: run {run}/{a.runs}: {bad} failed, "
                      f"{sum(o == 'excused' for o, _ in result.values())} excused, "
                      f"{time.monotonic() - begun:.0f} s", file=sys.stderr, flush=True)
                report()
    except KeyboardInterrupt:
        print(f"flakes: interrupted after {done} runs", file=sys.stderr)
        if done:
            report()
        return 130
    print("\n".join(report()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
