#!/usr/bin/env python3
"""Hostile command lines against the built program, on X11 (Linux trees) or under Wine (Windows
trees): each case runs the program through the harness (openbox, one real click on the button, a
close through the window manager) and checks what it really does. The toolkit either starts and
the menu's records come out as usual, or refuses with its own message and status; or the system
does not start the program at all (Linux: at most 128 KiB per argument; Windows: at most 32767
characters for the whole command line). No case may end by SIGSEGV, SIGBUS, SIGFPE or SIGILL,
and every case ends within a bound.

usage: e2e_commandline.py --system SYSTEM --list QT_VERSION
       e2e_commandline.py --system SYSTEM [--case NAME]... BUILD_DIR
"""

import argparse
import os
import signal
import sys
from dataclasses import dataclass

import e2e  # noqa: F401 (puts the harness on the path)
from harness import toolkit
from harness.driver import Options, drive
from harness.layout import Layout
from harness.toolkit import Tree

STARTS, REFUSED, NOT_EXECUTED = "starts", "refused", "not executed"
SYSTEMS = ("x11", "wine")
WAIT = 30  # every single wait; generous for the sanitizer build, which starts the toolkit slowly
CRASHES = (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL)
SANITIZERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
# What the program gets besides its arguments: on X11 one known codec for the arguments and for
# the messages that quote them; under Wine, the code page is Windows' own.
ENVIRONMENT = {"x11": {"LC_ALL": "C.UTF-8"}, "wine": {}}


def raw(data):
    """Bytes as an argument (undecodable ones kept as they are)."""
    return data.decode("utf-8", "surrogateescape")


@dataclass
class Case:
    name: str
    args: list
    outcome: str
    status: int = 0         # refused or not executed: the status (128 + N: signal N; -1: none)
    present: tuple = ()     # on standard error (or in the driver's error), case aside
    absent: tuple = ()
    env: tuple = ()

    @property
    def slug(self):
        keep = "".join(c if c.isalnum() else "-" for c in self.name)
        return "-".join(part for part in keep.split("-") if part)


def unreachable_display():
    """A display name no server here answers: no socket and no lock file for it."""
    for n in range(4711, 4800):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    raise SystemExit("e2e_commandline.py: no free display number for the unreachable display")


def cases(system, qt):
    """The table: the same hostile command lines everywhere, and what each system and toolkit
    version makes of them."""
    wine = system == "wine"
    qt5 = toolkit.generation(qt) >= 5
    table = [
        Case("no arguments", [], STARTS),
        Case("empty strings", ["", "", ""], STARTS),
        Case("non-UTF-8 bytes", [raw(b"\xff\xfe"), raw(b"\xc3\x28\x80"), raw(b"-style\xe9")], STARTS),
        # The toolkit's options as the last argument, without their values: plain arguments.
        Case("-style without value", ["-style"], STARTS),
        Case("-style with empty value", ["-style", ""], STARTS),
        Case("-platform without value", ["-platform"], STARTS),
    ]

    # The system's limits, and the largest command lines within them.
    if wine:
        # Windows' limit is 32767 characters for the whole command line; Wine's loader says
        # why it refuses in its error channel.
        too_long = dict(outcome=NOT_EXECUTED, status=1, present=("command line too long",),
                        env=(("WINEDEBUG", "-all,err+environ"),))
        table += [
            Case("5000 arguments", [str(i) for i in range(5000)], STARTS),
            Case("10000 arguments", [str(i) for i in range(10000)], **too_long),
            Case("one 30000-character argument", ["x" * 30000], STARTS),
            Case("one 40000-character argument", ["x" * 40000], **too_long),
        ]
    else:
        # The kernel takes at most 128 KiB per argument (MAX_ARG_STRLEN, with its terminating
        # zero): 1 MiB never reaches the program (the driver cannot start it); the largest
        # argument that does is also tried.
        table += [
            Case("10000 arguments", [str(i) for i in range(10000)], STARTS),
            Case("one 1 MiB argument", ["x" * (1024 * 1024)], NOT_EXECUTED, -1,
                 present=("Argument list too long",)),
            Case("one 128 KiB - 1 argument", ["x" * (128 * 1024 - 1)], STARTS),
        ]

    # -display: X11's option, nothing on Windows.
    if wine:
        table.append(Case("-display", ["-display", ":4711"], STARTS))
    else:
        display = unreachable_display()
        if qt5:
            unreachable = (f"could not connect to display {display}",)
            if toolkit.at_least(qt, 5, 8):
                unreachable += ('Could not load the Qt platform plugin "xcb"',
                                "no Qt platform plugin could be initialized")
        else:
            unreachable = (f"cannot connect to X server {display}",)
        table += [
            Case("-display without value", ["-display"], STARTS),
            # An empty display name means the one in DISPLAY.
            Case("-display with empty value", ["-display", ""], STARTS),
            Case("unreachable display", ["-display", display], REFUSED, 128 + signal.SIGABRT if qt5 else 1,
                 present=unreachable),
        ]

    # Styles and platform plugins the toolkit does not have.
    if not qt5:
        # Qt 4 has no platform plugins and no -platform option: plain arguments.
        table += [
            Case("unknown style", ["-style", "nosuchstyle"], STARTS),
            Case("unknown platform", ["-platform", "nosuchplatform"], STARTS),
        ]
        if not wine:
            table += [
                Case("non-UTF-8 style name", ["-style", raw(b"\xc0\xaf")], STARTS),
                Case("-platform with empty value", ["-platform", ""], STARTS),
            ]
    elif wine and toolkit.at_least(qt, 5, 4):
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
    elif wine:
        # Qt 5.3 says nothing of an unknown style, and ends a fatal error through abort(): 3.
        table += [
            Case("unknown style", ["-style", "nosuchstyle"], STARTS, absent=("invalid style",)),
            Case("unknown platform", ["-platform", "nosuchplatform"], REFUSED, 3,
                 present=('could not find or load the Qt platform plugin "nosuchplatform"',)),
            Case("-platform with empty value", ["-platform", ""], REFUSED, 3,
                 present=('could not find or load the Qt platform plugin ""',)),
        ]
    else:
        # Qt 5 and 6 abort through qFatal when no platform plugin can start. What only newer
        # Qt 5 says: measured, 5.3.2 to 5.7.1 do not, 5.15.8 and 6.4.2 do (5.8 to 5.14 were not
        # built here).
        newer = toolkit.at_least(qt, 5, 8)
        no_plugin = ("no Qt platform plugin could be initialized",) if newer else ()
        aborted = 128 + signal.SIGABRT
        table += [
            Case("unknown style", ["-style", "nosuchstyle"], STARTS,
                 present=("invalid style override 'nosuchstyle'",) if newer else ()),
            # The name is decoded as UTF-8 (LC_ALL is C.UTF-8): each bad byte becomes U+FFFD.
            Case("non-UTF-8 style name", ["-style", raw(b"\xc0\xaf")], STARTS,
                 present=("invalid style override '\ufffd\ufffd'",) if newer else ()),
            Case("unknown platform", ["-platform", "nosuchplatform"], REFUSED, aborted,
                 present=('Qt platform plugin "nosuchplatform"',) + no_plugin),
        ]
        # An empty platform name is not "the default": the toolkit looks for a plugin named "".
        if toolkit.generation(qt) >= 6:
            # Qt 6 says nothing about the missing plugin, only that none could start.
            table.append(Case("-platform with empty value", ["-platform", ""], REFUSED, aborted,
                              present=no_plugin, absent=("Could not find the Qt platform plugin",)))
        else:
            table.append(Case("-platform with empty value", ["-platform", ""], REFUSED, aborted,
                              present=('Qt platform plugin ""',) + no_plugin))
    return table


def check(case, tree, system):
    """The run and what in it is not as the case says."""
    env = dict(ENVIRONMENT[system], **dict(case.env))
    run = drive(Options(program=tree.program, args=case.args, system=system, layout=Layout(wm=True),
                        env=env, openings=1, close="wm", timeout=WAIT, qt=tree.qt,
                        # The toolkit's warnings are no records: step over them.
                        strict=False))
    failures = []
    fail = failures.append
    text = "\n".join(run.stderr + [run.error])
    for marker in SANITIZERS:
        if marker in text:
            fail(f"a sanitizer's report: {marker}")
    # The shell's status: 128 + the signal that ended the program.
    if run.status > 128 and run.status - 128 in CRASHES:
        fail(f"ended by signal {run.status - 128}")
    if run.reading.problems:
        fail(f"the records: {run.reading.problems}")
    if case.outcome == STARTS:
        if run.error:
            fail(f"the driver could not do its part: {run.error}")
        if not run.window:
            fail("no window")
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
        # Nothing of the program's own: on Linux nothing at all, under Wine the loader's error.
        if case.outcome == NOT_EXECUTED and any(":err:" not in line for line in run.stderr if line):
            fail("more than the system's refusal on standard error: the program ran")
    for want in case.present:
        # Case aside: "could not connect" is "Could not connect" in older versions.
        if want.lower() not in text.lower():
            fail(f"{want!r} is not on standard error")
    for unwanted in case.absent:
        if unwanted in text:
            fail(f"{unwanted!r} is on standard error")
    return run, failures


def main():
    p = argparse.ArgumentParser(usage=__doc__.split("usage: ")[1].strip())
    p.add_argument("--system", choices=SYSTEMS, required=True)
    p.add_argument("--list", metavar="QT_VERSION", help="print the name of each case for this Qt and exit")
    p.add_argument("--case", action="append", default=[], help="only this case (by its printed name)")
    p.add_argument("build", nargs="?")
    a = p.parse_args()
    if a.list:
        print("\n".join(c.slug for c in cases(a.system, a.list)))
        return 0
    if not a.build:
        p.error("name the build tree")
    tree = Tree(a.build)
    table = cases(a.system, tree.qt)
    wanted = [c for c in table if not a.case or c.slug in a.case]
    unknown = set(a.case) - {c.slug for c in table}
    if unknown:
        p.error(f"no such case: {' '.join(sorted(unknown))}")
    failed = 0
    for case in wanted:
        run, failures = check(case, tree, a.system)
        print(f"{case.name}: {case.outcome}, status {run.status}: " + ("; ".join(failures) or "as expected"))
        if failures:
            failed += 1
            print("\n".join("    " + line[:300] for line in run.lines()), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
