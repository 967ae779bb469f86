#!/usr/bin/env python3
"""Hostile command lines against the Windows program under Wine (the Linux trees' tst_commandline
for the Windows ones): each case runs the program through the harness (Wine under openbox, one
real click on the button, a close through the window manager) and checks what it really does.
The toolkit either starts and the menu's records come out as usual, or refuses with its own
message and status; or Windows (Wine) does not start the program at all: a command line holds
at most 32767 characters.

usage: commandline_wine.py [--case NAME]... BUILD_DIR | --list QT_VERSION
"""

import argparse
import os
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from harness import toolkit  # noqa: E402
from harness.backend import Layout  # noqa: E402
from harness.driver import Options, drive  # noqa: E402
from harness.report import Tree  # noqa: E402

STARTS, REFUSED, NOT_EXECUTED = "starts", "refused", "not executed"


def raw(data):
    """Bytes as an argument (undecodable ones kept as they are)."""
    return data.decode("utf-8", "surrogateescape")


@dataclass
class Case:
    name: str
    args: list
    outcome: str
    status: int = 0
    present: tuple = ()     # on the console
    absent: tuple = ()
    env: tuple = ()

    @property
    def slug(self):
        keep = "".join(c if c.isalnum() else "-" for c in self.name)
        return "-".join(part for part in keep.split("-") if part)


def cases(qt):
    qt5 = toolkit.generation(qt) >= 5
    # Windows' limit is 32767 characters for the whole command line; Wine's loader says why it
    # refuses in its error channel.
    too_long = dict(outcome=NOT_EXECUTED, status=1, present=("command line too long",),
                    env=(("WINEDEBUG", "-all,err+environ"),))
    table = [
        Case("no arguments", [], STARTS),
        Case("empty strings", ["", "", ""], STARTS),
        Case("non-UTF-8 bytes", [raw(b"\xff\xfe"), raw(b"\xc3\x28\x80"), raw(b"-style\xe9")], STARTS),
        Case("5000 arguments", [str(i) for i in range(5000)], STARTS),
        Case("10000 arguments", [str(i) for i in range(10000)], **too_long),
        Case("one 30000-character argument", ["x" * 30000], STARTS),
        Case("one 40000-character argument", ["x" * 40000], **too_long),
        # The toolkit's options as the last argument, without their values: plain arguments.
        Case("-style without value", ["-style"], STARTS),
        Case("-style with empty value", ["-style", ""], STARTS),
        Case("-platform without value", ["-platform"], STARTS),
        # X11's option, nothing on Windows.
        Case("-display", ["-display", ":4711"], STARTS),
    ]
    if toolkit.at_least(qt, 5, 4):
        table += [
            Case("unknown style", ["-style", "nosuchstyle"], STARTS,
                 present=("invalid style override 'nosuchstyle'",)),
            # Qt takes the arguments in the ANSI code page: each bad byte becomes "?".
            Case("non-UTF-8 style name", ["-style", raw(b"\xc0\xaf")], STARTS,
                 present=("invalid style override '??'",)),
            # A fatal error: under Wine 8, Qt 5.15 ends with status 2.
            Case("unknown platform", ["-platform", "nosuchplatform"], REFUSED, 2,
                 present=('Qt platform plugin "nosuchplatform"', "no Qt platform plugin could be initialized")),
            Case("-platform with empty value", ["-platform", ""], REFUSED, 2,
                 present=('Qt platform plugin ""', "no Qt platform plugin could be initialized")),
        ]
    elif qt5:
        # Qt 5.3 says nothing of an unknown style, and ends a fatal error through abort(): 3.
        table += [
            Case("unknown style", ["-style", "nosuchstyle"], STARTS, absent=("invalid style",)),
            Case("unknown platform", ["-platform", "nosuchplatform"], REFUSED, 3,
                 present=('could not find or load the Qt platform plugin "nosuchplatform"',)),
            Case("-platform with empty value", ["-platform", ""], REFUSED, 3,
                 present=('could not find or load the Qt platform plugin ""',)),
        ]
    else:
        # Qt 4 has no platform plugins and no -platform option: plain arguments.
        table += [
            Case("unknown style", ["-style", "nosuchstyle"], STARTS),
            Case("unknown platform", ["-platform", "nosuchplatform"], STARTS),
        ]
    return table


def check(case, tree):
    run = drive(Options(program=tree.program, args=case.args, system="wine", layout=Layout(wm=True),
                        env=dict(case.env), openings=1, close="wm", timeout=30, qt=tree.qt,
                        # The toolkit's warnings are no records: step over them.
                        strict=False))
    failures = []
    fail = failures.append
    text = "\n".join(run.stderr)
    if run.reading.problems:
        fail(f"the records: {run.reading.problems}")
    if case.outcome == STARTS:
        if run.error:
            fail(f"the driver could not do its part: {run.error}")
        if len(run.popups) != 1 or len(run.openings) != 1:
            fail(f"{len(run.popups)} menus and {len(run.openings)} record sets for one click")
        if run.status != 0:
            fail(f"closing the window ended the program with {run.status}")
    else:
        if run.window:
            fail("the window came up")
        if run.openings:
            fail(f"{len(run.openings)} record sets")
        if run.status != case.status:
            fail(f"status {run.status}, not {case.status}")
        if case.outcome == NOT_EXECUTED and any(":err:" not in line for line in run.stderr if line):
            fail("more than Wine's own error on the console: the program ran")
    for want in case.present:
        if want.lower() not in text.lower():
            fail(f"{want!r} is not on the console")
    for unwanted in case.absent:
        if unwanted in text:
            fail(f"{unwanted!r} is on the console")
    return run, failures


def main():
    p = argparse.ArgumentParser(usage=__doc__.strip().splitlines()[-1][7:])
    p.add_argument("--list", metavar="QT_VERSION", help="print the slug of each case for this Qt and exit")
    p.add_argument("--case", action="append", default=[], help="only this case (slug)")
    p.add_argument("build", nargs="?")
    a = p.parse_args()
    if a.list:
        print("\n".join(c.slug for c in cases(a.list)))
        return 0
    if not a.build:
        p.error("name the build tree")
    tree = Tree(a.build)
    table = cases(tree.qt)
    wanted = [c for c in table if not a.case or c.slug in a.case]
    unknown = set(a.case) - {c.slug for c in table}
    if unknown:
        p.error(f"no such case: {' '.join(sorted(unknown))}")
    failed = 0
    for case in wanted:
        run, failures = check(case, tree)
        print(f"{case.name}: {case.outcome}, status {run.status}: " + ("; ".join(failures) or "as expected"))
        if failures:
            failed += 1
            print("\n".join("    " + line[:300] for line in run.lines()), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
